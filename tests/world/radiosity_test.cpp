// Lightmap baking checked against what the light must add up to: furnaces, a point light over
// a black floor (and its shadow), colour bleeding in a small Cornell-like room, the files the
// bake writes and the meshes read back, and the host's frame callback resizing mid-bake.
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/global_parameters.h"
#include "core/load_budget.h"
#include "core/log.h"
#include "core/stream.h"
#include "scene/image.h"
#include "scene/light.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "scene/image_codecs.h"
#include "scene/sky.h"
#include "support/engine.h"
#include "support/gl_readback.h"
#include "support/harness.h"
#include "world/radiosity.h"
#include "world/room_graph.h"
#include "world/room_test_support.h"

namespace {

using tamber_test::DataRoot;
using tamber_test::Engine;
using tamber_test::LogCapture;
using tamber_test::Lua;

constexpr float kPi = 3.14159265358979f;

struct Rgb {
  float r, g, b;
};

GLuint SolidTexture(Rgb c) {
  return tamber_test::SolidTexture(uint8_t(std::lround(c.r * 255)), uint8_t(std::lround(c.g * 255)),
                                   uint8_t(std::lround(c.b * 255)));
}

_mesh_vertex Vertex(_vec3 p, _vec3 n, _vec3 t) {
  _mesh_vertex v = {};
  v.position[0] = p.x;
  v.position[1] = p.y;
  v.position[2] = p.z;
  v.position[3] = 1.0f;
  v.normal[0] = n.x;
  v.normal[1] = n.y;
  v.normal[2] = n.z;
  v.tangent[0] = t.x;
  v.tangent[1] = t.y;
  v.tangent[2] = t.z;
  v.tangent[3] = 1.0f;
  v.uv0[0] = v.uv0[1] = 0.5f;
  return v;
}

_vec3 At(_vec3 o, _vec3 u, _vec3 v, float a, float b) {
  return {o.x + u.x * a + v.x * b, o.y + u.y * a + v.y * b, o.z + u.z * a + v.z * b};
}

// Owns the materials and descriptors of one test scene; the rooms go first.
class Scene {
public:
  ~Scene() {
    room_graph.DeleteAllRooms();
    for (_mesh_descriptor* d : descriptors_) delete d;
    for (_gmaterial2* m : materials_) delete m;
  }

  // albedo in the colour layer; a white emissive layer of the given strength.
  _gmaterial2* Material(const std::string& name, Rgb albedo, float emission = 0.0f) {
    auto* m = new _gmaterial2(name.c_str());
    m->layers[LAYER_COLOR]->texture = SolidTexture(albedo);
    m->layers[LAYER_EMISSIVE]->texture = SolidTexture({1, 1, 1});
    m->floats[20] = m->floats[21] = m->floats[22] = 1.0f;
    m->floats[23] = emission;
    m->uints[0] = 2;
    materials_.push_back(m);
    return m;
  }

  _mesh_descriptor* Descriptor(const std::string& name, const std::vector<_mesh_vertex>& vertices,
                               const std::vector<uint16_t>& indices, _gmaterial2* material) {
    auto* d = new _mesh_descriptor(name.c_str(), material);
    d->vertices.Resize(uint32_t(vertices.size()));
    for (size_t i = 0; i < vertices.size(); ++i) d->vertices[uint32_t(i)] = vertices[i];
    d->indices[0].Resize(uint32_t(indices.size()));
    for (size_t i = 0; i < indices.size(); ++i) d->indices[0][uint32_t(i)] = indices[i];
    d->Upload();
    descriptors_.push_back(d);
    return d;
  }

  // A grid of cu x cv quads from o along u and v; every vertex has the normal and tangent u.
  _mesh_descriptor* Grid(const std::string& name, _vec3 o, _vec3 u, _vec3 v, int cu, int cv, _vec3 normal,
                         _gmaterial2* material) {
    std::vector<_mesh_vertex> vertices;
    std::vector<uint16_t> indices;
    _vec3 t = u;
    NormalizeVec3(t);
    for (int j = 0; j <= cv; ++j)
      for (int i = 0; i <= cu; ++i) vertices.push_back(Vertex(At(o, u, v, float(i) / cu, float(j) / cv), normal, t));
    for (int j = 0; j < cv; ++j)
      for (int i = 0; i < cu; ++i) {
        const uint16_t a = uint16_t(j * (cu + 1) + i), b = uint16_t(a + 1), c = uint16_t(a + cu + 1), d = uint16_t(c + 1);
        for (uint16_t k : {a, b, d, a, d, c}) indices.push_back(k);
      }
    return Descriptor(name, vertices, indices, material);
  }

