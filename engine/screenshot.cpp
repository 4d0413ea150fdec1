/*
 * Captures what the window shows as a PNG file. SaveFramebufferPng rejects an empty window, then
 * uses the given path or, when that is empty, the next free numbered name. It reads the default
 * framebuffer's back buffer with tight packing and afterwards restores each binding and pack
 * setting it changed. It then makes every pixel opaque and hands the rows to WritePNG bottom row
 * first. tamberSDK::SaveScreenshot is the same call with an empty path.
 */
#include "engine/screenshot.h"

#include <GL/glew.h>

#include <cstdint>
#include <vector>

#include "core/engine_globals.h"
#include "core/log.h"
#include "core/stream.h"
#include "engine/tamber_sdk.h"
#include "scene/image_codecs.h"

bool SaveFramebufferPng(const char* path, int level) {
  const int32_t width = screen_size.width, height = screen_size.height;
  if (width <= 0 || height <= 0) {
    engine_log("!error: no picture to save at a window size of %dx%d.\n", width, height);
    return false;
  }
  _string name;
  if (path && *path)
    name = path;
  else
    FindNumberedFileName(name, "data://shot_%04u.png", false);
  if (!name.text || !name.text[0]) {
    engine_log("!error: every screenshot name is taken.\n");
    return false;
  }

  // The size_t casts keep the product out of int32 range trouble; a 1920x1080 window needs
  // 1920*1080*4 = 8,294,400 bytes.
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  // The window itself, whatever framebuffer and pack state the frame left behind.
  GLint read_framebuffer = 0, pack_buffer = 0, alignment = 4, row_length = 0, skip_rows = 0, skip_pixels = 0;
  // Filled only after binding framebuffer 0 below, so what gets restored is the window's own read
  // buffer, not that of the frame's framebuffer object.
  GLint read_buffer = GL_BACK;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_framebuffer);
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buffer);
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  glGetIntegerv(GL_PACK_ROW_LENGTH, &row_length);
  glGetIntegerv(GL_PACK_SKIP_ROWS, &skip_rows);
  glGetIntegerv(GL_PACK_SKIP_PIXELS, &skip_pixels);
  // Binding 0 for reading and 0 for the pack buffer sends glReadPixels to the window and into
  // client memory at pixels.data(), not into a buffer object.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glGetIntegerv(GL_READ_BUFFER, &read_buffer);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  // Alignment 1 with no row length or skips packs each row as exactly width*4 bytes, which is the
  // vector's size; a leftover GL_PACK_ROW_LENGTH or skip setting would make the read run past it.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_SKIP_ROWS, 0);
  glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  // Every setting is put back to the value queried above, so the rest of the frame sees no change.
  glReadBuffer(static_cast<GLenum>(read_buffer));
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  glPixelStorei(GL_PACK_ROW_LENGTH, row_length);
  glPixelStorei(GL_PACK_SKIP_ROWS, skip_rows);
  glPixelStorei(GL_PACK_SKIP_PIXELS, skip_pixels);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(pack_buffer));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_framebuffer));
  // The window shows colour only; the frame's alpha (0 where the clear colour stands) would
  // make the picture see-through in every viewer.
  for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;

  // Opened only after the pixels are read, so a missing name or empty window never creates a file.
  _stream out(name.text, IO_WRITE);
  if (!out.is_open) {
    engine_log("!error: cannot open %s for writing.\n", name.text);
    return false;
  }
  // OpenGL's rows run bottom-up: written bottom row first, the picture stands upright.
  if (!WritePNG(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 4, pixels.data(), &out, level, true)) {
    engine_log("!error: screenshot %s could not be written.\n", name.text);
    return false;
  }
  return true;
}

void tamberSDK::SaveScreenshot(int level) { SaveFramebufferPng("", level); }
