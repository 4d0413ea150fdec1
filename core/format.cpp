/*
 * Implements the engine's printf dialect and its number helpers. FormatTextWith walks the format
 * and parses flags, width and precision for each '%' field. It then pulls one argument from a
 * FormatArgumentSource and converts it into a local field buffer through FormatInteger,
 * FormatFloat, PadText and ToUpperAscii. The text goes through a Sink, which counts the whole
 * expansion but stores only what fits. FormatText and FormatTextF wrap a va_list in a
 * VaArgumentSource. Floats are built digit by digit, and integer parts of 2^64 or more are spelled
 * out exactly by big-number division.
 */
#include "core/format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Bounded writer: counts every character, stores only what fits before the NUL.
struct Sink {
  // Storing stops one byte short of capacity, so Finish always has room for the NUL. length keeps
  // growing regardless, so the caller learns the full size of the expansion.
  char* out;
  size_t capacity;
  size_t length = 0;

  void Put(char c) {
    if (length + 1 < capacity) out[length] = c;
    ++length;
  }
  void Write(const char* s, size_t n) {
    // Copies only the part that fits, but length still advances by n. With capacity 10 and length
    // 7, writing 5 characters stores 2 and leaves length at 12.
    if (length + 1 < capacity) std::memcpy(out + length, s, std::min(n, capacity - 1 - length));
    length += n;
  }
  void Finish() {
    // With capacity 0 nothing is written, not even the NUL. Otherwise the NUL goes right after the
    // stored text, or into the last byte when the text was cut.
    if (capacity) out[std::min(length, capacity - 1)] = '\0';
  }
};

class VaArgumentSource final : public FormatArgumentSource {
public:
  // va_copy gives this source its own cursor, so the caller's va_list is never advanced; the
  // destructor ends the copy.
  explicit VaArgumentSource(va_list args) { va_copy(args_, args); }
  ~VaArgumentSource() { va_end(args_); }
  VaArgumentSource(const VaArgumentSource&) = delete;
  VaArgumentSource& operator=(const VaArgumentSource&) = delete;

  // Each Next call consumes one argument in format order, so the conversions must ask for the
  // types the caller actually passed.
  int NextInt() override { return va_arg(args_, int); }
  long NextLong() override { return va_arg(args_, long); }
  long long NextLongLong() override { return va_arg(args_, long long); }
  double NextDouble() override { return va_arg(args_, double); }
  const char* NextText() override { return va_arg(args_, const char*); }
  const void* NextPointer() override { return va_arg(args_, const void*); }

private:
  va_list args_;
};

// These letters end a field spec. Any other character is taken as a flag or width digit, or
// skipped silently.
bool IsConversionLetter(char c) {
  switch (c) {
    case 'd': case 'o': case 'b': case 'x': case 'X': case 'u': case 's':
    case 'c': case 'e': case 'f': case 'g': case 'p': case '%':
      return true;
    default:
      return false;
  }
}

// Keeps width and precision in 0..kFormatFieldLimit, so a negative '*' argument counts as 0 and a
// huge one cannot outgrow the field buffer.
int ClampField(long long v) {
  if (v < 0) return 0;
  return v > kFormatFieldLimit ? kFormatFieldLimit : static_cast<int>(v);
}

// ---- float digits ----

