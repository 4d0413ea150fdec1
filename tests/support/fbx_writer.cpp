/*
 * Writes an FbxScene as an ASCII 7.4 file or a binary 7.4 or 7.5 file by first building one tree
 * of Node and Value and then printing it. SceneNodes gives the five top-level nodes (header,
 * global settings, definitions, objects, connections) and differs between the forms only in how
 * object names are spelled. AsciiNode prints the tree with tab indents; BinaryWriter writes
 * records whose headers hold the record's absolute end offset, so each record is laid out at a
 * known file offset with its children directly behind its properties. The 7.5 form widens record
 * headers to 64 bits and zlib-compresses double arrays.
 */
#include "fbx_writer.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <sstream>

namespace tamber_test {
namespace {

// One value of a node: a number, a text, or an array of doubles.
struct Value {
  // The letter is written as the property's type code; only the field it selects is used.
  char type;  // I, L, D, S, d
  int64_t integer = 0;
  double number = 0.0;
  std::string text;
  std::vector<double> numbers;
};

Value I(int64_t v) { return {'I', v, 0.0, {}, {}}; }
Value L(int64_t v) { return {'L', v, 0.0, {}, {}}; }
Value D(double v) { return {'D', 0, v, {}, {}}; }
Value S(const std::string& v) { return {'S', 0, 0.0, v, {}}; }
Value A(const std::vector<double>& v) { return {'d', 0, 0.0, {}, v}; }

struct Node {
  std::string name;
  std::vector<Value> values;
  std::vector<Node> children;
  // The returned reference points into children and is invalidated by the next Add on the same
  // node.
  Node& Add(const std::string& child, std::vector<Value> child_values = {}) {
    children.push_back({child, std::move(child_values), {}});
    return children.back();
  }
};

template <class T>
std::string Bytes(T v) {
  std::string s(sizeof v, '\0');
  std::memcpy(s.data(), &v, sizeof v);
  return s;
}

struct BinaryWriter {
  bool wide;
  bool compress;

