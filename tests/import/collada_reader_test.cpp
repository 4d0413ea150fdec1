// COLLADA reader: element tree and lookups, source arrays through their accessors, inputs
// through "vertices", skin weights, and a table of broken documents that must neither crash
// nor read outside their data.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/stream.h"
#include "core/text_utils.h"
#include "import/collada_reader.h"
#include "support/harness.h"
#include "support/xml_nesting.h"

namespace {

using tamber_test::LogCapture;

// Members are built in declaration order, and that order is required: stream points into text's
// buffer, reader reads from stream, and parsed is the result of running the reader once at
// construction.
struct Doc {
  std::string text;
  _stream stream;
  _collada2::_reader reader;
  bool parsed;
  explicit Doc(const std::string& t)
      : text(t), stream(static_cast<const void*>(text.data()), uint32_t(text.size())), reader(&stream),
        parsed(reader.Parse()) {}
};

// Builds one source element whose float_array always says count 4, whatever the values hold, so
// only the accessor's own count, stride and offset decide what is read. The accessor names the
// array by id with a leading '#', e.g. Source("s", ...) gives an array "s-array" read through
// "#s-array".
std::string Source(const std::string& id, const std::string& values, const std::string& accessor_attributes,
                   const std::string& params = "<param name=\"X\" type=\"float\"/>") {
  return "<source id=\"" + id + "\"><float_array id=\"" + id + "-array\" count=\"4\">" + values +
         "</float_array><technique_common><accessor source=\"#" + id + "-array\" " + accessor_attributes + ">" +
         params + "</accessor></technique_common></source>";
}

// Asks for each index below AvailableCount and stops at the first refusal. Token gives a pointer
// into the shared source text, which is not ended after each value, so the value is copied only up
// to the next blank, tab or line end.
std::vector<std::string> Values(_collada2::_reader& reader, const _source_data* data, const char* param) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < data->AvailableCount(); ++i) {
    uint32_t token, size;
    if (!reader.GetSourceValue(data, i, param, token, size)) break;
    std::string v;
    for (const char* p = data->Token(token); *p && *p != ' ' && *p != '\t' && *p != '\n'; ++p) v += *p;
    out.push_back(v);
  }
  return out;
}

TEST(ColladaReader, TreeKindsAttributesAndLookups) {
  Doc doc(
      "<COLLADA><library_visual_scenes><visual_scene id=\"s\">"
      "<node id=\"a\" name=\"A\" sid=\"x\"><strange id=\"u\"><node id=\"deep\" sid=\"j\"/></strange></node>"
      "<node id=\"b\" sid=\"j\"><xfov>45</xfov><yfov>30</yfov></node>"
      "</visual_scene></library_visual_scenes></COLLADA>");
  ASSERT_TRUE(doc.parsed);
  _collada_node* root = doc.reader.Root();
  ASSERT_NE(root, nullptr);
  // The root's kind is CK_UNKNOWN, and the visual scene sits two levels below it, inside its
  // library element.
  EXPECT_EQ(root->kind, CK_UNKNOWN);
  _collada_node* scene = root->FindChild(CK_VISUAL_SCENE, true);
  ASSERT_NE(scene, nullptr);
  // With deep false only direct children are searched, and the visual scene is a grandchild of the
  // root.
  EXPECT_EQ(root->FindChild(CK_VISUAL_SCENE, false), nullptr);
  // An unknown element keeps its children; depth first, the first hit wins.
  _collada_node* strange = scene->FindById("u", true);
  ASSERT_NE(strange, nullptr);
  EXPECT_EQ(strange->kind, CK_UNKNOWN);
  // Both "deep" and "b" have sid "j". "deep" comes first in the text, but "b" is a direct child of
  // the scene while "deep" is two levels further down, so all direct children are tried before any
  // search below them.
  EXPECT_EQ(scene->FindBySid("j", true), scene->FindById("b", false));
  EXPECT_EQ(scene->FindBySid("j", true)->Id().text, std::string("b"));
  EXPECT_EQ(scene->FindByName("A", true), scene->FindById("a", false));
  _array<_collada_node*> nodes;
  scene->CollectChildren(nodes, CK_NODE, true);
  // The order a, b, deep shows the same rule: a node's direct children are collected first, then
  // what lies below each of them.
  ASSERT_EQ(nodes.count, 3u);
  EXPECT_STREQ(nodes[0]->Attr(CA_ID), "a");
  EXPECT_STREQ(nodes[1]->Attr(CA_ID), "b");
  EXPECT_STREQ(nodes[2]->Attr(CA_ID), "deep");
  nodes.Free();
  _collada_node* b = scene->FindById("b", false);
  ASSERT_EQ(b->children.count, 2u);
  // xfov and yfov both read as CK_FOV.
  EXPECT_EQ(b->children[0]->kind, CK_FOV);
  EXPECT_EQ(b->children[1]->kind, CK_FOV);
  // CA_TEXT gives the element's text content.
  EXPECT_STREQ(b->children[0]->Attr(CA_TEXT), "45");
  // Defaults of the absent attributes.
  EXPECT_STREQ(b->Attr(CA_STRIDE), "1");
  EXPECT_STREQ(b->Attr(CA_OFFSET), "0");
  EXPECT_STREQ(b->Attr(CA_SET), "0");
  EXPECT_STREQ(b->Attr(CA_NAME), "");
}