// Decimal digits (values 0-9, most significant first) of an integral double >= 0;
// returns how many (0 for zero). Exact for every magnitude.
int IntegerDigits(double integral, char* digits) {
  // 320 slots hold the 309 digits of the largest double.
  char reversed[320];
  int n = 0;
  // Below 2^64 the value converts exactly to uint64_t and is peeled one decimal digit at a time,
  // least significant first.
  if (integral < 18446744073709551616.0) {
    uint64_t v = static_cast<uint64_t>(integral);
    while (v) {
      reversed[n++] = static_cast<char>(v % 10);
      v /= 10;
    }
  } else {
    // integral = mantissa * 2^shift with shift > 0: spell it out as a big number and
    // peel off nine digits at a time.
    int exponent = 0;
    // frexp gives m in [0.5, 1). Scaling m by 2^53 yields the integer mantissa, so integral equals
    // mantissa * 2^(exponent - 53).
    const double m = std::frexp(integral, &exponent);
    const uint64_t mantissa = static_cast<uint64_t>(std::ldexp(m, 53));
    const int shift = exponent - 53;
    // 34 limbs of 32 bits (1088 bits) hold any double up to 2^1024.
    uint32_t limbs[34] = {};
    // Mantissa bit i is placed at bit shift + i of the big number.
    for (int i = 0; i < 53; ++i)
      if (mantissa >> i & 1) limbs[(shift + i) / 32] |= 1u << ((shift + i) % 32);
    int top = 33;
    while (top >= 0 && limbs[top] == 0) --top;
    // Each pass divides the whole number by 10^9, going from the top limb down and carrying each
    // remainder into the next lower limb. The final remainder supplies the next nine low digits.
    while (top >= 0) {
      uint64_t rem = 0;
      for (int i = top; i >= 0; --i) {
        const uint64_t cur = rem << 32 | limbs[i];
        limbs[i] = static_cast<uint32_t>(cur / 1000000000u);
        rem = cur % 1000000000u;
      }
      while (top >= 0 && limbs[top] == 0) --top;
      // Nine digits, zeros included, are written on every pass but the last. The last pass (no
      // limbs left) stops when the remainder runs out, so no leading zeros appear.
      for (int k = 0; k < 9 && (top >= 0 || rem); ++k) {
        reversed[n++] = static_cast<char>(rem % 10);
        rem /= 10;
      }
    }
  }
  // Reverses the digits so the most significant comes first.
  for (int i = 0; i < n; ++i) digits[i] = reversed[n - 1 - i];
  return n;
}

// Fraction digits by repeated multiplication by 10 of what is left.
struct FractionDigits {
  double rest;
  char Next() {
    // Each step moves the next decimal digit into the integer part. The clamp keeps the digit in
    // 0..9 even if rounding in rest gives 10.
    rest *= 10.0;
    int d = static_cast<int>(rest);
    d = std::clamp(d, 0, 9);
    rest -= d;
    return static_cast<char>(d);
  }
};

// Adds one unit in the last of count digits; true when it carried out of the first.
bool RoundUp(char* digits, int count) {
  // Walks from the last digit: a 9 becomes 0 and the carry moves on, and the first digit below 9
  // takes it. Digits 1,9,9 become 2,0,0 with false; 9,9 become 0,0 with true.
  for (int i = count - 1; i >= 0; --i) {
    if (digits[i] < 9) {
      ++digits[i];
      return false;
    }
    digits[i] = 0;
  }
  return true;
}

char* PutDigits(char* o, const char* digits, int count) {
  for (int i = 0; i < count; ++i) *o++ = static_cast<char>('0' + digits[i]);
  return o;
}

// 'f' form of a >= 0 with exactly places fraction digits (the point is written even for 0).
char* FixedForm(double a, int places, char* o) {
  // digits[0] is left free for a carry digit.
  char digits[400];
  const double integral = std::floor(a);
  int n = IntegerDigits(integral, digits + 1);
  FractionDigits fraction{a - integral};
  for (int k = 0; k < places; ++k) digits[1 + n + k] = fraction.Next();
  char* first = digits + 1;
  // The digit after the last kept one decides the rounding: 5 or more rounds up. If the carry runs
  // out past the first digit, the spare slot becomes a leading 1. For 9.96 with one place, digits
  // 9,9 plus a rounding 6 become 1,0,0, giving 10.0.
  if (fraction.Next() > 4 && RoundUp(first, n + places)) {
    --first;
    *first = 1;
    ++n;
  }
  // A value below 1 has no integer digits, so a single 0 is written before the point.
  if (n == 0)
    *o++ = '0';
  else
    o = PutDigits(o, first, n);
  *o++ = '.';
  return PutDigits(o, first + n, places);
}