  std::string Properties(const Node& node) const {
    std::string out;
    for (const Value& v : node.values) {
      out += v.type;
      switch (v.type) {
        // 'I' keeps only the low 32 bits.
        case 'I': out += Bytes(int32_t(v.integer)); break;
        case 'L': out += Bytes(v.integer); break;
        case 'D': out += Bytes(v.number); break;
        // A 32-bit length, then the text with no terminator.
        case 'S': out += Bytes(uint32_t(v.text.size())) + v.text; break;
        case 'd': {
          std::string raw;
          for (double d : v.numbers) raw += Bytes(d);
          std::string stored = raw;
          if (compress) {
            // compressBound is the worst case; after compress2 at level 9 the buffer is cut to the
            // packed size it reports.
            uLongf packed = compressBound(uLong(raw.size()));
            stored.resize(packed);
            compress2(reinterpret_cast<Bytef*>(stored.data()), &packed, reinterpret_cast<const Bytef*>(raw.data()),
                      uLong(raw.size()), 9);
            stored.resize(packed);
          }
          // Array header: element count, encoding (1 compressed, 0 raw) and stored byte length.
          out += Bytes(uint32_t(v.numbers.size())) + Bytes(uint32_t(compress ? 1 : 0)) +
                 Bytes(uint32_t(stored.size())) + stored;
          break;
        }
      }
    }
    return out;
  }
  // An all-zero record header, 25 or 13 bytes, ends a list of children.
  std::string Null() const { return std::string(wide ? 25 : 13, '\0'); }
  // The record starting at absolute offset at.
  std::string Record(const Node& node, uint64_t at) const {
    const std::string properties = Properties(node);
    // End offset, value count and property length take 8 or 4 bytes each, plus a 1-byte name
    // length: 25 or 13.
    const size_t header = wide ? 25 : 13;
    // E.g. a narrow record at 27 named Creator (7 bytes) with one 12-character string (1 + 4 + 12
    // = 17 property bytes) has body_start 27 + 13 + 7 + 17 = 64.
    const uint64_t body_start = at + header + node.name.size() + properties.size();
    std::string children;
    // A node without values is a scope: its list of children is closed even when empty.
    if (!node.children.empty() || node.values.empty()) {
      // Each child starts at body_start plus the bytes of the children already laid out.
      for (const Node& child : node.children) children += Record(child, body_start + children.size());
      children += Null();
    }
    const uint64_t end = body_start + children.size();
    std::string out;
    if (wide)
      out = Bytes(end) + Bytes(uint64_t(node.values.size())) + Bytes(uint64_t(properties.size()));
    else
      out = Bytes(uint32_t(end)) + Bytes(uint32_t(node.values.size())) + Bytes(uint32_t(properties.size()));
    // The name length is one byte, so names must stay under 256 bytes.
    out += char(node.name.size());
    return out + node.name + properties + children;
  }
};

std::string AsciiValue(const Value& v) {
  std::ostringstream out;
  // 17 significant digits print each double so that it reads back to the same value.
  out.precision(17);
  switch (v.type) {
    case 'I':
    case 'L': out << v.integer; break;
    case 'D': out << v.number; break;
    case 'S': out << '"' << v.text << '"'; break;
    case 'd': {
      out << '*' << v.numbers.size() << " {\n\ta: ";
      for (size_t i = 0; i < v.numbers.size(); ++i) out << (i ? "," : "") << v.numbers[i];
      out << "\n}";
      break;
    }
  }
  return out.str();
}

void AsciiNode(const Node& node, const std::string& indent, std::string& out) {
  out += indent + node.name + ": ";
  for (size_t i = 0; i < node.values.size(); ++i) out += (i ? ", " : "") + AsciiValue(node.values[i]);
  // As in the binary form, a node with children or with no values gets a brace block.
  if (!node.children.empty() || node.values.empty()) {
    out += " {\n";
    for (const Node& child : node.children) AsciiNode(child, indent + "\t", out);
    out += indent + "}";
  }
  out += "\n";
}

void AddVectors(Node& properties, const std::vector<std::pair<std::string, std::array<double, 3>>>& vectors,
                int64_t rotation_order) {
  for (const auto& [name, v] : vectors) {
    // A name beginning with "Lcl " is typed with its own name and flagged A; other names are typed
    // Vector3D and Vector.
    const bool animatable = name.rfind("Lcl ", 0) == 0;
    properties.Add("P", {S(name), S(animatable ? name : "Vector3D"), S(animatable ? "" : "Vector"), S(animatable ? "A" : ""),
                         D(v[0]), D(v[1]), D(v[2])});
  }
  // A negative order leaves RotationOrder out.
  if (rotation_order >= 0) properties.Add("P", {S("RotationOrder"), S("enum"), S(""), S(""), I(rotation_order)});
}

std::vector<Node> SceneNodes(const FbxScene& scene, bool binary, uint32_t version) {
  auto object_name = [&](const std::string& name, const char* kind) {
    // Binary names are the name, bytes 0 and 1, then the kind; ASCII names are kind::name.
    return binary ? name + std::string("\0\1", 2) + kind : std::string(kind) + "::" + name;
  };
  std::vector<Node> nodes;
  Node header{"FBXHeaderExtension", {}, {}};
  header.Add("FBXHeaderVersion", {I(1003)});
  header.Add("FBXVersion", {I(version)});
  header.Add("Creator", {S("tamber tests")});
  nodes.push_back(header);

  Node settings{"GlobalSettings", {}, {}};
  settings.Add("Version", {I(1000)});
  Node& global = settings.Add("Properties70");
  global.Add("P", {S("UpAxis"), S("int"), S("Integer"), S(""), I(1)});
  global.Add("P", {S("UnitScaleFactor"), S("double"), S("Number"), S(""), D(1.0)});
  nodes.push_back(settings);

  uint32_t surfaces = 0;
  // Each model with a grid and no surface_of gets one Geometry object below.
  for (const FbxModel& m : scene.models) surfaces += m.u_count && !m.surface_of ? 1 : 0;
  Node definitions{"Definitions", {}, {}};
  definitions.Add("Version", {I(100)});
  // Counts models, their geometries and the one GlobalSettings.
  definitions.Add("Count", {I(int64_t(scene.models.size() + surfaces + 1))});
  definitions.Add("ObjectType", {S("GlobalSettings")}).Add("Count", {I(1)});
  Node& model_type = definitions.Add("ObjectType", {S("Model")});
  model_type.Add("Count", {I(int64_t(scene.models.size()))});
  Node& template_properties = model_type.Add("PropertyTemplate", {S("FbxNode")}).Add("Properties70");
  AddVectors(template_properties, scene.template_vectors, scene.template_rotation_order);
  if (surfaces) definitions.Add("ObjectType", {S("Geometry")}).Add("Count", {I(surfaces)});
  nodes.push_back(definitions);

  Node objects{"Objects", {}, {}};
  Node connections{"Connections", {}, {}};
  // A geometry's id is its model's id plus 1000000, which stays distinct only while model ids are
  // below 1000000.
  constexpr int64_t kGeometryIds = 1000000;
  for (const FbxModel& m : scene.models) {
    const bool surface = m.u_count || m.surface_of;
    Node& model =
        objects.Add("Model", {L(m.id), S(object_name(m.name, "Model")), S(surface ? "NurbsSurface" : "Null")});
    model.Add("Version", {I(232)});
    AddVectors(model.Add("Properties70"), m.vectors, m.rotation_order);
    model.Add("Shading", {S("Y")});
    model.Add("Culling", {S("CullingOff")});
    connections.Add("C", {S("OO"), L(m.id), L(m.parent)});
    // A model with surface_of links to that model's geometry instead of owning one.
    if (m.surface_of) connections.Add("C", {S("OO"), L(m.surface_of + kGeometryIds), L(m.id)});
    if (!m.u_count || m.surface_of) continue;
    const int64_t geometry_id = m.id + kGeometryIds;
    Node& g = objects.Add("Geometry", {L(geometry_id), S(object_name("", "Geometry")), S("NurbsSurface")});
    g.Add("Type", {S("NurbsSurface")});
    g.Add("NurbsSurfaceVersion", {I(100)});
    g.Add("NurbsSurfaceOrder", {I(4), I(4)});
    g.Add("Dimensions", {I(m.u_count), I(m.v_count)});
    g.Add("Step", {I(4), I(4)});
    g.Add("Form", {S("Open"), S("Open")});
    g.Add("Points", {A(m.points)});
    connections.Add("C", {S("OO"), L(geometry_id), L(m.id)});
  }
  nodes.push_back(objects);
  nodes.push_back(connections);
  return nodes;
}

}  // namespace

std::string WriteFbx(const FbxScene& scene, FbxFormat format) {
  if (format == FbxFormat::ascii_7400) {
    std::string out = "; FBX 7.4.0 project file\n; written by the tamber tests\n\n";
    for (const Node& node : SceneNodes(scene, false, 7400)) AsciiNode(node, "", out);
    return out;
  }
  const bool wide = format == FbxFormat::binary_7500_zlib;
  const uint32_t version = wide ? 7500 : 7400;
  BinaryWriter writer{wide, wide};
  // 20 characters, 0, 0x1a, 0 and the 4-byte version make 27 bytes, so the first record starts at
  // 27.
  std::string out = std::string("Kaydara FBX Binary  ") + '\0' + '\x1a' + '\0' + Bytes(version);
  // out.size() is the absolute offset each top-level record is written at.
  for (const Node& node : SceneNodes(scene, true, version)) out += writer.Record(node, out.size());
  out += writer.Null();
  // Footer: an id block, padding to 16 bytes, the version and the closing magic.
  out += std::string("\xfa\xbc\xab\x09\xd0\xc8\xd4\x66\xb1\x76\xfb\x83\x1c\xf7\x26\x7e", 16);
  out += std::string(4, '\0');
  while (out.size() % 16) out += '\0';
  out += Bytes(version) + std::string(120, '\0');
  out += std::string("\xf8\x5a\x8c\x6a\xde\xf5\xd9\x7e\xec\xe9\x0c\xe3\x75\x8f\x29\x0b", 16);
  return out;
}

// u varies fastest and each point is x, y, 0 and weight 1; e.g. 2 x 2 at spacing 3 gives (0,0),
// (3,0), (0,3), (3,3).
std::vector<double> FbxGridPoints(uint32_t u_count, uint32_t v_count, double spacing) {
  std::vector<double> points;
  for (uint32_t v = 0; v < v_count; ++v)
    for (uint32_t u = 0; u < u_count; ++u) points.insert(points.end(), {u * spacing, v * spacing, 0.0, 1.0});
  return points;
}

}  // namespace tamber_test