TEST(ColladaReader, SourcesThroughAccessors) {
  struct Case {
    const char* what;
    std::string values, accessor, params;
    const char* param;
    std::vector<std::string> expected;
  };
  const std::string xy = "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/>";
  // Value i starts at token offset + i * stride, moved on by the chosen param's place in the
  // stride. With stride 2, param Y reads tokens 1 and 3, giving "2" and "4". An unknown name such
  // as Z falls back to the first param, giving "1" and "3". A count beyond the data ends at the
  // last value. A negative count, a zero stride, a stride that is not a number, or no params at
  // all gives no values.
  const Case cases[] = {
      {"default stride and offset", "1 2 3 4", "count=\"4\"", "<param name=\"X\" type=\"float\"/>", "X",
       {"1", "2", "3", "4"}},
      {"line ends, tabs and double blanks", "\n 1\t\t2  3\r\n4 ", "count=\"4\"",
       "<param name=\"X\" type=\"float\"/>", "X", {"1", "2", "3", "4"}},
      {"second param of a stride", "1 2 3 4", "count=\"2\" stride=\"2\"", xy, "Y", {"2", "4"}},
      {"unknown param name takes the first", "1 2 3 4", "count=\"2\" stride=\"2\"", xy, "Z", {"1", "3"}},
      {"accessor offset", "1 2 3 4", "count=\"3\" offset=\"1\"", "<param name=\"X\" type=\"float\"/>", "X",
       {"2", "3", "4"}},
      {"count past the data stops at the end", "1 2 3", "count=\"9\"", "<param name=\"X\" type=\"float\"/>",
       "X", {"1", "2", "3"}},
      {"negative count empties", "1 2 3 4", "count=\"-1\"", "<param name=\"X\" type=\"float\"/>", "X", {}},
      {"zero stride empties", "1 2 3 4", "count=\"2\" stride=\"0\"", "<param name=\"X\" type=\"float\"/>", "X",
       {}},
      {"text stride empties", "1 2 3 4", "count=\"2\" stride=\"two\"", "<param name=\"X\" type=\"float\"/>",
       "X", {}},
      {"no params gives no value", "1 2 3 4", "count=\"4\"", "", "X", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    Doc doc("<COLLADA>" + Source("s", c.values, c.accessor, c.params) + "</COLLADA>");
    ASSERT_TRUE(doc.parsed);
    _source_data* data = doc.reader.ReadSource(doc.reader.Root()->FindById("s", true));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(Values(doc.reader, data, c.param), c.expected);
    // Past the end: a warning and no value.
    uint32_t token, size;
    // Index 1000 lies past every case's count, including the cases that give nothing at all.
    EXPECT_FALSE(doc.reader.GetSourceValue(data, 1000, c.param, token, size));
  }
}

// Sources nested in one another may all name the one array at the bottom: they share its
// values (one text, one table of where each value starts), however many name it.
TEST(ColladaReader, SourcesNamingOneArrayShareIt) {
  // Opens s0, s1 and s2 nested, then closes them innermost first. With d running 2, 1, 0, s2 gets
  // count 2, s1 gets 3 and s0 gets 4, and all three accessors name the same array "a".
  std::string text = "<COLLADA>";
  for (int d = 0; d < 3; ++d) text += "<source id=\"s" + std::to_string(d) + "\">";
  text += "<float_array id=\"a\" count=\"4\">1 2 3 4</float_array>";
  for (int d = 3; d-- > 0;)
    text += "<technique_common><accessor source=\"#a\" count=\"" + std::to_string(4 - d) +
            "\"><param name=\"X\" type=\"float\"/></accessor></technique_common></source>";
  Doc doc(text + "</COLLADA>");
  ASSERT_TRUE(doc.parsed);
  const _source_data* sources[3];
  for (int d = 0; d < 3; ++d) {
    sources[d] = doc.reader.ReadSource(doc.reader.Root()->FindById(("s" + std::to_string(d)).c_str(), true));
    ASSERT_NE(sources[d], nullptr);
  }
  EXPECT_EQ(Values(doc.reader, sources[0], "X"), std::vector<std::string>({"1", "2", "3", "4"}));
  EXPECT_EQ(Values(doc.reader, sources[1], "X"), std::vector<std::string>({"1", "2", "3"}));
  EXPECT_EQ(Values(doc.reader, sources[2], "X"), std::vector<std::string>({"1", "2"}));
  // Equal pointers, not just equal text, show that the sources share one copy of the array's text
  // and one table of value starts.
  EXPECT_EQ(sources[1]->Token(0), sources[0]->Token(0));
  EXPECT_EQ(sources[2]->Token(3), sources[0]->Token(3));
}

TEST(ColladaReader, MatrixParamTakesSixteenValues) {
  std::string values;
  for (int i = 0; i < 32; ++i) values += std::to_string(i) + " ";
  // The 32 values run from 0 to 31, enough for two 16-value matrices at stride 16.
  Doc doc("<COLLADA>" + Source("m", values, "count=\"2\" stride=\"16\"", "<param name=\"T\" type=\"float4x4\"/>") +
          "</COLLADA>");
  _source_data* data = doc.reader.ReadSource(doc.reader.Root()->FindById("m", true));
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->params.size(), 1u);
  EXPECT_EQ(data->params[0].size, 16u);
  uint32_t token, size;
  // A null param name takes the first param. Value 1 therefore starts at token 1 * 16 = 16 and
  // spans the matrix's 16 tokens.
  ASSERT_TRUE(doc.reader.GetSourceValue(data, 1, nullptr, token, size));
  EXPECT_EQ(token, 16u);
  EXPECT_EQ(size, 16u);
  LogCapture log;
  // Stride 8 is narrower than the 16 values a float4x4 param needs, and reading such a source logs
  // the warning checked below.
  Doc narrow("<COLLADA>" + Source("m", values, "count=\"2\" stride=\"8\"", "<param name=\"T\" type=\"float4x4\"/>") +
             "</COLLADA>");
  narrow.reader.ReadSource(narrow.reader.Root()->FindById("m", true));
  EXPECT_TRUE(log.Contains("!warning: parameters' size > accessor stride.\n"));
}

