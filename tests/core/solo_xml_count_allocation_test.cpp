// The nesting and attribute count ahead of an XML parse steps over texts and attribute values
// without copying them: what it allocates does not grow with the document. A process of its
// own: malloc is wrapped here to count the requests.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "core/text_utils.h"
#include "support/malloc_wrapped.h"

namespace {

std::atomic<bool> watching{false};
std::atomic<size_t> requests{0};

}  // namespace

#if TAMBER_MALLOC_WRAPPED
extern "C" void* __libc_malloc(size_t size);

// AddressSanitizer owns malloc in its builds; the requests are only counted without it.
extern "C" void* malloc(size_t size) {
  if (watching.load(std::memory_order_relaxed)) requests.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
#endif

namespace {

// Elements of long attribute values and long texts (past any string's inline buffer), in
// every encoding the count is asked for.
TEST(XmlCount, StepsOverTextsAndValuesWithoutCopyingThem) {
  if (!TAMBER_MALLOC_WRAPPED) GTEST_SKIP() << "malloc belongs to the sanitizer";
  std::string text = "<?xml version=\"1.0\"?>\n<library>\n";
  for (int i = 0; i < 2000; ++i)
    text += "  <float_array id=\"an-identifier-of-some-length-" + std::to_string(i) +
            "\" count=\"8\">0.500000 -0.500000 1.000000 0.250000 0.125000 2.000000 3.000000 4.000000</float_array>\n";
  text += "</library>\n";
  for (int encoding : {TIXML_ENCODING_UNKNOWN, TIXML_ENCODING_UTF8, TIXML_ENCODING_LEGACY}) {
    requests = 0;
    watching = true;
    const int depth = XmlElementDepth(text.data(), text.size(), encoding, kMaxXmlNesting);
    watching = false;
    EXPECT_EQ(depth, 2);
    // The copy TinyXML parses and a few growing lists: not one per element.
    EXPECT_LT(requests.load(), 16u) << encoding;
  }
}

}  // namespace
