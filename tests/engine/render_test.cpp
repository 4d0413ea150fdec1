// tamberSDK::Render read back from the window: the direct and off-screen paths, the mesh pass
// (lightmaps, ambient cube, skinning, mirrors), ambient occlusion, glow, wireframe, the
// information text, and the screen script functions with the progress bar.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/engine_globals.h"
#include "core/log.h"
#include "core/script_api.h"
#include "render_scene.h"
#include "scene/light.h"
#include "scene/mirror.h"
#include "scene/pp_buffer.h"
#include "support/engine.h"
#include "support/harness.h"
#include "world/room_graph.h"

namespace {

using render_test::kHeight;
using render_test::kWidth;
using render_test::Near;
using render_test::Quad;
using render_test::ReadBack;
using render_test::Rgb;
using tamber_test::Engine;
using tamber_test::LogCapture;
using tamber_test::Lua;

// FrameState sets f[0..2] to (0.2, 0.4, 0.6), and 255 times each gives 51, 102 and 153. Every
// pixel that nothing draws over is expected to read this.
const Rgb kClear = {51, 102, 153};
// A point stored in an Rgb: r is x and g is y, counted from the bottom-left of the window, and b
// is unused. It comes to (320, 240).
const Rgb kCentre = {kWidth / 2, kHeight / 2, 0};

// The suite resizes the window once, and FrameState resets and restores the engine-wide frame
// state around each test.
class Frame : public render_test::FrameTest {};

// The tolerance applies to each channel on its own, so any one channel out by more than that
// counts as a difference.
bool Differs(const Rgb& a, const Rgb& b, int tolerance) { return !Near(a, b, tolerance); }

// Pixels of the rectangle that are not the clear colour.
int CountChanged(int x0, int y0, int x1, int y1) {
  // The rectangle comes back as RGBA bytes, bottom row first, so each pixel starts at a multiple
  // of 4.
  const std::vector<uint8_t> pixels = render_test::ReadRect(x0, y0, x1, y1);
  int changed = 0;
  // A tolerance of 2 absorbs rounding in the clear colour, so only pixels that something drew on
  // are counted.
  for (size_t i = 0; i < pixels.size(); i += 4)
    if (Differs({pixels[i], pixels[i + 1], pixels[i + 2]}, kClear, 2)) ++changed;
  return changed;
}

// Nothing is put into the main render list, so each path must end with the whole window in the
// clear colour.
TEST_F(Frame, EmptySceneFillsTheWindowWithTheClearColourOnEveryPath) {
  struct Case {
    const char* what;
    uint32_t ambient_occlusion;
    int internal_width, internal_height;
  };
  // The third case renders at 320 x 240 inside the 640 x 480 window, so the smaller picture has to
  // be scaled up to fill it.
  const Case cases[] = {{"direct", 0, kWidth, kHeight},
                        {"ambient occlusion", 1, kWidth, kHeight},
                        {"ambient occlusion at half size", 1, kWidth / 2, kHeight / 2}};
  for (const Case& c : cases) {
    Engine().Resize(kWidth, kHeight, c.internal_width, c.internal_height);
    // u[18] switches ambient occlusion. Later tests set it to 2 to show the term alone.
    global_parameters.u[18] = c.ambient_occlusion;
    Engine().Render();
    // Points are carried in Rgb as (x, y, unused): near the bottom-left corner, the centre, and
    // near the top-right corner.
    for (Rgb at : {Rgb{1, 1, 0}, Rgb{kWidth / 2, kHeight / 2, 0}, Rgb{kWidth - 2, kHeight - 2, 0}})
      EXPECT_TRUE(Near(ReadBack(at.r, at.g), kClear, 1)) << c.what << " at " << at.r << "," << at.g;
  }
  // SetUpTestSuite sizes the window only once, so the full internal size is put back for the tests
  // that follow.
  Engine().Resize(kWidth, kHeight, kWidth, kHeight);
  // One error check after all three paths catches a GL error raised by any of them.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The quad faces -X, so the ambient cube lights it with its -X colour (0.5, 0.25, 0.25); the
// lightmap texels (128, 128, 128, 128) are 0.5 each and a flat normal gets their mean.
TEST_F(Frame, LitTexturedQuadShowsItsTextureColour) {
  struct Case {
    const char* what;
    bool lightmapped;
    float exposure;
    Rgb expected;
  };
  // The texture is (204, 153, 51) and the exposure is 2. The lightmap gives 0.5 × 2 = 1, so the
  // texture is shown unchanged. The ambient cube's -X face gives (0.5, 0.25, 0.25) × 2 = (1, 0.5,
  // 0.5), which is (204, 76.5, 25.5) and rounds to (204, 77, 26).
  const Case cases[] = {{"vertex lightmap", true, 2.0f, {204, 153, 51}},
                        {"default ambient cube", false, 2.0f, {204, 77, 26}}};
  for (const Case& c : cases) {
    // Each case builds its own quad with a distinct name and destroys it at the end of the
    // iteration, so only one quad is ever drawn.
    Quad quad(std::string("lit_") + (c.lightmapped ? "lm" : "ac"), {3, 0, 0}, 1.0f, {204, 153, 51});
    if (c.lightmapped) quad.GiveLightmap(128, 128);
    // f[28] is the exposure. FrameState puts it back to 1 after the test.
    global_parameters.f[28] = c.exposure;
    Engine().Render();
    EXPECT_TRUE(Near(ReadBack(kCentre.r, kCentre.g), c.expected, 2)) << c.what;
    // At distance 3 a 90 degree view spans ±3 units across 320 pixels, so about 107 pixels per
    // unit. The quad of half size 1 covers ±107 pixels, so +90 is inside it and +120 is outside.
    EXPECT_TRUE(Near(ReadBack(kCentre.r + 90, kCentre.g + 90), c.expected, 2)) << c.what;
    EXPECT_TRUE(Near(ReadBack(kCentre.r + 120, kCentre.g), kClear, 1)) << c.what << ": outside the quad";
    // The two triangles of the six indices, drawn in one call.
    EXPECT_EQ(frame_statistics.triangles, 2u);
    EXPECT_EQ(frame_statistics.draw_calls, 1u);
  }
}

// Meshes that share program, root or material still get their own transforms and materials.
TEST_F(Frame, MeshesKeepTheirOwnPlacesAndMaterials) {
  // All six faces of the ambient cube are set to white, so with exposure 1 each quad shows its
  // texture colour as it is.
  render_hooks.root_lighting = [](const _root_node2*, _root_lighting& out) {
    DefaultRootLighting(out);
    for (_vec4& face : out.ambient_cube) face = {1.0f, 1.0f, 1.0f, 1.0f};
  };
  // Half size 0.3 at distance 3 covers about ±32 pixels around (∓107, +53), the spots the checks
  // below read.
  Quad left("left", {3, 1, 0.5f}, 0.3f, {255, 0, 0});
  Quad right("right", {3, -1, 0.5f}, 0.3f, {0, 0, 255});
  // A second mesh of the left quad's root, descriptor and material, lower down.
  _mesh* twin = AddMeshNode(left.root, "twin", left.descriptor, left.material);
  const _vec3 below = {3, 1, -0.5f};
  twin->SetLocalTransform(&below, nullptr);
  // As in Quad's constructor, stack 7 is reset before the root recomputes its transforms, so the
  // twin's new place takes effect.
  LoadIdentity(7);
  left.root->UpdateTransforms();
  main_render_list.meshes.Append(twin);
  Engine().Render();
  // World +Y is screen left; 1 unit at distance 3 is 107 pixels.
  EXPECT_TRUE(Near(ReadBack(kCentre.r - 107, kCentre.g + 53), {255, 0, 0}, 2));
  EXPECT_TRUE(Near(ReadBack(kCentre.r + 107, kCentre.g + 53), {0, 0, 255}, 2));
  EXPECT_TRUE(Near(ReadBack(kCentre.r - 107, kCentre.g - 53), {255, 0, 0}, 2));
  // The right quad has no twin, so the spot below it must stay clear.
  EXPECT_TRUE(Near(ReadBack(kCentre.r + 107, kCentre.g - 53), kClear, 1));
  // One draw call per mesh, even though the left quad and its twin share program, root, descriptor
  // and material.
  EXPECT_EQ(frame_statistics.draw_calls, 3u);
}

// The hook is set after the quad is built. It is read during Render, so it still applies to this
// frame.
TEST_F(Frame, RootLightingHookFeedsTheAmbientCube) {
  Quad quad("hooked", {3, 0, 0}, 1.0f, {204, 153, 51});
  render_hooks.root_lighting = [](const _root_node2*, _root_lighting& out) {
    DefaultRootLighting(out);
    for (_vec4& face : out.ambient_cube) face = {1.0f, 1.0f, 1.0f, 1.0f};
  };
  Engine().Render();
  EXPECT_TRUE(Near(ReadBack(kCentre.r, kCentre.g), {204, 153, 51}, 2));
}

// One bone moves the quad from the eye (where nothing of it is seen) to 3 units ahead.
TEST_F(Frame, SkinnedMeshTakesItsBoneMatrices) {
  // This quad stays out of the main list. Its plane x = 0 goes through the eye, in front of the
  // near plane at 0.1, so as placed it cannot be seen.
  Quad source("skin_source", {0, 0, 0}, 1.0f, {255, 255, 255}, false);
  // A palette of one bone: only bone 0 is ever asked for.
  source.descriptor->bone_palette.Resize(1);
  auto* mesh = new _mesh("skin_source_root#skinned", source.root, source.root, source.descriptor, 1, source.material);
  main_render_list.meshes.Append(mesh);
  render_hooks.root_lighting = [](const _root_node2*, _root_lighting& out) {
    DefaultRootLighting(out);
    for (_vec4& face : out.ambient_cube) face = {1.0f, 1.0f, 1.0f, 1.0f};
  };

  // No bone_skin hook is set yet, so the skinned mesh draws in its bind pose.
  Engine().Render();
  EXPECT_TRUE(Near(ReadBack(kCentre.r, kCentre.g), kClear, 1)) << "bind pose";

  // Column-major: the last four values are the translation (3, 0, 0), which moves the quad to the
  // spot the other tests use.
  static const _mat4 kAhead = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1}};
  // The hook answers only for bone 0 and returns nullptr for any other bone.
  render_hooks.bone_skin = [](const _root_node2*, uint32_t bone) { return bone == 0 ? &kAhead : nullptr; };
  Engine().Render();
  EXPECT_TRUE(Near(ReadBack(kCentre.r, kCentre.g), {255, 255, 255}, 2)) << "posed";

