// A model's raw mesh files stand in for it in a later run. A child process (a whole engine of
// its own) imports a cube OBJ through ImportMesh and exits; this process then starts its first
// engine with the OBJ gone and only the child's raw mesh file beside it. A process of its own:
// the engine must not exist before the child is forked.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "core/class_registry.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "support/engine.h"
#include "support/harness.h"

namespace {

// Eight corners, six normals, twelve triangles, counter-clockwise from outside.
const char kCube[] =
    "v 0 0 0\nv 0 0 1\nv 0 1 0\nv 0 1 1\nv 1 0 0\nv 1 0 1\nv 1 1 0\nv 1 1 1\n"
    "vn 0 0 1\nvn 0 0 -1\nvn 0 1 0\nvn 0 -1 0\nvn 1 0 0\nvn -1 0 0\n"
    "f 1//2 7//2 5//2\nf 1//2 3//2 7//2\nf 1//6 4//6 3//6\nf 1//6 2//6 4//6\n"
    "f 3//3 8//3 7//3\nf 3//3 4//3 8//3\nf 5//5 7//5 8//5\nf 5//5 8//5 6//5\n"
    "f 1//4 5//4 6//4\nf 1//4 6//4 2//4\nf 2//1 6//1 8//1\nf 2//1 8//1 4//1\n";

// What one engine saw of the model, as one line of text.
struct Seen {
  std::string first, second;  // ImportMesh results
  uint32_t vertices = 0, indices = 0;
  uint64_t hash = 0;  // of the vertex and index bytes
  std::string material;
  bool second_piece = false;  // "file#1" registered

  std::string Text() const {
    std::ostringstream out;
    out << first << "|" << second << "|" << vertices << "|" << indices << "|" << hash << "|" << material << "|"
        << second_piece;
    return out.str();
  }
};

uint64_t Fnv(uint64_t h, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

Seen ImportTwice(const std::string& model) {
  Seen seen;
  const std::string call = "return ImportMesh('" + model + "', '')";
  seen.first = tamber_test::Lua(call);
  _class* c = FindClassByName((model + "#0").c_str());
  if (c->type == CT_MESH_DESCRIPTOR) {
    const auto* d = static_cast<const _mesh_descriptor*>(c);
    seen.vertices = d->vertices.count;
    seen.indices = d->indices[0].count;
    seen.hash = Fnv(Fnv(14695981039346656037ull, d->vertices.data, d->vertices.count * sizeof(_mesh_vertex)),
                    d->indices[0].data, d->indices[0].count * sizeof(uint16_t));
    seen.material = d->material ? d->material->name.text : "";
  }
  seen.second_piece = !IsInvalid(FindClassByName((model + "#1").c_str()));
  seen.second = tamber_test::Lua(call);
  return seen;
}

TEST(MeshCacheFreshEngine, RawMeshFilesOfAnotherRunStandInForTheModel) {
  tamber_test::TempDir dir;
  dir.Write("cube.obj", kCube);
  const std::string model = "file://" + dir.Path() + "cube.obj";

  int report[2];
  ASSERT_EQ(pipe(report), 0);
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The first run: a whole engine that imports the model, then shuts down with exit().
    close(report[0]);
    tamber_test::Engine();
    const std::string text = tamber_test::EnsureGlContext() ? ImportTwice(model).Text() : "no GL context";
    const bool written = write(report[1], text.data(), text.size()) == ssize_t(text.size());
    close(report[1]);
    std::exit(written ? 0 : 1);
  }
  close(report[1]);
  std::string first_run;
  char buffer[512];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) first_run.append(buffer, size_t(n));
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

  // One descriptor named by the model path and "#0": the six faces' corners, 24 vertices.
  const std::string prefix = "1 |2 |24|36|";
  ASSERT_EQ(first_run.compare(0, prefix.size(), prefix), 0) << first_run;
  ASSERT_EQ(first_run.substr(first_run.size() - std::strlen("|default_two_sided|0")), "|default_two_sided|0")
      << first_run;

  // The model is gone; only the child's raw mesh file is left.
  std::filesystem::remove(dir.Path() + "cube.obj");
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) files.push_back(entry.path().filename());
  ASSERT_EQ(files, std::vector<std::string>{"cube.obj#0"});

  ASSERT_TRUE(IsInvalid(FindClassByName((model + "#0").c_str())));
  tamber_test::Engine();
  ASSERT_TRUE(tamber_test::EnsureGlContext());
  const Seen fresh = ImportTwice(model);
  EXPECT_EQ(fresh.first, "2 ");
  EXPECT_EQ(fresh.second, "2 ");
  // The same vertices and triangles, byte for byte, as the first run built.
  const std::string expected = "2 |2 |" + first_run.substr(std::strlen("1 |2 |"));
  EXPECT_EQ(fresh.Text(), expected);
}

}  // namespace