  // A closed box between lo and hi, faces outward.
  _mesh_descriptor* Box(const std::string& name, _vec3 lo, _vec3 hi, _gmaterial2* material) {
    std::vector<_mesh_vertex> vertices;
    std::vector<uint16_t> indices;
    const _vec3 size = {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
    struct Face {
      _vec3 o, u, v, n;
    } faces[6] = {
        {lo, {0, size.y, 0}, {size.x, 0, 0}, {0, 0, -1}}, {{lo.x, lo.y, hi.z}, {size.x, 0, 0}, {0, size.y, 0}, {0, 0, 1}},
        {lo, {size.x, 0, 0}, {0, 0, size.z}, {0, -1, 0}}, {{lo.x, hi.y, lo.z}, {0, 0, size.z}, {size.x, 0, 0}, {0, 1, 0}},
        {lo, {0, 0, size.z}, {0, size.y, 0}, {-1, 0, 0}}, {{hi.x, lo.y, lo.z}, {0, size.y, 0}, {0, 0, size.z}, {1, 0, 0}},
    };
    for (const Face& f : faces) {
      const uint16_t base = uint16_t(vertices.size());
      _vec3 t = f.u;
      NormalizeVec3(t);
      for (int k = 0; k < 4; ++k) vertices.push_back(Vertex(At(f.o, f.u, f.v, float(k & 1), float(k >> 1)), f.n, t));
      for (int k : {0, 1, 3, 0, 3, 2}) indices.push_back(uint16_t(base + k));
    }
    return Descriptor(name, vertices, indices, material);
  }

  // A closed sphere of radius r around the origin whose normals point inward.
  _mesh_descriptor* InwardSphere(const std::string& name, float r, int rings, int segments, _gmaterial2* material) {
    std::vector<_mesh_vertex> vertices;
    std::vector<uint16_t> indices;
    vertices.push_back(Vertex({0, 0, r}, {0, 0, -1}, {1, 0, 0}));
    for (int i = 1; i < rings; ++i) {
      const float theta = kPi * float(i) / float(rings);
      for (int j = 0; j < segments; ++j) {
        const float phi = 2 * kPi * float(j) / float(segments);
        const _vec3 d = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
        vertices.push_back(Vertex({d.x * r, d.y * r, d.z * r}, {-d.x, -d.y, -d.z}, {-std::sin(phi), std::cos(phi), 0}));
      }
    }
    const uint16_t south = uint16_t(vertices.size());
    vertices.push_back(Vertex({0, 0, -r}, {0, 0, 1}, {1, 0, 0}));
    auto ring = [&](int i, int j) { return uint16_t(1 + (i - 1) * segments + (j % segments)); };
    for (int j = 0; j < segments; ++j) {
      for (uint16_t k : {uint16_t(0), ring(1, j), ring(1, j + 1)}) indices.push_back(k);
      for (uint16_t k : {south, ring(rings - 1, j + 1), ring(rings - 1, j)}) indices.push_back(k);
      for (int i = 1; i < rings - 1; ++i)
        for (uint16_t k : {ring(i, j), ring(i + 1, j), ring(i + 1, j + 1), ring(i, j), ring(i + 1, j + 1), ring(i, j + 1)})
          indices.push_back(k);
    }
    return Descriptor(name, vertices, indices, material);
  }

  static _mesh* Place(_room_graph_node* room, const char* name, _mesh_descriptor* d) {
    _mesh* mesh = AddMeshNode(room, name, d, nullptr);
    room->UpdateBounds();
    return mesh;
  }

  static _light2* Light(_room_graph_node* room, const char* name, _vec3 p, float intensity, Rgb colour = {1, 1, 1}) {
    _light2* light = AddLightNode(room, name);
    light->SetLocalTransform(&p, nullptr);
    light->floats[0] = colour.r;
    light->floats[1] = colour.g;
    light->floats[2] = colour.b;
    light->floats[3] = intensity;
    room->UpdateBounds();
    return light;
  }

private:
  std::vector<_gmaterial2*> materials_;
  std::vector<_mesh_descriptor*> descriptors_;
};

// The per-vertex results of one bake, kept after the baker is reset.
struct Baked {
  std::vector<_vec4> thirds[3];
  std::vector<_vec4> undirected;