// 'e' form of a >= 0 with places digits after the point.
char* ExponentForm(double a, int places, char* o) {
  char digits[400];
  const int wanted = places + 2;  // significant digits and the rounding digit
  const double integral = std::floor(a);
  int n = IntegerDigits(integral, digits);
  FractionDigits fraction{a - integral};
  int exponent = 0;
  // With an integer part, the exponent is its digit count minus one. Otherwise the leading
  // fraction zeros are skipped, and the first non-zero digit sets a negative exponent: for
  // 0.00123, two zeros are skipped, d is 1 and the exponent is -3.
  if (n > 0) {
    exponent = n - 1;
  } else if (a != 0.0) {
    char d = fraction.Next();
    int zeros = 0;
    // The count bounds the loop at 400 zeros.
    while (d == 0 && zeros < 400) {
      ++zeros;
      d = fraction.Next();
    }
    digits[n++] = d;
    exponent = -(zeros + 1);
  }
  while (n < wanted) digits[n++] = fraction.Next();
  // digits[places + 1] is the rounding digit; only the places + 1 digits that are shown get
  // rounded.
  if (digits[places + 1] > 4 && RoundUp(digits, places + 1)) {
    digits[0] = 1;  // 9.99 became 10.0: every other digit is already 0
    ++exponent;
  }
  o = PutDigits(o, digits, 1);
  *o++ = '.';
  o = PutDigits(o, digits + 1, places);
  *o++ = 'e';
  *o++ = exponent < 0 ? '-' : '+';
  const int e = exponent < 0 ? -exponent : exponent;
  // A third exponent digit appears only from 100 up, while two are always written: 1e5 gives e+05.
  if (e >= 100) *o++ = static_cast<char>('0' + e / 100);
  *o++ = static_cast<char>('0' + e / 10 % 10);
  *o++ = static_cast<char>('0' + e % 10);
  return o;
}

// Drops trailing zeros of the fraction (before any exponent) and a bare point.
char* StripFraction(char* start, char* end) {
  // Without a point there is no fraction to trim.
  char* point = static_cast<char*>(std::memchr(start, '.', end - start));
  if (!point) return end;
  char* exponent = static_cast<char*>(std::memchr(point, 'e', end - point));
  char* cut = exponent ? exponent : end;
  while (cut > point + 1 && cut[-1] == '0') --cut;
  // If every fraction digit was zero, the point goes too: 12.000 becomes 12, and 1.500e+02 becomes
  // 1.5e+02.
  if (cut == point + 1) --cut;
  // The exponent part is slid left to close the gap.
  if (exponent) {
    const size_t tail = end - exponent;
    std::memmove(cut, exponent, tail);
    return cut + tail;
  }
  return cut;
}

}  // namespace

void FormatFloat(double value, char conversion, int precision, char* out) {
  // Non-finite values become words rather than digits, and precision is ignored.
  if (!std::isfinite(value)) {
    std::strcpy(out, std::isnan(value) ? "NaN" : value < 0 ? "-Infinity" : "Infinity");
    return;
  }
  // The cap of 39 places, together with at most 309 integer digits, keeps the text inside
  // kFloatTextCapacity.
  if (precision <= 0) precision = 6;
  if (precision > 39) precision = 39;
  char* o = out;
  if (value < 0) *o++ = '-';
  const double a = std::fabs(value);
  if (conversion == 'e') {
    o = ExponentForm(a, precision, o);
  } else if (conversion == 'g') {
    char digits[400];
    const int n = IntegerDigits(std::floor(a), digits);
    char* start = o;
    // 'g' keeps precision significant digits. It uses exponent form when the integer part alone
    // has more digits than that, or when a non-zero value is below 0.0001. Otherwise it uses fixed
    // form with the places left over.
    if (n > precision || (n == 0 && a != 0.0 && a < 0.0001)) {
      o = ExponentForm(a, precision - 1, o);
    } else if (n > 0) {
      o = FixedForm(a, precision - n, o);
    } else {
      // Below 1, leading fraction zeros are not significant, so they are added to the places. For
      // 0.00123 with precision 3, two zeros give 5 places and the text 0.00123.
      int zeros = 0;
      if (a != 0.0) {
        FractionDigits fraction{a};
        while (fraction.Next() == 0) ++zeros;
      }
      o = FixedForm(a, zeros + precision, o);
    }
    // Trailing fraction zeros and a bare point are dropped, as C's %g does.
    o = StripFraction(start, o);
  } else {
    o = FixedForm(a, precision, o);
  }
  *o = '\0';
}