TEST(ColladaReader, InputsFollowVerticesOneLevel) {
  // VERTEX names the vertices element "v", whose inputs stand in for it one level deep: POSITION
  // and NORMAL come out with the VERTEX input's offset 2. Inside v, LOOP names v itself and adds
  // nothing. MISSING names no element, and PLAIN's source lacks the leading '#'; neither gives a
  // record.
  Doc doc("<COLLADA><mesh>" + Source("p", "1 2 3 4", "count=\"4\"") + Source("n", "5 6 7 8", "count=\"4\"") +
          "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/><input semantic=\"NORMAL\" "
          "source=\"#n\"/><input semantic=\"LOOP\" source=\"#v\"/></vertices>"
          "<triangles><input semantic=\"VERTEX\" source=\"#v\" offset=\"2\"/>"
          "<input semantic=\"TEXCOORD\" source=\"#n\" offset=\"1\" set=\"3\"/>"
          "<input semantic=\"MISSING\" source=\"#nothing\"/><input semantic=\"PLAIN\" source=\"p\"/>"
          "</triangles></mesh></COLLADA>");
  ASSERT_TRUE(doc.parsed);
  _collada_node* mesh = doc.reader.Root()->FindChild(CK_MESH, true);
  _collada_node* triangles = mesh->FindChild(CK_TRIANGLES, false);
  std::vector<_input_record> inputs;
  LogCapture log;
  for (_collada_node* input : triangles->children) doc.reader.ReadInput(inputs, input, mesh);
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_STREQ(inputs[0].semantic.text, "POSITION");
  EXPECT_EQ(inputs[0].offset, 2);
  EXPECT_STREQ(inputs[1].semantic.text, "NORMAL");
  EXPECT_EQ(inputs[1].offset, 2);
  EXPECT_STREQ(inputs[2].semantic.text, "TEXCOORD");
  EXPECT_EQ(inputs[2].offset, 1);
  EXPECT_EQ(inputs[2].set, 3);
  // TEXCOORD and the NORMAL reached through v both name "n", and they get the same source object.
  EXPECT_EQ(inputs[1].source, inputs[2].source);
  EXPECT_TRUE(log.Contains("nothing")) << log.All();
}

