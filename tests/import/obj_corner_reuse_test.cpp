// Corners that repeat file indices weld exactly as corners that carry their own copies of the
// same numbers: random models with exact and near duplicates (positions 0.004 and 0.006 apart,
// normals 8 and 9 degrees apart), mixed corner forms, relative indices, several groups and
// materials, compared with the same models written with fresh v, vt and vn lines per corner.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/stream.h"
#include "import/obj_import.h"

namespace {

struct Corner {
  int v, vt, vn;  // 0-based into the model's lists; -1 when the form leaves it out
};

struct Model {
  std::vector<std::string> positions, uvs, normals;  // the number text of each line
  struct Face {
    std::string before;  // "g" or "usemtl" lines that precede it
    std::vector<Corner> corners;
    bool relative;
  };
  std::vector<Face> faces;
};

std::string Numbers(std::initializer_list<double> values) {
  std::string out;
  char text[32];
  for (double v : values) {
    std::snprintf(text, sizeof text, " %.6f", v);
    out += text;
  }
  return out;
}

Model RandomModel(std::mt19937& rng) {
  Model m;
  std::uniform_int_distribution<int> cell(0, 3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 80; ++i) {
    double x = cell(rng) * 0.5, y = cell(rng) * 0.5, z = cell(rng) * 0.5;
    const int kind = int(rng() % 4);
    if (kind == 1) x += 0.004;  // welds to its lattice point when that came first
    if (kind == 2) y += 0.006;  // stays apart
    if (kind == 3) z += 0.004 * unit(rng);
    m.positions.push_back(Numbers({x, y, z}));
  }
  for (int i = 0; i < 4; ++i) m.uvs.push_back(Numbers({(rng() % 3) * 0.25 + (rng() % 2) * 0.0005, (rng() % 3) * 0.25}));
  for (int i = 0; i < 4; ++i) {
    const double degrees = (rng() % 3) * (i % 2 ? 8.0 : 9.0);
    const double t = degrees * M_PI / 180.0;
    m.normals.push_back(Numbers({std::sin(t), (rng() % 2) ? std::cos(t) : -std::cos(t), 0.0}));
  }
  const char* const switches[] = {"", "", "", "g a\n", "g b\n", "g a b\n", "g\n", "usemtl one\n", "usemtl two\n", "usemtl\n"};
  for (int f = 0; f < 700; ++f) {
    Model::Face face;
    face.before = switches[rng() % (sizeof switches / sizeof switches[0])];
    face.relative = rng() % 4 == 0;
    const int n = 3 + int(rng() % 4);
    const int form = int(rng() % 5);  // v, v/vt, v//vn, v/vt/vn, mixed
    for (int c = 0; c < n; ++c) {
      const int corner_form = form == 4 ? int(rng() % 4) : form;
      face.corners.push_back({int(rng() % m.positions.size()), corner_form & 1 ? int(rng() % m.uvs.size()) : -1,
                              corner_form & 2 ? int(rng() % m.normals.size()) : -1});
    }
    m.faces.push_back(face);
  }
  return m;
}

std::string CornerText(int v, int vt, int vn) {
  std::string out = std::to_string(v);
  if (vt == 0 && vn == 0) return out;
  out += "/";
  if (vt) out += std::to_string(vt);
  if (vn) out += "/" + std::to_string(vn);
  return out;
}

// Shared lists first, faces by index into them (absolute or relative).
std::string SharedText(const Model& m) {
  std::string text;
  for (const auto& p : m.positions) text += "v" + p + "\n";
  for (const auto& t : m.uvs) text += "vt" + t + "\n";
  for (const auto& n : m.normals) text += "vn" + n + "\n";
  const int np = int(m.positions.size()), nt = int(m.uvs.size()), nn = int(m.normals.size());
  for (const auto& face : m.faces) {
    text += face.before + "f";
    for (const Corner& c : face.corners) {
      const int v = face.relative ? c.v - np : c.v + 1;
      const int vt = c.vt < 0 ? 0 : face.relative ? c.vt - nt : c.vt + 1;
      const int vn = c.vn < 0 ? 0 : face.relative ? c.vn - nn : c.vn + 1;
      text += " " + CornerText(v, vt, vn);
    }
    text += "\n";
  }
  return text;
}

// Every corner gets its own v, vt and vn lines with the same numbers, written just before
// its face: no two corners share an index.
std::string SeparateText(const Model& m) {
  std::string text;
  int np = 0, nt = 0, nn = 0;
  for (const auto& face : m.faces) {
    std::string corners;
    for (const Corner& c : face.corners) {
      text += "v" + m.positions[size_t(c.v)] + "\n";
      int vt = 0, vn = 0;
      if (c.vt >= 0) {
        text += "vt" + m.uvs[size_t(c.vt)] + "\n";
        vt = ++nt;
      }
      if (c.vn >= 0) {
        text += "vn" + m.normals[size_t(c.vn)] + "\n";
        vn = ++nn;
      }
      corners += " " + CornerText(++np, vt, vn);
    }
    text += face.before + "f" + corners + "\n";
  }
  return text;
}

struct Parsed {
  _stream stream;
  _obj_reader reader;
  explicit Parsed(const std::string& text)
      : stream(static_cast<const void*>(text.data()), uint32_t(text.size())), reader(&stream) {
    reader.ParseText(stream.Text(), stream.size);
  }
};

TEST(ObjCornerReuse, SharedIndicesWeldLikeSeparateCopies) {
  std::mt19937 rng(99);
  for (int model = 0; model < 6; ++model) {
    SCOPED_TRACE(model);
    const Model m = RandomModel(rng);
    const std::string shared_text = SharedText(m), separate_text = SeparateText(m);
    const Parsed shared(shared_text), separate(separate_text);
    ASSERT_EQ(shared.reader.skipped_faces, 0u);
    ASSERT_EQ(separate.reader.skipped_faces, 0u);
    ASSERT_EQ(shared.reader.groups.size(), separate.reader.groups.size());
    size_t welded = 0, corners = 0;
    for (size_t g = 0; g < shared.reader.groups.size(); ++g) {
      const auto& a = *shared.reader.groups[g];
      const auto& b = *separate.reader.groups[g];
      ASSERT_STREQ(a.name.text, b.name.text);
      ASSERT_EQ(a.materials.size(), b.materials.size());
      for (size_t k = 0; k < a.materials.size(); ++k) {
        const _vertex_welder& x = a.materials[k].welders->Current();
        const _vertex_welder& y = b.materials[k].welders->Current();
        ASSERT_STREQ(a.materials[k].material_name.text, b.materials[k].material_name.text);
        ASSERT_EQ(x.indices32, y.indices32);
        ASSERT_EQ(x.indices16, y.indices16);
        ASSERT_EQ(x.values, y.values);
        ASSERT_EQ(x.vertices.size(), y.vertices.size());
        ASSERT_EQ(0, std::memcmp(x.vertices.data(), y.vertices.data(), x.vertices.size() * sizeof(_mesh_vertex)));
        welded += x.vertices.size();
        corners += x.indices32.size();
      }
    }
    // Dense enough that more than half of the corners reuse a vertex.
    EXPECT_GT(corners, 2 * welded) << corners << " " << welded;
  }
}

}  // namespace
