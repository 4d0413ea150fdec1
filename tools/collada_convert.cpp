// Converts COLLADA files with the engine's reader and scene converter, each into a folder of
// its own below the output folder, and writes the log lines of each to "<name>.log" there.
// Two builds' outputs can then be compared byte for byte (diff -r).
// usage: collada_convert OUTPUT_FOLDER FILE...
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/load_budget.h"
#include "core/log.h"
#include "core/stream.h"
#include "import/collada_reader.h"

namespace {

FILE* log_file = nullptr;

void FileLog(const char* format, ...) {
  if (!log_file) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(log_file, format, args);
  va_end(args);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: collada_convert OUTPUT_FOLDER FILE...\n");
    return 2;
  }
  std::string out = argv[1];
  if (out.back() != '/') out += '/';
  mkdir(out.c_str(), 0755);
  engine_log = FileLog;
  int failed = 0;
  for (int a = 2; a < argc; ++a) {
    std::string path = argv[a];
    const std::string name = path.substr(path.find_last_of('/') + 1);
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string bytes = s.str();
    log_file = std::fopen((out + name + ".log").c_str(), "w");
    // Each file is a load of its own: what its conversion writes and logs is bounded by it.
    const _load_scope load(path.c_str());
    struct stat st;
    if (stat(path.c_str(), &st) == 0) CountLoadRead(uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size));
    _stream stream(static_cast<const void*>(bytes.data()), uint32_t(bytes.size()));
    stream.full_path = path.c_str();  // for the log lines
    _collada2::_reader reader(&stream);
    if (reader.Parse())
      reader.WriteScene((name + "/").c_str(), out.c_str());
    else
      ++failed;
    std::fclose(log_file);
    log_file = nullptr;
  }
  std::printf("%d files, %d not parsed\n", argc - 2, failed);
  return 0;
}