char* FormatInteger(char* buffer, int64_t value, int radix) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // The value's 64 bits are taken as unsigned. For radix -10, a negative value is negated in
  // unsigned arithmetic, so INT64_MIN still gives its 19 digits without signed overflow.
  uint64_t u = static_cast<uint64_t>(value);
  bool negative = false;
  if (radix == -10) {
    negative = value < 0;
    if (negative) u = 0 - u;
    radix = 10;
  } else if (radix < 2 || radix > 36) {
    radix = 10;
  }
  // 66 bytes cover 64 binary digits plus sign and NUL. Digits come out least significant first.
  char reversed[66];
  int n = 0;
  // The do loop always writes at least one digit, so 0 gives "0".
  do {
    reversed[n++] = kDigits[u % static_cast<unsigned>(radix)];
    u /= static_cast<unsigned>(radix);
  } while (u);
  char* o = buffer;
  if (negative) *o++ = '-';
  while (n) *o++ = reversed[--n];
  *o = '\0';
  return buffer;
}

void PadText(char* text, int width, int mode) {
  if (!text || width <= 0) return;
  const size_t length = std::strlen(text);
  const size_t w = static_cast<size_t>(width);
  // Text already as wide as width, or wider, is left untouched.
  if (length >= w) return;
  const size_t missing = w - length;
  // Modes 0 and 2 put all padding in front (blanks or zeros) and mode 1 puts blanks behind. Mode 3
  // splits it with the odd one in front: 5 missing gives 3 in front and 2 behind.
  size_t front = missing, back = 0;
  char fill = ' ';
  if (mode == 1) {
    front = 0;
    back = missing;
  } else if (mode == 2) {
    fill = '0';
  } else if (mode == 3) {
    back = missing / 2;
    front = missing - back;
  }
  // memmove is needed because source and destination overlap when the text shifts right.
  std::memmove(text + front, text, length);
  std::memset(text, fill, front);
  std::memset(text + front + length, ' ', back);
  text[w] = '\0';
}

