#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <cstring>
#include <string>

#include "core/engine_strings.h"
#include "core/maths.h"

namespace {

TEST(String, FreshStringIsEmptyButNotNull) {
  _string s;
  EXPECT_EQ(s.length, 0);
  ASSERT_NE(s.text, nullptr);
  EXPECT_STREQ(s.text, "");
}

TEST(String, ConcatWithItselfDoublesTheText) {
  _string s("ab");
  s.Concat(s, s);
  EXPECT_STREQ(s.text, "abab");
  EXPECT_EQ(s.length, 4);
  s.Concat("x", s);
  EXPECT_STREQ(s.text, "xabab");
  s.Concat(s, "y");
  EXPECT_STREQ(s.text, "xababy");
}

TEST(String, AssignAppendEqualsAndCopies) {
  _string a("hello");
  a.Append(", world");
  EXPECT_EQ(a.length, 12);
  EXPECT_TRUE(a.Equals("hello, world"));
  _string b(a);
  b.Append("!");
  EXPECT_STREQ(a.text, "hello, world");
  EXPECT_FALSE(a.Equals(b));
  a.Assign(a.text + 7);  // from our own buffer
  EXPECT_STREQ(a.text, "world");
  _string out;
  _string::ConcatUnsigned(out, a, 4294967295u);
  EXPECT_STREQ(out.text, "world4294967295");
}

TEST(TextHelpers, CaseRules) {
  EXPECT_TRUE(TextEquals("abc", "abc"));
  EXPECT_FALSE(TextEquals("abc", "ABC"));
  EXPECT_TRUE(NameEquals("OBJ", "obj"));
  EXPECT_FALSE(NameEquals("obj", "ob"));
}

TEST(Array, GrowsByTen) {
  _array<int> a;
  for (int i = 0; i < 25; ++i) a.Append(i);
  EXPECT_EQ(a.capacity, 30u);
  EXPECT_EQ(a.count, 25u);
  EXPECT_EQ(a[24], 24);
  a.Free();
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.capacity, 0u);
}

TEST(Array, PointerArrayRemoveKeepsOrder) {
  int x = 0, y = 0, z = 0;
  _array<int*> a;
  for (int* p : {&x, &y, &x, &z, &x}) a.Append(p);
  PointerArrayRemove(a, &x);
  ASSERT_EQ(a.count, 2u);
  EXPECT_EQ(a[0], &y);
  EXPECT_EQ(a[1], &z);
  EXPECT_EQ(a.capacity, 10u);
  a.Free();
}

TEST(FixedArray, ResizeZeroFillsAndAssignCopies) {
  _fixed_array<uint16_t> a;
  a.Resize(5);
  for (uint16_t v : a) EXPECT_EQ(v, 0);
  a[4] = 9;
  _fixed_array<uint16_t> b;
  b.Assign(a);
  EXPECT_EQ(b.count, 5u);
  EXPECT_EQ(b[4], 9);
  a.Resize(0);
  EXPECT_EQ(a.data, nullptr);
}

TEST(StringList, AppendsInOrder) {
  _string_list l;
  l.Append("a");
  l.Append("");
  l.Append("c");
  ASSERT_EQ(l.count, 3u);
  EXPECT_STREQ(l[0].text, "a");
  EXPECT_STREQ(l[1].text, "");
  EXPECT_STREQ(l[2].text, "c");
}

// A list read from a file may be long (the pairs of one level entity): appends move the
// strings a number of times that grows with the logarithm of the count, not with the count.
TEST(StringList, GrowsByDoubling) {
  _string_list l;
  uint32_t moves = 0;
  const _string* items = nullptr;
  for (uint32_t i = 0; i < 1000; ++i) {
    l.Append(std::to_string(i).c_str());
    if (l.items != items) ++moves;
    items = l.items;
  }
  EXPECT_LE(moves, 10u);
  ASSERT_EQ(l.count, 1000u);
  EXPECT_STREQ(l[0].text, "0");
  EXPECT_STREQ(l[999].text, "999");
  l.Free();
  l.Append("again");
  ASSERT_EQ(l.count, 1u);
  EXPECT_STREQ(l[0].text, "again");
}

// Growth that cannot be had throws as new does and leaves the array as it was. The buffer stands
// in for a full one of count records: nothing is written to it.
template <class T>
void ExpectGrowthRefused(uint32_t count, const char* what) {
  _array<T> a;
  a.data = static_cast<T*>(std::malloc(sizeof(T)));
  a.capacity = a.count = count;
  T* const before = a.data;
  EXPECT_THROW(a.Append(T{}), std::bad_alloc) << what;
  EXPECT_EQ(a.data, before) << what;
  EXPECT_EQ(a.capacity, count) << what;
  EXPECT_EQ(a.count, count) << what;
  std::free(a.data);
}

