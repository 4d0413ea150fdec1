/*
 * Copies each path recorded in used_files from the data root into target, rebuilding its folders
 * one level at a time, and hands PNG and JPEG textures to the texture tool through a process pool
 * when a format is given. A snapshot of the set is walked, and a map of output names lets the
 * first path that claims an output win. After the loop the list file is written, and WaitAll
 * blocks until every started conversion has ended.
 */
#include "core/used_file_copy.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/process_pool.h"
#include "core/stream.h"
#include "core/text_utils.h"

namespace {

// The most texture tool processes the pool runs at the same time.
constexpr uint32_t kTextureToolProcesses = 16;

const char* TextureTool() {
  // An empty value counts as unset, so the default tool name is used.
  const char* tool = std::getenv("TAMBER_TEXTURE_TOOL");
  return tool && *tool ? tool : "PVRTexTool";
}

bool MakeFolder(const std::string& path) {
  // EEXIST is accepted, but the stat check then requires a directory: a plain file of that name
  // fails.
  if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  return false;
}

}  // namespace

void CopyUsedFiles(const char* target, const char* format) {
  // With an empty format every file is copied unchanged; with an empty target the copies go below
  // "/".
  if (!target) target = "";
  if (!format) format = "";
  _process_pool pool(kTextureToolProcesses);
  // Opening the sources below records them again; the list itself must not change.
  const std::set<std::string> paths = used_files;
  // Destination -> the used path that claimed it: a second one would be written at once.
  std::map<std::string, std::string> claimed;
  if (*target) MakeFolder(target);

  for (const std::string& path : paths) {
    std::vector<std::string> parts;
    size_t start = 0;
    // "a/b/c.png" gives the parts "a" and "b" and the file name "c.png".
    for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
      parts.push_back(path.substr(start, slash - start));
    const std::string file_name = path.substr(start);

    std::string destination = std::string(target) + "/";
    bool folders = MakeFolder(destination);
    for (const std::string& dir : parts) {
      destination += dir + "/";
      // Once one level fails, the short-circuit skips the rest and the file is left out.
      folders = folders && MakeFolder(destination);
    }
    destination += file_name;
    if (!folders) {
      engine_log("!warning: %s not copied, its folder cannot be made.\n", path.c_str());
      continue;
    }

    // "fonts/" anywhere in the destination, target included, keeps a texture unconverted; the
    // extension test is case-sensitive.
    const bool convert = *format && destination.find("fonts/") == std::string::npos &&
                         (HasExtension(destination.c_str(), "png") || HasExtension(destination.c_str(), "jpg"));
    _string output(destination.c_str());
    if (convert) ReplaceExtension(output, "pvr");
    // Keyed by the final output name, so "x.png" and "x.jpg" both become "x.pvr" and only the
    // first in set order is converted.
    const auto [it, fresh] = claimed.emplace(output.text, path);
    if (!fresh) {
      engine_log("!warning: %s not copied, %s is written for %s.\n", path.c_str(), output.text, it->second.c_str());
      continue;
    }

    const std::string data_path = "data://" + path;
    if (!convert) {
      _stream source(data_path.c_str(), IO_READ);
      _stream copy(("file://" + destination).c_str(), IO_WRITE);
      // A short write counts as a failure too.
      if (!source.is_open || !copy.is_open || copy.Write(source.data, 1, source.size) != source.size) {
        engine_log("!warning: %s not copied.\n", path.c_str());
      }
      continue;
    }
    // The file the engine read, under whichever root held it.
    _string input;
    if (!ResolveExistingPath(data_path.c_str(), input)) {
      engine_log("!warning: %s not copied.\n", path.c_str());
      continue;
    }
    const std::string label = path + " conversion";
    pool.Run({TextureTool(), "-i", input.text, "-o", output.text, "-m", "-f", format}, label.c_str());
  }

  // target is joined with no separator here, so it needs its trailing '/'.
  _stream list((std::string("file://") + target + "used_files.txt").c_str(), IO_WRITE);
  // The count is the snapshot's, including files that were not copied.
  list.Printf(".info: num files: %u\n", static_cast<unsigned>(paths.size()));
  for (const std::string& path : paths) list.Printf("%s\n", path.c_str());
  list.CloseFile();
  pool.WaitAll();
}
