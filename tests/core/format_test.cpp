#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/format.h"

namespace {

// Formats into a roomy buffer and checks that the result agrees with the returned length.
std::string F(const char* format, ...) {
  static char buffer[16384];
  va_list args;
  va_start(args, format);
  const size_t n = FormatText(buffer, sizeof buffer, format, args);
  va_end(args);
  EXPECT_EQ(n, std::strlen(buffer)) << format;
  return buffer;
}

struct Case {
  std::string got;
  const char* want;
};

void CheckCases(const std::vector<Case>& cases) {
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST(FormatText, ConsoleLinesAndFlags) {
  CheckCases({
      {F("SetGlobalParameterui( 13, %d)", 2), "SetGlobalParameterui( 13, 2)"},
      {F("room = SearchClass( %s)", "empty"), "room = SearchClass( \"empty\")"},
      {F("%s", ""), "\"\""},
      {F("%s", static_cast<const char*>(nullptr)), "(null)"},
      {F("%b %b", 0, 7), "false true"},
      {F("%5d", 42), "   42"},
      {F("%-5d|", 42), "42   |"},
      {F("%05d", 42), "00042"},
      {F("%~6s", "ab"), " \"ab\" "},
      {F("%~7s|", "ab"), "  \"ab\" |"},
      {F("%*d|%-*d|", 4, 7, 3, 8), "   7|8  |"},
      {F("%.*s", 2, "xyz"), "\"x"},
      {F("%.3s", "abcdef"), "\"ab"},
      {F("%.8s", "abcdef"), "\"abcdef\""},
      {F("%6.3s|", "abcdef"), "   \"ab|"},
      {F("%.3d", 12345), "123"},
      {F("%d %d", INT_MIN, INT_MAX), "-2147483648 2147483647"},
      {F("%u %x %X %o", -1, 255, 0xabc, 8), "4294967295 ff ABC 10"},
      {F("%c%c", 'o', 'k'), "ok"},
      {F("%3c|", 'A'), "  A|"},
      {F("[%c]", 0), "[]"},
      {F("100%% sure, %5%"), "100% sure,     %"},
      {F("%-3d|%~5d|", -1, 9), "-1 |  9  |"},
      // Not conversions here: the scan skips them and goes on to the next letter.
      {F("%i|%d", 5), "%d"},
      {F("x%E"), "x"},
      {F("%nd", 3), "3"},
  });
}

TEST(FormatText, ZerosGoAfterTheSign) {
  CheckCases({
      {F("%05d", -42), "-0042"},
      {F("%08.2f", -1.5), "-0001.50"},
      {F("%06f", -0.5), "-0.500000"},
      {F("%010f", -INFINITY), " -Infinity"},
      {F("%05f", NAN), "  NaN"},
  });
}

TEST(FormatText, CutOffConversionEndsTheText) {
  CheckCases({
      {F("100%"), "100"},
      {F("abc%-5"), "abc"},
      {F("abc%l"), "abc"},
      {F("abc%ll"), "abc"},
      {F("%.0"), ""},
  });
}

TEST(FormatText, LongArgumentsAreReadAtTheirWidth) {
  const long long big = -(1LL << 50);
  CheckCases({
      {F("%ld|%d", 1L << 40, 5), "1099511627776|5"},
      {F("%lld|%s", big, "next"), "-1125899906842624|\"next\""},
      {F("%lu", ULONG_MAX), "18446744073709551615"},
      {F("%llx %llX", 0xdeadbeefcafeULL, 0xdeadbeefcafeULL), "deadbeefcafe DEADBEEFCAFE"},
      {F("%lo", 1L << 33), "100000000000"},
      {F("%lb %b", 1L << 40, 0), "true false"},
      {F("%ls %lf", "s", 0.5), "\"s\" 0.500000"},
      {F("%p|%d", reinterpret_cast<void*>(0x123456789abcULL), 1), "20015998343868|1"},
      {F("%p", static_cast<void*>(nullptr)), "0"},
  });
}

TEST(FormatText, FloatConversions) {
  CheckCases({
      {F("%f", 0.25), "0.250000"},
      {F("%g", 0.25), "0.25"},
      {F("%g", 1234567.0), "1.23457e+06"},
      {F("%e", 0.0), "0.000000e+00"},
      {F("%e", 150.0), "1.500000e+02"},
      {F("%e", -0.00123), "-1.230000e-03"},
      {F("%f", -0.0), "0.000000"},
      {F("%f", -1.5), "-1.500000"},
      {F("%.2f", 0.125), "0.13"},  // rounding looks at the next digit only
      {F("%.0f", 0.5), "0.500000"},  // ".0" means zero padding, not precision 0
      {F("%f", 9.9999999), "10.000000"},
      {F("%e", 9.9999999), "1.000000e+01"},
      {F("%g", 100000.0), "100000"},
      {F("%g", 123456.0), "123456"},
      {F("%g", 0.0001), "0.0001"},
      {F("%g", 0.00001), "1e-05"},
      {F("%g", 0.000123456789), "0.000123457"},
      {F("%g", 0.0), "0"},
      {F("%g", -2.5), "-2.5"},
      {F("%.3g", 3.14159), "3.14"},
      {F("%g", 1e20), "1e+20"},
      {F("%g", 1e300), "1e+300"},
      {F("%e", 1e300), "1.000000e+300"},
      {F("%e", 1e-300), "1.000000e-300"},
      {F("%8.3f|%-8.3f|", 3.14159, 3.14159), "   3.142|3.142   |"},
      {F("%f %f %f", NAN, INFINITY, -INFINITY), "NaN Infinity -Infinity"},
      {F("%.50f", 1.0), "1.000000000000000000000000000000000000000"},  // 39 digits at most
      {F("%f", 2147483648.0), "2147483648.000000"},
      {F("%f", 3e9), "3000000000.000000"},
      {F("%f", -1099511627776.5), "-1099511627776.500000"},
      {F("%f", 1e20), "100000000000000000000.000000"},
  });
}

TEST(FormatText, LargeMagnitudesGetExactIntegerDigits) {
  // The C library prints the exact decimal value of the double; so must we.
  const double values[] = {4294967296.0, 123456789012345678.0, 18446744073709551616.0,
                           std::ldexp(1.0, 70) + std::ldexp(1.0, 18), 1e22, 1e300, -DBL_MAX};
  char ours[kFloatTextCapacity];
  char theirs[512];
  for (double v : values) {
    FormatFloat(v, 'f', 6, ours);
    std::snprintf(theirs, sizeof theirs, "%.6f", v);
    EXPECT_STREQ(ours, theirs);
  }
  FormatFloat(-DBL_MAX, 'f', 39, ours);
  EXPECT_EQ(std::strlen(ours), 1u + 309 + 1 + 39);
}

TEST(FormatText, FloatDigitsStayCloseToTheValue) {
  // Own digit generation: check that the 'e' text reads back within rounding noise.
  const double values[] = {1.0 / 3.0, 2.0 / 3.0, 6.02214076e23, 1.602176634e-19, 5e-324,
                           DBL_MIN, 123.456, 0.1, 7e-5};
  char text[kFloatTextCapacity];
  for (double v : values) {
    FormatFloat(v, 'e', 15, text);
    EXPECT_NEAR(std::strtod(text, nullptr) / v, 1.0, 1e-12) << text;
  }
  FormatFloat(5e-324, 'e', 6, text);
  EXPECT_STREQ(text, "4.940656e-324");
}

TEST(FormatText, OutputIsBoundedByTheCapacity) {
  const std::string long_text(4000, 'x');
  std::vector<char> buffer(2048 + 16, '#');
  size_t n = FormatTextF(buffer.data(), 2048, "f(%s)", long_text.c_str());
  EXPECT_EQ(n, 4000u + 5);  // the whole expansion, so the caller sees the cut
  EXPECT_EQ(std::strlen(buffer.data()), 2047u);
  EXPECT_EQ(std::string(buffer.data(), 3), "f(\"");
  for (size_t i = 2048; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#');

  char small[5];
  EXPECT_EQ(FormatTextF(small, sizeof small, "%d", 123456), 6u);
  EXPECT_STREQ(small, "1234");
  EXPECT_EQ(FormatTextF(small, 1, "%s", "abc"), 5u);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(FormatTextF(nullptr, 0, "%d-%s", 12, "ab"), 7u);

  // A padded field is cut like any other text.
  std::vector<char> padded(64 + 8, '#');
  EXPECT_EQ(FormatTextF(padded.data(), 64, "%-300d|", 5), 301u);
  EXPECT_EQ(std::strlen(padded.data()), 63u);
  EXPECT_EQ(padded[64], '#');
}

TEST(FormatText, HugeWidthsAreClamped) {
  std::string out = F("%99999d", 7);
  ASSERT_EQ(out.size(), static_cast<size_t>(kFormatFieldLimit));
  EXPECT_EQ(out.back(), '7');
  EXPECT_EQ(out.find_first_not_of(' '), out.size() - 1);
  EXPECT_EQ(F("%*d", 1 << 30, 1).size(), static_cast<size_t>(kFormatFieldLimit));
  EXPECT_EQ(F("%*d|", -5, 1), "1|");
  EXPECT_EQ(F("%.99999999999999999999s", "ab"), "\"ab\"");
  EXPECT_EQ(F("%99999999999999999999.2s|", "ab").size(), static_cast<size_t>(kFormatFieldLimit) + 1);
}

TEST(FormatText, NullFormatGivesEmptyText) {
  char out[8] = "junk";
  EXPECT_EQ(FormatTextF(out, sizeof out, nullptr), 0u);
  EXPECT_STREQ(out, "");
}

TEST(FormatInteger, Radices) {
  char b[66];
  EXPECT_STREQ(FormatInteger(b, 0, 16), "0");
  EXPECT_STREQ(FormatInteger(b, -42, -10), "-42");
  EXPECT_STREQ(FormatInteger(b, INT64_MIN, -10), "-9223372036854775808");
  EXPECT_STREQ(FormatInteger(b, -1, 16), "ffffffffffffffff");
  EXPECT_STREQ(FormatInteger(b, -1, 10), "18446744073709551615");
  EXPECT_STREQ(FormatInteger(b, 511, 8), "777");
  EXPECT_STREQ(FormatInteger(b, 0xbeef, 16), "beef");
  EXPECT_STREQ(FormatInteger(b, -1, 2), std::string(64, '1').c_str());
}

TEST(PadText, Modes) {
  struct {
    const char* text;
    int width, mode;
    const char* want;
  } cases[] = {
      {"ab", 5, 0, "   ab"}, {"ab", 5, 1, "ab   "}, {"ab", 5, 2, "000ab"}, {"ab", 5, 3, "  ab "},
      {"ab", 6, 3, "  ab  "}, {"abc", 2, 0, "abc"},  {"ab", 0, 1, "ab"},    {"", 3, 2, "000"},
  };
  for (const auto& c : cases) {
    char buffer[16];
    std::strcpy(buffer, c.text);
    PadText(buffer, c.width, c.mode);
    EXPECT_STREQ(buffer, c.want) << c.text << " " << c.width << " " << c.mode;
  }
  char text[] = "aZ09_z\xe9";
  ToUpperAscii(text);
  EXPECT_STREQ(text, "AZ09_Z\xe9");
}

TEST(ParseNumbers, RadixPrefix) {
  struct {
    const char* text;
    int radix;
    const char* rest;
  } cases[] = {{"0x1f", 16, "1f"}, {"0n12", 10, "12"}, {"0t12", 10, "12"}, {"0o17", 8, "17"},
               {"0X1f", 10, "0X1f"}, {"12", 10, "12"}, {"", 10, ""}, {"0", 10, "0"}};
  for (const auto& c : cases) {
    int radix = 0;
    EXPECT_STREQ(ParseRadixPrefix(c.text, radix), c.rest) << c.text;
    EXPECT_EQ(radix, c.radix) << c.text;
  }
}

TEST(ParseNumbers, UnsignedAndInteger) {
  struct {
    const char* text;
    int radix;
    bool ok;
    uint32_t value;
  } unsigned_cases[] = {
      {"0x1.2", 10, true, 0x10002},  {"12a", 10, false, 0},       {"", 10, true, 0},
      {"ff", 16, true, 255},         {"FF", 16, true, 255},       {"0XfF", 10, true, 255},
      {"19", 8, false, 0},           {"17", 8, true, 15},         {"4294967295", 10, true, UINT32_MAX},
      {"4294967296", 10, false, 0},  {"0x1.2.3", 10, false, 0},   {"-1", 10, false, 0},
      {"0xffff.ffff", 10, true, 0xffffffff}, {"0x10000.0", 10, false, 0}, {"1.5", 10, false, 0},
  };
  for (const auto& c : unsigned_cases) {
    uint32_t v = 12345;
    EXPECT_EQ(ParseUnsigned(v, c.text, c.radix), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  struct {
    const char* text;
    int radix;
    uint32_t value;
  } integer_cases[] = {{"0x10", 0, 16}, {"0o17", 0, 15}, {"0t99", 0, 99}, {"42", 0, 42}, {"0x10", 10, 16}};
  for (const auto& c : integer_cases) {
    uint32_t v = 0;
    EXPECT_TRUE(ParseInteger(v, c.text, c.radix)) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  uint32_t v = 0;
  EXPECT_FALSE(ParseInteger(v, "0o18", 0));
}

TEST(ParseNumbers, Float) {
  struct {
    const char* text;
    double want;
  } cases[] = {
      {" -1.5e2", -150.0}, {"\t+2.5", 2.5},  {"3.25abc", 3.25}, {".5", 0.5},    {"abc", 0.0},
      {"", 0.0},           {"1.e", 1.0},     {"7E+3", 7000.0},  {"1e400", 1e308}, {"12 34", 12.0},
      {"2.5e-3", 0.0025},  {"1e-320", 1e-308},  // the exponent stops at 308
  };
  for (const auto& c : cases) {
    const double got = ParseFloat(c.text);
    if (c.want == 0.0)
      EXPECT_EQ(got, 0.0) << c.text;
    else
      EXPECT_NEAR(got / c.want, 1.0, 1e-14) << c.text;
  }
  EXPECT_TRUE(std::isinf(ParseFloat("2e308")));
  EXPECT_TRUE(std::signbit(ParseFloat("-0")));
}

}  // namespace
