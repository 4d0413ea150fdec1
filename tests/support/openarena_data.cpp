#include "openarena_data.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace tamber_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPackageFolder = "/usr/share/games/openarena/baseoa";

std::string CacheRoot() {
  if (const char* dir = std::getenv("TAMBER_TEST_DATA_CACHE")) return dir;
  return std::string(TAMBER_BINARY_DIR_DEFAULT) + "/test-data";
}

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// One line per archive: name and size; a changed package set unpacks again.
std::string Manifest(const std::vector<fs::path>& archives) {
  std::ostringstream text;
  for (const fs::path& p : archives) text << p.filename().string() << ' ' << fs::file_size(p) << '\n';
  return text.str();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Unpack() {
  std::error_code ec;
  std::vector<fs::path> archives;
  for (const auto& entry : fs::directory_iterator(kPackageFolder, ec)) {
    // The base game's archives are pak*.pk3; map packs installed beside it (the community
    // pack "z_oacmp-...") are not part of the data the tests count on.
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".pk3" && name.rfind("pak", 0) == 0) archives.push_back(entry.path());
  }
  if (archives.empty()) {
    ADD_FAILURE() << "no OpenArena archives in " << kPackageFolder << " (run tools/deps.sh)";
    return "";
  }
  std::sort(archives.begin(), archives.end());

  const std::string root = CacheRoot();
  fs::create_directories(root, ec);
  const std::string folder = root + "/openarena/";
  const std::string stamp = root + "/openarena.done";
  const std::string manifest = Manifest(archives);

  int lock = open((root + "/openarena.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    ADD_FAILURE() << "cannot lock the test-data cache " << root;
    if (lock >= 0) close(lock);
    return "";
  }
  std::string result = folder;
  if (ReadFile(stamp) != manifest) {
    fs::remove(stamp, ec);
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    for (const fs::path& archive : archives) {
      // The game's own compiled modules are of no use to the engine's tests.
      const std::string command = "unzip -o -q " + Quoted(archive.string()) + " -d " + Quoted(folder) +
                                  " -x 'vm/*' >/dev/null 2>&1";
      int status = std::system(command.c_str());
      // unzip reports 1 for warnings (such as odd names) after extracting everything else.
      if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        ADD_FAILURE() << "unzip failed on " << archive << " (is unzip installed? run tools/deps.sh)";
        result.clear();
        break;
      }
    }
    if (!result.empty()) std::ofstream(stamp, std::ios::binary) << manifest;
  }
  flock(lock, LOCK_UN);
  close(lock);
  return result;
}

}  // namespace

std::string OpenArenaFolder() {
  static const std::string folder = Unpack();
  if (folder.empty()) ADD_FAILURE() << "OpenArena test data unavailable";
  return folder;
}

}  // namespace tamber_test