  Rgb Mean(uint32_t v) const {
    return {(thirds[0][v].x + thirds[1][v].x + thirds[2][v].x) / 3, (thirds[0][v].y + thirds[1][v].y + thirds[2][v].y) / 3,
            (thirds[0][v].z + thirds[1][v].z + thirds[2][v].z) / 3};
  }
};

// Small hemicubes and batches keep the tests fast; compute off takes the read-back path.
struct BakeSettings {
  uint32_t hemicube_size = 16;
  uint32_t batch_side = 8;
  uint32_t passes = 2;
  bool compute = true;
};

std::map<const _mesh*, Baked> Bake(const BakeSettings& s, const std::vector<const _mesh*>& meshes) {
  // Without glDispatchCompute the baker must gather on the CPU, as on drivers without compute.
  const PFNGLDISPATCHCOMPUTEPROC saved = __glewDispatchCompute;
  if (!s.compute) __glewDispatchCompute = nullptr;
  _radiosity radiosity;
  radiosity.hemicube_size = s.hemicube_size;
  radiosity.batch_side = s.batch_side;
  radiosity.passes = s.passes;
  radiosity.normal_offset = 0.001f;
  radiosity.Collect(&room_graph);
  __glewDispatchCompute = saved;
  std::map<const _mesh*, Baked> out;
  for (const _mesh* mesh : meshes) {
    auto found = radiosity.mesh_map.find(const_cast<_mesh*>(mesh));
    if (found == radiosity.mesh_map.end()) continue;
    Baked& b = out[mesh];
    for (int k = 0; k < 3; ++k) b.thirds[k].assign(found->second->results[k].begin(), found->second->results[k].end());
    b.undirected.assign(found->second->results[3].begin(), found->second->results[3].end());
  }
  radiosity.Reset();
  return out;
}

// The RGB floats of a vertex lightmap file (width x 1), empty when it does not read.
std::vector<Rgb> ReadLightmap(const std::string& path, uint32_t* width = nullptr, uint32_t* height = nullptr) {
  _stream in(path.c_str(), IO_READ);
  if (!in.is_open) return {};
  _image image(&in, true);
  if (width) *width = image.width;
  if (height) *height = image.height;
  std::vector<Rgb> out;
  if (!image.pixels.data) return out;
  for (uint32_t i = 0; i < image.width * image.height; ++i) {
    const uint8_t* p = image.pixels.data + 4 * i;
    const float scale = p[3] ? std::ldexp(1.0f, int(p[3]) - 136) : 0.0f;
    out.push_back({p[0] * scale, p[1] * scale, p[2] * scale});
  }
  return out;
}

std::string LightmapFile(const _mesh* mesh, int i) {
  _string path;
  mesh->GetLightmapPath(path, i);
  return path.text;
}

class Radiosity : public room_test::RoomFixture {
protected:
  void SetUp() override {
    RoomFixture::SetUp();
    scene_ = std::make_unique<Scene>();
  }
  void TearDown() override {
    scene_.reset();
    RoomFixture::TearDown();
  }
  Scene& S() { return *scene_; }

private:
  std::unique_ptr<Scene> scene_;
};

// Inside a closed sphere that glows with Le, every direction of every hemisphere sees Le: the
// bake gives Le; with albedo rho the second pass adds the first pass's light once more.
TEST_F(Radiosity, FurnaceGivesTheEmittedRadianceAndOneBounce) {
  const float le = 2.0f;
  struct Case {
    const char* what;
    float albedo;
    bool compute;
    float expected, tolerance;
  } cases[] = {
      {"black, compute", 0, true, le, 0.02f},
      {"black, read back", 0, false, le, 0.02f},
      {"albedo 0.5, compute", 0.5f, true, le * 1.5f, 0.03f},
      {"albedo 0.5, read back", 0.5f, false, le * 1.5f, 0.03f},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "furnace" + std::to_string(index++);
    _room_graph_node* room = room_graph.CreateRoom(name.c_str(), 0, 0, 0);
    _gmaterial2* m = S().Material(name + "_m", {c.albedo, c.albedo, c.albedo}, le);
    // 9 rings of 12: 98 vertices, one full batch of 64 and one partly filled.
    _mesh* sphere = Scene::Place(room, "sphere", S().InwardSphere(name + "_md", 3.0f, 9, 12, m));
    BakeSettings settings;
    settings.hemicube_size = 32;
    settings.compute = c.compute;
    const auto baked = Bake(settings, {sphere});
    ASSERT_EQ(baked.count(sphere), 1u);
    const Baked& b = baked.at(sphere);
    for (uint32_t v = 0; v < b.thirds[0].size(); ++v) {
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(b.thirds[k][v].x, c.expected, c.expected * c.tolerance) << "vertex " << v << " third " << k;
        EXPECT_EQ(b.thirds[k][v].w, 1.0f);
      }
    }
    // The files hold the same, to RGBE precision.
    for (int k = 0; k < 3; ++k) {
      const std::vector<Rgb> file = ReadLightmap(LightmapFile(sphere, k));
      ASSERT_EQ(file.size(), b.thirds[k].size());
      for (const Rgb& value : file) EXPECT_NEAR(value.g, c.expected, c.expected * (c.tolerance + 0.01f));
    }
    room_graph.DeleteRoom(room);
  }
}

// A point light of intensity I at height h over a black floor: a floor vertex at distance r
// receives E/pi = I h / (pi r^3); a block in between leaves it in the dark.
TEST_F(Radiosity, PointLightOverBlackFloorFallsOffAsCosineOverDistanceSquared) {
  const _vec3 light = {0.1f, 0.2f, 1.0f};
  const float intensity = 3.0f;
  for (bool compute : {true, false}) {
    SCOPED_TRACE(compute ? "compute" : "read back");
    _room_graph_node* room = room_graph.CreateRoom("floor_room", 0, 0, 0);
    _gmaterial2* black = S().Material(compute ? "black_c" : "black_r", {0, 0, 0});
    _mesh* floor = Scene::Place(room, "floor",
                                S().Grid(compute ? "floor_c" : "floor_r", {-2, -2, 0}, {4, 0, 0}, {0, 4, 0}, 8, 8,
                                         {0, 0, 1}, black));
    Scene::Light(room, "lamp", light, intensity);
    auto baked = Bake({16, 8, 2, compute}, {floor});
    const Baked& b = baked.at(floor);
    const _mesh_descriptor* d = floor->descriptor;
    int checked = 0;
    for (uint32_t v = 0; v < d->vertices.count; ++v) {
      const float* p = d->vertices[v].position;
      if (std::fabs(p[0]) > 1.9f || std::fabs(p[1]) > 1.9f) continue;  // border samples are moved inward
      const float dx = light.x - p[0], dy = light.y - p[1], h = light.z;
      const float r = std::sqrt(dx * dx + dy * dy + h * h);
      const float expected = intensity * h / (kPi * r * r * r);
      const Rgb mean = b.Mean(v);
      EXPECT_NEAR(mean.r, expected, expected * 0.05f) << p[0] << ", " << p[1];
      EXPECT_NEAR(mean.b, expected, expected * 0.05f) << p[0] << ", " << p[1];
      ++checked;
    }
    EXPECT_EQ(checked, 49);

    // A black block half way up hides the light from the vertices below it.
    Scene::Place(room, "block", S().Box(compute ? "block_c" : "block_r", {-0.3f, -0.2f, 0.4f}, {0.7f, 0.8f, 0.6f}, black));
    baked = Bake({16, 8, 1, compute}, {floor});
    const Baked& shadowed = baked.at(floor);
    for (uint32_t v = 0; v < d->vertices.count; ++v) {
      const float* p = d->vertices[v].position;
      const bool under = (p[0] == 0.0f && p[1] == 0.0f) || (p[0] == 0.5f && p[1] == 0.5f);
      if (!under) continue;
      const float dx = light.x - p[0], dy = light.y - p[1];
      const float r = std::sqrt(dx * dx + dy * dy + 1.0f);
      EXPECT_LT(shadowed.Mean(v).g, 0.05f * intensity / (kPi * r * r * r)) << p[0] << ", " << p[1];
    }
    room_graph.DeleteRoom(room);
  }
}

// A light straight above a grid line or a diagonal lies on the seam of two hemicube faces for
// the vertices there: each light point must be counted by exactly one face. A 9 x 9 grid under
// a centred light at height 1 puts 24 vertices on seams; at height 1.1 only the diagonals.
TEST_F(Radiosity, LightsOnHemicubeSeamsAreCountedOnce) {
  const float intensity = 3.0f;
  const Rgb colour = {1.0f, 0.5f, 0.25f};
  struct Case {
    float height;
    bool compute;
    uint32_t hemicube_size;
  } cases[] = {{1.0f, true, 16}, {1.0f, false, 64}, {1.1f, true, 64}, {1.1f, false, 16}};
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "height " << c.height << (c.compute ? ", compute" : ", read back")
                                    << ", hemicube " << c.hemicube_size);
    const std::string name = "seams" + std::to_string(index++);
    _room_graph_node* room = room_graph.CreateRoom(name.c_str(), 0, 0, 0);
    _mesh* floor = Scene::Place(room, "floor",
                                S().Grid(name + "_floor", {-2, -2, 0}, {4, 0, 0}, {0, 4, 0}, 8, 8, {0, 0, 1},
                                         S().Material(name + "_black", {0, 0, 0})));
    Scene::Light(room, "lamp", {0, 0, c.height}, intensity, colour);
    const auto baked = Bake({c.hemicube_size, 8, 1, c.compute}, {floor});
    const Baked& b = baked.at(floor);
    const _mesh_descriptor* d = floor->descriptor;
    ASSERT_EQ(d->vertices.count, 81u);
    for (uint32_t v = 0; v < d->vertices.count; ++v) {
      const float* p = d->vertices[v].position;
      const float r = std::sqrt(p[0] * p[0] + p[1] * p[1] + c.height * c.height);
      const float expected = intensity * c.height / (kPi * r * r * r);
      const Rgb mean = b.Mean(v);
      const float got[3] = {mean.r, mean.g, mean.b}, tint[3] = {colour.r, colour.g, colour.b};
      for (int k = 0; k < 3; ++k) {
        const float want = expected * tint[k];
        EXPECT_NEAR(got[k], want, want * 0.05f) << "vertex (" << p[0] << ", " << p[1] << ") channel " << k;
      }
    }
    room_graph.DeleteRoom(room);
  }
}