  // A palette larger than the programs' arrays is refused once, not read past.
  source.descriptor->bone_palette.Resize(kMaxBones + 1);
  LogCapture log;
  Engine().Render();
  Engine().Render();
  // Two frames but a single log line: the refusal is reported once, not once per frame.
  EXPECT_EQ(log.Count("has 256 bones"), 1u) << log.All();
  // A refused mesh is not drawn at all, so the centre stays clear.
  EXPECT_TRUE(Near(ReadBack(kCentre.r, kCentre.g), kClear, 1));
  // The mesh was made with new here and is not owned by the quad, so the test deletes it before
  // the quad's destructor runs.
  delete mesh;
}

TEST_F(Frame, WireframeDrawsEdgesOnly) {
  Quad quad("wire", {3, 0, 0}, 1.0f, {255, 255, 255});
  render_hooks.root_lighting = [](const _root_node2*, _root_lighting& out) {
    DefaultRootLighting(out);
    for (_vec4& face : out.ambient_cube) face = {1.0f, 1.0f, 1.0f, 1.0f};
  };
  // u[0] = 1 turns on wireframe drawing.
  global_parameters.u[0] = 1;
  Engine().Render();
  // Inside a triangle and away from the diagonal: no fill.
  EXPECT_TRUE(Near(ReadBack(kCentre.r + 60, kCentre.g - 20), kClear, 1));
  std::vector<uint8_t> row(kWidth * 4);
  // The row at y = 280 crosses the quad's left and right sides and its diagonal, but neither the
  // top nor the bottom edge. ReadBack has already bound the default framebuffer and the back
  // buffer for reading.
  glReadPixels(0, kCentre.g + 40, kWidth, 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());
  int white = 0;
  for (int x = 0; x < kWidth; ++x)
    if (row[x * 4] > 240 && row[x * 4 + 1] > 240 && row[x * 4 + 2] > 240) ++white;
  // Two sides and the diagonal, two pixels wide each.
  EXPECT_GE(white, 3);
  EXPECT_LE(white, 12);
  GLint mode[2] = {};
  glGetIntegerv(GL_POLYGON_MODE, mode);
  // Polygon mode must be GL_FILL again after the frame, or later frames would be drawn as lines.
  EXPECT_EQ(mode[0], GL_FILL) << "the frame ends filled";
}