// Every skin document has five joints, one inverse bind matrix and five weights. The JOINT input
// has offset 0 and WEIGHT offset 1, so v holds pairs of joint index and weight index, and each
// vcount entry says how many pairs its vertex takes.
std::string SkinDocument(const std::string& weights, const std::string& vcount, const std::string& v,
                         int count, const std::string& joints = "A B C D E") {
  return "<COLLADA><library_geometries><geometry id=\"g\" name=\"G\"/></library_geometries>"
         "<library_controllers><controller id=\"c\"><skin source=\"#g\">"
         "<source id=\"j\"><Name_array id=\"j-a\" count=\"5\">" + joints +
         "</Name_array><technique_common><accessor source=\"#j-a\" count=\"5\"><param name=\"JOINT\" "
         "type=\"name\"/></accessor></technique_common></source>"
         "<source id=\"m\"><float_array id=\"m-a\" count=\"16\">1 0 0 5 0 1 0 6 0 0 1 7 0 0 0 1</float_array>"
         "<technique_common><accessor source=\"#m-a\" count=\"1\" stride=\"16\"><param name=\"TRANSFORM\" "
         "type=\"float4x4\"/></accessor></technique_common></source>"
         "<source id=\"w\"><float_array id=\"w-a\" count=\"5\">" + weights +
         "</float_array><technique_common><accessor source=\"#w-a\" count=\"5\"><param name=\"WEIGHT\" "
         "type=\"float\"/></accessor></technique_common></source>"
         "<joints><input semantic=\"JOINT\" source=\"#j\"/><input semantic=\"INV_BIND_MATRIX\" source=\"#m\"/></joints>"
         "<vertex_weights count=\"" + std::to_string(count) +
         "\"><input semantic=\"JOINT\" source=\"#j\" offset=\"0\"/><input semantic=\"WEIGHT\" source=\"#w\" "
         "offset=\"1\"/><vcount>" + vcount + "</vcount><v>" + v + "</v></vertex_weights>"
         "</skin></controller></library_controllers></COLLADA>";
}