// A 4 x 4 x 4 room of 8 x 8 grids: red wall at x = 0, green at x = 4, white elsewhere, one light near the
// ceiling. Direct light alone is grey; the bounce tints the floor by the walls.
TEST_F(Radiosity, CornellRoomBleedsWallColoursOntoTheFloorAfterTheBounce) {
  _room_graph_node* room = room_graph.CreateRoom("cornell", 0, 0, 0);
  const float rho = 0.8f;
  _gmaterial2* red = S().Material("cb_red", {rho, 0.1f, 0.1f});
  _gmaterial2* green = S().Material("cb_green", {0.1f, rho, 0.1f});
  _gmaterial2* white = S().Material("cb_white", {rho, rho, rho});
  const int n = 8;
  _mesh* floor = Scene::Place(room, "floor", S().Grid("cb_floor", {0, 0, 0}, {4, 0, 0}, {0, 4, 0}, n, n, {0, 0, 1}, white));
  Scene::Place(room, "ceiling", S().Grid("cb_ceiling", {0, 0, 4}, {4, 0, 0}, {0, 4, 0}, n, n, {0, 0, -1}, white));
  Scene::Place(room, "back", S().Grid("cb_back", {0, 4, 0}, {4, 0, 0}, {0, 0, 4}, n, n, {0, -1, 0}, white));
  Scene::Place(room, "front", S().Grid("cb_front", {0, 0, 0}, {4, 0, 0}, {0, 0, 4}, n, n, {0, 1, 0}, white));
  Scene::Place(room, "left", S().Grid("cb_left", {0, 0, 0}, {0, 4, 0}, {0, 0, 4}, n, n, {1, 0, 0}, red));
  Scene::Place(room, "right", S().Grid("cb_right", {4, 0, 0}, {0, 4, 0}, {0, 0, 4}, n, n, {-1, 0, 0}, green));
  Scene::Light(room, "lamp", {2.0f, 2.0f, 2.0f}, 20.0f);
  std::vector<const _mesh*> meshes;
  for (_node2* node = room->mesh_lists[MESH_LIST_PLAIN].First(); node; node = room->mesh_lists[MESH_LIST_PLAIN].Next(node))
    meshes.push_back(AsMesh(node));

  const auto direct = Bake({16, 8, 1, true}, meshes);
  const auto bounced = Bake({16, 8, 2, true}, meshes);
  auto floor_vertex = [&](float x, float y) {
    for (uint32_t v = 0; v < floor->descriptor->vertices.count; ++v) {
      const float* p = floor->descriptor->vertices[v].position;
      if (p[0] == x && p[1] == y) return v;
    }
    return ~0u;
  };
  const uint32_t by_red = floor_vertex(0.5f, 2), by_green = floor_vertex(3.5f, 2), centre = floor_vertex(2, 2);
  ASSERT_NE(by_red, ~0u);

  for (uint32_t v : {by_red, by_green, centre}) {
    const Rgb c = direct.at(floor).Mean(v);
    EXPECT_GT(c.g, 0.01f);
    EXPECT_NEAR(c.r, c.g, c.g * 0.01f) << "direct light is grey";
    EXPECT_NEAR(c.b, c.g, c.g * 0.01f);
  }
  const Rgb r = bounced.at(floor).Mean(by_red), g = bounced.at(floor).Mean(by_green), m = bounced.at(floor).Mean(centre);
  EXPECT_GT(r.r / r.g, 1.05f);
  EXPECT_GT(g.g / g.r, 1.05f);
  EXPECT_NEAR(m.r, m.g, m.g * 0.03f);
  EXPECT_GT(m.g, direct.at(floor).Mean(centre).g) << "the bounce adds light";

  float largest_direct = 0;
  for (const auto& [mesh, b] : direct)
    for (uint32_t v = 0; v < b.thirds[0].size(); ++v) {
      const Rgb c = b.Mean(v);
      largest_direct = std::max({largest_direct, c.r, c.g, c.b});
    }
  for (const auto& [mesh, b] : bounced)
    for (uint32_t v = 0; v < b.thirds[0].size(); ++v) {
      const Rgb two = b.Mean(v), one = direct.at(mesh).Mean(v);
      for (float bounce : {two.r - one.r, two.g - one.g, two.b - one.b})
        EXPECT_LE(bounce, rho * largest_direct) << mesh->name.text << " vertex " << v;
    }
}

