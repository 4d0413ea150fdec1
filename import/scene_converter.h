// Records of the COLLADA scene converter: the scene tree it builds from the visual scene and
// the geometry and light records that mark converted elements.
#pragma once

#include <vector>

#include "core/maths.h"
#include "import/collada_reader.h"

struct _scene_geometry : _collada_converted {
  _string name;
};

struct _light_record : _collada_converted {
  _string name;
  float colour[3] = {1, 1, 1};
  float intensity = 1;
};

struct _scene_node : _collada_converted {
  _mat4 local, world, bind;  // identity at creation
  _scene_node* parent = nullptr;
  std::vector<_scene_node*> children;  // owned by the reader
  _skin_record* skin = nullptr;
  _scene_geometry* mesh = nullptr;
  _light_record* light = nullptr;
  _string material = "_";
  _string name;
  uint8_t node_flag = 0;
  _collada_node* element = nullptr;  // whose track slots this node reads (first build only)
  _collada_node* source = nullptr;   // the element it was built from

  _scene_node();
  const _key_tree_node* Track(int slot) const;
};

// world = parent world x local, from the node down; a node with a position track takes its
// local matrix from the tracks at the current frame time.
void ComputeSceneTransforms(_scene_node* node);

// Scenes deeper than this are cut (their deeper nodes are not built).
constexpr uint32_t kMaxSceneDepth = 1024;
// Instances that multiply one another stop the build at this many scene nodes per element of
// the document (at least the floor, never more than the cap).
constexpr uint32_t kSceneNodesPerElement = 64;
constexpr uint32_t kSceneNodesFloor = 65536;
constexpr uint32_t kMaxSceneNodes = 1000000;
// A conversion writes at most this many bytes per byte of its document, and the floor besides.
constexpr uint64_t kOutputBytesPerInputByte = 8;
constexpr uint64_t kOutputBytesFloor = 1 << 20;
