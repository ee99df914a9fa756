// HID report layouts: parsing the layout text, report sizes, printing the
// values of a received report and reading byte lists.

#include <yq/ember2/HIDReportLayout.hpp>

#include <iomanip>
#include <istream>
#include <limits>
#include <ostream>
#include <string>

namespace YQ::Ember2 {
namespace {

constexpr std::uint64_t maxU32 = std::numeric_limits<std::uint32_t>::max();

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isReportLetter(char c) { return c == 'I' || c == 'O' || c == 'F'; }

// The -1 for any other character is what ends a number in the parsers below.
int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Width in bits of a size letter, 0 for any other character.
std::uint32_t sizeLetterBits(char c) {
  switch (c) {
    case 'b':
      return 1;
    case 'n':
      return 4;
    case 'B':
      return 8;
    case 'N':
      return 12;
    case 'W':
      return 16;
    case 'D':
      return 32;
    default:
      return 0;
  }
}

// Clamps at the maximum instead of wrapping, so that an oversized layout cannot pass for a small
// one.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

/// Bits of one item (cannot overflow: both factors are 32-bit).
std::uint64_t itemBits(const ReportLayoutItem& item) { return static_cast<std::uint64_t>(item.bits) * item.count; }

// Rounds up to whole bytes: three 12-bit values are 36 bits and take 5 bytes.
std::uint64_t itemBytes(const ReportLayoutItem& item) { return (itemBits(item) + 7) / 8; }

/// Writes one blank and the value in hexadecimal, zero-filled to `digits`.
void writeHex(std::ostream& out, std::uint64_t value, int digits) { out << ' ' << std::setw(digits) << value; }

// A state that meets a character it cannot use leaves it unconsumed, and the next state looks at
// the same character again.
enum class ParseState { ExpectReport, ReadId, ExpectItem, ReadCount };

}  // namespace

bool parseReportLayout(std::vector<ReportLayout>& layouts, const char* text, std::ostream* trace) {
  if (text == nullptr) return false;

  ParseState state = ParseState::ExpectReport;
  std::uint64_t idValue = 0;  // accumulated modulo 2^64; only the low eight bits are kept
  bool idHasDigit = false;
  std::uint64_t count = 0;
  // Count of the item finished last in this report. It is reset with each report, so a report
  // without items cannot be followed by another one.
  std::uint32_t lastCount = 0;
  bool ok = true;

  // The item was added with count 0 when its size letter was read; the count is filled in only
  // here, once its last digit is known.
  auto storeCount = [&] {
    layouts.back().items.back().count = static_cast<std::uint32_t>(count);
    lastCount = static_cast<std::uint32_t>(count);
    if (trace) *trace << "Count(" << std::dec << count << ") ";
  };

  const char* p = text;
  while (ok && *p != '\0') {
    const char c = *p;
    bool consumed = true;
    switch (state) {
      case ParseState::ExpectReport:
        if (isBlank(c) || c == '-') break;
        if (!isReportLetter(c)) {
          ok = false;
          break;
        }
        layouts.push_back(ReportLayout{c, 0, {}});
        idValue = 0;
        idHasDigit = false;
        lastCount = 0;
        if (trace) {
          *trace << '\n' << std::flush;
          *trace << "Report(" << c << "): ";
        }
        state = ParseState::ReadId;
        break;

      case ParseState::ReadId:
        // Blanks and dashes are skipped only before the first digit; after it they end the id.
        if (!idHasDigit && (isBlank(c) || c == '-')) break;
        if (const int digit = hexDigitValue(c); digit >= 0) {
          idValue = idValue * 16 + static_cast<std::uint64_t>(digit);
          idHasDigit = true;
          break;
        }
        // "1FF" is kept as 0xFF. The id takes every hex digit it meets, so "IB8" is id 0xB8 with
        // no item yet, while "IW1" has id 0 and one 16-bit item, as W is no hex digit.
        layouts.back().id = static_cast<std::uint8_t>(idValue & 0xFF);
        if (trace) *trace << "ID(" << std::hex << std::setfill('0') << std::setw(2) << idValue << std::dec << ") ";
        state = ParseState::ExpectItem;
        consumed = false;
        break;

      case ParseState::ExpectItem:
        if (isBlank(c)) break;
        if (const std::uint32_t bits = sizeLetterBits(c); bits != 0) {
          layouts.back().items.push_back(ReportLayoutItem{bits, 0});
          count = 0;
          if (trace) *trace << "Size(" << std::dec << bits << ") ";
          state = ParseState::ReadCount;
          break;
        }
        // A new report only after at least one item with a non-zero count.
        if (isReportLetter(c) && lastCount != 0) {
          state = ParseState::ExpectReport;
          consumed = false;
          break;
        }
        ok = false;
        break;

      case ParseState::ReadCount:
        if (const int digit = hexDigitValue(c); digit >= 0) {
          count = count * 16 + static_cast<std::uint64_t>(digit);
          // Checked after each digit, so the 64-bit count itself never gets near wrapping.
          if (count > maxU32) ok = false;  // a count beyond 32 bits would wrap
          break;
        }
        // A size letter without digits is stored with count 0, after which a new report letter is
        // refused.
        storeCount();
        state = ParseState::ExpectItem;
        consumed = false;
        break;
    }
    if (ok && consumed) ++p;
  }

  // The text may end within a count: it still counts.  A text that ends
  // within an id leaves the id at 0.
  if (ok && state == ParseState::ReadCount) storeCount();
  if (trace) *trace << std::dec << std::setfill('0');
  return ok;
}

// A type of 0 matches any type, and the first match in the vector's order wins. The result points
// into `layouts` and is valid only as long as the vector is not changed.
const ReportLayout* findReport(const std::vector<ReportLayout>& layouts, char type, std::uint8_t id) {
  for (const ReportLayout& layout : layouts)
    if (layout.id == id && (type == 0 || layout.type == type)) return &layout;
  return nullptr;
}

// Adds up the bits of all items before rounding: "b3 n1" is 7 bits and so 1 byte. Only items
// count, not the id byte, and a sum beyond 32 bits gives the largest 32-bit value.
std::uint32_t reportByteSize(const ReportLayout& layout) {
  std::uint64_t bits = 0;
  for (const ReportLayoutItem& item : layout.items) bits = saturatingAdd(bits, itemBits(item));
  const std::uint64_t bytes = bits / 8 + (bits % 8 != 0 ? 1 : 0);
  return bytes > maxU32 ? static_cast<std::uint32_t>(maxU32) : static_cast<std::uint32_t>(bytes);
}

// Takes the first layout with this id whatever its type; an unknown id gives 0.
std::uint32_t reportByteSize(const std::vector<ReportLayout>& layouts, std::uint8_t id) {
  const ReportLayout* layout = findReport(layouts, 0, id);
  return layout ? reportByteSize(*layout) : 0;
}

std::ostream& formatReportData(const ReportLayout& layout, std::ostream& out, const std::uint8_t* data,
                               std::size_t length) {
  // With length 0 the loop stops at the first item, so null data prints no values.
  if (data == nullptr) length = 0;
  out << std::hex << std::setfill('0');

  std::uint64_t offset = 0;
  for (const ReportLayoutItem& item : layout.items) {
    // Each item takes whole bytes, so the next one starts on a byte boundary. The test below
    // compares the offset first, which keeps the subtraction from wrapping.
    const std::uint64_t size = itemBytes(item);
    // Stop at the first item that does not lie wholly within the data.
    if (offset >= length || size > length - offset) break;
    const std::uint8_t* bytes = data + offset;

    switch (item.bits) {
      // Prints the indexes of the set bits, lowest bit first, not the bits themselves: a byte 0x05
      // with count 8 gives "00 02".
      case 1: {
        std::uint32_t set = 0;
        for (std::uint32_t j = 0; j < item.count; ++j) {
          if ((bytes[j / 8] >> (j % 8)) & 1) {
            writeHex(out, j, 2);
            ++set;
          }
        }
        // Fills up to three columns of three characters, so that lines with few set bits keep the
        // same width.
        for (; set < 3; ++set) out << "   ";
        break;
      }
      // The low nibble comes first: 0x4A prints as a, then 4.
      case 4:
        for (std::uint32_t j = 0; j < item.count; ++j) {
          const std::uint8_t byte = bytes[j / 2];
          writeHex(out, (j % 2 == 0) ? (byte & 0x0F) : (byte >> 4), 1);
        }
        break;
      case 8:
        for (std::uint32_t j = 0; j < item.count; ++j) writeHex(out, bytes[j], 2);
        break;
      case 12: {
        // Two values in three bytes b0 b1 b2: (b1 high nibble, b0) and
        // (b2, b1 low nibble).  An odd count prints the second value of
        // its last pair too, when that byte is still within the data.
        const std::uint64_t pairs = (static_cast<std::uint64_t>(item.count) + 1) / 2;
        // The bytes 12 34 56 print as 312 and 564. The first two bytes of a pair lie within the
        // item even for an odd count: three values take 5 bytes, and the second pair starts at
        // byte 3.
        for (std::uint64_t k = 0; k < pairs; ++k) {
          const std::uint64_t at = 3 * k;
          const std::uint8_t b0 = bytes[at];
          const std::uint8_t b1 = bytes[at + 1];
          writeHex(out, (static_cast<unsigned>(b1 >> 4) << 8) | b0, 3);
          if (offset + at + 2 >= length) break;
          const std::uint8_t b2 = bytes[at + 2];
          writeHex(out, (static_cast<unsigned>(b2) << 4) | (b1 & 0x0F), 3);
        }
        break;
      }
      case 16:
        for (std::uint32_t j = 0; j < item.count; ++j) {
          const std::uint8_t* v = bytes + 2 * static_cast<std::uint64_t>(j);
          writeHex(out, static_cast<unsigned>(v[0]) | (static_cast<unsigned>(v[1]) << 8), 4);
        }
        break;
      case 32:
        for (std::uint32_t j = 0; j < item.count; ++j) {
          const std::uint8_t* v = bytes + 4 * static_cast<std::uint64_t>(j);
          const std::uint32_t value = static_cast<std::uint32_t>(v[0]) | (static_cast<std::uint32_t>(v[1]) << 8) |
                                      (static_cast<std::uint32_t>(v[2]) << 16) |
                                      (static_cast<std::uint32_t>(v[3]) << 24);
          writeHex(out, value, 8);
        }
        break;
      // Only a layout that did not come from parseReportLayout can get here, as the parser knows
      // just the widths above. The walk goes on with the next item.
      default:
        out << "**error**";
        break;
    }
    offset += size;
  }

  // The fill character stays '0', and the width of 2 applies to whatever the caller prints next.
  out << std::dec;
  out.width(2);
  return out;
}

// Appends one byte per line; blank lines and lines starting with # or -- are skipped. The first
// line that is no number from 0 to 255 ends the reading with false, and the bytes read before it
// stay in `bytes`.
bool readByteList(std::istream& in, std::vector<std::uint8_t>& bytes) {
  if (in.bad()) return false;
  // Input that is already at its end is a valid, empty list.
  if (in.peek() == std::char_traits<char>::eof()) return !in.bad();

  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      if (in.bad()) return false;
      continue;
    }
    if (line.front() == '#' || line.starts_with("--")) continue;
    std::uint32_t value = 0;
    if (!parseNumber(line, value, 0, 255)) return false;
    bytes.push_back(static_cast<std::uint8_t>(value));
    if (in.bad()) return false;
  }
  // Reaching the end also makes getline fail, so only a bad stream counts as an error.
  return !in.bad();
}

