// Input: two bytes of output capacity, the format up to the first NUL, then the bytes that
// the conversions take their arguments from (so every conversion reads a valid value of
// its own kind). Checks that the bounded output is a prefix of the whole expansion, that
// the returned length is the whole length, and that float texts read back close to the value.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/text_utils.h"

namespace {

class FuzzArguments final : public FormatArgumentSource {
public:
  FuzzArguments(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  int NextInt() override { return Take<int>(); }
  long NextLong() override { return Take<long>(); }
  long long NextLongLong() override { return Take<long long>(); }
  double NextDouble() override { return Take<double>(); }
  const void* NextPointer() override { return reinterpret_cast<const void*>(Take<uintptr_t>()); }
  const char* NextText() override {
    const uint8_t kind = Take<uint8_t>();
    if (kind == 0) return nullptr;
    if (kind == 1) return texts_.emplace_back(3000, 'x').c_str();
    const size_t wanted = Take<uint8_t>();
    std::string& text = texts_.emplace_back();
    while (text.size() < wanted && pos_ < size_) {
      const char c = static_cast<char>(data_[pos_++]);
      if (!c) break;
      text += c;
    }
    return text.c_str();
  }

private:
  template <class T>
  T Take() {
    T v{};
    const size_t n = std::min(sizeof(T), size_ - pos_);
    std::memcpy(&v, data_ + pos_, n);
    pos_ += n;
    return v;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  std::deque<std::string> texts_;  // stable addresses for the texts handed out
};

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckFloat(double v, int precision) {
  if (!std::isfinite(v)) return;
  std::vector<char> text(kFloatTextCapacity);  // exact size, so an overrun is caught
  FormatFloat(v, 'e', 15, text.data());
  // Read back as long double: near DBL_MAX the rounded text lies beyond any double.
  const long double exact = v;
  Check(fabsl(std::strtold(text.data(), nullptr) - exact) <= 1e-12L * fabsl(exact));
  FormatFloat(v, 'g', 17, text.data());
  Check(fabsl(std::strtold(text.data(), nullptr) - exact) <= 1e-12L * fabsl(exact));
  FormatFloat(v, 'f', precision, text.data());
  if (std::fabs(v) < 1e15) {
    const int digits = precision <= 0 ? 6 : std::min(precision, 39);
    const double step = std::pow(10.0, -std::min(digits, 15));
    Check(std::fabs(std::strtod(text.data(), nullptr) - v) <= step + 1e-15 * std::fabs(v));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t capacity = (data[0] | data[1] << 8) % 4097;
  data += 2;
  size -= 2;
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t format_length = end ? static_cast<size_t>(end - data) : size;
  const std::string format(reinterpret_cast<const char*>(data), format_length);
  const uint8_t* argument_bytes = data + format_length + (end ? 1 : 0);
  const size_t argument_size = size - format_length - (end ? 1 : 0);

  FuzzArguments counting(argument_bytes, argument_size);
  const size_t length = FormatTextWith(nullptr, 0, format.c_str(), counting);

  std::vector<char> whole(length + 1);
  FuzzArguments again(argument_bytes, argument_size);
  Check(FormatTextWith(whole.data(), whole.size(), format.c_str(), again) == length);
  Check(std::strlen(whole.data()) == length);

  std::vector<char> bounded(capacity);
  FuzzArguments third(argument_bytes, argument_size);
  Check(FormatTextWith(bounded.data(), capacity, format.c_str(), third) == length);
  if (capacity) {
    const size_t kept = std::min(length, capacity - 1);
    Check(bounded[kept] == '\0' && std::memcmp(bounded.data(), whole.data(), kept) == 0);
  }

  double v = 0;
  std::memcpy(&v, argument_bytes, std::min(sizeof v, argument_size));
  CheckFloat(v, argument_size > 8 ? static_cast<int8_t>(argument_bytes[8]) : 6);

  // The number and token readers on the same text.
  ParseFloat(format.c_str());
  uint32_t n = 0;
  ParseInteger(n, format.c_str(), 0);
  ParseUnsigned(n, format.c_str(), 16);
  char token[16];
  ReadQuotedToken(token, sizeof token, format.c_str());
  return 0;
}