TEST(ColladaReader, SkinWeightsKeepTheStrongestFour) {
  // vcount 5 1 2 splits v into: vertex 0 with pairs (0,0) to (4,4), i.e. A 0.01, B 0.2, C 0.7, D
  // 0.03, E 0.06; vertex 1 with (4,0), i.e. E 0.01; and vertex 2 with (0,4) and (3,3), i.e. A 0.06
  // and D 0.03.
  Doc doc(SkinDocument("0.01 0.2 0.7 0.03 0.06", "5 1 2", "0 0 1 1 2 2 3 3 4 4  4 0  0 4 3 3", 3));
  ASSERT_TRUE(doc.parsed);
  _collada_node* controller = doc.reader.Root()->FindById("c", true);
  doc.reader.ReadSkinController(controller);
  auto* skin = dynamic_cast<_skin_record*>(controller->converted);
  ASSERT_NE(skin, nullptr);
  EXPECT_EQ(skin->source_geometry, doc.reader.Root()->FindById("g", true));
  // Joints with their inverse bind matrices in column order (translation 12..14).
  ASSERT_EQ(skin->joints.size(), 5u);
  EXPECT_STREQ(skin->joints[0].name.text, "A");
  // The matrix text gives 5, 6 and 7 at the ends of the first three rows, and they turn up at 12
  // and 14, so the rows are stored as columns.
  EXPECT_FLOAT_EQ(skin->joints[0].inverse_bind[12], 5.0f);
  EXPECT_FLOAT_EQ(skin->joints[0].inverse_bind[14], 7.0f);
  ASSERT_EQ(skin->vertices.size(), 3u);
  // 0.7, 0.2, 0.06 kept (0.03 and 0.01 dropped), divided by 0.96.
  const _skin_weights& first = skin->vertices[0];
  ASSERT_EQ(first.influences, 3);
  EXPECT_STREQ(first.joint_names[0].text, "C");
  EXPECT_EQ(first.joint_indices[0], 2);
  // Influences come strongest first. The kept weights 0.7 + 0.2 + 0.06 = 0.96 are scaled to sum to
  // 1.
  EXPECT_NEAR(first.weights[0], 0.7f / 0.96f, 1e-6f);
  EXPECT_NEAR(first.weights[1], 0.2f / 0.96f, 1e-6f);
  EXPECT_NEAR(first.weights[2], 0.06f / 0.96f, 1e-6f);
  EXPECT_STREQ(first.joint_names[2].text, "E");
  // A lone 0.01 weighs 1.
  ASSERT_EQ(skin->vertices[1].influences, 1);
  EXPECT_FLOAT_EQ(skin->vertices[1].weights[0], 1.0f);
  EXPECT_STREQ(skin->vertices[1].joint_names[0].text, "E");
  // A 0.06 first; D 0.03 is not above 0.05.
  ASSERT_EQ(skin->vertices[2].influences, 1);
  EXPECT_STREQ(skin->vertices[2].joint_names[0].text, "A");
  EXPECT_FLOAT_EQ(skin->vertices[2].weights[0], 1.0f);

  LogCapture log;
  // The controller already holds its converted skin, so reading it a second time gives the
  // instanced warning.
  doc.reader.ReadSkinController(controller);
  EXPECT_TRUE(log.Contains("!warning: instanced skin-controller.\n"));
}

// An influence names the first joint of its name, however many joints there are.
TEST(ColladaReader, InfluencesTakeTheFirstJointOfTheirName) {
  // The names are B A B A C. Vertex 0 has pairs (3,0), naming "A" with weight 0.5, and (2,1),
  // naming "B" with weight 0.5. They resolve to the first index of each name, 1 for A and 0 for B.
  // Vertex 1 has pair (4,2), naming C at index 4 with weight 1.
  Doc doc(SkinDocument("0.5 0.5 1 1 1", "2 1", "3 0 2 1  4 2", 2, "B A B A C"));
  _collada_node* controller = doc.reader.Root()->FindById("c", true);
  doc.reader.ReadSkinController(controller);
  auto* skin = dynamic_cast<_skin_record*>(controller->converted);
  ASSERT_NE(skin, nullptr);
  ASSERT_EQ(skin->vertices.size(), 2u);
  ASSERT_EQ(skin->vertices[0].influences, 2);
  EXPECT_STREQ(skin->vertices[0].joint_names[0].text, "A");
  EXPECT_EQ(skin->vertices[0].joint_indices[0], 1);
  EXPECT_STREQ(skin->vertices[0].joint_names[1].text, "B");
  EXPECT_EQ(skin->vertices[0].joint_indices[1], 0);
  ASSERT_EQ(skin->vertices[1].influences, 1);
  EXPECT_EQ(skin->vertices[1].joint_indices[0], 4);
}

TEST(ColladaReader, ZeroWeightsGiveTheFirstAll) {
  // Both pairs of the one vertex have weight 0, and the result is a single influence carrying
  // weight 1.
  Doc doc(SkinDocument("0 0 0 0 0", "2", "0 0 1 1", 1));
  _collada_node* controller = doc.reader.Root()->FindById("c", true);
  doc.reader.ReadSkinController(controller);
  auto* skin = dynamic_cast<_skin_record*>(controller->converted);
  ASSERT_NE(skin, nullptr);
  ASSERT_EQ(skin->vertices.size(), 1u);
  ASSERT_EQ(skin->vertices[0].influences, 1);
  EXPECT_FLOAT_EQ(skin->vertices[0].weights[0], 1.0f);
}

