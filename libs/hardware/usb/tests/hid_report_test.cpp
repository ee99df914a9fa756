/*
 * Checks that a report is one run of bytes, the report id first and the payload after it, however
 * it is built, resized, refilled or copied.
 */
#include "yq/ember2/HIDReport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace YQ::Ember2 {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(HIDReport, Constructors) {
  const std::uint8_t data[] = {9, 8, 7};
  struct Case {
    const char* what;
    HIDReport report;
    Bytes bytes;
  };
  // The explicit integer types pick the constructor: a std::size_t in front is a payload length, a
  // std::uint8_t an id. Even the default report and one made from an empty vector hold one byte,
  // id 0, so bytes[0] and size() - 1 below are valid for all rows.
  const Case cases[] = {
      {"default", HIDReport(), {0}},
      {"payload length and id", HIDReport(std::size_t{3}, std::uint8_t{0x42}), {0x42, 0, 0, 0}},
      {"empty payload", HIDReport(std::size_t{0}, std::uint8_t{0x42}), {0x42}},
      {"id and payload vector", HIDReport(std::uint8_t{5}, Bytes{1, 2}), {5, 1, 2}},
      {"id and empty vector", HIDReport(std::uint8_t{5}, Bytes{}), {5}},
      {"id and bytes", HIDReport(std::uint8_t{6}, data, 3), {6, 9, 8, 7}},
      {"id and no bytes", HIDReport(std::uint8_t{6}, nullptr, 0), {6}},
      {"whole report taken over", HIDReport(Bytes{0x30, 1, 2, 3}), {0x30, 1, 2, 3}},
      {"empty vector", HIDReport(Bytes{}), {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.report.bytes(), c.bytes);
    EXPECT_EQ(c.report.reportId(), c.bytes[0]);
    EXPECT_EQ(c.report.payloadSize(), c.bytes.size() - 1);
    EXPECT_EQ(Bytes(c.report.payload().begin(), c.report.payload().end()), Bytes(c.bytes.begin() + 1, c.bytes.end()));
  }
}

TEST(HIDReport, PayloadChangesKeepTheReportId) {
  HIDReport r(std::uint8_t{0x11}, Bytes{1, 2, 3, 4});
  // The fill value is used for new bytes only: growing from 4 to 6 adds two 0xCD, and the
  // shrinking calls below never show 0xEE.
  r.resizePayload(6, 0xCD);
  EXPECT_EQ(r.bytes(), (Bytes{0x11, 1, 2, 3, 4, 0xCD, 0xCD}));
  r.resizePayload(2, 0xEE);
  EXPECT_EQ(r.bytes(), (Bytes{0x11, 1, 2}));
  r.resizePayload(0, 0xEE);
  EXPECT_EQ(r.bytes(), (Bytes{0x11}));

  const std::uint8_t data[] = {7, 6, 5};
  r.assignPayload(data, 3);
  EXPECT_EQ(r.bytes(), (Bytes{0x11, 7, 6, 5}));
  // The old payload is replaced, not overwritten in place, so one byte remains.
  r.assignPayload(data + 2, 1);
  EXPECT_EQ(r.bytes(), (Bytes{0x11, 5}));
  r.assignPayload(nullptr, 0);
  EXPECT_EQ(r.bytes(), (Bytes{0x11}));
}

TEST(HIDReport, CopiesAreIndependent) {
  HIDReport a(std::uint8_t{1}, Bytes{2, 3});
  HIDReport b = a;
  // Indices count the id as 0, so 1 is the first payload byte.
  b[1] = 9;
  b.setReportId(4);
  EXPECT_EQ(a.bytes(), (Bytes{1, 2, 3}));
  EXPECT_EQ(b.bytes(), (Bytes{4, 9, 3}));
  EXPECT_NE(a, b);
  b = a;
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace YQ::Ember2
