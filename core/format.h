// The engine's own printf: every %s argument is written in double quotes (so names and
// paths become Lua string literals) and %b writes true or false.
//
// Conversions: d u o x X p b c s e f g %; flags '-' (left), '0' (zeros), '~' (centre),
// '.' (precision follows), '*' (an int argument as width or precision), digits. 'l' and
// "ll" make d u o x X b read a long / long long; %p reads a pointer and prints it as an
// unsigned decimal at full width. Width and precision are clamped to kFormatFieldLimit
// (a negative '*' value counts as 0). A non-zero precision cuts the converted text of
// the non-float conversions (for %s the opening quote counts); the float conversions
// take it as their digit count.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

constexpr int kFormatFieldLimit = 4096;
// Longest FormatFloat text: sign, 309 integer digits, point, 39 digits, carry digit, NUL.
constexpr size_t kFloatTextCapacity = 360;

// Where the conversions take their arguments from: a va_list for FormatText, anything
// else (a fuzz harness, a script binding) through FormatTextWith.
class FormatArgumentSource {
public:
  virtual int NextInt() = 0;
  virtual long NextLong() = 0;
  virtual long long NextLongLong() = 0;
  virtual double NextDouble() = 0;
  virtual const char* NextText() = 0;  // may be null
  virtual const void* NextPointer() = 0;

protected:
  ~FormatArgumentSource() = default;
};

// Writes the expansion of format into out, at most capacity - 1 characters and a NUL
// (nothing when capacity is 0). Returns the length of the whole expansion, so a result
// >= capacity means the output was cut.
size_t FormatText(char* out, size_t capacity, const char* format, va_list args);
size_t FormatTextF(char* out, size_t capacity, const char* format, ...);
size_t FormatTextWith(char* out, size_t capacity, const char* format, FormatArgumentSource& args);

// radix -10: signed decimal; 8, 10, 16 (any of 2..36): the value's 64 bits as unsigned;
// another radix counts as 10. Lower-case digits. Returns buffer (at least 66 bytes).
char* FormatInteger(char* buffer, int64_t value, int radix);
// conversion 'e', 'f' or 'g'; precision 0 means 6, above 39 means 39. out must hold
// kFloatTextCapacity bytes. Every finite double gets its exact integer digits.
void FormatFloat(double value, char conversion, int precision, char* out);
// mode 0 right-justify with blanks, 1 left-justify, 2 zeros in front, 3 centre.
// text must have room for width + 1 bytes.
void PadText(char* text, int width, int mode);
void ToUpperAscii(char* text);

// "0n"/"0t" 10, "0o" 8, "0x" 16 (prefix skipped); anything else 10 with nothing skipped.
const char* ParseRadixPrefix(const char* text, int& radix);
// Fails on a character that is not a digit of the radix and on a value above 32 bits.
bool ParseUnsigned(uint32_t& output, const char* text, int radix);
bool ParseInteger(uint32_t& output, const char* text, int radix);
// Never fails: stops at the first character that does not fit.
double ParseFloat(const char* text);