TEST(ColladaReader, BrokenSkins) {
  struct Case {
    const char* what;
    std::string document;
    const char* warning;
  };
  // Each document breaks one count: v too short for two vertices of four pairs each, a joint index
  // of 99, negative indices, four vertices with a single vcount, a vcount equal to the largest
  // 32-bit signed value, and a controller with no skin. None may crash. The case with a null
  // warning only has to run through.
  const Case cases[] = {
      {"v shorter than the counts", SkinDocument("1 1 1 1 1", "4 4", "0 0 1", 2), "influence past the end of v"},
      {"joint index past the names", SkinDocument("1 1 1 1 1", "1", "99 0", 1), "influence index out of range"},
      {"negative indices", SkinDocument("1 1 1 1 1", "1", "-1 -5", 1), "influence index out of range"},
      {"fewer vcounts than vertices", SkinDocument("1 1 1 1 1", "1", "0 0", 4),
       "!warning: vertex num and separator_indices.m_num different.\n"},
      {"huge influence count", SkinDocument("1 1 1 1 1", "2147483647", "0 0", 1), "influence past the end of v"},
      {"weight joints differ", SkinDocument("1 1 1 1 1", "1", "0 0", 1, "A B C D F"), nullptr},
      {"no skin", "<COLLADA><library_controllers><controller id=\"c\"/></library_controllers></COLLADA>",
       "!warning: controller without skin!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    Doc doc(c.document);
    ASSERT_TRUE(doc.parsed);
    doc.reader.ReadSkinController(doc.reader.Root()->FindById("c", true));
    // The case with a null warning has its log left unchecked.
    if (c.warning) {
      EXPECT_TRUE(log.Contains(c.warning)) << log.All();
    }
  }
}

TEST(ColladaReader, BrokenDocuments) {
  std::string deep;
  // With the 256 limit named in the refusal text, 300 levels must be refused and 250 accepted.
  for (int i = 0; i < 300; ++i) deep += "<node>";
  for (int i = 0; i < 300; ++i) deep += "</node>";
  std::string shallow;
  for (int i = 0; i < 250; ++i) shallow += "<node>";
  for (int i = 0; i < 250; ++i) shallow += "</node>";
  struct Case {
    const char* what;
    std::string text;
    bool parses;
    const char* error = "";  // in the refusal line
  };
  std::vector<Case> cases = {
      {"empty", "", false},
      {"not xml", "hello", false},
      {"unclosed", "<COLLADA><node>", false},
      {"nested 300 deep", deep, false},
      {"nested 250 deep", shallow, true},
      {"deep nesting inside a comment", "<a><!--" + deep + "--></a>", true},
      {"deep nesting inside CDATA", "<a><![CDATA[" + deep + "]]></a>", true},
      {"tags inside attribute quotes", "<a b=\"" + deep + "\"/>", true},
  };
  for (const tamber_test::HiddenNesting& hidden : tamber_test::HiddenNestingDocuments(300))
    cases.push_back({hidden.what, hidden.text, false, "error='elements nested deeper than 256 at line 1'"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    Doc doc(c.text);
    EXPECT_EQ(doc.parsed, c.parses);
    // A refused document gets the general load error, plus the specific text for the cases that
    // set one. The empty default is found in any log.
    if (!c.parses) {
      EXPECT_TRUE(log.Contains("!!!error: could not load")) << log.All();
      EXPECT_TRUE(log.Contains(c.error)) << log.All();
    }
  }
}

TEST(ColladaReader, UnresolvedSourcesAreSkipped) {
  // The three sources have no accessor, an accessor with no source attribute, and an accessor
  // naming an array that is not there.
  const char* sources[] = {
      "<source id=\"s\"/>",
      "<source id=\"s\"><technique_common><accessor count=\"2\"><param name=\"X\"/></accessor></technique_common>"
      "</source>",
      "<source id=\"s\"><technique_common><accessor source=\"#missing\" count=\"2\"><param name=\"X\"/></accessor>"
      "</technique_common></source>",
  };
  for (const char* text : sources) {
    SCOPED_TRACE(text);
    LogCapture log;
    Doc doc(std::string("<COLLADA>") + text + "</COLLADA>");
    _source_data* data = doc.reader.ReadSource(doc.reader.Root()->FindById("s", true));
    // A source that cannot be resolved may come back null or with nothing available. Either way it
    // must log a warning.
    if (data) {
      EXPECT_EQ(data->AvailableCount(), 0u);
    }
    EXPECT_TRUE(log.Contains("!warning")) << log.All();
  }
}

// The document index finds what the plain searches find: the first match among the
// children, then below the first child, the second child and so on.
void ExpectIndexAgrees(_collada2::_reader& reader, const std::vector<_collada_node*>& from_nodes,
                       const std::vector<std::string>& texts) {
  // For every start node, every text and both depths, the indexed Find must return the same
  // pointer as the matching plain search. That includes null for texts nobody has, and the empty
  // text, which absent names also read as.
  for (_collada_node* from : from_nodes)
    for (const std::string& text : texts)
      for (bool deep : {false, true}) {
        const char* t = text.c_str();
        ASSERT_EQ(reader.Find(from, CA_ID, t, deep), from->FindById(t, deep)) << "id " << text << " deep " << deep;
        ASSERT_EQ(reader.Find(from, CA_SID, t, deep), from->FindBySid(t, deep)) << "sid " << text;
        ASSERT_EQ(reader.Find(from, CA_NAME, t, deep), from->FindByName(t, deep)) << "name " << text;
      }
}

// Pre-order walk: each node comes before its children.
void AllNodes(_collada_node* node, std::vector<_collada_node*>& out) {
  out.push_back(node);
  for (_collada_node* child : node->children) AllNodes(child, out);
}

TEST(ColladaReader, IndexedLookupsFindWhatTheSearchesFind) {
  // Random trees whose ids, sids and names repeat at every depth.
  uint32_t seed = 12345;
  // A linear congruential step with a fixed seed, so every run builds the same trees. The low 8
  // bits, whose cycles are short, are dropped before the modulo.
  auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  // The empty word puts empty attribute values into the trees, so the empty text is also searched
  // for in earnest.
  const char* const words[] = {"p", "q", "r", ""};
  for (int round = 0; round < 20; ++round) {
    std::string xml = "<COLLADA>";
    std::vector<int> open;
    for (int element = 0; element < 150; ++element) {
      // When some element is open, one draw in three closes it instead of opening a new one, which
      // varies the depth.
      if (!open.empty() && next(3) == 0) {
        xml += "</e>";
        open.pop_back();
        continue;
      }
      xml += "<e";
      if (next(2)) xml += std::string(" id=\"") + words[next(4)] + "\"";
      if (next(2)) xml += std::string(" sid=\"") + words[next(4)] + "\"";
      if (next(2)) xml += std::string(" name=\"") + words[next(4)] + "\"";
      xml += ">";
      open.push_back(element);
    }
    // Closes whatever is still open, so the document is well formed and must parse.
    while (!open.empty()) {
      xml += "</e>";
      open.pop_back();
    }
    xml += "</COLLADA>";
    Doc doc(xml);
    ASSERT_TRUE(doc.parsed);
    std::vector<_collada_node*> nodes;
    AllNodes(doc.reader.Root(), nodes);
    ExpectIndexAgrees(doc.reader, nodes, {"p", "q", "r", "", "absent"});
  }
  // The test models: every id, sid and name searched from the root, the scene and every
  // library and animation.
  const std::string folder = "/usr/share/assimp/models/Collada/";
  for (const char* name : {"COLLADA.dae", "anims_with_full_rotations_between_keys.DAE", "duck.dae",
                           "teapot_instancenodes.DAE", "box_nested_animation.dae", "lights.dae"}) {
    std::ifstream in(folder + name, std::ios::binary);
    // Files missing from the installed package are passed over without failing.
    if (!in) continue;
    SCOPED_TRACE(name);
    std::stringstream bytes;
    bytes << in.rdbuf();
    Doc doc(bytes.str());
    ASSERT_TRUE(doc.parsed);
    std::vector<_collada_node*> nodes, from_nodes;
    AllNodes(doc.reader.Root(), nodes);
    std::set<std::string> texts;
    for (_collada_node* n : nodes) {
      // Takes every node's id, sid and name, and absent ones read as the empty string. The set
      // drops repeats and keeps them sorted.
      for (int a : {CA_ID, CA_SID, CA_NAME}) texts.insert(n->Attr(a));
      if (n == doc.reader.Root() || n->kind == CK_VISUAL_SCENE || n->kind == CK_ANIMATION ||
          n->kind == CK_LIBRARY_ANIMATIONS || n->kind == CK_LIBRARY_GEOMETRIES || n->kind == CK_LIBRARY_MATERIALS)
        from_nodes.push_back(n);
    }
    std::vector<std::string> some(texts.begin(), texts.end());
    // Only the first 400 texts, in sorted order, are searched for.
    if (some.size() > 400) some.resize(400);
    ExpectIndexAgrees(doc.reader, from_nodes, some);
  }
}

}  // namespace