// Under an HDR sky of uniform radiance every floor vertex sees that radiance over its whole
// hemisphere (RGBE decoded, not raw bytes); a room naming a missing sky is told once per bake.
TEST_F(Radiosity, SkyLightsTheFloorAndAMissingSkyIsLoggedOncePerBake) {
  tamber_test::TempDir dir;
  const float sky_radiance = 3.0f;
  {
    std::vector<float> floats(16 * 8 * 3, sky_radiance);
    _stream out(("file://" + dir.Path() + "uniform.hdr").c_str(), IO_WRITE);
    ASSERT_TRUE(WriteRGBE(16, 8, 3, floats.data(), &out));
  }
  _sky2* sky = BuildSky(9, "sphere", "equirectangular", ("file://" + dir.Path() + "uniform.hdr").c_str(), 0.25f);
  ASSERT_NE(sky, nullptr);
  ASSERT_EQ(sky->hdr, 1);
  // Corner markers give the room a hull around the floor, so the hemicubes start inside it.
  _room_graph_node* room = room_test::BoxRoom("open_air", {0, 0, 0}, {2, 2, 2});
  _mesh* floor = Scene::Place(room, "floor",
                              S().Grid("sky_floor", {-1, -1, 0}, {2, 0, 0}, {0, 2, 0}, 4, 4, {0, 0, 1},
                                       S().Material("sky_black", {0, 0, 0})));
  room->sky_id = 9;
  auto baked = Bake({16, 8, 1, true}, {floor});
  for (uint32_t v = 0; v < floor->descriptor->vertices.count; ++v)
    EXPECT_NEAR(baked.at(floor).Mean(v).r, sky_radiance, sky_radiance * 0.03f) << "vertex " << v;
  DeleteSkySlot(9);

  room->sky_id = 77;
  for (int bake = 0; bake < 2; ++bake) {
    LogCapture log;
    baked = Bake({16, 8, 1, true}, {floor});
    EXPECT_EQ(log.Count("!!!error: sky 77 not available!"), 1u) << log.All();
    EXPECT_EQ(baked.at(floor).Mean(12).g, 0.0f);
  }
}

