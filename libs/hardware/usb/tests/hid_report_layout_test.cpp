/*
 * Runs the report layout parser, the lookups and sizes built on its result, the data formatter and
 * the byte list and number readers against fixed inputs. Layout text goes through
 * parseReportLayout() into a vector of ReportLayout; most size and format tests start from that
 * vector by way of parsed() and formatted(), so a parser fault shows up there as well. Parser and
 * number cases are tables in which a row holds one input and its expected outcome, failures
 * included. The parser and readByteList() append to the caller's vector and keep what they read
 * before a failure.
 */
#include <yq/ember2/HIDReportLayout.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

using namespace YQ::Ember2;
using ::testing::ElementsAre;

namespace {

using Items = std::vector<ReportLayoutItem>;

// An item is a pair of width in bits and count, so {{16, 9}} is what the text "W9" must give.
// Without items the result is a report whose type and id were read and nothing more.
ReportLayout report(char type, std::uint8_t id, Items items = {}) { return ReportLayout{type, id, std::move(items)}; }

// A parse failure is recorded with EXPECT, not ASSERT, so the caller goes on with whatever was
// read before the failing character.
std::vector<ReportLayout> parsed(const char* text) {
  std::vector<ReportLayout> layouts;
  EXPECT_TRUE(parseReportLayout(layouts, text)) << text;
  return layouts;
}

// Formats data with the one report that layoutText describes. The data starts at the first item;
// the report id is not part of it.
std::string formatted(const char* layoutText, const std::vector<std::uint8_t>& data) {
  const auto layouts = parsed(layoutText);
  EXPECT_EQ(layouts.size(), 1u);
  std::ostringstream out;
  // at(0) throws if the parser returned nothing, which ends the test instead of reading outside
  // the vector.
  formatReportData(layouts.at(0), out, data.data(), data.size());
  return out.str();
}

// The layout text of the 49-key TQ7 keyboard, as a realistic sample.
constexpr const char tq7Layout[] =
    "I-1 b28 n2 I-2 b8 WC b10 I-3 b8 W3 W2 B1 I-AA W19 O-80 B2A O-81 B1E O-82 B31 O-A0 BE O-A1 BC8 W1 B1 "
    "O-A2 B2C O-A3 B90 O-A4 B80 O-AF B2 O-F3 B1 O-F4 B20 F-D0 D1 B1C F-D8 D2 W4 B10 F-D9 B20 F-F8 W2 B6 ";

}  // namespace

// ---------------------------------------------------------------------------
// Parsing