// The glow chain spreads an emissive quad's light beyond its edge.
TEST_F(Frame, GlowBrightensPixelsJustOutsideAnEmissiveQuad) {
  // u[13] = 2 selects the glow chain. The depth of field test uses 1.
  global_parameters.u[13] = 2;
  auto outside = [] {
    // Twelve frames are rendered before each reading, so both readings are taken after the same
    // number of frames.
    for (int frame = 0; frame < 12; ++frame) Engine().Render();
    // Six pixels beyond the quad's right edge at +107.
    return ReadBack(kCentre.r + 107 + 6, kCentre.g);
  };
  // The baseline is read before the quad exists.
  const Rgb without = outside();
  Quad quad("glowing", {3, 0, 0}, 1.0f, {0, 0, 0});
  // The texture is black, so any light seen outside the quad can only come from these emissive
  // values spreading.
  quad.material->floats[20] = quad.material->floats[21] = quad.material->floats[22] = 1.0f;
  quad.material->floats[23] = 1.0f;  // strength
  const Rgb with = outside();
  EXPECT_GT(with.r + with.g + with.b, without.r + without.g + without.b + 20)
      << with.r << " " << with.g << " " << with.b << " vs " << without.r << " " << without.g << " " << without.b;
  // 300 pixels from the centre is far from the quad, so glow must be weaker there than just beside
  // the edge.
  const Rgb far = ReadBack(kCentre.r + 300, kCentre.g);
  EXPECT_LT(far.r + far.g + far.b, with.r + with.g + with.b);
}

// Depth of field: a black quad at the focus distance keeps its edge; out of focus the
// background bleeds into it.
float focus_for_test = 1.0f;

// The focus hook cannot capture variables, so it reads the focus from the global focus_for_test.
TEST_F(Frame, DepthOfFieldBlursWhatIsOutOfFocus) {
  render_hooks.root_lighting = [](const _root_node2*, _root_lighting& out) {
    DefaultRootLighting(out);
    for (_vec4& face : out.ambient_cube) face = {1.0f, 1.0f, 1.0f, 1.0f};
  };
  render_hooks.focus_distance = [](const _camera&) { return focus_for_test; };
  Quad quad("focus", {3, 0, 0}, 1.0f, {0, 0, 0});
  // u[13] = 1 and u[19] = 1 both stay set for the two readings below.
  global_parameters.u[13] = 1;
  global_parameters.u[19] = 1;
  auto just_inside = [](float focus) {
    focus_for_test = focus;
    for (int frame = 0; frame < 12; ++frame) Engine().Render();
    // Four pixels inside the right edge of the black quad. With the quad in focus this reads near
    // black (sum at most 6).
    const Rgb p = ReadBack(kCentre.r + 107 - 4, kCentre.g);
    return p.r + p.g + p.b;
  };
  // Focus 3 is the quad's distance; focus 1 leaves it out of focus, so the clear colour bleeds in.
  const int sharp = just_inside(3.0f);
  const int blurred = just_inside(1.0f);
  EXPECT_LE(sharp, 6);
  EXPECT_GT(blurred, sharp + 30) << blurred << " vs " << sharp;
}

