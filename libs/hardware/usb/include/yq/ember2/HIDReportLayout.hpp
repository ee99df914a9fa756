#pragma once

// HID report layouts: a compact text that lists, for every input, output
// and feature report of a device, its id and the runs of values it holds.
//
// Grammar.  A text is a sequence of reports separated by blanks.  A report
// is a report letter ("I" input, "O" output, "F" feature), any number of
// blanks and "-", a report id in hexadecimal digits (may be absent, then 0)
// and one or more items.  An item is a size letter followed at once by its
// count in hexadecimal digits:
//
//     b 1 bit   n 4 bits   B 8 bits   N 12 bits   W 16 bits   D 32 bits
//
// A count runs until the first character that is not a hexadecimal digit,
// so an item whose size letter is itself a hexadecimal digit ("b", "B",
// "D") must be preceded by a blank.  Example:
//
//     "I-1 b20 B1 W8 O-80 B50"
//
// is input report 1 (32 one-bit values, one byte, eight 16-bit values:
// 21 bytes) and output report 0x80 (80 bytes).

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string_view>
#include <vector>

namespace YQ::Ember2 {

/// A run of `count` values of `bits` bits each (1, 4, 8, 12, 16 or 32).
struct ReportLayoutItem {
  std::uint32_t bits = 0;
  std::uint32_t count = 0;

  friend bool operator==(const ReportLayoutItem&, const ReportLayoutItem&) = default;
};

/// One report: its letter ('I', 'O' or 'F'), its id and its items in order.
struct ReportLayout {
  char type = 0;
  std::uint8_t id = 0;
  std::vector<ReportLayoutItem> items;

  friend bool operator==(const ReportLayout&, const ReportLayout&) = default;
};

/// Parses `text` and appends its reports to `layouts`; true when the whole
/// text was accepted.  On failure the reports and items read before the
/// offending character stay appended.  A null text is not accepted.  With a
/// non-null `trace` the parser writes what it reads ("Report(I): ID(01)
/// Size(8) Count(2) ...") and leaves the stream in decimal with fill "0".
///
/// Details kept for compatibility with existing layout texts: a text that
/// ends within a report id leaves the id at 0; only the low eight bits of an
/// id are kept ("1FF" is 0xFF).  A count that does not fit 32 bits fails.
bool parseReportLayout(std::vector<ReportLayout>& layouts, const char* text, std::ostream* trace = nullptr);

/// The first report with this id and type; any type when `type` is 0.
const ReportLayout* findReport(const std::vector<ReportLayout>& layouts, char type, std::uint8_t id);

/// Size in whole bytes of the first report with this id, whatever its type;
/// 0 when no report has the id.  Saturates at 0xFFFFFFFF.
std::uint32_t reportByteSize(const std::vector<ReportLayout>& layouts, std::uint8_t id);

/// Size in whole bytes of one report's items.  Saturates at 0xFFFFFFFF.
std::uint32_t reportByteSize(const ReportLayout& layout);

/// Writes the values that `data` holds according to `layout`, each after a
/// blank, in hexadecimal.  Every item starts at a whole byte.  Printing stops
/// at the first item that does not lie wholly within the data.  Afterwards
/// the stream is in decimal with its field width set to 2.
std::ostream& formatReportData(const ReportLayout& layout, std::ostream& out, const std::uint8_t* data,
                               std::size_t length);

/// Reads one byte value per line from `in` and appends them to `bytes`.
/// Empty lines are skipped; lines starting with "#" or "--" are comments; a
/// trailing carriage return is ignored.  True at the end of the stream,
/// false at the first line that is not a number from 0 to 255 (bytes read
/// before it stay appended) or on a hard stream error.
bool readByteList(std::istream& in, std::vector<std::uint8_t>& bytes);

/// Reads `text` as a hexadecimal ("0x...") or decimal number into `value`
/// (0 when the text is neither) and tells whether it is a number within
/// minimum..maximum.  A decimal number beyond 32 bits is not a number.
bool parseNumber(std::string_view text, std::uint32_t& value, std::uint32_t minimum, std::uint32_t maximum);

/// "0x" followed by one to eight hexadecimal digits, up to the end of the
/// text or a blank.
bool isHexNumber(std::string_view text);

/// One or more decimal digits and nothing else.
bool isDecimalNumber(std::string_view text);

/// The value of a text that starts with "0x": at most eight hexadecimal
/// digits, up to the first other character; 0 for any other text.
std::uint32_t parseHexNumber(std::string_view text);

}  // namespace YQ::Ember2
