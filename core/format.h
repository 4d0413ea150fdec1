// The engine's own printf: every %s argument is written in double quotes (so names and
// paths become Lua string literals) and %b writes true or false.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Writes the expansion of format into out, at most capacity - 1 characters and a NUL
// (nothing when capacity is 0). Returns the length of the whole expansion, so a result
// >= capacity means the output was cut.
size_t FormatText(char* out, size_t capacity, const char* format, va_list args);
size_t FormatTextF(char* out, size_t capacity, const char* format, ...);

// radix -10: signed decimal; 8, 10, 16: unsigned. Returns buffer (at least 66 bytes).
char* FormatInteger(char* buffer, int64_t value, int radix);
// conversion 'e', 'f' or 'g'; precision 0 means 6. out holds at least 96 bytes.
void FormatFloat(double value, char conversion, int precision, char* out);
// mode 0 right-justify with blanks, 1 left-justify, 2 zeros in front, 3 centre.
// text must have room for width + 1 bytes.
void PadText(char* text, int width, int mode);
void ToUpperAscii(char* text);

// "0n"/"0t" 10, "0o" 8, "0x" 16 (prefix skipped); anything else 10 with nothing skipped.
const char* ParseRadixPrefix(const char* text, int& radix);
bool ParseUnsigned(uint32_t& output, const char* text, int radix);
bool ParseInteger(uint32_t& output, const char* text, int radix);
// Never fails: stops at the first character that does not fit.
double ParseFloat(const char* text);
