#include "engine/tool_exports.h"

#include <GL/glew.h>

#include <cstdio>

#include "core/load_budget.h"
#include "core/gl_utils.h"
#include "core/glsl_programs.h"
#include "core/log.h"
#include "core/stream.h"
#include "core/used_file_copy.h"
#include "core/text_utils.h"
#include "import/collada_reader.h"
#include "import/displacement_baker.h"
#include "scene/image.h"
#include "scene/image_codecs.h"

void PrepareToolExport(tamberSDK::LogFunction log, const char* data_path, _string& root) {
  if (log) engine_log = log;
  root = data_path ? data_path : "";
  // A trailing '/' makes "assets" and "assets/" the same root, so the comparison below finds a
  // folder either way; an empty path gets no slash.
  if (!root.Empty() && root.text[root.length - 1] != '/') root.AppendChar('/');
  // Every root slot of the protocol is compared, so a folder that is already registered is not
  // added a second time.
  for (int i = 0; i < kIoRootsPerProtocol; ++i)
    if (root.Equals(GetIORoot("data://", i))) return;
  AddIORoot("data://", root.text);
}

// The tools work on the folder given, even when other data roots come first.
void converter(tamberSDK::LogFunction log, const char* data_path) {
  _string root;
  PrepareToolExport(log, data_path, root);
  _string path;
  path.Format("file://%sscene.dae", root.text);
  const _load_scope load(path.text);
  _stream stream(path.text, IO_READ);
  if (!stream.is_open) {
    engine_log("!error: %sscene.dae not found.\n", root.text);
    return;
  }
  _collada2::_reader* reader = new _collada2::_reader(&stream);
  engine_log(".info: start parsing %s.\n", stream.full_path.text);
  const bool parsed = reader->Parse();
  engine_log(".info: end parsing.\n");
  if (parsed) reader->WriteScene("export_bin/", root.text);
  delete reader;
}

void tamberSDK::CopyUsedFilesTo(const char* target, const char* format) { CopyUsedFiles(target, format); }

void RGBE2PNG(tamberSDK::LogFunction log, const char* data_path) {
  _string root;
  PrepareToolExport(log, data_path, root);
  _string_list names;
  ListFiles(names, root.text, "*.hdr");
  engine_log(".info: %u .hdr images found.\n", names.count);
  for (uint32_t i = 0; i < names.count; ++i) {
    _string input, output, temporary;
    input.Format("file://%s%s", root.text, names[i].text);
    output = input;
    ReplaceExtension(output, "png");
    _stream source(input.text, IO_READ);
    _image image(&source, true);
    // Only Radiance pixels are 4 bytes each; anything else would be read past its end.
    const uint64_t bytes = uint64_t(image.width) * image.height * 4;
    if (image.kind != IMAGE_RGBE || image.format != PF_RGBE8 || !image.pixels.data || image.pixels.length < bytes) {
      // A picture refused for a limit or for its data has said so.
      if (image.refusal == IMAGE_ACCEPTED)
        engine_log("!warning: %s is no Radiance picture, not converted.\n", input.text);
      continue;
    }
    // Written beside the old picture first, so a failure keeps it.
    temporary.Format("%s.part", output.text);
    bool written;
    {
      // The block closes the stream before the rename and remove below touch the file.
      _stream out(temporary.text, IO_WRITE);
      written = out.is_open && WritePNG(image.width, image.height, 4, image.pixels.data, &out, 1, false) &&
                out.Flush() == 0;
    }
    const char* temporary_file = temporary.text + 7;  // after "file://"
    if (!written || std::rename(temporary_file, output.text + 7) != 0) {
      std::remove(temporary_file);
      engine_log("!warning: %s could not be written.\n", output.text);
      continue;
    }
    engine_log(".info: %s written.\n", output.text);
  }
}

int displacer(tamberSDK::LogFunction log, const char* data_path, int width, int height) {
  _string root;
  PrepareToolExport(log, data_path, root);
  ProbeGlCapabilities();
  if (!glIsProgram || !glCheckFramebufferStatus) {
    // This message goes to standard output, not to the log.
    std::printf("!!!error: no GLSL or FBO support!\n");
    return 1;
  }
  GLint most = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &most);
  // Both sides are limited to GL_MAX_TEXTURE_SIZE: with a limit of 8192, an 8193 x 512 bake is
  // refused.
  if (width < 1 || height < 1 || width > most || height > most) {
    engine_log("!error: bake size %d x %d refused (1 to %d).\n", width, height, most);
    return 1;
  }
  RegisterGlslShaderFile(PROGRAM_UV_TRIANGLE_RENDER, "data://glsl_shaders/uv_triangle_render.shader", "");
  if (!RebuildGlslProgram(PROGRAM_UV_TRIANGLE_RENDER, "")) return 1;
  _string folder;
  folder.Format("file://%s", root.text);
  return RunDisplacementBake(folder.text, width, height) ? 0 : 1;
}