// The script function bakes every room mesh with the engine's settings: its count line, three
// flat Radiance files per mesh with vertices in a new lightmaps folder, none for an empty mesh,
// and the meshes draw with what was written.
TEST_F(Radiosity, BakeLightmapsWritesThreeFilesPerMeshThatTheMeshesLoad) {
  const std::string folder = DataRoot() + "lightmaps";
  std::system(("rm -rf '" + folder + "'").c_str());
  _room_graph_node* room = room_graph.CreateRoom("baked", 0, 0, 0);
  _gmaterial2* grey = S().Material("baked_grey", {0.5f, 0.5f, 0.5f});
  _mesh* triangle = Scene::Place(
      room, "triangle",
      S().Descriptor("baked_triangle",
                     {Vertex({0, 0, 0}, {0, 0, 1}, {1, 0, 0}), Vertex({1, 0, 0}, {0, 0, 1}, {1, 0, 0}),
                      Vertex({0, 1, 0}, {0, 0, 1}, {1, 0, 0})},
                     {0, 1, 2}, grey));
  _mesh* empty = Scene::Place(room, "empty", S().Descriptor("baked_empty", {}, {}, grey));
  Scene::Light(room, "lamp", {0.3f, 0.3f, 1.0f}, 2.0f);

  LogCapture log;
  testing::internal::CaptureStdout();
  Lua("BakeLightmaps()");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind(".info: num lumexes: 6\n", 0), 0u) << out;
  EXPECT_NE(out.find("1.000000\r"), std::string::npos);
  EXPECT_FALSE(log.Contains("!!!error")) << log.All();

  std::vector<uint8_t> loaded(3 * 12);
  glBindBuffer(GL_ARRAY_BUFFER, triangle->vertex_lightmap_buffer);
  glGetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(loaded.size()), loaded.data());
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  for (int i = 0; i < 3; ++i) {
    uint32_t width = 0, height = 0;
    const std::vector<Rgb> file = ReadLightmap(LightmapFile(triangle, i), &width, &height);
    EXPECT_EQ(width, 3u);
    EXPECT_EQ(height, 1u);
    struct stat info;
    EXPECT_NE(stat((folder + "/" + std::string(empty->name.text) + "_" + std::to_string(i) + ".hdr").c_str(), &info), 0);
    // The mesh now carries the file's texels (not the default (255, 255, 255, 128)).
    _stream in(LightmapFile(triangle, i).c_str(), IO_READ);
    _image image(&in, true);
    ASSERT_NE(image.pixels.data, nullptr);
    for (uint32_t v = 0; v < 3; ++v)
      for (int b = 0; b < 4; ++b) EXPECT_EQ(loaded[12 * v + 4 * i + b], image.pixels.data[4 * v + b]) << i << " " << v;
  }
  // The light is above the triangle: the mean of the thirds is its I h / (pi r^3).
  const std::vector<Rgb> files[3] = {ReadLightmap(LightmapFile(triangle, 0)), ReadLightmap(LightmapFile(triangle, 1)),
                                     ReadLightmap(LightmapFile(triangle, 2))};
  const float r = std::sqrt(0.09f + 0.09f + 1.0f);
  EXPECT_NEAR((files[0][0].r + files[1][0].r + files[2][0].r) / 3, 2.0f / (kPi * r * r * r), 0.05f * 2.0f / (kPi * r * r * r));

  log.Clear();
  Lua("BakeLightmaps(1)");
  EXPECT_TRUE(log.Contains("'BakeLightmaps' : function does not take 1 arguments,")) << log.All();
}