// Mirror views render the mirror's own list into its target; a mirror mesh shows that picture.
TEST_F(Frame, MirrorMeshShowsItsMirrorView) {
  render_hooks.root_lighting = [](const _root_node2*, _root_lighting& out) {
    DefaultRootLighting(out);
    for (_vec4& face : out.ambient_cube) face = {1.0f, 1.0f, 1.0f, 1.0f};
  };
  // Half size 5 at distance 3 would fill the whole window, but this quad is only in the mirror's
  // list, not the main one.
  Quad reflected("reflected", {3, 0, 0}, 5.0f, {0, 255, 0}, false);
  Quad glass("glass", {3, 0, 0}, 1.0f, {255, 0, 0});
  ASSERT_TRUE(glass.mesh->EnableMirror());
  _mirror* mirror = glass.mesh->mirror;
  mirror->parameters[0] = 1.0f;
  *mirror->camera = main_camera;
  mirror->render_list->meshes.Append(reflected.mesh);
  main_render_list.mirrors.Append(mirror);

  Engine().Render();
  // The first mirror in the list renders into mirror_targets[0].
  EXPECT_EQ(mirror->texture, mirror_targets[0].color_texture);
  EXPECT_TRUE(Near(ReadBack(kCentre.r, kCentre.g), {0, 255, 0}, 2)) << "the glass shows the mirror view";
  // 150 pixels is outside the glass, which covers ±107. If the reflected quad were in the main
  // list, that spot would be green.
  EXPECT_TRUE(Near(ReadBack(kCentre.r + 150, kCentre.g), kClear, 1)) << "the reflected quad is only in the mirror";

  // With mirrors off the same mesh is a plain surface.
  main_render_list.mirrors.Clear();
  // u[16] = 1 turns mirrors off, and the mirror list is already empty, so the glass shows its own
  // red texture.
  global_parameters.u[16] = 1;
  Engine().Render();
  EXPECT_TRUE(Near(ReadBack(kCentre.r, kCentre.g), {255, 0, 0}, 2));
}

// Five mirrors are queued. The first four take mirror_targets[0..3] and the fifth gets no texture.
TEST_F(Frame, MirrorsBeyondTheFourthAreRefusedOnce) {
  std::vector<_mirror*> mirrors;
  for (int i = 0; i < 5; ++i) {
    mirrors.push_back(new _mirror());
    *mirrors.back()->camera = main_camera;
    main_render_list.mirrors.Append(mirrors.back());
  }
  LogCapture log;
  Engine().Render();
  Engine().Render();
  EXPECT_EQ(log.Count("only the first 4 are rendered"), 1u) << log.All();
  // Each of the first four mirrors is bound to the target with its own index.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(mirrors[i]->texture, mirror_targets[i].color_texture);
  EXPECT_EQ(mirrors[4]->texture, 0u);
  // No mesh in the main list shows these mirrors, so the window stays clear.
  EXPECT_TRUE(Near(ReadBack(kCentre.r, kCentre.g), kClear, 1));
  for (_mirror* m : mirrors) delete m;
}

// u[18] = 2 shows the occlusion term alone: open space is white.
TEST_F(Frame, AmbientOcclusionAloneShowsTheTerm) {
  // Nothing is in the main list, so the whole view is open space.
  global_parameters.u[18] = 2;
  Engine().Render();
  EXPECT_TRUE(Near(ReadBack(kCentre.r, kCentre.g), {255, 255, 255}, 2));
}

TEST_F(Frame, InformationTextAppearsWithItsSwitch) {
  Engine().Render();
  // Rows run from the bottom, so kHeight - 200 to kHeight is the top-left 200 x 200 block.
  EXPECT_EQ(CountChanged(0, kHeight - 200, 200, kHeight), 0);
  global_parameters.u[11] = 1;
  Engine().Render();
  // The text queue is empty here, so more than 500 changed pixels can only come from the
  // information text that u[11] switches on.
  EXPECT_GT(CountChanged(0, kHeight - 200, 200, kHeight), 500);
  EXPECT_EQ(CountChanged(kWidth - 100, 0, kWidth, 100), 0) << "the text sits at the top left";
  EXPECT_EQ(text_queue_count, 0u) << "the queue is emptied after drawing";
}

TEST_F(Frame, InformationTextIsBoundedAndComplete) {
  char full[8192];
  // 8192 bytes is enough for the whole text, which the first check below confirms.
  const int length = FormatInformationText(full, sizeof full);
  ASSERT_GT(length, 0);
  ASSERT_LT(length, int(sizeof full));
  const std::string text = full;
  // rfind with position 0 checks only for a prefix.
  EXPECT_EQ(text.rfind("<yellow>Compiler=", 0), 0u);
  EXPECT_NE(text.find(CompilerName()), std::string::npos);
  EXPECT_NE(text.find("Tamber revision=n.a.\n"), std::string::npos);
  EXPECT_NE(text.find("Renderer resolution=640 x 480\n"), std::string::npos);
  EXPECT_NE(text.find("CameraRoom=out\n"), std::string::npos);
  EXPECT_NE(text.find("Fov=90.000, zNear=0.100, zFar=1000.000"), std::string::npos) << text;
  EXPECT_NE(text.find("Active actor scripts="), std::string::npos);

  // Filling the buffer with 'x' first shows whether the cut-off text is terminated.
  char small[32];
  std::memset(small, 'x', sizeof small);
  // A 32-byte buffer still returns the full length and holds 31 characters plus the terminator.
  EXPECT_EQ(FormatInformationText(small, sizeof small), length);
  EXPECT_EQ(std::strlen(small), sizeof small - 1);
}