void ToUpperAscii(char* text) {
  if (!text) return;
  for (; *text; ++text)
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

size_t FormatTextWith(char* out, size_t capacity, const char* format, FormatArgumentSource& args) {
  Sink sink{out, capacity};
  if (!format) {
    sink.Finish();
    return 0;
  }
  // One converted field: a number or a padded text, never wider than the clamp.
  char field[kFormatFieldLimit + kFloatTextCapacity + 8];
  const char* p = format;
  while (*p) {
    // Runs of literal text are copied with a single Write.
    if (*p != '%') {
      const char* run = p;
      while (*p && *p != '%') ++p;
      sink.Write(run, static_cast<size_t>(p - run));
      continue;
    }
    ++p;
    // Flags, width and precision are reset for each field. mode keeps the last of '-', '0' and '~'
    // seen.
    int width = 0, precision = 0, mode = 0, longs = 0;
    bool reading_precision = false;
    char conversion = '\0';
    while (*p) {
      const char c = *p++;
      if (c == 'l') {
        // The letter after 'l' or "ll" is the conversion, whatever it is.
        longs = 1;
        if (*p == 'l') {
          longs = 2;
          ++p;
        }
        // If the format ends right after 'l', conversion stays NUL and the check below ends the
        // output.
        conversion = *p;
        if (conversion) ++p;
        break;
      }
      if (IsConversionLetter(c)) {
        conversion = c;
        break;
      }
      if (c == '-') {
        mode = 1;
      } else if (c == '0') {
        mode = 2;
      } else if (c == '~') {
        mode = 3;
      } else if (c == '.') {
        reading_precision = true;
      } else if (c == '*' || (c >= '1' && c <= '9')) {
        long long v = 0;
        if (c == '*') {
          v = args.NextInt();
        } else {
          v = c - '0';
          while (*p >= '0' && *p <= '9') {
            // Digits saturate at kFormatFieldLimit + 1, so a long run cannot overflow before
            // ClampField cuts it back to the limit.
            v = std::min<long long>(v * 10 + (*p - '0'), kFormatFieldLimit + 1);
            ++p;
          }
        }
        (reading_precision ? precision : width) = ClampField(v);
      }
    }
    if (!conversion) break;  // cut off by the end of the format

    size_t length = 0;
    bool numeric = true;
    bool finite = true;
    switch (conversion) {
      case '%':
        field[0] = '%';
        length = 1;
        numeric = false;
        break;
      case 'b': {
        const bool set = longs == 0 ? args.NextInt() != 0
                         : longs == 1 ? args.NextLong() != 0
                                      : args.NextLongLong() != 0;
        std::strcpy(field, set ? "true" : "false");
        length = std::strlen(field);
        numeric = false;
        break;
      }
      case 'c': {
        const char ch = static_cast<char>(args.NextInt() & 0xff);
        field[0] = ch;
        length = ch ? 1 : 0;
        numeric = false;
        break;
      }
      case 's': {
        const char* s = args.NextText();
        numeric = false;
        if (!s) {
          std::strcpy(field, "(null)");
          length = 6;
          break;
        }
        const size_t text_length = std::strlen(s);
        // n counts the quoted field, which is the text plus two quotes, and a precision cuts it.
        // The opening quote is always written; inner is the text that fits after it, and the
        // closing quote appears only if nothing was cut. For abc with precision 3: n is 3, inner
        // is 2, and the output is "ab with no closing quote.
        size_t n = text_length + 2;
        if (precision > 0 && n > static_cast<size_t>(precision)) n = static_cast<size_t>(precision);
        const size_t inner = std::min(n - 1, text_length);
        const bool closing = n == text_length + 2;
        if (static_cast<size_t>(width) <= n) {
          // No padding: stream the text straight out, however long it is.
          sink.Put('"');
          sink.Write(s, inner);
          if (closing) sink.Put('"');
          continue;
        }
        // Shorter than the width (so shorter than the clamp): pad it in the field.
        field[0] = '"';
        std::memcpy(field + 1, s, inner);
        if (closing) field[1 + inner] = '"';
        length = n;
        break;
      }
      case 'd': {
        const int64_t v = longs == 0 ? args.NextInt() : longs == 1 ? args.NextLong() : args.NextLongLong();
        FormatInteger(field, v, -10);
        length = std::strlen(field);
        break;
      }
      case 'u': case 'o': case 'x': case 'X': {
        // Without 'l', the int is read as 32-bit unsigned, so -1 with %x gives ffffffff.
        const uint64_t v = longs == 0 ? static_cast<uint32_t>(args.NextInt())
                           : longs == 1 ? static_cast<unsigned long>(args.NextLong())
                                        : static_cast<unsigned long long>(args.NextLongLong());
        const int radix = conversion == 'u' ? 10 : conversion == 'o' ? 8 : 16;
        FormatInteger(field, static_cast<int64_t>(v), radix);
        if (conversion == 'X') ToUpperAscii(field);
        length = std::strlen(field);
        break;
      }
      case 'p': {
        // %p prints the address in decimal, not hex.
        const uint64_t v = reinterpret_cast<uintptr_t>(args.NextPointer());
        FormatInteger(field, static_cast<int64_t>(v), 10);
        length = std::strlen(field);
        break;
      }
      case 'e': case 'f': case 'g': {
        const double v = args.NextDouble();
        finite = std::isfinite(v);
        FormatFloat(v, conversion, precision, field);
        length = std::strlen(field);
        break;
      }
      default:
        continue;  // "%l" before a letter that converts nothing
    }
    // Float conversions have already used precision as their digit count, so only the other
    // conversions are cut here.
    const bool is_float = conversion == 'e' || conversion == 'f' || conversion == 'g';
    if (!is_float && precision > 0 && length > static_cast<size_t>(precision))
      length = static_cast<size_t>(precision);
    // Padding happens only when the field is narrower than width; length then becomes width so the
    // padded text is written.
    if (static_cast<size_t>(width) > length) {
      field[length] = '\0';
      if (mode == 2 && numeric && finite && field[0] == '-') {
        // Zeros go after the sign: -0042, not 00-42.
        PadText(field + 1, width - 1, 2);
      } else {
        // Zero padding of NaN or Infinity falls back to blanks.
        PadText(field, width, mode == 2 && !finite ? 0 : mode);
      }
      length = static_cast<size_t>(width);
    }
    sink.Write(field, length);
  }
  sink.Finish();
  // Returns the full expansion length, even when the stored output was cut.
  return sink.length;
}

size_t FormatText(char* out, size_t capacity, const char* format, va_list args) {
  // The source consumes and ends its own copy, so the caller's va_list stays unread.
  VaArgumentSource source(args);
  return FormatTextWith(out, capacity, format, source);
}

size_t FormatTextF(char* out, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const size_t n = FormatText(out, capacity, format, args);
  va_end(args);
  return n;
}

// ---- number parsing ----

const char* ParseRadixPrefix(const char* text, int& radix) {
  radix = 10;
  if (text && text[0] == '0') {
    // Only lower-case prefix letters are recognised here; ParseUnsigned accepts "0x" and "0X"
    // itself.
    switch (text[1]) {
      case 'n': case 't': radix = 10; return text + 2;
      case 'o': radix = 8; return text + 2;
      case 'x': radix = 16; return text + 2;
      default: break;
    }
  }
  return text;
}

namespace {

// Only 0-9, a-f and A-F have values; anything else gives -1, which ParseDigits treats as failure.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// count characters of text, all digits of radix, into a value of at most 32 bits.
bool ParseDigits(uint64_t& output, const char* text, size_t count, int radix) {
  // An empty digit run succeeds with 0.
  uint64_t v = 0;
  for (size_t i = 0; i < count; ++i) {
    const int d = DigitValue(text[i]);
    if (d < 0 || d >= radix) return false;
    v = v * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
    // Checked after every digit, so a value past 32 bits fails instead of wrapping.
    if (v > UINT32_MAX) return false;
  }
  output = v;
  return true;
}

}  // namespace

bool ParseUnsigned(uint32_t& output, const char* text, int radix) {
  if (!text) return false;
  // A "0x" or "0X" prefix forces radix 16, whatever radix was passed.
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text += 2;
    radix = 16;
  }
  const size_t length = std::strlen(text);
  uint64_t v = 0;
  if (radix == 16) {
    const char* point = std::strchr(text, '.');
    // A hex text with exactly one point, and fewer than 20 characters before it, is read as two
    // hex numbers. The part before the point is shifted left 16 bits and the part after is added:
    // "2.10" gives 2<<16 + 0x10 = 0x20010.
    if (point && !std::strchr(point + 1, '.') && point - text < 20) {
      uint64_t hi = 0, lo = 0;
      if (!ParseDigits(hi, text, static_cast<size_t>(point - text), 16) ||
          !ParseDigits(lo, point + 1, std::strlen(point + 1), 16))
        return false;
      v = (hi << 16) + lo;
      if (v > UINT32_MAX) return false;
      output = static_cast<uint32_t>(v);
      return true;
    }
  }
  // An empty text parses as 0 and succeeds.
  if (!ParseDigits(v, text, length, radix)) return false;
  output = static_cast<uint32_t>(v);
  return true;
}

