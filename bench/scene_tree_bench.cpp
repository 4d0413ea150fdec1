/*
 * Times UpdateTransforms over a tree with three children per node, built 4 or 6 levels deep below
 * an actor root placed at (10, 0, 5). Depth d gives (3^(d+1) - 3) / 2 nodes below the root: 120
 * for 4 and 1092 for 6. The root is included in the items counted.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "core/matrix_stacks.h"
#include "scene/node.h"

namespace {

// A skeleton-like tree of arg(0) levels, three children per node.
void BuildTree(_node2* parent, int depth, int& count) {
  if (depth == 0) return;
  for (int i = 0; i < 3; ++i) {
    // The running count gives each node its own name (n0, n1, ...) in depth-first order.
    _node2* n = parent->AddNode(std::string("n").append(std::to_string(count++)).c_str());
    const _vec3 at{1, 0.5f, 0}, angles{0, 10, 20};
    n->SetLocalTransform(&at, &angles);
    n->bone_layer = 0;
    BuildTree(n, depth - 1, count);
  }
}

void BM_UpdateTransforms(benchmark::State& state) {
  _root_node2 root(CT_ACTOR, "bench_tree");
  int count = 0;
  BuildTree(&root, static_cast<int>(state.range(0)), count);
  const _vec3 at{10, 0, 5};
  root.SetPlacement(&at, nullptr);
  for (auto _ : state) {
    LoadMatrix(7, root.global);
    root.UpdateTransforms();
    benchmark::DoNotOptimize(root.children.First()->global.m[12]);
  }
  state.SetItemsProcessed(state.iterations() * (count + 1));
}
BENCHMARK(BM_UpdateTransforms)->Arg(4)->Arg(6);

}  // namespace