// The summary is one line of red text on a grey box, centred at the top edge; nothing else of
// the window changes.
TEST_F(Frame, ShaderErrorSummaryIsShownAtTheTop) {
  glsl_error_summary.Assign("<red>some shader failed\n<white>");
  Engine().Render();
  const std::vector<uint8_t> pixels = render_test::ReadRect(0, 0, kWidth, kHeight);
  // The bounds start inverted, so the first drawn pixel sets all four.
  int left = kWidth, right = -1, bottom = kHeight, top = -1, red = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // Bottom row first, 4 bytes per pixel.
      const uint8_t* p = &pixels[(size_t(y) * kWidth + size_t(x)) * 4];
      if (!Differs({p[0], p[1], p[2]}, kClear, 2)) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      bottom = std::min(bottom, y);
      top = std::max(top, y);
      // A pixel counts as red when its red channel beats green and blue by more than 80.
      if (p[0] > p[1] + 80 && p[0] > p[2] + 80) ++red;
    }
  ASSERT_GE(right, 0) << "nothing drawn";
  // Rows count from the bottom, so kHeight - 1 is the top row of the window.
  EXPECT_EQ(top, kHeight - 1) << "touches the top edge";
  EXPECT_GT(kHeight - bottom, 8);
  EXPECT_LT(kHeight - bottom, 40) << "one line";
  EXPECT_GT(right - left, 80);
  // Centred means left + right + 1 ≈ kWidth. For example, 200 to 439 gives 640.
  EXPECT_LE(std::abs((left + right + 1) - kWidth), 2) << "centred: " << left << " to " << right;
  EXPECT_GT(red, 30) << "red text";
  // The box behind the text: the clear colour under grey at half cover.
  EXPECT_TRUE(Near(render_test::ReadBack(left + 1, kHeight - 1), {89, 115, 140}, 4));

  // An empty summary draws nothing, so the top 40 rows go back to the clear colour.
  glsl_error_summary.Assign("");
  Engine().Render();
  EXPECT_EQ(CountChanged(0, kHeight - 40, kWidth, kHeight), 0);
}

TEST_F(Frame, ReloadedShadersCarryTheNewDefinesAndStillDraw) {
  // Copied before the reload, so the old defines can be put back at the end.
  const std::string before = glsl_global_defines.text;
  // The C++ escape "\\n" reaches Lua as \n, which Lua turns into the newline the check below looks
  // for.
  Lua("ReloadRegisteredShaders(\"#define X\\n\")");
  EXPECT_STREQ(glsl_global_defines.text, "#define X\n");
  int built = 0;
  // Empty slots return null and are skipped.
  for (int32_t id = 0; id < kGlslProgramSlots; ++id) {
    const _glsl_program* p = GetGlslProgram(id);
    if (!p) continue;
    ++built;
    GLuint shaders[4] = {};
    GLsizei count = 0;
    glGetAttachedShaders(p->program, 4, &count, shaders);
    ASSERT_GT(count, 0) << id;
    for (GLsizei s = 0; s < count; ++s) {
      // A 128 KiB buffer for each attached shader's source.
      std::vector<char> source(1 << 17);
      glGetShaderSource(shaders[s], GLsizei(source.size()), nullptr, source.data());
      EXPECT_NE(std::string(source.data()).find("#define X\n"), std::string::npos) << "program " << id;
    }
  }
  EXPECT_GT(built, 20);
  // Draws with ambient occlusion switched on through the rebuilt programs. The wider tolerance of
  // 17 at the centre allows for the occlusion term.
  global_parameters.u[18] = 1;
  Quad quad("reloaded", {3, 0, 0}, 1.0f, {204, 153, 51});
  quad.GiveLightmap(128, 128);
  global_parameters.f[28] = 2.0f;
  Engine().Render();
  EXPECT_TRUE(Near(ReadBack(kCentre.r + 150, kCentre.g), kClear, 1));
  EXPECT_TRUE(Near(ReadBack(kCentre.r, kCentre.g), {204, 153, 51}, 17));

  // Puts the old defines back and rebuilds, so the following tests run the original programs.
  glsl_global_defines.Assign(before.c_str());
  BuildAllGlslPrograms("");
}

TEST_F(Frame, EditGridDarkensItsLines) {
  // Looking straight down at the grid plane from 10 units above it.
  const _mat4 down = {{0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}};
  // f[34] is read as the height of the grid plane, so the camera sits 10 units above it.
  main_camera.SetOrientationPosition(down, 0.1f, 0.1f, global_parameters.f[34] + 10.0f);
  main_camera.LoadMatrices();
  main_camera.UpdateFrustum();
  // u[3] = 1 switches on the edit grid.
  global_parameters.u[3] = 1;
  Engine().Render();
  std::vector<uint8_t> row(kWidth * 4);
  // Row y = 277, read from the back buffer ReadBack left bound.
  glReadPixels(0, kHeight / 2 + 37, kWidth, 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());
  int dark = 0, clear = 0;
  for (int x = 0; x < kWidth; ++x) {
    const Rgb p = {row[x * 4], row[x * 4 + 1], row[x * 4 + 2]};
    // About half the clear colour: 25.5, 51 and 76.5 are within 2 of (26, 52, 78).
    if (Near(p, {26, 52, 78}, 2)) ++dark;
    if (Near(p, kClear, 1)) ++clear;
  }
  EXPECT_GE(dark, 4) << "vertical lines cross the row";
  EXPECT_GT(clear, kWidth / 2) << "the picture between lines is untouched";
}

