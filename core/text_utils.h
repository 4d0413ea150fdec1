// Path and text routines and the XML parse-from-memory helper.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "core/engine_strings.h"

class TiXmlDocument;

// Splits at the last '/' (else '\'). false, with file = path and directory untouched, when
// there is no separator or it is the first character.
bool SplitPath(_string& directory, _string& file, const char* path);
// The text after the last '/' (else '\'), or the whole text.
const char* FileNamePart(const char* text);
// The text after the last separator of either kind: the file layer takes '\' for '/' too, so
// a name such as "a/..\\x" must not keep its "..".
const char* LastPathPart(const char* path);
// The next line of text from at, as a line buffer of buffer_size bytes takes it: at most
// buffer_size - 1 bytes, through its newline; cut at a zero byte. Moves at past it.
std::string NextBufferedLine(const char* text, size_t size, size_t& at, size_t buffer_size);
// The extension is what follows the last '.' of the file name part (a dot in a folder
// name does not count); case matters.
bool HasExtension(const char* path, const char* extension);
void StripExtension(_string& path);
// StripExtension, then "." and the extension.
void ReplaceExtension(_string& path, const char* extension);
// "a_b" with "X" and '_' gives "aX_b"; false (text unchanged) when the separator is
// missing or the last character.
bool InsertBeforeLast(_string& text, const char* insert, char separator);
// Appends the parts in reverse order (last part first); empty parts are kept.
void SplitString(const char* text, _string_list& output, char separator);
void EscapeNewlines(_string& text);
// Backslashes become '/', except a backslash followed by 'n'.
void NormalizeSlashes(_string& output, const char* input);
// Copies the text between the first pair of double quotes into output (capacity bytes,
// always terminated; a longer token is cut); returns the index after the closing quote,
// or 0 when none lies within the first 1025 characters.
int ReadQuotedToken(char* output, size_t capacity, const char* text);
// Escapes a text for use inside a Lua string literal, as Lua's %q does, without the quotes.
void EscapeLuaString(_string& output, const char* text);
// The same for a text of that many bytes, which may hold zero bytes (Lua strings can).
void EscapeLuaString(_string& output, const char* text, size_t length);
// A float as "%g" writes it when that text reads back as the same float, else in as few more
// digits as do (at most 9): Lua lines that must give back exactly the value saved.
void FormatFloatExactly(char* output, size_t capacity, float value);
// vsnprintf and snprintf for text that Lua reads back: a float conversion of a NaN or an
// infinity writes 0/0, 1/0 or -1/0 (Lua reads "nan" and "inf" as undefined names); one without a
// precision of its own writes its text when that reads back as the value, else the fewest
// digits that do (a value a float holds exactly reads back as that float); everything else is
// the C library's text. Returns the length of the whole text, as vsnprintf does.
int LuaVsnprintf(char* output, size_t capacity, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
int LuaSnprintf(char* output, size_t capacity, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Documents nested deeper than this are refused before parsing (the parser recurses).
constexpr int kMaxXmlNesting = 256;
// Documents with a start tag of more attributes than this are refused before parsing (the
// parser compares each attribute with every one before it).
constexpr int kMaxXmlAttributes = 256;
// Why LoadXmlFromMemory refused a document before parsing it: the limit passed and the row
// (from 1) of the element that passed it. The reason stays empty for any other failure.
struct _xml_refusal {
  _string reason;
  int row = 0;
};
// Parses length bytes of XML from memory into doc (CR LF and lone CR become LF) after
// deleting its children; encoding is a TiXmlEncoding. true when the document has no error.
bool LoadXmlFromMemory(TiXmlDocument& doc, const char* buffer, size_t length, int encoding,
                       _xml_refusal* refusal = nullptr);
// The deepest nesting of elements that TinyXML builds from length bytes of XML handed to it
// as LoadXmlFromMemory hands them, counted without recursion; counting stops at limit + 1.
int XmlElementDepth(const char* buffer, size_t length, int encoding, int limit);
