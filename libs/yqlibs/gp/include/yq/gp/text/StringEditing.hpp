#pragma once
// Byte-wise editing of narrow strings: cutting, trimming, removing,
// replacing, copying parts, searching, counting, tokenising and comparing.
// UTF-8 text is handled as bytes, except by isLowerAt and isUpperAt.
//
// Flags of the in-place cutting functions:
// - drop (remove-named forms): the delimiter goes with the part cut off;
// - include (cut-named forms): the delimiter stays in the part kept;
// - keep: when the delimiter is missing the string stays as it is; without
//   it the string is cleared. A start position at or past the end counts as
//   a missing delimiter.
// Flags of the copying functions: include (the delimiter belongs to the
// result) and empty (a missing delimiter gives an empty result; without it
// the whole string).
#include <cstddef>
#include <string>

namespace YQ::GP {

// The space; with lineBreaks also LF, FF, CR and 0x1C-0x1F; with tabs also
// TAB and VT.
std::string whitespaceSet(bool lineBreaks, bool tabs);

// In-place cutting.
void removeFrom(std::string& s, std::size_t pos);
void cutAt(std::string& s, std::size_t pos);
void removeFirst(std::string& s, std::size_t n);
void cutFront(std::string& s, std::size_t pos);
void keepLast(std::string& s, std::size_t n);
void removeRange(std::string& s, std::size_t pos, std::size_t n);
// Raises std::out_of_range when pos is past the end.
void keepRange(std::string& s, std::size_t pos, std::size_t n);
void removeFromChar(std::string& s, char ch, std::size_t pos, bool drop, bool keep);
void cutAtChar(std::string& s, char ch, std::size_t pos, bool include, bool keep);
void removeFromLastChar(std::string& s, char ch, bool drop, bool keep);
void removeUpToChar(std::string& s, char ch, std::size_t pos, bool drop, bool keep);
void cutBeforeChar(std::string& s, char ch, std::size_t pos, bool include, bool keep);
void cutBeforeLastChar(std::string& s, char ch, bool include, bool keep);
// Erases the run of ch bytes that starts at pos.
void removeRun(std::string& s, char ch, std::size_t pos);
// Erases trailing ch bytes, never the first byte of the string.
void removeTrailing(std::string& s, char ch);
// Erases the ch bytes found from pos while they are found below the end
// min(pos + count, size) computed once: erasing does not move that end, so
// a finite count reaches bytes that stood beyond the range as given.
void removeChar(std::string& s, char ch, std::size_t pos, std::size_t count);
void removeWhitespace(std::string& s, bool lineBreaks, bool tabs);
void trimChars(std::string& s, const std::string& set, bool leading, bool trailing);
void trimWhitespace(std::string& s, bool lineBreaks, bool tabs, bool leading, bool trailing);

// In-place replacing and filling.
void replaceChar(std::string& s, char ch, char newCh);
// Every ch becomes the text (which is not scanned again).
void replaceCharByText(std::string& s, char ch, const std::string& text);
// Every occurrence of find, searched on after each replacement; an empty
// find changes nothing.
void replaceText(std::string& s, const std::string& find, const std::string& replacement);
// Bytes below 32 and the characters / \ ? ! * : " < > | % become the
// replacement; bytes from 128 on stay.
void replaceUnsafeChars(std::string& s, char replacement);
void assignRepeated(std::string& s, char ch, std::size_t n);

// Copies.
std::string leftPart(const std::string& s, std::size_t n);
std::string rightPart(const std::string& s, std::size_t n);
std::string beforeChar(const std::string& s, char ch, bool include, bool empty);
std::string afterLastChar(const std::string& s, char ch, bool include, bool empty);
// A copy; empty as soon as a byte is 0 or from 128 on.
std::string asciiCopy(const std::string& text);
std::string asciiCopy(const char* text);  // null: empty
std::string asciiCopy(const char* text, std::size_t length);
// The text from the first '<' after the last ch (the whole string is searched
// when there is no ch) to the end, into out; false (out untouched) when
// there is no such '<'.
bool tailFromAngleBracket(const std::string& s, char ch, std::string& out);

// Searching, counting, splitting. npos as a result means none.
std::size_t findChar(const std::string& s, char ch, std::size_t pos);
std::size_t rfindChar(const std::string& s, char ch, std::size_t pos);
std::size_t findText(const std::string& s, const std::string& text, std::size_t pos);
// The text is first made an asciiCopy.
std::size_t findText(const std::string& s, const char* text, std::size_t pos);
std::size_t countChar(const std::string& s, char ch, std::size_t pos);
// Counts bytes of the set; after each match the search resumes at the match
// plus the set's length.
std::size_t countAnyOf(const std::string& s, const std::string& set, std::size_t pos);
// The token from pos to the next delimiter (or the end) into token; returns
// the delimiter's index, npos when the token runs to the end or pos is past
// it. With skipEmpty, empty tokens are passed over.
std::size_t nextToken(const std::string& s, const std::string& delimiters, std::string& token, std::size_t pos,
                      bool skipEmpty);
// The number of nextToken calls that return an index: the last token, which
// runs to the end, is not counted.
std::size_t countTokens(const std::string& s, const std::string& delimiters, std::size_t pos, bool skipEmpty);

// Comparing C texts (null reads as empty).
int compareAscii(const char* a, const char* b, bool caseSensitive);
int compareNoCase(const char* a, const char* b, std::size_t n);
int compareN(const char* a, const char* b, std::size_t n, bool caseSensitive);
std::size_t commonPrefixLengthAscii(const std::string& s, const char* prefix, std::size_t pos, bool caseSensitive);

// Tests.
bool isAscii(const std::string& s);
bool isNonAlphanumeric(char c);
// Whether the character at the index is lower (upper) case. The sequence is
// decoded without validation; one the end cuts gives false, and code points
// from U+10000 on are neither.
bool isLowerAt(const std::string& s, std::size_t index);
bool isUpperAt(const std::string& s, std::size_t index);

}  // namespace YQ::GP