TEST(Array, GrowthThatCannotBeHadThrowsAndKeepsTheArray) {
  struct _page {
    char bytes[65536];
  };
  ExpectGrowthRefused<uint8_t>(UINT32_MAX, "a count at the 32-bit limit");
  ExpectGrowthRefused<_page>(0xE0000000u, "a step that would wrap the capacity");
  ExpectGrowthRefused<_page>(0x80000000u, "more memory than an address space holds");
}

// Arrays grow geometrically: appending n records moves them a number of times that grows with
// the logarithm of n.
TEST(Array, GrowsGeometrically) {
  _array<uint32_t> a;
  uint32_t growths = 0, capacity = 0;
  for (uint32_t i = 0; i < 100000; ++i) {
    a.Append(i);
    if (a.capacity != capacity) ++growths;
    capacity = a.capacity;
  }
  EXPECT_LE(growths, 30u);
  EXPECT_LE(a.capacity, 150010u);
  ASSERT_EQ(a.count, 100000u);
  for (uint32_t i = 0; i < a.count; i += 9999) EXPECT_EQ(a[i], i);
  a.Free();
}

TEST(Random, FirstValuesFollowTheGenerator) {
  // States 16807, 282475249, 1622647863, 3095271137, 1578110407: the top 23 bits of each are
  // the mantissa of a number in [1, 2) for Unit and in [2, 4) for Signed.
  const float unit[5] = {3.814697265625e-06f, 0.06576883792877197f, 0.37780213356018066f, 0.7206739187240601f,
                         0.3674323558807373f};
  const float signed_values[5] = {-0.9999923706054688f, -0.868462324142456f, -0.24439573287963867f,
                                  0.4413478374481201f, -0.2651352882385254f};
  _random_generator g, h;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(g.Unit(), unit[i]) << i;
    EXPECT_EQ(h.Signed(), signed_values[i]) << i;
  }
  // Both take the same step: from one state, Signed is 2 x Unit - 1, exactly.
  for (int i = 0; i < 1000; ++i) {
    const float u = g.Unit(), s = h.Signed();
    ASSERT_EQ(s, 2.0f * u - 1.0f) << i;
    EXPECT_GE(u, 0.0f);
    EXPECT_LT(u, 1.0f);
  }
}

TEST(Box, CornersCenterAndRadius) {
  _aabb b = {0, 0, 0, 0, 1, 2, 3, 0};
  _vec4 c[8];
  b.GetCorners(c);
  const float expect[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {1, 2, 0},
                              {0, 0, 3}, {1, 0, 3}, {0, 2, 3}, {1, 2, 3}};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(c[i].x, expect[i][0]);
    EXPECT_EQ(c[i].y, expect[i][1]);
    EXPECT_EQ(c[i].z, expect[i][2]);
  }
  _vec3 center, half;
  b.GetCenterExtent(center, half);
  EXPECT_FLOAT_EQ(center.y, 1.0f);
  EXPECT_FLOAT_EQ(half.z, 1.5f);
  EXPECT_FLOAT_EQ(b.GetRadius(), std::sqrt(0.25f + 1.0f + 2.25f));
  _aabb e = _aabb::Empty();
  e.AddPoint({-1, 5, 2});
  e.Merge(b);
  EXPECT_EQ(e.min_x, -1);
  EXPECT_EQ(e.max_y, 5);
}

TEST(Vectors, NormalizeZeroStaysZeroAndRaySegment) {
  _vec3 z = {0, 0, 0};
  EXPECT_EQ(NormalizeVec3Length(z), 0.0f);
  EXPECT_EQ(z.x, 0.0f);
  _vec3 v = {3, 0, 4};
  EXPECT_FLOAT_EQ(NormalizeVec3Length(v), 5.0f);
  EXPECT_FLOAT_EQ(v.z, 0.8f);
  _vec3 tiny = {3e-21f, 0, 4e-21f};
  NormalizeVec3(tiny);
  EXPECT_NEAR(tiny.x * tiny.x + tiny.z * tiny.z, 1.0f, 1e-6f);
  _ray_segment r;
  r.Set({1, 1, 1}, {1, 1, 3});
  EXPECT_FLOAT_EQ(r.length, 2.0f);
  EXPECT_FLOAT_EQ(r.direction.z, 1.0f);
  EXPECT_FLOAT_EQ(r.delta.z, 2.0f);
  float perimeter = 0;
  EXPECT_FLOAT_EQ(TriangleArea({0, 0, 0}, {3, 0, 0}, {0, 4, 0}, perimeter), 6.0f);
  EXPECT_FLOAT_EQ(perimeter, 12.0f);
  EXPECT_EQ(Clamp(5, 0, 1), 1);
  // A long sliver: Heron's formula in float loses it entirely; the true area is 0.0004.
  EXPECT_NEAR(TriangleArea({0, 0, 0}, {100, 0, 0}, {50, 0.000008f, 0}, perimeter), 0.0004f, 1e-5f);
  EXPECT_NEAR(perimeter, 200.0f, 1e-3f);
}

}  // namespace
