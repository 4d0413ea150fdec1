// The class statistics table of a small registry, byte for byte: a process of its own, with
// no engine, so the registry holds only what the library registers at load and the objects
// made here.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/stream.h"
#include "support/harness.h"

namespace {

TEST(ClassStatistics, ExactRowsOfASmallRegistry) {
  tamber_test::TempDir dir;
  ClearIORoots();
  AddIORoot("data://", dir.Path().c_str());
  // What the library registered at load: nothing but the invalid object.
  ASSERT_EQ(class_registry.size(), 1u);
  ASSERT_EQ(class_registry.begin()->second, &invalid_class);

  // Two nodes, three mesh nodes and one material; ids decide the order within a type.
  _class n1(CT_NODE, "stat_node_one"), n2(CT_NODE, "stat_node_two");
  _class m1(CT_MESH_NODE, "stat_mesh_a"), m2(CT_MESH_NODE, "stat_mesh_b"), m3(CT_MESH_NODE, "stat_mesh_c");
  _class material(CT_GMATERIAL, "stat_material");
  auto by_id = [](std::vector<const _class*> objects) {
    std::map<uint32_t, std::string> sorted;
    for (const _class* c : objects) sorted[c->id] = c->name.text;
    std::vector<std::string> names;
    for (const auto& [id, name] : sorted) names.push_back(name);
    return names;
  };
  const std::vector<std::string> nodes = by_id({&n1, &n2}), meshes = by_id({&m1, &m2, &m3});

  WriteClassStatistics();
  WriteClassStatistics();
  _stream first("data://class_statistic_0000.csv", IO_READ);
  _stream second("data://class_statistic_0001.csv", IO_READ);
  ASSERT_TRUE(first.is_open);
  ASSERT_TRUE(second.is_open);  // the next free number
  const std::string text(first.Text(), first.size);

  // Groups by ascending type code (node 0, mesh node 1, material 258, invalid 897), each
  // listing its names in id order; the invalid object is one empty name; a row of separators
  // only ends the table.
  const std::string expected = std::string(ClassTypeName(CT_NODE)) + ";" + ClassTypeName(CT_MESH_NODE) + ";" +
                               ClassTypeName(CT_GMATERIAL) + ";" + ClassTypeName(invalid_class.type) + "\n" +
                               nodes[0] + ";" + meshes[0] + ";stat_material;\n" +  //
                               nodes[1] + ";" + meshes[1] + ";;\n" +               //
                               ";" + meshes[2] + ";;\n" +                          //
                               ";;;\n";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(std::string(second.Text(), second.size), expected);
  EXPECT_EQ(std::string(ClassTypeName(CT_NODE)), "node");
  EXPECT_EQ(std::string(ClassTypeName(CT_MESH_NODE)), "mesh_node");
  ClearIORoots();
}

}  // namespace