bool ParseInteger(uint32_t& output, const char* text, int radix) {
  if (!text) return false;
  // Radix 0 means the radix comes from the prefix, with 10 when there is none.
  if (radix == 0) text = ParseRadixPrefix(text, radix);
  return ParseUnsigned(output, text, radix);
}

double ParseFloat(const char* text) {
  if (!text) return 0.0;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  double value = 0.0;
  while (*p >= '0' && *p <= '9') value = value * 10.0 + (*p++ - '0');
  if (*p == '.') {
    ++p;
    double scale = 10.0;
    while (*p >= '0' && *p <= '9') {
      value += (*p++ - '0') / scale;
      scale *= 10.0;
    }
  }
  if (*p == 'e' || *p == 'E') {
    ++p;
    bool exponent_negative = false;
    if (*p == '-' || *p == '+') exponent_negative = *p++ == '-';
    int exponent = 0;
    while (*p >= '0' && *p <= '9') exponent = std::min(exponent * 10 + (*p++ - '0'), 308);
    // Scaling goes in steps of 1e50, then 1e8, then 10. An exponent of 75 multiplies once by 1e50,
    // three times by 1e8 and once by 10.
    while (exponent >= 50) {
      value = exponent_negative ? value / 1e50 : value * 1e50;
      exponent -= 50;
    }
    while (exponent >= 8) {
      value = exponent_negative ? value / 1e8 : value * 1e8;
      exponent -= 8;
    }
    while (exponent > 0) {
      value = exponent_negative ? value / 10.0 : value * 10.0;
      --exponent;
    }
  }
  return negative ? -value : value;
}
