// Raw mesh files, 3DS, ASE and MD3 models: each read from memory by its reader, and imported
// through ImportMesh (with the merge, the cache write and a second import from the cache).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/load_budget.h"
#include "core/stream.h"
#include "growth.h"
#include "import/3ds_import.h"
#include "import/ase_import.h"
#include "import/md3_import.h"
#include "model_growth.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "support/imported_models.h"

namespace growth {
namespace {

// Four decimals whatever the value, so each texture coordinate in the ASE input has the same
// length: Number(0.07) gives "0.0700".
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", v);
  return text;
}

// ---- raw mesh files ----

// kinds: vertices, indices of list 0, indices of list 1, bone palette entries, name bytes, and
// for the engine the material script's lines and its picture lines.
const std::vector<std::string> kRawKinds = {"vertices", "indices", "lod", "palette", "name", "script", "pictures"};
// Counts at 1x. The reader case takes only the first five, since it reads no material script. A
// palette of 16 reaches 128 at 8x, still below the 256 that RawMesh allows.
const _counts kRawBase = {2500, 30000, 30000, 16, 256, 500, 50};

// Layout: name length and name, material length and material, the two bytes 1 and 0, the vertex
// count and vertices, two index lists (each a count and uint16 indices), the palette count and one
// byte per entry, then 16 zero bytes. At least one vertex is written, so the index modulus never
// divides by zero.
std::string RawMesh(const _counts& n, const std::string& name, const std::string& material) {
  const uint32_t vertices = std::max(n[0], 1u);
  std::string out = Bytes(uint32_t(name.size())) + name + Bytes(uint32_t(material.size())) + material;
  out += std::string{char(1), char(0)};
  out += Bytes(vertices);
  for (uint32_t i = 0; i < vertices; ++i) {
    _mesh_vertex v;
    // Zeroing first makes padding and unset fields the same in every run, so equal counts give
    // equal bytes.
    std::memset(&v, 0, sizeof v);
    // Vertices lie on a grid 97 wide: vertex 200 sits at (6, 2).
    v.position[0] = float(i % 97);
    v.position[1] = float(i / 97);
    v.position[3] = 1.0f;
    v.normal[2] = 1.0f;
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  for (uint32_t list = 0; list < 2; ++list) {
    // List 0 holds n[1] indices (the "indices" kind) and list 1 holds n[2] (the "lod" kind); both
    // cycle through the vertices.
    out += Bytes(n[1 + list]);
    for (uint32_t i = 0; i < n[1 + list]; ++i) out += Bytes(uint16_t(i % vertices));
  }
  // Each entry is a single char, so the palette stops at 256 and entry i is the byte i.
  const uint32_t palette = std::min(n[3], 256u);
  out += Bytes(palette);
  for (uint32_t i = 0; i < palette; ++i) out += char(i);
  return out + std::string(16, '\0');
}

// ---- 3DS ----

std::string Chunk(uint16_t id, const std::string& body) { return Bytes(id) + Bytes(uint32_t(body.size() + 6)) + body; }

// kinds: objects (a triangle each), vertices and faces of one object, its texture pairs, its
// material groups (one face and a material each), materials no group names, entries of one
// group, chunks the reader does not know.
const std::vector<std::string> k3dsKinds = {"objects", "vertices",      "faces",     "texcoords",
                                            "groups",  "materials",     "entries",   "unknown"};
// Counts at 1x. The vertex, face, texcoord and entry kinds are capped at 65535 below, since the
// file stores their counts as uint16.
const _counts k3dsBase = {250, 8000, 8000, 8000, 250, 1000, 8000, 2000};

std::string ThreeDs(const _counts& n) {
  std::string editor;
  // Materials named "unused<i>" are never named by a group. The "group<i>" materials on the next
  // line match the groups built later, so each group finds a material.
  for (uint32_t i = 0; i < n[5]; ++i) editor += Chunk(0xAFFF, Chunk(0xA000, "unused" + std::to_string(i) + '\0'));
  for (uint32_t i = 0; i < n[4]; ++i) editor += Chunk(0xAFFF, Chunk(0xA000, "group" + std::to_string(i) + '\0'));
  for (uint32_t i = 0; i < n[7]; ++i) editor += Chunk(0x1234, std::string(8, 'x'));
  // A triangle object has three vertices, at (i,0,0), (i+1,0,0) and (i,1,0), and one face over
  // them, plus a trailing zero field.
  auto triangle_object = [](uint32_t i) {
    std::string mesh = Chunk(0x4110, Bytes(uint16_t(3)) + Bytes(float(i)) + Bytes(0.0f) + Bytes(0.0f) +
                                         Bytes(float(i) + 1) + Bytes(0.0f) + Bytes(0.0f) + Bytes(float(i)) +
                                         Bytes(1.0f) + Bytes(0.0f));
    mesh += Chunk(0x4120, Bytes(uint16_t(1)) + Bytes(uint16_t(0)) + Bytes(uint16_t(1)) + Bytes(uint16_t(2)) +
                              Bytes(uint16_t(0)));
    return Chunk(0x4000, "o" + std::to_string(i) + '\0' + Chunk(0x4100, mesh));
  };
  for (uint32_t i = 0; i < n[0]; ++i) editor += triangle_object(i);
  // The main object: a strip of vertices, faces over them, its groups.
  const uint32_t vertices = std::clamp(n[1], 3u, 65535u), faces = std::clamp(n[2], 1u, 65535u);
  std::string body = Bytes(uint16_t(vertices));
  // A strip of vertices: vertex 5 is at (2, 1, 0).
  for (uint32_t i = 0; i < vertices; ++i) body += Bytes(float(i / 2)) + Bytes(float(i % 2)) + Bytes(0.0f);
  std::string mesh = Chunk(0x4110, body);
  body = Bytes(uint16_t(faces));
  for (uint32_t f = 0; f < faces; ++f) {
    // Face f uses a, a+1 and a+2: with 8000 vertices, face 7998 wraps to a = 0; with 3 vertices
    // every face is 0, 1, 2.
    const uint32_t a = f % (vertices - 2);
    body += Bytes(uint16_t(a)) + Bytes(uint16_t(a + 1)) + Bytes(uint16_t(a + 2)) + Bytes(uint16_t(0));
  }
  std::string nested;
  // Groups are written only when the groups or entries kind is nonzero. Every series starts from
  // nonzero base counts, so in practice both are always present.
  if (n[4] || n[6]) {
    // Two groups at least: the entries' group and the groups of a face each.
    std::string entries = std::string("group0") + '\0' + Bytes(uint16_t(std::min(n[6], 65535u)));
    for (uint32_t i = 0; i < std::min(n[6], 65535u); ++i) entries += Bytes(uint16_t(i % faces));
    nested += Chunk(0x4130, entries);
    for (uint32_t g = 0; g < std::max(n[4], 1u); ++g)
      nested += Chunk(0x4130, "group" + std::to_string(g) + '\0' + Bytes(uint16_t(1)) + Bytes(uint16_t(g % faces)));
  }
  // The groups are nested in the face chunk, after the face list.
  mesh += Chunk(0x4120, body + nested);
  // Texture pairs are written only when the texcoords kind is nonzero. u cycles in steps of 0.1
  // over 7 values and v over 5.
  if (n[3]) {
    const uint32_t pairs = std::min(n[3], 65535u);
    body = Bytes(uint16_t(pairs));
    for (uint32_t i = 0; i < pairs; ++i) body += Bytes(float(i % 7) * 0.1f) + Bytes(float(i % 5) * 0.1f);
    mesh += Chunk(0x4140, body);
  }
  editor += Chunk(0x4000, std::string("main") + '\0' + Chunk(0x4100, mesh));
  // The root chunk holds a small chunk with the uint32 3, then the editor chunk that carries
  // everything built above.
  return Chunk(0x4D4D, Chunk(0x0002, Bytes(uint32_t(3))) + Chunk(0x3D3D, editor));
}

// ---- ASE ----

// kinds: materials (a name and a map each), submaterials of material 0, objects (a triangle
// each), vertices, texture vertices and faces of the main object, faces with a submaterial of
// their own, map blocks of material 0, keywords the reader does not know.
const std::vector<std::string> kAseKinds = {"materials", "submaterials", "objects", "vertices", "tvertices",
                                            "faces",     "mtlids",       "maps",    "unknown"};
// Counts at 1x. mtlids adds both a face and a submaterial, so it grows two parts of the file at
// once.
const _counts kAseBase = {250, 250, 250, 2000, 2000, 2000, 250, 250, 2000};

std::string Ase(const _counts& n) {
  std::string out = "*3DSMAX_ASCIIEXPORT\t200\n*SCENE {\n\t*SCENE_FILENAME \"x.max\"\n}\n";
  // At least one material, so material 0 exists to hold the bump maps and submaterials. subs
  // covers the n[1] named submaterials plus one for each mtlids face.
  const uint32_t materials = std::max(n[0], 1u), subs = n[1] + n[6];
  out += "*MATERIAL_LIST {\n\t*MATERIAL_COUNT " + std::to_string(materials) + "\n";
  for (uint32_t m = 0; m < materials; ++m) {
    out += "\t*MATERIAL " + std::to_string(m) + " {\n\t\t*MATERIAL_NAME \"m" + std::to_string(m) +
           "\"\n\t\t*MATERIAL_CLASS \"Standard\"\n\t\t*MAP_DIFFUSE {\n\t\t\t*MAP_NAME \"d\"\n\t\t\t*BITMAP \"t.tga\"\n"
           "\t\t}\n";
    if (m == 0) {
      // Only material 0 carries the growing list of bump map blocks.
      for (uint32_t i = 0; i < n[7]; ++i) out += "\t\t*MAP_BUMP {\n\t\t\t*BITMAP \"b.tga\"\n\t\t}\n";
      if (subs) out += "\t\t*NUMSUBMTLS " + std::to_string(subs) + "\n";
      for (uint32_t s = 0; s < subs; ++s)
        out += "\t\t*SUBMATERIAL " + std::to_string(s) + " {\n\t\t\t*MATERIAL_NAME \"s" + std::to_string(s) +
               "\"\n\t\t}\n";
    }
    out += "\t}\n";
  }
  out += "}\n";
  for (uint32_t o = 0; o < n[2]; ++o)
    out += "*GEOMOBJECT {\n\t*NODE_NAME \"o\"\n\t*MESH {\n\t\t*MESH_NUMVERTEX 3\n\t\t*MESH_NUMFACES 1\n"
           "\t\t*MESH_VERTEX_LIST {\n\t\t\t*MESH_VERTEX 0 " + std::to_string(o) + " 0 0\n\t\t\t*MESH_VERTEX 1 " +
           std::to_string(o + 1) + " 0 0\n\t\t\t*MESH_VERTEX 2 " + std::to_string(o) +
           " 1 0\n\t\t}\n\t\t*MESH_FACE_LIST {\n\t\t\t*MESH_FACE 0: A: 0 B: 1 C: 2 AB: 1 BC: 1 CA: 1\n\t\t}\n"
           "\t}\n\t*MATERIAL_REF 1\n}\n";
  // At least 3 vertices keeps vertices - 2 nonzero in the face modulus, and at least one face
  // keeps the main object from being empty.
  const uint32_t vertices = std::max(n[3], 3u), tvertices = n[4], faces = std::max(n[5], 1u);
  // The mtlids faces come after the plain faces, in the same list.
  const uint32_t all_faces = faces + n[6];
  out += "*GEOMOBJECT {\n\t*NODE_NAME \"main\"\n\t*MESH {\n\t\t*MESH_NUMVERTEX " + std::to_string(vertices) +
         "\n\t\t*MESH_NUMFACES " + std::to_string(all_faces) + "\n\t\t*MESH_VERTEX_LIST {\n";
  for (uint32_t i = 0; i < vertices; ++i)
    out += "\t\t\t*MESH_VERTEX " + std::to_string(i) + "\t" + std::to_string(i / 2) + "\t" + std::to_string(i % 2) +
           "\t0.0000\n";
  out += "\t\t}\n\t\t*MESH_FACE_LIST {\n";
  for (uint32_t f = 0; f < all_faces; ++f) {
    const uint32_t a = f % (vertices - 2);
    out += "\t\t\t*MESH_FACE " + std::to_string(f) + ": A: " + std::to_string(a) + " B: " + std::to_string(a + 1) +
           " C: " + std::to_string(a + 2) + " AB: 1 BC: 1 CA: 0\t *MESH_SMOOTHING 1 \t*MESH_MTLID " +
           std::to_string(f < faces ? 0 : n[1] + (f - faces)) + "\n";
  }
  out += "\t\t}\n";
  // With no texture vertices, neither list is written. That also keeps f % tvertices from dividing
  // by zero.
  if (tvertices) {
    out += "\t\t*MESH_NUMTVERTEX " + std::to_string(tvertices) + "\n\t\t*MESH_TVERTLIST {\n";
    for (uint32_t i = 0; i < tvertices; ++i)
      out += "\t\t\t*MESH_TVERT " + std::to_string(i) + "\t" + Number((i % 100) * 0.01) + "\t" +
             Number((i / 100) * 0.01) + "\t0.0000\n";
    out += "\t\t}\n\t\t*MESH_NUMTVFACES " + std::to_string(all_faces) + "\n\t\t*MESH_TFACELIST {\n";
    for (uint32_t f = 0; f < all_faces; ++f)
      out += "\t\t\t*MESH_TFACE " + std::to_string(f) + "\t" + std::to_string(f % tvertices) + "\t" +
             std::to_string((f + 1) % tvertices) + "\t" + std::to_string((f + 2) % tvertices) + "\n";
    out += "\t\t}\n";
  }
  // The unknown keywords cycle through ten names and sit inside the main object's MESH block,
  // after its lists.
  for (uint32_t i = 0; i < n[8]; ++i) out += "\t\t*MESH_UNKNOWN_" + std::to_string(i % 10) + " 1 2 3\n";
  out += "\t}\n\t*MATERIAL_REF 0\n}\n";
  return out;
}

// ---- MD3 ----

std::string Name64(const std::string& name) {
  // Cuts the name to 64 bytes, or pads it with zero bytes to 64.
  std::string s = name.substr(0, 64);
  s.resize(64, '\0');
  return s;
}

// kinds: surfaces (a triangle and a shader of their own each), vertices and triangles of the
// main surface, its shader records, its frames (and the file's), the file's tags.
const std::vector<std::string> kMd3Kinds = {"surfaces", "vertices", "triangles", "shaders", "frames", "tags"};
// Counts at 1x. Frames multiply the main surface's position records: 4000 vertices over 8 frames
// give 32000.
const _counts kMd3Base = {250, 4000, 4000, 250, 8, 250};

std::string Surface(const std::string& name, const std::string& shader, uint32_t vertices, uint32_t triangles,
                    uint32_t shaders, uint32_t frames) {
  // The header is 108 bytes ("IDP3", a 64-byte name and ten int32), so the shader records start
  // right after it. The sizes are 68 per shader, 12 per triangle and 8 per texture pair. A
  // one-triangle surface with 3 vertices gives offsets 176, 188, 212 and ends at 236.
  const int32_t shaders_at = 108, triangles_at = shaders_at + 68 * int32_t(shaders);
  const int32_t st_at = triangles_at + 12 * int32_t(triangles), xyz_at = st_at + 8 * int32_t(vertices);
  const int32_t end = xyz_at + 8 * int32_t(vertices * frames);
  // The triangle offset is stored before the shader offset, even though the shader records come
  // first in the body.
  std::string s = "IDP3" + Name64(name) + Bytes(int32_t(0)) + Bytes(int32_t(frames)) + Bytes(int32_t(shaders)) +
                  Bytes(int32_t(vertices)) + Bytes(int32_t(triangles)) + Bytes(triangles_at) + Bytes(shaders_at) +
                  Bytes(st_at) + Bytes(xyz_at) + Bytes(end);
  for (uint32_t i = 0; i < shaders; ++i) s += Name64(shader) + Bytes(int32_t(i));
  for (uint32_t t = 0; t < triangles; ++t) {
    // Callers pass at least 3 vertices, so the modulus is never zero.
    const int32_t a = int32_t(t % (vertices - 2));
    s += Bytes(a) + Bytes(a + 1) + Bytes(a + 2);
  }
  for (uint32_t i = 0; i < vertices; ++i) s += Bytes(float(i % 10) * 0.1f) + Bytes(float(i / 10) * 0.01f);
  for (uint32_t f = 0; f < frames; ++f)
    for (uint32_t i = 0; i < vertices; ++i)
      s += Bytes(int16_t(i / 2 * 8)) + Bytes(int16_t(i % 2 * 8)) + Bytes(int16_t(f)) + Bytes(int16_t(0));
  return s;
}

std::string Md3(const _counts& n) {
  const uint32_t frames = std::max(n[4], 1u);
  // The main surface takes the grown counts, with vertices kept in 3..65536 and at least one
  // triangle and one shader.
  std::string body = Surface("main", "models/skin.tga", std::clamp(n[1], 3u, 65536u), std::max(n[2], 1u),
                             std::max(n[3], 1u), frames);
  // Each extra surface is the smallest one Surface makes (3 vertices, 1 triangle, 1 shader, 1
  // frame), so it adds 236 bytes plus its name's effect on nothing, since names are fixed at 64.
  for (uint32_t i = 0; i < n[0]; ++i) body += Surface("s" + std::to_string(i), "skin" + std::to_string(i), 3, 1, 1, 1);
  std::string frame_records;
  // Each frame record is 40 zero bytes and a 16-byte name, 56 bytes in all.
  for (uint32_t f = 0; f < frames; ++f) frame_records += std::string(40, '\0') + Name64("frame").substr(0, 16);
  std::string tags;
  // Each tag is a 64-byte name and 48 zero bytes, 112 bytes in all.
  for (uint32_t t = 0; t < n[5]; ++t) tags += Name64("tag" + std::to_string(t)) + std::string(48, '\0');
  // The file header is also 108 bytes, so the frame records start right after it, then the tags,
  // then the surfaces.
  const int32_t frames_at = 108, tags_at = frames_at + int32_t(frame_records.size());
  const int32_t surfaces_at = tags_at + int32_t(tags.size());
  // The surface count is n[0] + 1, counting the main surface. The last field is the offset of the
  // file's end.
  return "IDP3" + Bytes(int32_t(15)) + Name64("model") + Bytes(int32_t(0)) + Bytes(int32_t(frames)) +
         Bytes(int32_t(n[5])) + Bytes(int32_t(n[0] + 1)) + Bytes(int32_t(0)) + Bytes(frames_at) + Bytes(tags_at) +
         Bytes(surfaces_at) + Bytes(int32_t(surfaces_at + body.size())) + frame_records + tags + body;
}

// ---- runs ----

// A reader over the input in memory, named in a folder of its own: then everything it
// registered (the pieces, the materials it named after the folder) goes.
template <class Import>
void FromMemory(const std::string& input, const char* name, Import import) {
  const _load_scope load(name);
  // The stream covers exactly the input's bytes, with the size narrowed to uint32.
  _stream in(static_cast<const void*>(input.data()), uint32_t(input.size()));
  import(in, name);
  // Each reader name used here starts with "growth_memory/", so this prefix catches the materials
  // every reader made, and ReleaseImport deletes the name#i descriptors.
  ReleaseImport(name, "growth_memory/");
}

// The raw mesh's folder is chosen when the input is made: the file names its material script
// by path, and the script its picture.
std::string RawInput(const _counts& n) {
  // A new folder for each input made. Measure runs the same input several times, and each run
  // rewrites and then removes this folder.
  static uint64_t serial = 0;
  const std::string folder = "growth/raw_" + std::to_string(++serial) + "/";
  const std::string material = "data://" + folder + "material";
  std::string script = "--begin gmaterial \"" + material + "\"\ngmat = CreateGmaterial(\"" + material + "\")\n";
  for (uint32_t i = 0; i < n[5]; ++i) script += "SetGmaterialf( gmat, 20, 1, 1, 1)\n";
  for (uint32_t i = 0; i < n[6]; ++i)
    script += "LoadGmaterialImage( gmat, " + std::to_string(i % 4) + ", \"data://" + folder + "t.tga\", \"\")\n";
  script += "--end gmaterial \"" + material + "\"\n";
  std::string name = "data://" + folder + "mesh";
  // The mesh name is padded with 'x' up to n[4] bytes. A path already longer than that stays as it
  // is.
  name.resize(std::max<size_t>(name.size(), n[4]), 'x');
  // The first entry is not a file: it carries the folder, and the run reads it as files[0].second.
  return PackFiles({{"folder", folder},
                    {"model.raw", RawMesh(n, name, material)},
                    {"material", script},
                    {"t.tga", tamber_test::TinyTga()}});
}

void AddCases() {
  Register({"raw/reader", {kRawKinds.begin(), kRawKinds.begin() + 5}, {kRawBase.begin(), kRawBase.begin() + 5},
            [](const _counts& n) { return RawMesh(n, std::string(std::max(n[4], 1u), 'r'), kDefaultMaterialName); },
            [](const std::string& input) {
              const _load_scope load("growth.raw");
              _stream in(static_cast<const void*>(input.data()), uint32_t(input.size()));
              // ReadRawMeshFrom's result is deleted at once, so each run starts from nothing.
              delete ReadRawMeshFrom(in, "growth.raw");
            }});
  Register({"raw/ImportMesh", kRawKinds, kRawBase, RawInput,
            [](const std::string& input) {
              const _files files = UnpackFiles(input);
              const std::string& folder = files[0].second;
              // Entry 0 is the folder, so only the entries after it are written.
              for (size_t i = 1; i < files.size(); ++i) WriteData(folder + files[i].first, files[i].second);
              for (int pass = 0; pass < 2; ++pass) {
                // Each pass is followed by ForgetObjectsUnder, so the second import cannot be
                // answered by what the first one registered.
                Lua("ImportMesh(\"data://" + folder + "model.raw\", \"\")");
                tamber_test::ForgetObjectsUnder("data://" + folder);
              }
              // Removing the folder also drops any cache files the imports wrote there.
              std::filesystem::remove_all(DataRoot() + folder);
            },
            true});
  Register({"3ds/reader", k3dsKinds, k3dsBase, ThreeDs, [](const std::string& input) {
              // The reader gets a name under growth_memory/, so FromMemory's release finds all it
              // made.
              FromMemory(input, "growth_memory/model.3ds", [](_stream& in, const char* name) { Import3DSFrom(in, name); });
            }});
  Register({"3ds/ImportMesh", k3dsKinds, k3dsBase, [](const _counts& n) { return PackFiles({{"model.3ds", ThreeDs(n)}}); },
            [](const std::string& input) { ImportTwice("3ds", input); }, true});
  Register({"ase/reader", kAseKinds, kAseBase, Ase, [](const std::string& input) {
              FromMemory(input, "growth_memory/model.ase", [](_stream& in, const char* name) { ImportASEFrom(in, name); });
            }});
  Register({"ase/ImportMesh", kAseKinds, kAseBase,
            [](const _counts& n) {
              // t.tga and b.tga are the pictures the ASE text names, written beside the model.
              return PackFiles({{"model.ase", Ase(n)}, {"t.tga", tamber_test::TinyTga()}, {"b.tga", tamber_test::TinyTga()}});
            },
            [](const std::string& input) { ImportTwice("ase", input); }, true});
  Register({"md3/reader", kMd3Kinds, kMd3Base, Md3, [](const std::string& input) {
              FromMemory(input, "growth_memory/model.md3", [](_stream& in, const char* name) { ImportMD3From(in, name, ""); });
            }});
  // Through the engine the skin file's lines grow too (read, and used for nothing).
  std::vector<std::string> engine_kinds = kMd3Kinds;
  // skin_lines is kind 6 here, so n[6] below counts skin lines; the reader case has no such kind.
  engine_kinds.push_back("skin_lines");
  _counts engine_base = kMd3Base;
  engine_base.push_back(2000);
  Register({"md3/ImportMesh", engine_kinds, engine_base,
            [](const _counts& n) {
              std::string skin;
              // Each skin line pairs a surface name with a picture: i = 3 gives
              // "s3,models/skin3.tga".
              for (uint32_t i = 0; i < n[6]; ++i) skin += "s" + std::to_string(i) + ",models/skin" + std::to_string(i) + ".tga\n";
              return PackFiles({{"model.md3", Md3(n)}, {"skin.tga", tamber_test::TinyTga()}, {"model.skin", skin}});
            },
            [](const std::string& input) { ImportTwice("md3", input, "model.skin"); }, true});
}

// The registrar runs AddCases during static initialisation, so these cases are in Cases() before
// main selects from it.
const _registrar registrar(AddCases);

}  // namespace
}  // namespace growth
