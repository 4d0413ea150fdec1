#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/load_budget.h"
#include "core/script_api.h"
#include "core/stream.h"
#include "image_samples.h"
#include "scene/default_textures.h"
#include "scene/image.h"
#include "scene/image_codecs.h"
#include "scene/material.h"
#include "support/engine.h"
#include "support/gl_readback.h"
#include "support/harness.h"

namespace {

using tamber_test::DataRoot;
using tamber_test::Engine;
using tamber_test::LogCapture;
using tamber_test::Lua;

// Writes a file under the data root and returns its "data://" path.
std::string WriteData(const std::string& relative, const std::string& bytes) {
  // Creates the parent folders so nested relative paths work, and writes in binary so bytes are
  // kept as given.
  const std::filesystem::path full = std::filesystem::path(DataRoot()) / relative;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream(full, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  return "data://" + relative;
}

bool DataExists(const std::string& relative) { return std::filesystem::exists(DataRoot() + relative); }

std::string ReadData(const std::string& relative) {
  std::ifstream in(DataRoot() + relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An RGB PNG whose red channel (the height the normal map reads) rises along x by step.
std::string RampPng(uint32_t width, uint32_t height, int step) {
  image_samples::PngSpec png;
  png.width = width;
  png.height = height;
  png.color_type = 2;  // RGB
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) png.rows += {char(x * step), char(40), char(200)};
  return image_samples::Png(png);
}

std::string GreyJpeg(uint32_t width, uint32_t height) {
  // Every sample is 90 in all three channels; JPEG is lossy, so callers compare within a
  // tolerance.
  return image_samples::Jpeg(width, height, 3, std::string(size_t(width) * height * 3, char(90)));
}

struct TextureInfo {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

TextureInfo ReadTexture(unsigned int texture) {
  TextureInfo info;
  info.width = tamber_test::TextureLevel(GL_TEXTURE_2D, texture, 0, GL_TEXTURE_WIDTH);
  info.height = tamber_test::TextureLevel(GL_TEXTURE_2D, texture, 0, GL_TEXTURE_HEIGHT);
  info.rgba = tamber_test::ReadTexels(GL_TEXTURE_2D, texture, 0);
  return info;
}

// Returns null when the class found by name is of another type.
_gmaterial2* Material(const char* name) {
  _class* c = FindClassByName(name);
  return c->type == CT_GMATERIAL ? static_cast<_gmaterial2*>(c) : nullptr;
}

class MaterialTest : public ::testing::Test {
protected:
  // Brings the engine up before each test.
  void SetUp() override { Engine(); }
};

TEST_F(MaterialTest, NewMaterialHasEveryDefault) {
  _gmaterial2 m("mt_defaults");
  EXPECT_EQ(m.type, CT_GMATERIAL);
  EXPECT_EQ(FindClassByName("mt_defaults"), &m);
  EXPECT_EQ(m.reference_count, 0u);
  // Defaults: floats 0 to 2 and 12 to 19 are 1, floats 8 to 11 are 1.1, all others 0. Among the
  // unsigned parameters only index 1 is 1.
  for (int i = 0; i < kGmaterialFloatCount; ++i) {
    float expected = 0.0f;
    if (i < 3 || (i >= 12 && i < 20)) expected = 1.0f;
    if (i >= 8 && i < 12) expected = 1.1f;
    EXPECT_EQ(m.floats[i], expected) << "float " << i;
  }
  for (int i = 0; i < kGmaterialUintCount; ++i) EXPECT_EQ(m.uints[i], i == 1 ? 1u : 0u) << "uint " << i;

  const char* names[] = {"color", "normal", "mask", "emissive", "aux0", "aux1", "aux2", "aux3"};
  for (int i = 0; i < kGmaterialLayerCount; ++i) {
    SCOPED_TRACE(names[i]);
    _gmaterial2_layer* layer = m.layers[i];
    EXPECT_EQ(layer->type, CT_GMATERIAL_LAYER);
    // Each layer registers as the material name, '#' and its slot name, and points back to its
    // owner and index.
    EXPECT_EQ(std::string(layer->name.text), std::string("mt_defaults#") + names[i]);
    EXPECT_EQ(FindClassByName(layer->name.text), layer);
    EXPECT_EQ(layer->owner, &m);
    EXPECT_EQ(layer->index, i);
    EXPECT_EQ(layer->upload_flags, 4u);
    EXPECT_TRUE(layer->file_name.Empty());
    EXPECT_EQ(layer->image, nullptr);
    // A slot starts on its solid-colour texture when one exists for its index, and on 0 otherwise.
    EXPECT_EQ(layer->texture, i < kSolidColorTextureCount ? solid_color_textures[i] : 0u);
    EXPECT_TRUE(layer->HasDefaultTexture());
  }
  EXPECT_NE(solid_color_textures[1], 0u);
}

TEST_F(MaterialTest, DestroyingAMaterialUnregistersItsLayersAndKeepsSharedTextures) {
  const std::string path = WriteData("mt/destroy.png", RampPng(4, 4, 10));
  unsigned int loaded;
  {
    _gmaterial2 m("mt_destroy");
    // Loading makes a texture of the layer's own; it is captured so its deletion can be checked
    // after the material goes out of scope.
    m.layers[2]->LoadImage(path.c_str(), "", 0);
    loaded = m.layers[2]->texture;
    ASSERT_TRUE(glIsTexture(loaded));
  }
  EXPECT_TRUE(IsInvalid(FindClassByName("mt_destroy")));
  EXPECT_TRUE(IsInvalid(FindClassByName("mt_destroy#mask")));
  // Destroying the material unregisters it and its layers and deletes the loaded texture, but
  // leaves the shared solid-colour textures.
  EXPECT_FALSE(glIsTexture(loaded));
  for (unsigned int t : solid_color_textures) EXPECT_TRUE(glIsTexture(t));
}

// Creating the default material a second time logs nothing and keeps the same object, its edits
// and its reference count.
TEST_F(MaterialTest, DefaultMaterialIsMadeOnceAndNeverChanged) {
  CreateDefaultMaterial();
  _gmaterial2* d = Material(kDefaultMaterialName);
  ASSERT_NE(d, nullptr);
  EXPECT_GE(d->reference_count, 1u);
  EXPECT_EQ(d->floats[3], 0.0f);
  EXPECT_EQ(d->floats[7], 0.0f);
  EXPECT_EQ(d->uints[0], 2u);
  EXPECT_EQ(d->floats[0], 1.0f);

  const uint32_t count = d->reference_count;
  d->floats[5] = 7.0f;
  {
    LogCapture log;
    CreateDefaultMaterial();
    EXPECT_TRUE(log.Lines().empty()) << log.All();
  }
  EXPECT_EQ(Material(kDefaultMaterialName), d);
  EXPECT_EQ(d->floats[5], 7.0f);
  EXPECT_EQ(d->reference_count, count);
  EXPECT_EQ(GetDefaultMaterial(), d);
  // The default material outlives this test, so the edited float is put back.
  d->floats[5] = 0.0f;
}

TEST_F(MaterialTest, ScriptFunctionsSetAndReadParameters) {
  // The Lua helper returns each result followed by a space, so an id comes back as its number and
  // " ".
  const std::string id = Lua("return CreateGmaterial('mt_script')");
  _gmaterial2* m = Material("mt_script");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(id, std::to_string(m->id) + " ");

  // SetGmaterialf(g, start, values...) writes consecutive floats. Starting at 62 with two values
  // fills 62 and 63, the last of the 64, and leaves 61 alone. 4000000000 still fits an unsigned
  // 32-bit parameter.
  Lua("local g = SearchClass('mt_script') SetGmaterialf(g, 62, 1, 2) SetGmaterialf(g, 20, 0.5, 0.25, 0.125) "
      "SetGmaterialui(g, 15, 4000000000, 99) SetGmaterialui(g, 2, 3)");
  EXPECT_EQ(m->floats[61], 0.0f);
  EXPECT_EQ(m->floats[62], 1.0f);
  EXPECT_EQ(m->floats[63], 2.0f);
  EXPECT_EQ(m->floats[20], 0.5f);
  EXPECT_EQ(m->floats[21], 0.25f);
  EXPECT_EQ(m->floats[22], 0.125f);
  EXPECT_EQ(m->uints[15], 4000000000u);
  EXPECT_EQ(m->uints[2], 3u);

  // Getters copy into the scratch buffer and return its address.
  const std::string address = std::to_string(reinterpret_cast<uintptr_t>(scratch_buffer)) + " ";
  EXPECT_EQ(Lua("return GetGmaterialf(SearchClass('mt_script'), 20, 3)"), address);
  float f[3];
  std::memcpy(f, scratch_buffer, sizeof f);
  EXPECT_EQ(f[0], 0.5f);
  EXPECT_EQ(f[1], 0.25f);
  EXPECT_EQ(f[2], 0.125f);
  // Reads unsigned parameters 14 and 15: 14 was never set and 15 holds the large value.
  EXPECT_EQ(Lua("return GetGmaterialui(SearchClass('mt_script'), 14, 2)"), address);
  uint32_t u[2];
  std::memcpy(u, scratch_buffer, sizeof u);
  EXPECT_EQ(u[0], 0u);
  EXPECT_EQ(u[1], 4000000000u);
  // Empty ranges at the very end are fine.
  EXPECT_EQ(Lua("return GetGmaterialf(SearchClass('mt_script'), 64, 0)"), address);
  EXPECT_EQ(Lua("return GetGmaterialui(SearchClass('mt_script'), 16, 0)"), address);

  EXPECT_EQ(Lua("return GetGmaterialLayer(SearchClass('mt_script'), 1)"),
            std::to_string(m->layers[1]->id) + " ");
  // Arguments after the first two are ignored. An index out of 0 to 7, or one that is not an
  // integer, returns 0.
  EXPECT_EQ(Lua("return GetGmaterialLayer(SearchClass('mt_script'), 7, 'extra')"),
            std::to_string(m->layers[7]->id) + " ");
  for (const char* i : {"8", "-1", "0.5", "1e10"})
    EXPECT_EQ(Lua(std::string("return GetGmaterialLayer(SearchClass('mt_script'), ") + i + ")"), "0 ") << i;
  // A layer that never loaded a file reports its registered name.
  EXPECT_EQ(Lua("return GetGmaterialLayerImageFilename(GetGmaterialLayer(SearchClass('mt_script'), 1))"),
            "mt_script#normal ");
  // The script-created material has no other owner here, so it is deleted explicitly.
  delete m;
}

// The shared misuse lines.
std::string Count(const std::string& f, int n) {
  return "'" + f + "' : function does not take " + std::to_string(n) + " arguments,\n";
}
// Logged when fewer than the required arguments are given.
std::string AtLeast(const std::string& f, int n, int needed) {
  return "'" + f + "' : function does not take " + std::to_string(n) + " arguments - " + std::to_string(needed) +
         " required at least.\n";
}
// Logged for an argument of the wrong kind or out of range, by its position.
std::string Invalid(const std::string& f, int position) {
  return "'" + f + "' : invalid argument " + std::to_string(position) + ".\n";
}
// Logged when the argument at position is a class other than the tag's type.
std::string Conflict(const std::string& f, int position, const std::string& tag) {
  return "'" + f + "' : " + std::to_string(position) + " parameter, class conflicts with " + tag + ".\n";
}

// Every case must return nothing and log exactly one line. Afterwards the parameters, the registry
// size and every layer's image are unchanged.
TEST_F(MaterialTest, MisuseIsLoggedAndChangesNothing) {
  _gmaterial2 m("mt_misuse");
  const std::string g = "SearchClass('mt_misuse')";
  const std::string layer = "SearchClass('mt_misuse#color')";
  struct Case {
    std::string lua;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"CreateGmaterial()", Count("CreateGmaterial", 0)},
      {"CreateGmaterial('a', 'b')", Count("CreateGmaterial", 2)},
      {"CreateGmaterial({})", Invalid("CreateGmaterial", 1)},
      {"CreateGmaterial('')", Invalid("CreateGmaterial", 1)},
      {"GetGmaterialLayer(" + g + ")", AtLeast("GetGmaterialLayer", 1, 2)},
      {"GetGmaterialLayer(" + layer + ", 0)", Conflict("GetGmaterialLayer", 1, "CT_GMATERIAL")},
      {"GetGmaterialLayer(" + g + ", 'x')", Invalid("GetGmaterialLayer", 2)},
      {"LoadGmaterialImage(" + g + ", 0, 'x')", Count("LoadGmaterialImage", 3)},
      {"LoadGmaterialImage(" + layer + ", 0, 'x', '')", Conflict("LoadGmaterialImage", 1, "CT_GMATERIAL")},
      {"LoadGmaterialImage(" + g + ", 8, 'x', '')", Invalid("LoadGmaterialImage", 2)},
      {"LoadGmaterialImage(" + g + ", -1, 'x', '')", Invalid("LoadGmaterialImage", 2)},
      {"LoadGmaterialImage(" + g + ", 0, nil, '')", Invalid("LoadGmaterialImage", 3)},
      {"LoadGmaterialImage(" + g + ", 0, 'x', nil)", Invalid("LoadGmaterialImage", 4)},
      {"SetGmaterialf(" + g + ", 0)", AtLeast("SetGmaterialf", 2, 3)},
      {"SetGmaterialf(0, 0, 1)", Conflict("SetGmaterialf", 1, "CT_GMATERIAL")},
      {"SetGmaterialf(" + g + ", 63, 1, 2)", Invalid("SetGmaterialf", 2)},
      {"SetGmaterialf(" + g + ", 64, 1)", Invalid("SetGmaterialf", 2)},
      {"SetGmaterialf(" + g + ", -1, 1)", Invalid("SetGmaterialf", 2)},
      {"SetGmaterialf(" + g + ", 0, 5, 'x')", Invalid("SetGmaterialf", 4)},
      {"SetGmaterialui(" + g + ", 0)", AtLeast("SetGmaterialui", 2, 3)},
      {"SetGmaterialui(" + layer + ", 0, 1)", Conflict("SetGmaterialui", 1, "CT_GMATERIAL")},
      {"SetGmaterialui(" + g + ", 16, 1)", Invalid("SetGmaterialui", 2)},
      {"SetGmaterialui(" + g + ", -1, 1)", Invalid("SetGmaterialui", 2)},
      {"SetGmaterialui(" + g + ", 0, 'x')", Invalid("SetGmaterialui", 3)},
      {"LoadGmaterialLayerImage(" + layer + ", 'x')", Count("LoadGmaterialLayerImage", 2)},
      {"LoadGmaterialLayerImage(" + g + ", 'x', '')", Conflict("LoadGmaterialLayerImage", 1, "CT_GMATERIAL_LAYER")},
      {"LoadGmaterialLayerImage(" + layer + ", nil, '')", Invalid("LoadGmaterialLayerImage", 2)},
      {"LoadGmaterialLayerImage(" + layer + ", 'x', nil)", Invalid("LoadGmaterialLayerImage", 3)},
      {"GetGmaterialf(" + g + ", 0)", Count("GetGmaterialf", 2)},
      {"GetGmaterialf(" + layer + ", 0, 1)", Conflict("GetGmaterialf", 1, "CT_GMATERIAL")},
      {"GetGmaterialf(" + g + ", 60, 5)", Invalid("GetGmaterialf", 2)},
      {"GetGmaterialf(" + g + ", -1, 1)", Invalid("GetGmaterialf", 2)},
      {"GetGmaterialf(" + g + ", 0, -1)", Invalid("GetGmaterialf", 2)},
      {"GetGmaterialf(" + g + ", 0.5, 1)", Invalid("GetGmaterialf", 2)},
      {"GetGmaterialui(" + g + ", 15, 2)", Invalid("GetGmaterialui", 2)},
      {"GetGmaterialui(" + g + ", 0, 17)", Invalid("GetGmaterialui", 2)},
      {"GetGmaterialui(" + g + ")", Count("GetGmaterialui", 1)},
      {"GetGmaterialLayerImageFilename()", Count("GetGmaterialLayerImageFilename", 0)},
      {"GetGmaterialLayerImageFilename(" + g + ")",
       Conflict("GetGmaterialLayerImageFilename", 1, "CT_GMATERIAL_LAYER")},
  };
  float floats[kGmaterialFloatCount];
  uint32_t uints[kGmaterialUintCount];
  std::memcpy(floats, m.floats, sizeof floats);
  std::memcpy(uints, m.uints, sizeof uints);
  // The registry size is checked so that rejected CreateGmaterial calls are shown to create
  // nothing.
  const size_t objects = class_registry.size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lua);
    LogCapture log;
    EXPECT_EQ(Lua("return " + c.lua), "");
    ASSERT_EQ(log.Lines().size(), 1u) << log.All();
    EXPECT_EQ(log.Lines()[0], c.line);
  }
  EXPECT_EQ(std::memcmp(floats, m.floats, sizeof floats), 0);
  EXPECT_EQ(std::memcmp(uints, m.uints, sizeof uints), 0);
  EXPECT_EQ(class_registry.size(), objects);
  for (const _gmaterial2_layer* l : m.layers) EXPECT_EQ(l->image, nullptr);
}

TEST_F(MaterialTest, ImageCandidatesFollowTheExtensionOrder) {
  const std::string png = RampPng(2, 2, 1);
  // Every file holds PNG bytes; only the names matter for the lookup.
  WriteData("mt/fb/wall.jpg", png);
  WriteData("mt/fb/both.png", png);
  WriteData("mt/fb/both.tga", png);
  WriteData("mt/fb/only.bmp", png);
  WriteData("mt/fb/plain.hdr", png);
  WriteData("mt/fb/long.jpeg.png", png);
  WriteData("mt/fb.d/x.png", png);
  WriteData("mt/fb/.png", png);
  WriteData("mt/fb/Lum1A.TGA", png);
  WriteData("mt/fb/Mixed.PNG", png);
  WriteData("mt/fb/mixed.Jpg", png);
  struct Case {
    const char* request;
    const char* opened;  // null: nothing opens
  };
  // From the table: the requested extension is not looked for first. both.png opens both.tga,
  // wall.png opens wall.jpg, a .bmp is never opened, and a bare name can open a .hdr.
  const Case cases[] = {
      {"data://mt/fb/wall.png", "data://mt/fb/wall.jpg"},
      {"data://mt/fb/wall.jpg", "data://mt/fb/wall.jpg"},
      {"data://mt/fb/wall.xyz", "data://mt/fb/wall.jpg"},
      {"data://mt/fb/both.png", "data://mt/fb/both.tga"},
      {"data://mt/fb/only.bmp", nullptr},
      {"data://mt/fb/only", nullptr},
      {"data://mt/fb/plain", "data://mt/fb/plain.hdr"},
      {"data://mt/fb/long.jpeg", "data://mt/fb/long.jpeg.png"},
      // A dot in a folder name is no extension.
      {"data://mt/fb.d/x", "data://mt/fb.d/x.png"},
      // Nor is a leading dot.
      {"data://mt/fb/.png", nullptr},
      {"data://mt/fb/missing.png", nullptr},
      // Names in another letter case than the file's: the file, the earlier candidate first;
      // an exact name wins over one that matches ignoring case.
      {"data://mt/fb/lum1a.tga", "data://mt/fb/Lum1A.TGA"},
      {"data://mt/fb/MIXED", "data://mt/fb/mixed.Jpg"},
      {"data://mt/fb/WALL.png", "data://mt/fb/wall.jpg"},
      {"data://mt/FB/wall.png", nullptr},  // only the file name's case is looked past
      {"data://mt/fb.d/../fb/lum1a.tga", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    _stream* s = OpenImageWithFallback(c.request);
    if (!c.opened) {
      EXPECT_EQ(s, nullptr);
      delete s;
      continue;
    }
    ASSERT_NE(s, nullptr);
    // The opened stream's directory and file name together give the path actually opened; each
    // stream is deleted here.
    EXPECT_EQ(std::string(s->directory.text) + s->file_name.text, c.opened);
    delete s;
  }
  EXPECT_EQ(OpenImageWithFallback(nullptr), nullptr);
}

TEST_F(MaterialTest, LayerImageLoadsWithExtensionFallBack) {
  WriteData("mt/ld/wall.jpg", GreyJpeg(8, 4));
  _gmaterial2 m("mt_load");
  // The request for wall.png opens wall.jpg. The layer records the file actually opened and keeps
  // the given upload flags.
  m.layers[0]->LoadImage("data://mt/ld/wall.png", "", 1);
  _gmaterial2_layer* layer = m.layers[0];
  ASSERT_NE(layer->image, nullptr);
  EXPECT_EQ(layer->image->kind, IMAGE_JPEG);
  EXPECT_EQ(std::string(layer->file_name.text), "data://mt/ld/wall.jpg");
  EXPECT_EQ(layer->upload_flags, 1u);
  EXPECT_FALSE(layer->HasDefaultTexture());
  ASSERT_TRUE(glIsTexture(layer->texture));
  const TextureInfo t = ReadTexture(layer->texture);
  EXPECT_EQ(t.width, 8);
  EXPECT_EQ(t.height, 4);
  // The JPEG's grey 90 may come back a few steps off.
  EXPECT_NEAR(t.rgba[0], 90, 3);

  // Nothing found for a layer without an image: it stays on its slot's default, silently.
  LogCapture log;
  // A slot with no image and no file found keeps its solid-colour texture and logs nothing.
  m.layers[3]->LoadImage("data://mt/ld/none.png", "", 0);
  EXPECT_EQ(m.layers[3]->texture, solid_color_textures[3]);
  EXPECT_EQ(m.layers[3]->image, nullptr);
  EXPECT_TRUE(log.Lines().empty()) << log.All();
}

TEST_F(MaterialTest, AFileThatIsNoImageShowsTheFallBackPicture) {
  WriteData("mt/junk.png", "this is not a picture");
  _gmaterial2 m("mt_junk");
  // A file that exists but decodes to nothing still gives the layer an image and its file name,
  // with the checker as its texture.
  m.layers[1]->LoadImage("data://mt/junk.png", "", 0);
  ASSERT_NE(m.layers[1]->image, nullptr);
  EXPECT_EQ(std::string(m.layers[1]->file_name.text), "data://mt/junk.png");
  const TextureInfo t = ReadTexture(m.layers[1]->texture);
  ASSERT_EQ(t.width, int(kBuiltInPictureSide));
  ASSERT_EQ(t.height, int(kBuiltInPictureSide));
  // The grey checker.
  EXPECT_EQ(t.rgba[0], 245);
  EXPECT_EQ(t.rgba[4], 255);
  EXPECT_EQ(t.rgba[3], 255);
}

TEST_F(MaterialTest, AFailedReloadKeepsTheOldTextureAndImage) {
  WriteData("mt/rl/good.png", RampPng(4, 2, 20));
  WriteData("mt/rl/bad.png", "not an image at all");
  WriteData("mt/rl/next.png", RampPng(2, 2, 50));
  _gmaterial2 m("mt_reload");
  _gmaterial2_layer* layer = m.layers[0];
  layer->LoadImage("data://mt/rl/good.png", "", 0);
  const unsigned int texture = layer->texture;
  const _image* image = layer->image;
  ASSERT_TRUE(glIsTexture(texture));

  for (const char* file : {"data://mt/rl/missing.png", "data://mt/rl/bad.png", ""}) {
    SCOPED_TRACE(file);
    LogCapture log;
    // Missing, undecodable and empty names each log one "keeps its image" line. The old texture,
    // image and file name stay, and the flags stay 0 instead of the requested 3.
    layer->LoadImage(file, "normal", 3);
    EXPECT_EQ(log.Count("keeps its image"), 1u) << log.All();
    EXPECT_EQ(layer->texture, texture);
    EXPECT_TRUE(glIsTexture(texture));
    EXPECT_EQ(layer->image, image);
    EXPECT_EQ(layer->upload_flags, 0u);
    EXPECT_EQ(std::string(layer->file_name.text), "data://mt/rl/good.png");
    EXPECT_EQ(ReadTexture(texture).width, 4);
  }
  // With the normal option, a file that did not decode leaves no normal map written beside it.
  EXPECT_FALSE(DataExists("mt/rl/bad_nrm.png"));

  // A reload that works replaces both and frees the old texture.
  layer->LoadImage("data://mt/rl/next.png", "", 0);
  EXPECT_NE(layer->image, nullptr);
  EXPECT_EQ(std::string(layer->file_name.text), "data://mt/rl/next.png");
  EXPECT_TRUE(glIsTexture(layer->texture));
  EXPECT_EQ(ReadTexture(layer->texture).width, 2);
  // GL may hand the freed name to the new texture, so the old one is only checked when the handles
  // differ.
  if (layer->texture != texture) {
    EXPECT_FALSE(glIsTexture(texture));
  }
}

// The normal of an interior texel of a horizontal ramp rising by step per texel: the
// Sobel weights 1, 2, 1 over a height difference of two steps between the side columns.
std::vector<int> RampNormal(int step, float strength) {
  // Left column heights are h - step and right ones h + step, so the weights give (4(h - step) -
  // 4(h + step)) / 255 * strength. For example, step 8 at strength 0.25 gives -0.0627. dy is 0, so
  // green is 127.
  const float dx = -8.0f * float(step) / 255.0f * strength;
  const float l = std::sqrt(dx * dx + 1.0f);
  return {int((dx / l + 1.0f) * 0.5f * 255.0f), int((0.0f + 1.0f) * 0.5f * 255.0f),
          int((1.0f / l + 1.0f) * 0.5f * 255.0f)};
}

// A layer keeps what its picture is; the pixels are in its texture only.
TEST_F(MaterialTest, LayersKeepNoPixels) {
  WriteData("mt/px/wall.png", RampPng(6, 2, 30));
  _gmaterial2 m("mt_pixels");
  m.layers[0]->LoadImage("data://mt/px/wall.png", "", 0);
  const _image* image = m.layers[0]->image;
  ASSERT_NE(image, nullptr);
  image_samples::ExpectOneLevel(*image, IMAGE_PNG, PF_RGB8, 6, 2);
  // After the upload the layer's image keeps only its kind, format and size, with no pixels or
  // encoded copy.
  EXPECT_EQ(image->pixels.data, nullptr);
  EXPECT_EQ(image->pixels.length, 0u);
  EXPECT_EQ(image->encoded, nullptr);
  const TextureInfo t = ReadTexture(m.layers[0]->texture);
  ASSERT_EQ(t.width, 6);
  // The last pixel of row 0 is x = 5, so its red is 5 * 30 = 150 at byte 4 * 5.
  EXPECT_EQ(t.rgba[4 * 5], 150);  // red of the last pixel of the first row
  // A mesh taking the material uploads nothing again.
  const unsigned int texture = m.layers[0]->texture;
  // A texture already present is kept: uploading again leaves the handle unchanged.
  m.UploadTextures();
  EXPECT_EQ(m.layers[0]->texture, texture);
}

// While a load shares pictures, one file (by any name that finds it) with one set of upload
// flags is decoded and uploaded once: every layer shows the one texture, which lives as long as
// some layer holds it. Other flags, and normal maps, make pictures of their own.
TEST_F(MaterialTest, LayersOfOneLoadShareAPictureFile) {
  WriteData("mt/sh/wall.png", RampPng(4, 4, 60));
  WriteData("mt/sh/other.png", RampPng(2, 2, 10));
  // Over the byte limit: each decode would log its refusal.
  image_samples::PngSpec big;
  big.width = big.height = 1;
  big.color_type = 6;
  big.rows = std::string(4, '\x10');
  // The header is patched to claim 16384 x 8193 while the data stays one pixel, so its decoded
  // size is over the limit.
  WriteData("mt/sh/big.png", image_samples::PatchPngSize(image_samples::Png(big), 16384, 8193));
  std::vector<std::unique_ptr<_gmaterial2>> materials;
  auto load = [&](const char* file, uint32_t flags, const char* options = "") {
    materials.push_back(std::make_unique<_gmaterial2>(("mt_share_" + std::to_string(materials.size())).c_str()));
    materials.back()->layers[0]->LoadImage(file, options, flags);
    return materials.back()->layers[0];
  };
  LogCapture log;
  unsigned int shared = 0, clamped = 0;
  {
    // Layers loaded while this object is alive share pictures; leaving the block ends the sharing.
    const _shared_layer_pictures load_scope;
    shared = load("data://mt/sh/wall.png", 0)->texture;
    for (const char* name :
         {"data://mt/sh/wall.png", "data://mt/sh/wall.tga", "data://mt/sh/wall", "data://mt/sh/WALL.jpg"}) {
      SCOPED_TRACE(name);
      _gmaterial2_layer* layer = load(name, 0);
      EXPECT_EQ(layer->texture, shared);
      EXPECT_STREQ(layer->file_name.text, "data://mt/sh/wall.png");
      ASSERT_NE(layer->image, nullptr);
      image_samples::ExpectOneLevel(*layer->image, IMAGE_PNG, PF_RGB8, 4, 4);
    }
    // Upload flags 1 make a second texture, shared by the next load with the same flags.
    clamped = load("data://mt/sh/wall.png", 1)->texture;
    EXPECT_NE(clamped, shared);
    EXPECT_EQ(load("data://mt/sh/wall.png", 1)->texture, clamped);
    EXPECT_NE(load("data://mt/sh/other.png", 0)->texture, shared);
    EXPECT_NE(load("data://mt/sh/wall.png", 0, "normal")->texture, shared);
    for (int i = 0; i < 8; ++i) load("data://mt/sh/big.png", 0);
    // Eight loads of the refused file inside one scope log the refusal once.
    EXPECT_EQ(log.Count("picture data://mt/sh/big.png refused"), 1u) << log.All();
  }
  // Texel 3's red is 3 * 60 = 180, still readable after the scope ends because layers hold the
  // texture.
  EXPECT_EQ(ReadTexture(shared).rgba[4 * 3], 180);
  // Outside a load every layer decodes its own.
  _gmaterial2 apart("mt_share_apart");
  apart.layers[0]->LoadImage("data://mt/sh/wall.png", "", 0);
  EXPECT_NE(apart.layers[0]->texture, shared);
  apart.layers[0]->LoadImage("data://mt/sh/big.png", "", 0);
  EXPECT_EQ(log.Count("picture data://mt/sh/big.png refused"), 2u) << log.All();

  // The shared texture goes with its last layer; a reload lets go of it too.
  materials[1]->layers[0]->LoadImage("data://mt/sh/other.png", "", 0);
  materials.erase(materials.begin(), materials.begin() + 4);
  EXPECT_TRUE(glIsTexture(shared));
  EXPECT_EQ(materials[0]->layers[0]->texture, shared);
  materials.erase(materials.begin());
  EXPECT_FALSE(glIsTexture(shared));
  EXPECT_TRUE(glIsTexture(clamped));
  materials.clear();
  EXPECT_FALSE(glIsTexture(clamped));
  // The normal-option load wrote wall_nrm.png beside the source; it is removed here.
  std::filesystem::remove(DataRoot() + "mt/sh/wall_nrm.png");
}

// While a load shares pictures, a name is looked for once: one that found no file is not
// probed again, a folder is listed once for all the names it is looked through for in another
// letter case, and another name of a file found before takes its picture without reading the
// file again. A file written meanwhile (a normal map) is found by its name.
TEST_F(MaterialTest, ALoadLooksForEachPictureNameOnce) {
  WriteData("mt/once/wall.png", RampPng(4, 4, 20));
  WriteData("mt/once/bump.png", RampPng(4, 4, 40));
  struct Case {
    const char* what;
    std::vector<std::string> names;  // loaded in this order, each into a layer of its own
    uint64_t probes, listings, decodes;
    bool last_found;
  };
  const std::vector<std::string> same(50, "data://mt/once/nothere");
  std::vector<std::string> distinct, spellings, spelled_distinct;
  for (int i = 0; i < 50; ++i) {
    distinct.push_back("data://mt/once/missing" + std::to_string(i));
    std::string dots;
    // Pieces "./", "/" and "\\" in turn, so every spelling names the same folder.
    for (int k = 0; k < i; ++k) dots += k % 3 ? "./" : k % 2 ? "/" : "\\";
    spellings.push_back("data://mt/once/" + dots + "nothere");
    spelled_distinct.push_back("data://mt/" + dots + "once/" + dots + "missing" + std::to_string(i));
  }
  const Case cases[] = {
      {"one missing name fifty times", same, 5, 1, 0, false},
      {"fifty missing names of one folder", distinct, 250, 1, 0, false},
      {"one missing name spelled fifty ways", spellings, 5, 1, 0, false},
      {"fifty missing names through fifty spellings of their folder", spelled_distinct, 250, 1, 0, false},
      {"other names of one file", {"data://mt/once/wall.png", "data://mt/once/./wall.png", "data://mt/once//wall"},
       4 + 4 + 4, 0, 1, true},
      {"a normal map written after its name was missed",
       {"data://mt/once/bump_nrm.png", "normal:data://mt/once/bump.png", "data://mt/once/bump_nrm.png"},
       5 + 4 + 4, 1, 1 + 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(DataRoot() + "mt/once/bump_nrm.png");
    const uint64_t probes = picture_file_probes, listings = picture_folder_listings, decodes = image_decode_count;
    std::vector<std::unique_ptr<_gmaterial2>> materials;
    {
      const _shared_layer_pictures load;
      for (const std::string& name : c.names) {
        materials.push_back(std::make_unique<_gmaterial2>(("mt_once_" + std::to_string(materials.size())).c_str()));
        // A "normal:" prefix marks a load with the normal option; the 7 prefix characters are
        // skipped before the name is passed.
        const bool normal = name.rfind("normal:", 0) == 0;
        materials.back()->layers[0]->LoadImage(name.c_str() + (normal ? 7 : 0), normal ? "normal" : "", 0);
      }
    }
    EXPECT_EQ(picture_file_probes - probes, c.probes);
    EXPECT_EQ(picture_folder_listings - listings, c.listings);
    EXPECT_EQ(image_decode_count - decodes, c.decodes);
    EXPECT_EQ(materials.back()->layers[0]->image != nullptr, c.last_found);
  }
  std::filesystem::remove(DataRoot() + "mt/once/bump_nrm.png");
}

// Each probe for a picture file is charged to the load's picture budget: a load that names
// more files than it may decode stops looking, with the budget's one line.
TEST_F(MaterialTest, PictureProbesAreChargedToTheLoad) {
  const _load_allowance kept = LoadBudgetRule(_load_cost::picture_bytes);
  // The floor 3 * 4096 = 12288 covers three probes at 4096 each. The fourth is refused with the
  // one budget line, and the remaining names stop looking.
  SetLoadBudgetRule(_load_cost::picture_bytes, {3 * 4096, 0, 1});
  LogCapture log;
  const uint64_t probes = picture_file_probes;
  {
    const _load_scope load("data://mt/probes");
    const _shared_layer_pictures shared;
    _gmaterial2 m("mt_probes");
    for (int i = 0; i < 20; ++i)
      m.layers[0]->LoadImage(("data://mt/probes/missing" + std::to_string(i)).c_str(), "", 0);
  }
  SetLoadBudgetRule(_load_cost::picture_bytes, kept);
  EXPECT_EQ(picture_file_probes - probes, 3u);
  EXPECT_EQ(log.Count("data://mt/probes makes more than 12288 bytes of decoded pictures"), 1u) << log.All();
}

// The names of a folder listed for a name in another letter case are charged to the load's
// picture budget before they are kept: past it the folder is not listed and the name finds no
// file, with the budget's one line.
TEST_F(MaterialTest, FolderListsAreChargedToTheLoad) {
  WriteData("mt/listed/Wall.png", RampPng(2, 2, 30));
  for (int i = 0; i < 200; ++i) WriteData("mt/listed/file" + std::to_string(i) + ".txt", "x");
  const _load_allowance kept = LoadBudgetRule(_load_cost::picture_bytes);
  // Room for the exact candidates and the probe of the match, not for 200 names.
  const uint64_t probes = 6 * 4096;
  // A floor 2000 bytes over the probes cannot take the 200-plus listed names, so wall finds no
  // file. A floor 1 MiB over can, and Wall.png is found.
  for (const uint64_t floor : {probes + 2000, probes + (uint64_t(1) << 20)}) {
    SCOPED_TRACE(floor);
    SetLoadBudgetRule(_load_cost::picture_bytes, {floor, 0, 1});
    LogCapture log;
    _gmaterial2 m("mt_listed");
    {
      const _load_scope load("data://mt/listed");
      const _shared_layer_pictures shared;
      m.layers[0]->LoadImage("data://mt/listed/wall", "", 0);
    }
    SetLoadBudgetRule(_load_cost::picture_bytes, kept);
    // Only the larger floor fits the listing.
    const bool fits = floor > probes + 2000;
    EXPECT_EQ(m.layers[0]->image != nullptr, fits);
    EXPECT_EQ(log.Count("data://mt/listed makes more than"), fits ? 0u : 1u) << log.All();
  }
}

TEST_F(MaterialTest, NormalOptionWritesTheNormalMapBesideTheImage) {
  WriteData("mt/nm/bump.png", RampPng(8, 4, 8));
  WriteData("mt/nm/stone.jpg", GreyJpeg(4, 4));
  struct Case {
    const char* file;
    const char* options;
    const char* written;
    float strength;
  };
  // "normal" alone uses strength 0.25. A number after it sets the strength, words before it are
  // ignored, and nan falls back to 0.25. stone.png opens stone.jpg, yet the map is written as
  // stone_nrm.png; its -1 skips the pixel check, as the JPEG's heights are not exact.
  const Case cases[] = {
      {"data://mt/nm/bump.png", "normal", "mt/nm/bump_nrm.png", 0.25f},
      {"data://mt/nm/bump.png", "x normal 2", "mt/nm/bump_nrm.png", 2.0f},
      {"data://mt/nm/bump.png", "normal 0.5", "mt/nm/bump_nrm.png", 0.5f},
      {"data://mt/nm/bump.png", "normal nan", "mt/nm/bump_nrm.png", 0.25f},
      {"data://mt/nm/bump", "normal", "mt/nm/bump_nrm.png", 0.25f},
      {"data://mt/nm/stone.png", "normal", "mt/nm/stone_nrm.png", -1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " / " + c.options);
    std::filesystem::remove(DataRoot() + c.written);
    _gmaterial2 m("mt_normal");
    m.layers[1]->LoadImage(c.file, c.options, 0);
    ASSERT_TRUE(DataExists(c.written));
    // After a normal load, the layer's file name is the written map.
    EXPECT_EQ(std::string(m.layers[1]->file_name.text), std::string("data://") + c.written);
    const std::string bytes = ReadData(c.written);
    auto written = image_samples::Decode(bytes);
    ASSERT_EQ(written->kind, IMAGE_PNG);
    ASSERT_EQ(written->format, PF_RGB8);
    if (c.strength > 0) {
      // Texel (3, 1) is inside the 8 x 4 ramp, so its neighbours do not wrap.
      const uint8_t* p = written->pixels.data + (1 * written->width + 3) * 3;
      const std::vector<int> expected = RampNormal(8, c.strength);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], expected[k], 1) << "channel " << k;
    }
    // The texture holds the normal map, not the picture.
    const TextureInfo t = ReadTexture(m.layers[1]->texture);
    ASSERT_EQ(t.width, int(written->width));
    // The texture's first blue byte equals the map's, so the texture holds the map rather than the
    // picture.
    EXPECT_EQ(t.rgba[2], written->pixels.data[2]);
  }
}

// A normal map and its PNG derive from the picture: the load is charged for them before they
// are made. A grey picture's map needs a buffer of its own (3 bytes a pixel), a colour one's is
// made over its pixels; both reserve their PNG at its largest and keep what it took. One byte
// less than that refuses the map with the budget's one line: nothing is uploaded or written.
TEST_F(MaterialTest, DerivedPicturesAreChargedBeforeTheyAreMade) {
  constexpr uint32_t kSide = 64;
  image_samples::PngSpec grey;
  grey.width = grey.height = kSide;
  grey.color_type = 0;
  for (uint32_t i = 0; i < kSide * kSide; ++i) grey.rows += char(i * 7 % 251);
  WriteData("mt/dc/grey.png", image_samples::Png(grey));
  WriteData("mt/dc/ramp.png", RampPng(kSide, kSide, 3));
  const uint64_t probes = 4 * 4096;  // .pvr, .jpg and .tga looked for first
  const uint64_t pixels = uint64_t{kSide} * kSide;
  const uint64_t bound = EncodedPNGBound(kSide, kSide, 3);
  struct Case {
    const char* name;
    uint64_t decoded, derived;  // the map's own buffer
  };
  const Case cases[] = {{"grey", pixels, pixels * 3}, {"ramp", pixels * 3, 0}};
  const _load_allowance kept = LoadBudgetRule(_load_cost::picture_bytes);
  for (const Case& c : cases) {
    for (const bool enough : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (enough ? " within" : " over") + " its budget");
      const std::string written = std::string("mt/dc/") + c.name + "_nrm.png";
      std::filesystem::remove(DataRoot() + written);
      // The budget floor is the probes, the decoded pixels, the PNG at its largest bound and any
      // separate map buffer; one byte less for the over case.
      const uint64_t floor = probes + c.decoded + bound + c.derived - (enough ? 0 : 1);
      SetLoadBudgetRule(_load_cost::picture_bytes, {floor, 0, 1});
      LogCapture log;
      uint64_t charged = 0;
      _gmaterial2 m("mt_derived");
      {
        const _load_scope load("data://mt/dc");
        m.layers[1]->LoadImage(("data://mt/dc/" + std::string(c.name) + ".png").c_str(), "normal", 0);
        charged = LoadCharged(_load_cost::picture_bytes);
      }
      SetLoadBudgetRule(_load_cost::picture_bytes, kept);
      ASSERT_NE(m.layers[1]->image, nullptr);
      if (enough) {
        ASSERT_TRUE(DataExists(written));
        // Once written, the PNG's actual size replaces its reserved bound in the charge.
        EXPECT_EQ(charged, probes + c.decoded + c.derived + ReadData(written).size());
        EXPECT_EQ(m.layers[1]->image->refusal, IMAGE_ACCEPTED);
        EXPECT_EQ(log.Count("makes more than"), 0u) << log.All();
      } else {
        EXPECT_FALSE(DataExists(written));
        // Its texture is the built-in picture, as for any picture refused.
        EXPECT_EQ(charged, probes + c.decoded + kBuiltInPictureSide * kBuiltInPictureSide * 4);
        EXPECT_EQ(m.layers[1]->image->refusal, IMAGE_OVER_LOAD_BUDGET);
        EXPECT_EQ(m.layers[1]->image->width, 0u);
        EXPECT_EQ(log.Count("data://mt/dc makes more than " + std::to_string(floor) + " bytes of decoded pictures"),
                  1u)
            << log.All();
        EXPECT_EQ(log.Lines().size(), 1u) << log.All();
      }
    }
  }
}