// Files that do not fit the mesh are refused when it loads them; the other two still load and
// the refused one leaves the default texels.
TEST_F(Radiosity, BrokenLightmapFilesAreRefusedOnLoad) {
  _room_graph_node* room = room_graph.CreateRoom("broken", 0, 0, 0);
  _mesh* floor = Scene::Place(room, "floor",
                              S().Grid("broken_floor", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 3, 3, {0, 0, 1},
                                       S().Material("broken_grey", {0.5f, 0.5f, 0.5f})));
  Scene::Light(room, "lamp", {0.5f, 0.5f, 1.0f}, 1.0f);
  Bake({16, 8, 1, true}, {floor});
  const std::string path = DataRoot() + "lightmaps/" + floor->name.text + "_1.hdr";
  std::string good;
  {
    std::ifstream in(path, std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(good.size(), 20u);  // 16 vertices: written run-length encoded
  auto write_rgbe = [&](uint32_t w, uint32_t h) {
    std::vector<float> floats(w * h * 3, 0.25f);
    _stream out(("file://" + path).c_str(), IO_WRITE);
    WriteRGBE(w, h, 3, floats.data(), &out);
  };
  const struct {
    const char* what;
    std::function<void()> write;
  } cases[] = {
      {"wrong width", [&] { write_rgbe(17, 1); }},
      {"height 2", [&] { write_rgbe(16, 2); }},
      {"truncated", [&] { std::ofstream(path, std::ios::binary) << good.substr(0, good.size() - 6); }},
      {"no pixels", [&] { std::ofstream(path, std::ios::binary) << "#?RADIANCE\n"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.write();
    LogCapture log;
    floor->LoadVertexLightmaps();
    EXPECT_EQ(log.Count("refused"), 1u) << log.All();
    std::vector<uint8_t> texels(16 * 12);
    glBindBuffer(GL_ARRAY_BUFFER, floor->vertex_lightmap_buffer);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(texels.size()), texels.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    for (uint32_t v = 0; v < 16; ++v) {
      const uint8_t* t = &texels[12 * v];
      EXPECT_EQ(std::vector<uint8_t>(t + 4, t + 8), (std::vector<uint8_t>{255, 255, 255, 128})) << "vertex " << v;
      EXPECT_NE(std::vector<uint8_t>(t, t + 4), (std::vector<uint8_t>{255, 255, 255, 128})) << "vertex " << v;
    }
  }
}

// The host may resize (and bind its own framebuffer, program and viewport) in the frame callback
// that the bake calls around every gather: the results stay the same.
TEST_F(Radiosity, HostResizingInTheFrameCallbackLeavesTheResultsAlone) {
  _room_graph_node* room = room_graph.CreateRoom("resized", 0, 0, 0);
  _mesh* floor = Scene::Place(room, "floor",
                              S().Grid("resized_floor", {-1, -1, 0}, {2, 0, 0}, {0, 2, 0}, 8, 8, {0, 0, 1},
                                       S().Material("resized_grey", {0.5f, 0.5f, 0.5f})));
  Scene::Light(room, "lamp", {0.2f, 0.1f, 0.8f}, 1.0f);
  const auto calm = Bake({16, 4, 2, true}, {floor});

  static int calls = 0;
  static bool wide = false;
  calls = 0;
  const FrameCallbackFunction saved = frame_callback;
  frame_callback = [] {
    ++calls;
    wide = !wide;
    Engine().Resize(wide ? 640 : 320, wide ? 400 : 200, wide ? 640 : 320, wide ? 400 : 200);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glUseProgram(0);
    glViewport(0, 0, 3, 3);
    glDisable(GL_DEPTH_TEST);
    glClearColor(1, 1, 1, 1);
  };
  const auto shaken = Bake({16, 4, 2, true}, {floor});
  frame_callback = saved;
  EXPECT_GE(calls, 3 * 2 * 6);  // three calls per gather; 81 vertices are 6 batches of 16 per pass
  const Baked &a = calm.at(floor), &b = shaken.at(floor);
  for (uint32_t v = 0; v < a.thirds[0].size(); ++v)
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(a.thirds[k][v].x, b.thirds[k][v].x, 1e-5f) << v;
      EXPECT_NEAR(a.thirds[k][v].z, b.thirds[k][v].z, 1e-5f) << v;
    }
}

// Vertices without a usable tangent get a frame of their own and the same light; a vertex
// without a normal gets none, and its mesh says so once.
TEST_F(Radiosity, DegenerateVertexFramesStillBakeOrAreSkippedOnce) {
  _room_graph_node* room = room_graph.CreateRoom("frames", 0, 0, 0);
  _gmaterial2* black = S().Material("frames_black", {0, 0, 0});
  _mesh_descriptor* good = S().Grid("frames_good", {-1, -1, 0}, {2, 0, 0}, {0, 2, 0}, 2, 2, {0, 0, 1}, black);
  _mesh_descriptor* no_tangent = S().Grid("frames_zero", {-1, -1, 0}, {2, 0, 0}, {0, 2, 0}, 2, 2, {0, 0, 1}, black);
  _mesh_descriptor* parallel = S().Grid("frames_parallel", {-1, -1, 0}, {2, 0, 0}, {0, 2, 0}, 2, 2, {0, 0, 1}, black);
  _mesh_descriptor* no_normal = S().Grid("frames_normal", {-1, -1, 0}, {2, 0, 0}, {0, 2, 0}, 2, 2, {0, 0, 1}, black);
  for (_mesh_vertex& v : no_tangent->vertices) v.tangent[0] = v.tangent[1] = v.tangent[2] = 0.0f;
  for (_mesh_vertex& v : parallel->vertices) {
    v.tangent[0] = v.tangent[1] = 0.0f;
    v.tangent[2] = 2.0f;
  }
  for (uint32_t v : {1u, 4u}) no_normal->vertices[v].normal[2] = 0.0f;
  no_normal->Upload();
  std::vector<const _mesh*> meshes;
  for (_mesh_descriptor* d : {good, no_tangent, parallel, no_normal})
    meshes.push_back(Scene::Place(room, d->name.text + 7, d));
  Scene::Light(room, "lamp", {0.15f, 0.35f, 1.0f}, 1.0f);

  LogCapture log;
  const auto baked = Bake({16, 8, 1, true}, meshes);
  EXPECT_EQ(log.Count("without a normal"), 1u) << log.All();
  const Baked& reference = baked.at(meshes[0]);
  for (uint32_t v = 0; v < 9; ++v) EXPECT_GT(reference.Mean(v).g, 0.02f);
  for (const _mesh* mesh : meshes) {
    const Baked& b = baked.at(mesh);
    for (uint32_t v = 0; v < 9; ++v) {
      const bool skipped = mesh == meshes[3] && (v == 1 || v == 4);
      const float expected = skipped ? 0.0f : reference.Mean(v).g;
      EXPECT_NEAR(b.Mean(v).g, expected, 0.01f * reference.Mean(v).g) << mesh->name.text << " vertex " << v;
      EXPECT_TRUE(std::isfinite(b.Mean(v).r));
    }
  }
}

// A mesh whose name climbs out of the data root writes no lightmap there.
TEST_F(Radiosity, MeshNamesStayInsideTheDataRoot) {
  _room_graph_node* room = room_graph.CreateRoom("named", 0, 0, 0);
  _mesh* mesh = Scene::Place(room, "../../escaped",
                             S().Grid("named_floor", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, 1, {0, 0, 1},
                                      S().Material("named_grey", {0.5f, 0.5f, 0.5f})));
  ASSERT_NE(mesh, nullptr);
  Scene::Light(room, "lamp", {0.5f, 0.5f, 1.0f}, 1.0f);
  LogCapture log;
  Bake({16, 8, 1, true}, {mesh});
  EXPECT_EQ(log.Count("vertex lightmap"), 3u) << log.All();
  struct stat info;
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(stat((DataRoot() + "../escaped_" + std::to_string(i) + ".hdr").c_str(), &info), 0);
}

// A lightmap file that cannot be created is reported and the others are still written.
TEST_F(Radiosity, AFileThatCannotBeWrittenIsLoggedAndTheBakeGoesOn) {
  _room_graph_node* room = room_graph.CreateRoom("blocked", 0, 0, 0);
  _mesh* mesh = Scene::Place(room, "floor",
                             S().Grid("blocked_floor", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, 1, {0, 0, 1},
                                      S().Material("blocked_grey", {0.5f, 0.5f, 0.5f})));
  Scene::Light(room, "lamp", {0.5f, 0.5f, 1.0f}, 1.0f);
  const std::string blocked = DataRoot() + "lightmaps/" + mesh->name.text + "_1.hdr";
  mkdir((DataRoot() + "lightmaps").c_str(), 0755);
  std::remove(blocked.c_str());
  ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);  // a folder where the file should go
  LogCapture log;
  Bake({16, 8, 1, true}, {mesh});
  EXPECT_EQ(log.Count("!!!error: data://lightmaps/blocked#floor_1.hdr cannot be saved."), 1u) << log.All();
  EXPECT_EQ(ReadLightmap(LightmapFile(mesh, 0)).size(), 4u);
  EXPECT_EQ(ReadLightmap(LightmapFile(mesh, 2)).size(), 4u);
  rmdir(blocked.c_str());
}

TEST_F(Radiosity, MeshesFindTheSourceOfTheirDescriptorByLookup) {
  _room_graph_node* room = room_graph.CreateRoom("sources", 0, 0, 0);
  _gmaterial2* grey = S().Material("sources_grey", {0.5f, 0.5f, 0.5f});
  constexpr int kMeshes = 120;
  for (int i = 0; i < kMeshes; ++i)
    Scene::Place(room, ("m" + std::to_string(i)).c_str(),
                 S().Descriptor("sources_" + std::to_string(i),
                                {Vertex({float(i), 0, 0}, {0, 0, 1}, {1, 0, 0}), Vertex({float(i) + 1, 0, 0}, {0, 0, 1}, {1, 0, 0}),
                                 Vertex({float(i), 1, 0}, {0, 0, 1}, {1, 0, 0})},
                                {0, 1, 2}, grey));
  _radiosity radiosity;
  radiosity.passes = 0;  // gathers, counts and stops before any drawing
  lumex_source_scans = 0;
  testing::internal::CaptureStdout();
  radiosity.Collect(&room_graph);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(radiosity.sources.count, uint32_t(kMeshes));
  EXPECT_EQ(lumex_source_scans, uint64_t(kMeshes));
}

TEST_F(Radiosity, BakeLightmapsWritesUnderABudgetOfItsOwn) {
  _room_graph_node* room = room_graph.CreateRoom("budgeted", 0, 0, 0);
  _mesh* mesh = Scene::Place(room, "floor",
                             S().Grid("budgeted_floor", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, 1, {0, 0, 1},
                                      S().Material("budgeted_grey", {0.5f, 0.5f, 0.5f})));
  Scene::Light(room, "lamp", {0.5f, 0.5f, 1.0f}, 1.0f);
  for (int i = 0; i < 3; ++i) std::remove((DataRoot() + "lightmaps/" + mesh->name.text + "_" + std::to_string(i) + ".hdr").c_str());
  const _load_allowance kept = LoadBudgetRule(_load_cost::bytes_written);
  SetLoadBudgetRule(_load_cost::bytes_written, {1, 0, 1});
  LogCapture log;
  testing::internal::CaptureStdout();
  Lua("BakeLightmaps()");
  testing::internal::GetCapturedStdout();
  SetLoadBudgetRule(_load_cost::bytes_written, kept);
  EXPECT_TRUE(log.Contains("!warning: BakeLightmaps makes more than 1 bytes written")) << log.All();
  EXPECT_TRUE(ReadLightmap(LightmapFile(mesh, 0)).empty());
}

}  // namespace