struct GoodLayout {
  // Also the name under which a failing case is printed.
  const char* text;
  // The complete vector after parsing, in the order of the text.
  std::vector<ReportLayout> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GoodLayout. It makes a failure show the layout text instead of a dump of the struct.
void PrintTo(const GoodLayout& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class ParseGoodLayout : public testing::TestWithParam<GoodLayout> {};

// The vector starts empty, so comparing it as a whole also catches reports or items too many.
TEST_P(ParseGoodLayout, IsAcceptedWhole) {
  std::vector<ReportLayout> layouts;
  EXPECT_TRUE(parseReportLayout(layouts, GetParam().text));
  EXPECT_EQ(layouts, GetParam().expected);
}

// The letters give the width: b 1, n 4, B 8, N 12, W 16 and D 32 bits; counts and ids are
// hexadecimal, so "b28" is 40 single bits. Blanks and hyphens between the type letter and the id
// are skipped. An id is stored when the character after its digits is read, so "I-1" at the very
// end of the text leaves id 0, while a count that ends the text, as in "I-1 B2", is kept.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ParseGoodLayout,
    testing::Values(
        GoodLayout{"", {}}, GoodLayout{"   ", {}}, GoodLayout{"I-1 B2", {report('I', 1, {{8, 2}})}},
        GoodLayout{"  I-1 B2  ", {report('I', 1, {{8, 2}})}}, GoodLayout{"I 1 B2", {report('I', 1, {{8, 2}})}},
        GoodLayout{"O--  -80 B50", {report('O', 0x80, {{8, 0x50}})}},
        GoodLayout{"I-1 b28 n2 W9 W6 B1", {report('I', 1, {{1, 0x28}, {4, 2}, {16, 9}, {16, 6}, {8, 1}})}},
        // Counts absorb hexadecimal letters: "bB0" is 176 bits, "BBE" 190 bytes.
        GoodLayout{"I-1 bB0 B1C BBE", {report('I', 1, {{1, 0xB0}, {8, 0x1C}, {8, 0xBE}})}},
        // A size letter that is not a hexadecimal digit may follow a count directly.
        GoodLayout{"I-1 W9W6", {report('I', 1, {{16, 9}, {16, 6}})}},
        GoodLayout{"I-1 nCN20", {report('I', 1, {{4, 12}, {12, 32}})}},
        GoodLayout{"F-D0 D1 B1C F-D8 D2 W4 B10",
                   {report('F', 0xD0, {{32, 1}, {8, 0x1C}}), report('F', 0xD8, {{32, 2}, {16, 4}, {8, 0x10}})}},
        GoodLayout{"F-FF W2 B6 ", {report('F', 0xFF, {{16, 2}, {8, 6}})}},
        // Only the low eight bits of an id are kept.
        GoodLayout{"O-1FF B1", {report('O', 0xFF, {{8, 1}})}},
        // The letter I, a blank and B3: B and 3 are id digits; the text ends
        // before the id is stored.
        GoodLayout{"I B3", {report('I', 0)}}, GoodLayout{"IW2", {report('I', 0, {{16, 2}})}},
        GoodLayout{"I-1", {report('I', 0)}},
        GoodLayout{"I-1 B1 I-2 B2 I-3", {report('I', 1, {{8, 1}}), report('I', 2, {{8, 2}}), report('I', 0)}},
        GoodLayout{"I-1 B0", {report('I', 1, {{8, 0}})}},
        GoodLayout{"I-1 BFFFFFFFF", {report('I', 1, {{8, 0xFFFFFFFF}})}},
        GoodLayout{"I-80 B1 I-80 B2", {report('I', 0x80, {{8, 1}}), report('I', 0x80, {{8, 2}})}}));

// A text that must be refused, with the part of it that still ends up in the vector.
struct BadLayout {
  const char* text;
  // Nothing is rolled back on failure, so a caller that wants all or nothing has to discard the
  // vector itself.
  std::vector<ReportLayout> keptBeforeFailure;
};

// Has to stay beside BadLayout for the same lookup reason as the PrintTo() of GoodLayout.
void PrintTo(const BadLayout& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class ParseBadLayout : public testing::TestWithParam<BadLayout> {};

// Checks the return value and the leftovers together, since a false result does not mean that the
// vector is unchanged.
TEST_P(ParseBadLayout, FailsAndKeepsWhatWasReadBefore) {
  std::vector<ReportLayout> layouts;
  EXPECT_FALSE(parseReportLayout(layouts, GetParam().text));
  EXPECT_EQ(layouts, GetParam().keptBeforeFailure);
}

// A report needs an item with a count above zero before the next type letter: "I-1 O-2 B1" and
// "I-1 B0 O-2 B1" both fail at the O, although "I-1 B0" alone is accepted at the end of a text.
// Letters are case-sensitive, so "i" and "o" start no report. In "I-3 x" the blank after the 3 has
// already stored the id, hence report('I', 3), and the x then fails.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ParseBadLayout,
    testing::Values(
        BadLayout{"X-1 B1", {}}, BadLayout{"B1", {}}, BadLayout{"i-1 B1", {}},
        BadLayout{"I-1 O-2 B1", {report('I', 1)}}, BadLayout{"I-1 B0 O-2 B1", {report('I', 1, {{8, 0}})}},
        BadLayout{"I-1 B1 o-2 B1", {report('I', 1, {{8, 1}})}}, BadLayout{"I-1 B1 X2", {report('I', 1, {{8, 1}})}},
        BadLayout{"I-1 B1 -B2", {report('I', 1, {{8, 1}})}}, BadLayout{"I-1 B1 7", {report('I', 1, {{8, 1}})}},
        BadLayout{"I-1 B1 I-2 B2 I-3 x", {report('I', 1, {{8, 1}}), report('I', 2, {{8, 2}}), report('I', 3)}},
        // A count beyond 32 bits would wrap: refused.
        BadLayout{"I-1 B100000000", {report('I', 1, {{8, 0}})}}));

// A null text is an error, unlike the empty text, which is accepted and yields no reports.
TEST(ParseReportLayout, RefusesANullText) {
  std::vector<ReportLayout> layouts;
  EXPECT_FALSE(parseReportLayout(layouts, nullptr));
  EXPECT_TRUE(layouts.empty());
}

// Results of several texts can be collected in one vector; a caller that reuses a vector has to
// clear it first.
TEST(ParseReportLayout, AppendsToWhatTheVectorHolds) {
  std::vector<ReportLayout> layouts{report('F', 0xF0, {{8, 8}})};
  ASSERT_TRUE(parseReportLayout(layouts, "I-1 B2"));
  EXPECT_THAT(layouts, ElementsAre(report('F', 0xF0, {{8, 8}}), report('I', 1, {{8, 2}})));
}

TEST(ParseReportLayout, TracesWhatItReads) {
  std::vector<ReportLayout> layouts;
  std::ostringstream trace;
  // The stream starts with a base and a fill character that would spoil the output, so the
  // expected text proves that the parser sets its own: "ID(01)" needs the fill '0'.
  trace << std::hex << std::setfill('*');
  ASSERT_TRUE(parseReportLayout(layouts, "I-1 B2", &trace));
  EXPECT_EQ(trace.str(), "\nReport(I): ID(01) Size(8) Count(2) ");
  // The trace stream is not put back to the caller's settings: hex and '*' go in, decimal and '0'
  // come out.
  EXPECT_EQ(trace.flags() & std::ios_base::basefield, std::ios_base::dec);
  EXPECT_EQ(trace.fill(), '0');
}

// The trace prints the id as read, 1ff, although the stored id is cut to 0xFF. Counts are read as
// hexadecimal but traced in decimal, so "B1C" appears as Count(28).
TEST(ParseReportLayout, TraceShowsTheWholeIdAndDecimalCounts) {
  std::vector<ReportLayout> layouts;
  std::ostringstream trace;
  ASSERT_TRUE(parseReportLayout(layouts, "O-1FF B1C F-D0 D1", &trace));
  EXPECT_EQ(trace.str(), "\nReport(O): ID(1ff) Size(8) Count(28) \nReport(F): ID(d0) Size(32) Count(1) ");
}

// W2 is complete before the Z is met, so its size and count are already in the trace; the failing
// character adds nothing.
TEST(ParseReportLayout, TraceStopsAtTheFailingCharacter) {
  std::vector<ReportLayout> layouts;
  std::ostringstream trace;
  EXPECT_FALSE(parseReportLayout(layouts, "I-1 W2 Z", &trace));
  EXPECT_EQ(trace.str(), "\nReport(I): ID(01) Size(16) Count(2) ");
}

// ---------------------------------------------------------------------------
// Lookups and sizes

TEST(FindReport, TakesTheFirstReportOfTheIdAndOptionallyTheType) {
  // Id 0x80 occurs twice with different types, which separates a search by id alone from one by id
  // and type.
  const auto layouts = parsed("I-80 B1 O-80 B2 F-D0 B3");
  ASSERT_EQ(layouts.size(), 3u);
  // Type 0 matches any type. The result points into the given vector, so it is valid only as long
  // as that vector lives and is not reallocated.
  EXPECT_EQ(findReport(layouts, 0, 0x80), &layouts[0]);
  EXPECT_EQ(findReport(layouts, 'I', 0x80), &layouts[0]);
  EXPECT_EQ(findReport(layouts, 'O', 0x80), &layouts[1]);
  // The id exists but not with this type, so there is no fallback to another type.
  EXPECT_EQ(findReport(layouts, 'F', 0x80), nullptr);
  EXPECT_EQ(findReport(layouts, 0, 0xD0), &layouts[2]);
  EXPECT_EQ(findReport(layouts, 0, 0x81), nullptr);
  EXPECT_EQ(findReport({}, 0, 0x80), nullptr);
}

// Sizes follow from the bit total: b9 is 9 bits and takes 2 bytes, N3 is 36 bits and takes 5.
TEST(ReportByteSize, RoundsTheBitsUpToWholeBytes) {
  EXPECT_EQ(reportByteSize(parsed("I-1 B2"), 1), 2u);
  EXPECT_EQ(reportByteSize(parsed("I-1 b3"), 1), 1u);
  EXPECT_EQ(reportByteSize(parsed("I-1 b9"), 1), 2u);
  EXPECT_EQ(reportByteSize(parsed("I-1 N3"), 1), 5u);
  // The counts are hexadecimal: B6 is 6 bytes, W14 is 20 words or 40 bytes and B11 is 17 bytes, 63
  // in all.
  EXPECT_EQ(reportByteSize(parsed("I-1 b20 B1 W8 O-80 B50 F-D0 B6 W14 B11 F-F0 B8"), 0xD0), 63u);

  const auto tq7 = parsed(tq7Layout);
  // b28 is 40 bits and n2 is 8 bits, together 48 bits or 6 bytes.
  EXPECT_EQ(reportByteSize(tq7, 0x01), 6u);
  EXPECT_EQ(reportByteSize(tq7, 0x80), 42u);
  EXPECT_EQ(reportByteSize(tq7, 0x82), 49u);
  EXPECT_EQ(reportByteSize(tq7, 0xF8), 10u);
  // An id that is not in the layout gives size 0 and no error.
  EXPECT_EQ(reportByteSize(tq7, 0x55), 0u);
}

// Input and output reports may share an id. The lookup here takes no type, so the order in the
// layout text decides: I-80 comes first and gives 1, not 2.
TEST(ReportByteSize, TakesTheFirstReportWhateverItsType) {
  EXPECT_EQ(reportByteSize(parsed("I-80 B1 O-80 B2"), 0x80), 1u);
}

// The first layout comes to about 2^35 bytes, which 32 bits cannot hold, so the largest value is
// returned. The second needs exactly 0xFFFFFFFF bytes; its bit total is eight times that, so the
// sum has to be kept in more than 32 bits.
TEST(ReportByteSize, SaturatesInsteadOfWrapping) {
  const ReportLayout huge = report('O', 1, {{32, 0xFFFFFFFF}, {32, 0xFFFFFFFF}});
  EXPECT_EQ(reportByteSize(huge), std::numeric_limits<std::uint32_t>::max());
  const ReportLayout justFits = report('O', 1, {{8, 0xFFFFFFFF}});
  EXPECT_EQ(reportByteSize(justFits), 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------
// Formatting report data

TEST(FormatReportData, OneBitValuesPrintTheIndicesOfSetBitsPaddedToThree) {
  // 0x05 has bits 0 and 2 set, giving two entries of three characters; blanks fill the third
  // place, so the text is 9 characters long.
  EXPECT_EQ(formatted("I-1 b8", {0x05}), " 00 02   ");
  EXPECT_EQ(formatted("I-1 b8", {0xFF}), " 00 01 02 03 04 05 06 07");
  EXPECT_EQ(formatted("I-1 b8", {0x00}), std::string(9, ' '));
  // The count is hexadecimal, so b10 covers 16 bits. The top bit of the second byte is number 15,
  // printed as 0f.
  EXPECT_EQ(formatted("I-1 b10", {0x00, 0x80}), " 0f      ");
  EXPECT_EQ(formatted("I-1 b3", {0xFF}), " 00 01 02") << "only the counted bits";
}

// The low nibble of a byte comes first, so 0x21 prints as 1 then 2. Words and double words are
// little-endian: 0x34, 0x12 prints as 1234.
TEST(FormatReportData, ValuesOfEachWidth) {
  EXPECT_EQ(formatted("I-1 n4", {0x21, 0x43}), " 1 2 3 4");
  EXPECT_EQ(formatted("I-1 n3", {0x21, 0x43}), " 1 2 3");
  EXPECT_EQ(formatted("I-1 B3", {0x0A, 0xFF, 0x00}), " 0a ff 00");
  EXPECT_EQ(formatted("I-1 W2", {0x34, 0x12, 0xCD, 0xAB}), " 1234 abcd");
  EXPECT_EQ(formatted("I-1 D1", {0x78, 0x56, 0x34, 0x12}), " 12345678");
  // 12-bit pairs: (b1 high nibble, b0) and (b2, b1 low nibble).
  EXPECT_EQ(formatted("I-1 N2", {0x23, 0x51, 0x64}), " 523 641");
}

// Values of 12 bits are packed in pairs of three bytes. A count of 1 needs two bytes, but when the
// third is there the second value of the pair, 641, is printed as well.
TEST(FormatReportData, OddTwelveBitCountPrintsTheExtraValueOnlyWhenItsByteExists) {
  EXPECT_EQ(formatted("I-1 N1", {0x23, 0x51, 0x64}), " 523 641");
  EXPECT_EQ(formatted("I-1 N1", {0x23, 0x51}), " 523");
}

// An item that ends inside a byte leaves the rest of it unused: b3 takes all of byte 0 and B1
// reads 0xAA, and after n1 the high nibble F of 0xF3 is skipped.
TEST(FormatReportData, ItemsStartAtWholeBytes) {
  EXPECT_EQ(formatted("I-1 b3 B1 W1", {0x01, 0xAA, 0x34, 0x12}), " 00" + std::string(6, ' ') + " aa 1234");
  EXPECT_EQ(formatted("I-1 n1 B1", {0xF3, 0x07}), " 3 07");
}

TEST(FormatReportData, PrintsOnlyItemsThatLieWhollyWithinTheData) {
  // Exact-size heap buffers so that a read past the end is caught.
  EXPECT_EQ(formatted("I-1 B2 W2", {0x01, 0x02, 0x03}), " 01 02");
  // An item that does not fit is left out as a whole; the two bytes that do exist are not printed.
  EXPECT_EQ(formatted("I-1 B4", {0x01, 0x02}), "");
  EXPECT_EQ(formatted("I-1 B2 B1", {0x01, 0x02}), " 01 02");
  EXPECT_EQ(formatted("I-1 D1 B1", {0x01, 0x02, 0x03}), "");
  // N4 needs 6 bytes and 4 are left. Output ends there: the later B1 is not tried, since its
  // position lies behind the missing item.
  EXPECT_EQ(formatted("I-1 B1 N4 B1", {0x01, 0x02, 0x03, 0x04, 0x05}), " 01");
  // Nine bits need a second byte, so the available eight are not shown either.
  EXPECT_EQ(formatted("I-1 b9", {0xFF}), "");
}

// A null pointer is refused whatever the size says, so the 5 must not lead to a read.
TEST(FormatReportData, NoDataPrintsNothing) {
  const auto layouts = parsed("I-1 B2");
  std::ostringstream out;
  formatReportData(layouts[0], out, nullptr, 5);
  formatReportData(layouts[0], out, nullptr, 0);
  EXPECT_EQ(out.str(), "");
}

// The layout is built by hand because no size letter stands for 7 bits. The odd item still uses up
// its one byte, rounded up, so the next item prints 0x22 and not 0x11.
TEST(FormatReportData, UnknownWidthPrintsAnErrorMarkerAndGoesOn) {
  const ReportLayout layout = report('I', 1, {{7, 1}, {8, 1}});
  const std::vector<std::uint8_t> data{0x11, 0x22};
  std::ostringstream out;
  formatReportData(layout, out, data.data(), data.size());
  EXPECT_EQ(out.str(), "**error** 22");
}

// The returned stream keeps width 2 and fill '0' for the next value, which is why the 7 appears as
// 07. Callers that go on printing have to set their own width and fill.
TEST(FormatReportData, LeavesTheStreamInDecimalWithWidthTwo) {
  const auto layouts = parsed("I-1 B1");
  const std::vector<std::uint8_t> data{0xAB};
  std::ostringstream out;
  formatReportData(layouts[0], out, data.data(), data.size()) << 7;
  EXPECT_EQ(out.str(), " ab07");
  EXPECT_EQ(out.flags() & std::ios_base::basefield, std::ios_base::dec);
}

// ---------------------------------------------------------------------------
// Byte lists and numbers

TEST(ReadByteList, SkipsEmptyAndCommentLines) {
  // Lines that start with # or -- are comments. The empty line in the middle does not end the
  // list.
  std::istringstream in("# first bytes\n0x10\n\n--\n255\n");
  std::vector<std::uint8_t> bytes{0x01};
  EXPECT_TRUE(readByteList(in, bytes));
  EXPECT_THAT(bytes, ElementsAre(0x01, 0x10, 0xFF)) << "appends, does not clear";
}

// A line ended by carriage return and newline reads like one ended by newline alone, and the last
// line counts even if nothing ends it.
TEST(ReadByteList, AcceptsTheLastLineWithoutNewlineAndCarriageReturns) {
  std::istringstream in("0x10\r\n-- note\r\n7");
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(readByteList(in, bytes));
  EXPECT_THAT(bytes, ElementsAre(0x10, 7));
}

// No lines at all is a success, so a caller that needs at least one byte has to look at the vector
// as well.
TEST(ReadByteList, EmptyStreamIsAccepted) {
  std::istringstream in("");
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(readByteList(in, bytes));
  EXPECT_TRUE(bytes.empty());
}

// Reading ends at the first bad line: in "5\nfive\n6\n" the 5 is kept and the 6 is not reached.
TEST(ReadByteList, StopsAtTheFirstLineThatIsNotAByte) {
  struct Case {
    const char* text;
    std::vector<std::uint8_t> kept;
  };
  // A blank after a decimal number is refused, though one after a hexadecimal number is not.
  // 4294967297 is 2^32 + 1 and would pass as 1 if it wrapped to 32 bits.
  const Case cases[] = {
      {"1\n2\n256\n3\n", {1, 2}},
      {"0xg\n", {}},
      {"12 \n", {}},
      {" 12\n", {}},
      {"-1\n", {}},
      {"0x100\n", {}},
      {"0x1FF\n", {}},
      {"4294967297\n", {}},
      {"5\nfive\n6\n", {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    std::vector<std::uint8_t> bytes;
    EXPECT_FALSE(readByteList(in, bytes));
    EXPECT_EQ(bytes, c.kept);
  }
}

// Whatever follows the blank or tab is ignored, so a hexadecimal line can carry a remark.
TEST(ReadByteList, HexNumberFollowedByABlankIsAccepted) {
  std::istringstream in("0x10 first\n0x20\tsecond\n");
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(readByteList(in, bytes));
  EXPECT_THAT(bytes, ElementsAre(0x10, 0x20));
}

namespace {

/// A stream buffer that serves some text and then fails hard.
class FailingBuffer : public std::streambuf {
 public:
  // The text needs at least one character, because the first underflow() reports text_[0] as
  // available.
  explicit FailingBuffer(std::string text) : text_(std::move(text)) {}

 protected:
  int_type underflow() override {
    if (!served_) {
      served_ = true;
      // The read area points into text_, so the string must not change while the stream is in use.
      setg(text_.data(), text_.data(), text_.data() + text_.size());
      return traits_type::to_int_type(text_[0]);
    }
    // The stream's read functions catch this and set badbit, which tells a broken source from a
    // normal end of file.
    throw std::runtime_error("device gone");
  }

 private:
  std::string text_;
  bool served_ = false;
};

}  // namespace

// The first line is complete and kept. The second has no newline, so the reader asks for more,
// hits the exception and drops 0x20 instead of taking it for the last line.
TEST(ReadByteList, HardStreamErrorFails) {
  FailingBuffer buffer("0x10\n0x20");
  std::istream in(&buffer);
  std::vector<std::uint8_t> bytes;
  EXPECT_FALSE(readByteList(in, bytes));
  EXPECT_THAT(bytes, ElementsAre(0x10));

  std::istringstream broken("1\n");
  // A stream that is already broken before the first read has to fail too, not pass as an empty
  // list.
  broken.setstate(std::ios_base::badbit);
  EXPECT_FALSE(readByteList(broken, bytes));
}

struct NumberCase {
  const char* text;
  // Both limits are inclusive: 5 is accepted in the range 1 to 5.
  std::uint32_t minimum;
  std::uint32_t maximum;
  bool accepted;
  // Expected output, also when accepted is false: a well-formed number outside the range is still
  // stored, as with 256, while a malformed or too large one stores 0.
  std::uint32_t value;
};

void PrintTo(const NumberCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class ParseNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(ParseNumber, ReadsHexOrDecimalWithinRange) {
  const NumberCase& c = GetParam();
  // Starts at a value that no case expects, so a call that leaves the output untouched is noticed.
  std::uint32_t value = 12345;
  EXPECT_EQ(parseNumber(c.text, value, c.minimum, c.maximum), c.accepted) << c.text;
  EXPECT_EQ(value, c.value) << c.text;
}

constexpr std::uint32_t u32max = std::numeric_limits<std::uint32_t>::max();

// 4294967552 is 2^32 + 256; the expected 0 rather than 256 shows that it is refused as too large
// and not cut to 32 bits first. The prefix must be a lower-case 0x with at least one digit after
// it, and signs are not accepted.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ParseNumber,
    testing::Values(NumberCase{"0x10", 0, 255, true, 0x10}, NumberCase{"255", 0, 255, true, 255},
                    NumberCase{"256", 0, 255, false, 256}, NumberCase{"0", 1, 5, false, 0},
                    NumberCase{"5", 1, 5, true, 5}, NumberCase{"0xFFFFFFFF", 0, u32max, true, u32max},
                    NumberCase{"0x00000001 comment", 0, u32max, true, 1},
                    NumberCase{"4294967295", 0, u32max, true, u32max},
                    // Numbers beyond 32 bits fail instead of wrapping.
                    NumberCase{"4294967296", 0, u32max, false, 0}, NumberCase{"4294967552", 0, 255, false, 0},
                    NumberCase{"99999999999999999999999", 0, u32max, false, 0},
                    NumberCase{"0x100000000", 0, u32max, false, 0}, NumberCase{"0x123456789", 0, u32max, false, 0},
                    NumberCase{"", 0, u32max, false, 0}, NumberCase{"abc", 0, u32max, false, 0},
                    NumberCase{"0X10", 0, u32max, false, 0}, NumberCase{"0x", 0, u32max, false, 0},
                    NumberCase{"+1", 0, u32max, false, 0}));

TEST(NumberHelpers, RecogniseTheirForms) {
  // A hexadecimal number has one to eight digits after 0x, followed by the end of the text or a
  // blank. Anything else directly after the digits, a ninth digit included, rules it out.
  EXPECT_TRUE(isHexNumber("0x1"));
  EXPECT_TRUE(isHexNumber("0xaBcD"));
  EXPECT_TRUE(isHexNumber("0x12345678"));
  EXPECT_TRUE(isHexNumber("0x1 and more"));
  EXPECT_FALSE(isHexNumber("0x"));
  EXPECT_FALSE(isHexNumber("0x "));
  EXPECT_FALSE(isHexNumber("0xg"));
  EXPECT_FALSE(isHexNumber("0x1g"));
  EXPECT_FALSE(isHexNumber("0x123456789"));
  EXPECT_FALSE(isHexNumber("0x12345678z"));
  EXPECT_FALSE(isHexNumber("x1"));
  EXPECT_FALSE(isHexNumber("10"));

  // Decimal is stricter: digits to the very end and at least one of them. Leading zeros do not
  // change the base.
  EXPECT_TRUE(isDecimalNumber("0"));
  EXPECT_TRUE(isDecimalNumber("0123"));
  EXPECT_FALSE(isDecimalNumber(""));
  EXPECT_FALSE(isDecimalNumber("12 "));
  EXPECT_FALSE(isDecimalNumber("1a"));
  EXPECT_FALSE(isDecimalNumber("0x1"));

  // parseHexNumber() does not validate: it stops at the first character that is no digit or after
  // eight digits, and gives 0 without a prefix or digits. As 0 is also a real value, isHexNumber()
  // has to tell the two apart.
  EXPECT_EQ(parseHexNumber("0x1A"), 0x1Au);
  EXPECT_EQ(parseHexNumber("0x1Azz"), 0x1Au);
  EXPECT_EQ(parseHexNumber("0xffffffff"), 0xFFFFFFFFu);
  EXPECT_EQ(parseHexNumber("0x123456789"), 0x12345678u) << "at most eight digits";
  EXPECT_EQ(parseHexNumber("1A"), 0u);
  EXPECT_EQ(parseHexNumber("0x"), 0u);
}