TEST_F(MaterialTest, WriteScriptTextAndRunningItBack) {
  WriteData("mt/ws/wall.jpg", GreyJpeg(4, 4));
  WriteData("mt/ws/q\"uote.png", RampPng(2, 2, 3));
  // Quotes and backslashes in names and file names must be escaped in the script text.
  const char* name = "mt_ws \"x\" \\ y";
  auto* m = new _gmaterial2(name);
  m->uints[0] = 1;
  m->uints[1] = 0;  // not written
  m->uints[2] = 3;
  m->uints[5] = 9;  // not written
  const float f0[4] = {0.5f, 0.25f, 2.0f, 1.0f};
  const float f20[3] = {0.125f, 3.0f, -1.5f};
  std::memcpy(m->floats, f0, sizeof f0);
  std::memcpy(m->floats + 20, f20, sizeof f20);
  m->floats[23] = 20.0f;  // emission strength
  m->floats[40] = 6.0f;  // not written
  // The request for wall.png opens wall.jpg; the text below names the file actually opened.
  m->layers[0]->LoadImage("data://mt/ws/wall.png", "", 0);
  m->layers[3]->LoadImage("data://mt/ws/q\"uote.png", "", 0);

  _stream out(static_cast<const void*>(nullptr), 0);
  m->WriteScript(&out);
  const std::string text(reinterpret_cast<const char*>(out.data), out.size);
  // Only the layers with images are written, with the files they opened. Unsigned parameters 0 and
  // 2 are written but 1 and 5 are not. Floats are written as runs 20 to 22, 23, then 0 to 3, while
  // float 40 is left out.
  EXPECT_EQ(text,
            "--begin gmaterial \"mt_ws \\\"x\\\" \\\\ y\"\n"
            "gmat = CreateGmaterial(\"mt_ws \\\"x\\\" \\\\ y\")\n"
            "SetGmaterialui( gmat, 0, 1)\n"
            "SetGmaterialui( gmat, 2, 3)\n"
            "SetGmaterialf( gmat, 20, 0.125, 3, -1.5)\n"
            "SetGmaterialf( gmat, 23, 20)\n"
            "SetGmaterialf( gmat, 0, 0.5, 0.25, 2, 1)\n"
            "LoadGmaterialImage( gmat, 0, \"data://mt/ws/wall.jpg\", \"\")\n"
            "LoadGmaterialImage( gmat, 3, \"data://mt/ws/q\\\"uote.png\", \"\")\n"
            "--end gmaterial \"mt_ws \\\"x\\\" \\\\ y\"\n");

  delete m;
  ASSERT_TRUE(IsInvalid(FindClassByName(name)));
  LogCapture log;
  Lua(text);
  EXPECT_TRUE(log.Lines().empty()) << log.All();
  _gmaterial2* again = Material(name);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->uints[0], 1u);
  // Left out of the text, unsigned parameter 1 comes back as its default 1 and float 40 as 0.
  EXPECT_EQ(again->uints[1], 1u);
  EXPECT_EQ(again->uints[2], 3u);
  EXPECT_EQ(std::memcmp(again->floats, f0, sizeof f0), 0);
  EXPECT_EQ(std::memcmp(again->floats + 20, f20, sizeof f20), 0);
  EXPECT_EQ(again->floats[23], 20.0f);
  EXPECT_EQ(again->floats[40], 0.0f);
  for (int i = 0; i < kGmaterialLayerCount; ++i) {
    SCOPED_TRACE(i);
    const bool loaded = i == 0 || i == 3;
    EXPECT_EQ(again->layers[i]->image != nullptr, loaded);
    if (!loaded) continue;
    EXPECT_EQ(std::string(again->layers[i]->file_name.text),
              i == 0 ? "data://mt/ws/wall.jpg" : "data://mt/ws/q\"uote.png");
    EXPECT_TRUE(glIsTexture(again->layers[i]->texture));
  }

  // The same text again: byte for byte.
  _stream second(static_cast<const void*>(nullptr), 0);
  again->WriteScript(&second);
  // Running the text back and writing again reproduces it byte for byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(second.data), second.size), text);
  delete again;
}

TEST_F(MaterialTest, WriteScriptLeavesOutZeroUnsignedParametersAndEmptyLayers) {
  _gmaterial2 m("mt_plain");
  _stream out(static_cast<const void*>(nullptr), 0);
  m.WriteScript(&out);
  // At defaults no unsigned parameter is written. Float runs 20 to 22 and 0 to 3 are written even
  // at their default values, and float 23 appears only when set, as in the previous case.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data), out.size),
            "--begin gmaterial \"mt_plain\"\n"
            "gmat = CreateGmaterial(\"mt_plain\")\n"
            "SetGmaterialf( gmat, 20, 0, 0, 0)\n"
            "SetGmaterialf( gmat, 0, 1, 1, 1, 0)\n"
            "--end gmaterial \"mt_plain\"\n");
}

}  // namespace