// `value` is 0 when the text is no number, but holds the parsed number when that is merely out of
// range: "300" with a maximum of 255 sets 300 and returns false.
bool parseNumber(std::string_view text, std::uint32_t& value, std::uint32_t minimum, std::uint32_t maximum) {
  value = 0;
  std::uint32_t result = 0;
  if (isHexNumber(text)) {
    result = parseHexNumber(text);
  } else if (isDecimalNumber(text)) {
    std::uint64_t decimal = 0;
    for (const char c : text) {
      decimal = decimal * 10 + static_cast<std::uint64_t>(c - '0');
      if (decimal > maxU32) return false;  // too large for 32 bits
    }
    result = static_cast<std::uint32_t>(decimal);
  } else {
    return false;
  }
  value = result;
  return minimum <= value && value <= maximum;
}

// A blank after the digits ends the check, so "0x1F rest" passes, while a decimal number may have
// nothing behind it.
bool isHexNumber(std::string_view text) {
  if (!text.starts_with("0x")) return false;
  std::size_t digits = 0;
  for (std::size_t i = 2; i < text.size() && !isBlank(text[i]); ++i) {
    // More than eight digits do not fit 32 bits.
    if (hexDigitValue(text[i]) < 0 || ++digits > 8) return false;
  }
  return digits > 0;
}

bool isDecimalNumber(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Stops after the prefix and eight digits, which just fill 32 bits. Text without the prefix gives
// 0 like a real zero, so parseNumber asks isHexNumber first.
std::uint32_t parseHexNumber(std::string_view text) {
  if (!text.starts_with("0x")) return 0;
  std::uint32_t value = 0;
  for (std::size_t i = 2; i < text.size() && i < 10; ++i) {
    const int digit = hexDigitValue(text[i]);
    if (digit < 0) break;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

}  // namespace YQ::Ember2