// A box room 3 units ahead: its faces fill the view's centre with room colours, its corners
// are points; a visible portal is outlined.
TEST_F(Frame, RoomAndPortalViewsDrawTheirGeometry) {
  _room_graph_node* room = room_graph.CreateRoom("debug_view_room", 3.0f, 0.0f, 0.0f);
  ASSERT_NE(room, nullptr);
  // Bits 0, 1 and 2 of i choose ±0.5 on x, y and z, giving the eight corners of a unit cube.
  for (int i = 0; i < 8; ++i) {
    _node2* corner = room->AddNode(("corner_" + std::to_string(i)).c_str());
    const _vec3 p = {(i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f};
    corner->SetLocalTransform(&p, nullptr);
  }
  room->UpdateBounds();
  // A box must give one hull plane per face.
  ASSERT_EQ(room->hull.planes.count, 6u);

  // With the room view off, the room draws nothing.
  Engine().Render();
  EXPECT_TRUE(Near(ReadBack(kCentre.r, kCentre.g), kClear, 1));
  global_parameters.u[2] = 1;
  Engine().Render();
  const Rgb face = ReadBack(kCentre.r, kCentre.g);
  EXPECT_TRUE(Differs(face, kClear, 10)) << face.r << " " << face.g << " " << face.b;
  // The cube's near face at x = 2.5 covers only about ±64 pixels, so +150 must stay clear.
  EXPECT_TRUE(Near(ReadBack(kCentre.r + 150, kCentre.g), kClear, 1));
  room_graph.DeleteRoom(room);

  global_parameters.u[2] = 0;
  global_parameters.u[14] = 1;
  // The four points are already clipped: a square at x = 3 with y and z at ±1, which is ±107
  // pixels on screen.
  _portal portal;
  for (_vec4 p : {_vec4{3, 1, -1, 1}, _vec4{3, -1, -1, 1}, _vec4{3, -1, 1, 1}, _vec4{3, 1, 1, 1}})
    portal.clipped.Append(p);
  main_render_list.portals.Append(&portal);
  Engine().Render();
  // The outline crosses the centre row at the square's sides (world y = +-1), not inside.
  const Rgb side = ReadBack(kCentre.r + 106, kCentre.g);
  EXPECT_GT(side.r, 240) << side.r << " " << side.g << " " << side.b;
  EXPECT_TRUE(Near(ReadBack(kCentre.r, kCentre.g), kClear, 1));
  // The portal lives on the stack, so the list must drop it before the portal goes out of scope.
  main_render_list.portals.Clear();
}

TEST_F(Frame, AxisCircleIsALineStripAboutItsAxis) {
  const _glsl_program* simple = GetGlslProgram(PROGRAM_SIMPLE);
  ASSERT_NE(simple, nullptr);
  // Draws straight into the back buffer, bypassing Render, on a black background so lit pixels are
  // easy to find.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, kWidth, kHeight);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // Pixels, origin at the window's centre.
  LoadIdentity(6);
  Ortho(6, -kWidth / 2.0f, kWidth / 2.0f, -kHeight / 2.0f, kHeight / 2.0f, -1000.0f, 1000.0f);
  _mat4 mvp;
  GetMatrix(6, mvp);
  glUseProgram(simple->program);
  glUniformMatrix4fv(simple->mvp, 1, GL_FALSE, mvp.m);
  // No colour array is bound, so this constant white feeds every vertex.
  glVertexAttrib4f(ATTRIBUTE_COLOR, 1, 1, 1, 1);
  // Axis 2: x = r cos a, y = r sin a; half a turn only.
  DrawAxisCircle(2, 100.0f, 0.0f, 180.0f, 0.0f, 10.0f);
  // Searches a 3 x 3 block, so a line that rasterizes one pixel off still counts.
  auto lit = [](int x, int y) {
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        if (ReadBack(kCentre.r + x + dx, kCentre.g + y + dy).r > 200) return true;
    return false;
  };
  EXPECT_TRUE(lit(99, 0));
  EXPECT_TRUE(lit(0, 99));
  EXPECT_TRUE(lit(-99, 0));
  // With 0 to 180 degrees, y = r sin a is never negative, so the lower half stays dark.
  EXPECT_FALSE(lit(0, -99)) << "the lower half is not drawn";
  // A line strip has no fill, so the centre stays dark.
  EXPECT_FALSE(lit(0, 0));

  LogCapture log;
  DrawAxisCircle(2, 100.0f, 0.0f, 360.0f, 0.0f, 0.0f);
  DrawAxisCircle(3, 100.0f, 0.0f, 360.0f, 0.0f, 10.0f);
  // Two calls follow, and together they leave exactly one "is not drawn" line.
  EXPECT_EQ(log.Count("is not drawn"), 1u) << "refused, and reported once";
  // Unbinds the program so later GL state is not affected.
  glUseProgram(0);
}

// Screen script functions.

class ScreenFunctions : public Frame {};

TEST_F(ScreenFunctions, ShowMessageQueuesTextAndRefusesMisuse) {
  Lua("ShowMessage('verdana16.fnt', 'hello', 1, 10, 20, 0, 0)");
  ASSERT_EQ(text_queue_count, 1u);
  EXPECT_STREQ(text_queue[0].text.text, "hello");
  EXPECT_FLOAT_EQ(text_queue[0].x, 10.0f);

  LogCapture log;
  // A table in place of the text, a table in place of the font, six arguments instead of seven,
  // and a table as ShowMessage2's text.
  Lua("ShowMessage('verdana16.fnt', {}, 1, 10, 20, 0, 0)");
  Lua("ShowMessage({}, 'x', 1, 10, 20, 0, 0)");
  Lua("ShowMessage('verdana16.fnt', 'x', 1, 10, 20, 0)");
  Lua("ShowMessage2(1, {}, 0, 0)");
  EXPECT_TRUE(log.Contains("'ShowMessage' : invalid argument 2.")) << log.All();
  EXPECT_TRUE(log.Contains("'ShowMessage' : invalid argument 1."));
  EXPECT_TRUE(log.Contains("'ShowMessage' : function does not take 6 arguments,"));
  EXPECT_TRUE(log.Contains("'ShowMessage2' : invalid argument 2."));
  // None of the misused calls adds to the queue.
  EXPECT_EQ(text_queue_count, 1u);
}

// A global, because the hook below cannot capture variables.
_class* steered_actor = nullptr;

TEST_F(ScreenFunctions, ShowMessage2OnlyForTheSteeredActor) {
  Quad quad("steered", {3, 0, 0}, 1.0f, {0, 0, 0}, false);
  const std::string id = std::to_string(quad.root->id);
  // Until the hook names an actor, ShowMessage2 queues nothing.
  Lua("ShowMessage2(" + id + ", 'not steered', 0, 0)");
  EXPECT_EQ(text_queue_count, 0u);
  steered_actor = quad.root;
  render_hooks.user_controlled_actor = [] { return steered_actor; };
  Lua("ShowMessage2(" + id + ", 'steered', 0, 0)");
  ASSERT_EQ(text_queue_count, 1u);
  EXPECT_STREQ(text_queue[0].text.text, "steered");
  EXPECT_EQ(text_queue[0].horizontal_alignment, 2);
  EXPECT_EQ(text_queue[0].vertical_alignment, 2);
  // Cleared so the pointer does not outlive the quad, whose root it points to.
  steered_actor = nullptr;
}

TEST_F(ScreenFunctions, ClassInformationDescribesMeshesAndDescriptors) {
  Quad quad("info", {3, 0, 0}, 1.0f, {0, 0, 0}, false);
  // Lua() results end with a space. A mesh's name is its root's name, '#', then the node's name.
  EXPECT_EQ(Lua("return GetClassInformation(" + std::to_string(quad.mesh->id) + ")"),
            "name:info_root#quad\nmaterial name:info_material\nnum vertices:4\nnum indices:6\nnum indices "
            "lod:0\nskinned:0\n ");
  EXPECT_EQ(Lua("return GetClassInformation(" + std::to_string(quad.descriptor->id) + ")"),
            "name:info_md\ndescription:\nmaterial name:info_material\nnum vertices:4\nnum indices:6\nnum indices "
            "lod:0\nskinned:0\n ");
  // A material has no answer here; " " is the empty result.
  EXPECT_EQ(Lua("return GetClassInformation(" + std::to_string(quad.material->id) + ")"), " ");

  Lua("ShowClassInformation(" + std::to_string(quad.mesh->id) + ")");
  ASSERT_EQ(text_queue_count, 1u);
  const std::string shown = text_queue[0].text.text;
  EXPECT_EQ(shown.rfind("Type=", 0), 0u);
  EXPECT_NE(shown.find("\nName=info_root#quad\nOwner=info_root\nLocal pos=3, 0, 0\nLocal rot=0, 0, 0\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("Mesh descriptor name=info_md\nMaterial name=info_material\nIs mirror=0\nNum vertices=4"),
            std::string::npos)
      << shown;
  // The shown information is drawn on a background.
  EXPECT_EQ(text_queue[0].background, 1);

  ClearTextQueue();
  Lua("ShowClassInformation(" + std::to_string(quad.material->id) + ")");
  ASSERT_EQ(text_queue_count, 1u);
  EXPECT_NE(std::string(text_queue[0].text.text).find("Reference counter=2\nReflection=1.000, 1.000, 1.000, 0.000"),
            std::string::npos)
      << text_queue[0].text.text;
}

TEST_F(ScreenFunctions, ShowClassInformationDescribesRoomsConnectionsAndLights) {
  _room_graph_node* a = room_graph.CreateRoom("info_room_a", 0, 0, 0);
  _room_graph_node* b = room_graph.CreateRoom("info_room_b", 5, 0, 0);
  ASSERT_TRUE(a && b);
  _room_graph_edge* connection = room_graph.CreateRoomConnection(a, b);
  _light2* light = AddLightNode(a, "lamp");
  ASSERT_TRUE(connection && light);
  struct Case {
    _class* object;
    const char* expected;
  };
  // Room a appears twice, checking two separate parts of the same text.
  const Case cases[] = {
      {a, "Local pos=0, 0, 0\nLocal rot=0, 0, 0\nType=\nHierarchy=\n"},
      {a, "\nNeighbours=1\nSky id=-1"},
      {connection, "Start room=info_room_a\nEnd room=info_room_b\nHas portal=0\n"},
      {light, "Owner=info_room_a\n"},
      {light, "Type=1\nRadius=1.000\nFov=90.000\nColor=1.000, 1.000, 1.000\nIntensity=0.000\nLighting=1\n"
              "Shadow caster=0\nTouched meshes=0"},
  };
  for (const Case& c : cases) {
    // The queue is cleared before each object, so entry 0 is always that object's text.
    ClearTextQueue();
    Lua("ShowClassInformation(" + std::to_string(c.object->id) + ")");
    ASSERT_EQ(text_queue_count, 1u);
    EXPECT_NE(std::string(text_queue[0].text.text).find(c.expected), std::string::npos) << text_queue[0].text.text;
  }
  room_graph.DeleteRoom(a);
  room_graph.DeleteRoom(b);
}

TEST_F(ScreenFunctions, ShowClassInformationOfNoObjectNamesTheInvalidClass) {
  // 12345 names no object, yet one entry is still queued, describing the invalid class.
  Lua("ShowClassInformation(12345)");
  ASSERT_EQ(text_queue_count, 1u);
  EXPECT_STREQ(text_queue[0].text.text, "Type=invalid\nName=\n");
}

// RenderProgressBar: the callback sees the finished picture.
int frames_presented = 0;
// Read inside Present, because the callback sees the finished picture before anything else draws.
Rgb done_pixel, rest_pixel, picture_pixel, beside_picture_pixel;

void Present() {
  ++frames_presented;
  // At 0.5 the bar is filled to the left of the centre, so -60 is the done part and +60 the rest.
  done_pixel = ReadBack(kWidth / 2 - 60, kHeight / 2);
  rest_pixel = ReadBack(kWidth / 2 + 60, kHeight / 2);
  picture_pixel = ReadBack(kWidth / 2, 100);
  // The picture spans ±120 pixels, so +130 is beside it.
  beside_picture_pixel = ReadBack(kWidth / 2 + 130, 100);
}

class ProgressBar : public Frame {
protected:
  // A black clear colour makes everything outside the bar and picture read 0.
  void SetUp() override {
    frames_presented = 0;
    glClearColor(0, 0, 0, 0);
  }
  void TearDown() override {
    // A no-op callback is needed, because with no callback nothing is drawn. RenderProgressBar(0)
    // then runs and drops the cached picture before the callback is cleared.
    frame_callback = [] {};
    Lua("RenderProgressBar(0)");  // forgets the picture
    frame_callback = nullptr;
  }
};

TEST_F(ProgressBar, WithoutAFrameCallbackNothingIsDrawn) {
  // With no callback nothing is drawn, so the green fill must survive.
  frame_callback = nullptr;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  Lua("RenderProgressBar(0.5)");
  EXPECT_TRUE(Near(ReadBack(kWidth / 2, kHeight / 2), {0, 255, 0}, 0));
  LogCapture log;
  Lua("RenderProgressBar()");
  EXPECT_TRUE(log.Contains("'RenderProgressBar' : function does not take 0 arguments - 1 required at least."));
}

TEST_F(ProgressBar, DrawsTheBarAndPresents) {
  frame_callback = Present;
  Lua("RenderProgressBar(0.5)");
  EXPECT_EQ(frames_presented, 1);
  EXPECT_GT(done_pixel.g, rest_pixel.g + 5) << done_pixel.g << " vs " << rest_pixel.g;
  // The rest of the bar is still drawn, only dimmer than the done part.
  EXPECT_GT(rest_pixel.g, 5);
  // With no picture given, the spot where a picture would be stays black.
  EXPECT_TRUE(Near(picture_pixel, {0, 0, 0}, 0));
}

TEST_F(ProgressBar, DrawsThePictureCentredWithItsAspect) {
  // A 2 x 4 red TGA: half as wide as high, so it spans 120 pixels either side of the centre.
  const uint8_t header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 4, 0, 24, 0};
  // Half as wide as high, a picture spanning ±120 pixels is 480 pixels high, the full window
  // height.
  std::string tga(reinterpret_cast<const char*>(header), sizeof header);
  for (int i = 0; i < 8; ++i) tga += std::string("\x00\x00\xff", 3);
  std::ofstream(tamber_test::DataRoot() + "loading_red.tga", std::ios::binary) << tga;
  frame_callback = Present;
  Lua("RenderProgressBar(0.25, 'data://loading_red.tga')");
  EXPECT_EQ(frames_presented, 1);
  EXPECT_TRUE(Near(picture_pixel, {255, 0, 0}, 1));
  EXPECT_TRUE(Near(beside_picture_pixel, {0, 0, 0}, 0));
  // More arguments keep the cached picture; one argument drops it.
  Lua("RenderProgressBar(0.5, 'ignored', 0)");
  EXPECT_TRUE(Near(picture_pixel, {255, 0, 0}, 1));
  // One argument drops the picture, so the same spot reads black.
  Lua("RenderProgressBar(0.5)");
  EXPECT_TRUE(Near(picture_pixel, {0, 0, 0}, 0));
}

}  // namespace
