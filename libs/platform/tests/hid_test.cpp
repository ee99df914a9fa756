// The HID class functions: report lengths from report descriptors (hand
// computed), descriptors that cannot be read, and the requests against a
// simulated HID device: preparsed data, reports on request, reads that
// pend, writes, cancelling and removal.
#include "platform/hid.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/sim/hid_device.hpp"
#include "platform/testing/bus.hpp"
#include "platform/usb_bus.hpp"

using bus_test::BusScope;
using platform::HidCaps;
using platform::HidReportKind;
namespace win_error = platform::win_error;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Short items.
Bytes usagePage(std::uint16_t p) { return {0x06, static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8)}; }
// The low two bits of an item's first byte give its data size: 0x09 is followed by one byte, 0x06
// by two with the low one first, and 0xC0 by none.
Bytes usage(std::uint8_t u) { return {0x09, u}; }
Bytes application() { return {0xA1, 0x01}; }
Bytes endCollection() { return {0xC0}; }
// Applies to the input, output and feature items that come after it, until another id is given or
// a pop restores an older one.
Bytes reportId(std::uint8_t id) { return {0x85, id}; }
Bytes reportSize(std::uint8_t bits) { return {0x75, bits}; }
// Uses the two-byte form so that the tests can reach 65535. The count is in fields, not bytes: a
// report takes count times size bits.
Bytes reportCount(std::uint16_t n) { return {0x96, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)}; }
Bytes input() { return {0x81, 0x02}; }
// Constant fields are padding without a meaning, but they take up room in the report and count
// towards its length.
Bytes inputConstant() { return {0x81, 0x01}; }
Bytes output() { return {0x91, 0x02}; }
Bytes feature() { return {0xB1, 0x02}; }
// Saves the current global items, among them size, count and report id, for a later pop to bring
// back.
Bytes push() { return {0xA4}; }
Bytes pop() { return {0xB4}; }

// Puts the body in one closed top-level collection on a vendor-defined page, so a test can vary
// the body alone.
Bytes wrap(const Bytes& body) { return cat({usagePage(0xFF00), usage(1), application(), body, endCollection()}); }

// The simulated keyboard's descriptor for 61 keys.
Bytes keyboardDescriptor() {
  // The report size of 8 bits is given once and carries over from the input to the output. Input 1
  // thus has 5 bytes and output 0x82 has 61, each without its id byte.
  return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x09, 0x02, 0x15, 0x00, 0x26, 0xFF, 0x00,
          0x75, 0x08, 0x95, 0x05, 0x81, 0x02, 0x85, 0x82, 0x09, 0x03, 0x95, 61,   0x91, 0x02, 0xC0};
}

// For descriptors that must parse. A failure is recorded, but the test goes on with whatever the
// call left in the result.
HidCaps caps(const Bytes& descriptor) {
  HidCaps c;
  EXPECT_EQ(platform::hidp_get_caps(platform::HidPreparsedData{descriptor}, c), platform::hidp_status_success);
  return c;
}

TEST(HidCapsTest, ReportLengthsAreTheLongestReportOfEachKindPlusTheIdByte) {
  // The expected lengths include the id byte, which is counted even when the descriptor uses no
  // ids: 64 data bytes give 65. A kind without reports has length 0.
  struct Case {
    const char* name;
    Bytes descriptor;
    std::uint16_t in, out, feat;
  } cases[] = {
      {"keyboard: input 1 of 5 bytes, output 0x82 of 61", keyboardDescriptor(), 6, 62, 0},
      {"no report ids: 64 bytes each way", wrap(cat({reportSize(8), reportCount(64), input(), output()})), 65, 65, 0},
      {"two input reports, the longer counts",
       wrap(cat({reportSize(8), reportId(1), reportCount(3), input(), reportId(2), reportCount(10), input()})), 11, 0,
       0},
      {"bits of one report add up, padding included",
       wrap(cat({reportId(3), reportSize(1), reportCount(3), feature(), reportSize(5), reportCount(1), feature()})), 0,
       0, 2},
      {"3 bits round up to a byte", wrap(cat({reportSize(1), reportCount(3), input()})), 2, 0, 0},
      {"items of one id spread over the descriptor",
       wrap(cat({reportId(1), reportSize(8), reportCount(2), input(), reportId(2), reportCount(40), output(),
                 reportId(1), reportCount(7), inputConstant()})),
       10, 41, 0},
      {"push keeps, pop restores size, count and id",
       wrap(cat({reportId(4), reportSize(8), reportCount(4), push(), reportId(5), reportSize(16), reportCount(2),
                 input(), pop(), input()})),
       5, 0, 0},
      {"long items are skipped", wrap(cat({Bytes{0xFE, 2, 0x10, 0xAA, 0xBB}, reportSize(8), reportCount(2), output()})),
       0, 3, 0},
      {"a report of 65534 bytes is the longest there is", wrap(cat({reportSize(8), reportCount(65534), feature()})), 0,
       0, 65535},
  };
  // Fields are summed per id before rounding: 3 bits and 5 bits make one byte, 2 with the id.
  // Input 1, split in two parts of 2 and 7 bytes, gives 10. In the push case report 5 has 2 fields
  // of 16 bits and report 4, back after the pop, has 4 of 8 bits, so both come to 5.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HidCaps got = caps(c.descriptor);
    EXPECT_EQ(got.input_report_byte_length, c.in);
    EXPECT_EQ(got.output_report_byte_length, c.out);
    EXPECT_EQ(got.feature_report_byte_length, c.feat);
  }
}

TEST(HidCapsTest, UsageOfTheTopLevelCollection) {
  HidCaps c = caps(wrap(cat({reportSize(8), reportCount(1), input()})));
  EXPECT_EQ(c.usage_page, 0xFF00);
  EXPECT_EQ(c.usage, 1);
  // A 4-byte usage carries its page in its high half.
  c = caps(Bytes{0x0B, 0x06, 0x00, 0x01, 0x00, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xC0});
  // The data bytes 06 00 01 00, low byte first, make 0x00010006: page 1 and usage 6. This
  // descriptor has no usage page item, so the page can come from nowhere else.
  EXPECT_EQ(c.usage_page, 0x0001);
  EXPECT_EQ(c.usage, 0x0006);
}

TEST(HidCapsTest, DescriptorsThatCannotBeRead) {
  // Valid once wrapped, so a refusal below comes from what each case adds or leaves out.
  const Bytes body = cat({reportSize(8), reportCount(1), input()});
  struct Case {
    const char* name;
    Bytes descriptor;
  } cases[] = {
      {"empty", {}},
      {"item cut short", cat({wrap(body), Bytes{0x96, 0x01}})},
      {"long item cut short", cat({wrap(body), Bytes{0xFE, 5, 0x10, 0x00}})},
      {"collection not closed", cat({usagePage(0xFF00), usage(1), application(), body})},
      {"collection closed twice", cat({wrap(body), endCollection()})},
      {"report id 0", wrap(cat({reportId(0), body}))},
      {"report id above 255", wrap(cat({Bytes{0x86, 0x00, 0x01}, body}))},
      {"ids on some reports only", wrap(cat({body, reportId(1), body}))},
      {"pop without push", wrap(cat({pop(), body}))},
      {"no top-level collection", body},
      {"report of 65535 bytes", wrap(cat({reportSize(8), reportCount(65535), input()}))},
      {"report count times size overflowing 32 bits",
       wrap(cat({Bytes{0x77, 0xFF, 0xFF, 0xFF, 0xFF}, Bytes{0x97, 0xFF, 0xFF, 0xFF, 0xFF}, input()}))},
  };
  // The 65535-byte report would need 65536 with its id, one more than a 16-bit length can hold. In
  // the last case, size times count cut to 32 bits would be 1, so a parser that let it wrap would
  // take the report for a tiny one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HidCaps got;
    // A value other than zero, so that the check after the call proves a failed parse clears the
    // result.
    got.input_report_byte_length = 7;
    EXPECT_EQ(platform::hidp_get_caps(platform::HidPreparsedData{c.descriptor}, got),
              platform::hidp_status_invalid_preparsed_data);
    EXPECT_EQ(got.input_report_byte_length, 0);
  }
  Bytes deep = usagePage(0xFF00);
  // 33 pushes in a row with no pop between them must be refused, although the items themselves are
  // well formed.
  for (int i = 0; i < 33; ++i) deep.push_back(0xA4);
  EXPECT_FALSE(platform::parse_hid_report_descriptor(wrap(cat({deep, body}))));
}

TEST(HidLayoutTest, ReportLengthsById) {
  const auto layout = platform::parse_hid_report_descriptor(keyboardDescriptor());
  ASSERT_TRUE(layout);
  EXPECT_TRUE(layout->uses_report_ids);
  EXPECT_EQ(layout->report_length(HidReportKind::input, 1), 6u);
  EXPECT_EQ(layout->report_length(HidReportKind::output, 0x82), 62u);
  // Lengths are looked up by kind and id together. 0x82 is declared as an output, so asking for it
  // as an input gives no value.
  EXPECT_FALSE(layout->report_length(HidReportKind::input, 0x82));
  EXPECT_FALSE(layout->report_length(HidReportKind::feature, 1));
}

// --- The class functions against a simulated HID device ---------------------

struct HidRequestsTest : ::testing::Test {
  // Declared first and so destroyed last, after the handle and the device reference below.
  BusScope scope;
  // The name the device is plugged in under; opening it, injecting a fault and unplugging must all
  // use the same one.
  std::u16string path = u"\\\\?\\hid#vid_2e5c&pid_1340&mi_00#7&1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  // Kept by the test to play the device's side: it queues input and shows what the host has sent.
  std::shared_ptr<platform::SimulatedHidDevice> device;
  platform::DeviceHandle handle;

  // The device must be on the bus before it can be opened by path. A failed ASSERT here keeps the
  // test body from running with an invalid handle.
  void SetUp() override {
    platform::HidDeviceConfig c;
    c.product_id = 0x1340;
    c.product = u"Pad";
    // Input 1 (8 bytes) and 2 (3 bytes), output 5 (16 bytes), feature 7 (4 bytes).
    c.report_descriptor =
        wrap(cat({reportSize(8), reportId(1), reportCount(7), input(), reportId(2), reportCount(2), input(),
                  reportId(5), reportCount(15), output(), reportId(7), reportCount(3), feature()}));
    device = std::make_shared<platform::SimulatedHidDevice>(c);
    ASSERT_EQ(platform::device_bus().plug(platform::hid_interface_class, path, device), win_error::success);
    handle = platform::open_device(path);
    ASSERT_TRUE(handle.valid());
  }
};

TEST_F(HidRequestsTest, PreparsedDataIsTheReportDescriptor) {
  platform::HidPreparsedData data;
  ASSERT_EQ(platform::hidd_get_preparsed_data(handle, data), win_error::success);
  EXPECT_EQ(data.descriptor, device->config().report_descriptor);
  HidCaps c;
  ASSERT_EQ(platform::hidp_get_caps(data, c), platform::hidp_status_success);
  // The longer of the two inputs decides: report 1 has 7 bytes plus the id, report 2 just 3 in
  // all.
  EXPECT_EQ(c.input_report_byte_length, 8);
  EXPECT_EQ(c.output_report_byte_length, 16);
  EXPECT_EQ(c.feature_report_byte_length, 4);
}

TEST_F(HidRequestsTest, PreparsedDataCutShortByTheBusIsRefused) {
  platform::device_bus().inject_fault(
      path, platform::IoFault::short_reply_of(3, platform::hid_ioctl::get_collection_descriptor));
  platform::HidPreparsedData data;
  EXPECT_EQ(platform::hidd_get_preparsed_data(handle, data), win_error::invalid_data);
  // The part that did arrive must not be handed out as if it were a whole descriptor.
  EXPECT_TRUE(data.descriptor.empty());
}

TEST_F(HidRequestsTest, ReportsOnRequestAnsweredWithTheirExactBytes) {
  device->set_input_report({2, 0xAA, 0xBB});
  Bytes in(3, 0);
  // The first byte tells the device which report is wanted, so it has to be filled in before the
  // call.
  in[0] = 2;
  ASSERT_EQ(platform::hidd_get_input_report(handle, in), win_error::success);
  EXPECT_EQ(in, (Bytes{2, 0xAA, 0xBB}));

  // A feature reads back as the host set it.
  const Bytes set{7, 1, 2, 3};
  ASSERT_EQ(platform::hidd_set_feature(handle, set), win_error::success);
  Bytes get{7, 0, 0, 0, 0xEE};  // longer than the report: the tail is left alone
  ASSERT_EQ(platform::hidd_get_feature(handle, get), win_error::success);
  EXPECT_EQ(get, (Bytes{7, 1, 2, 3, 0xEE}));
  EXPECT_EQ(device->features_set(), std::vector<Bytes>{set});

  // Report 7 needs 4 bytes with its id, so 2 are refused for their length even though the id is
  // right.
  Bytes tooShort{7, 0};
  EXPECT_EQ(platform::hidd_get_feature(handle, tooShort), win_error::invalid_user_buffer);
  Bytes unknown{9, 0, 0, 0};
  EXPECT_EQ(platform::hidd_get_feature(handle, unknown), win_error::invalid_parameter);
  // Id 1 exists, but as an input; an id is valid only for the kind it was declared with.
  EXPECT_EQ(platform::hidd_set_feature(handle, Bytes{1, 0, 0, 0}), win_error::invalid_parameter);
}

TEST_F(HidRequestsTest, WritesNeedTheOutputReportLength) {
  // The id byte plus the 15 data bytes of output 5.
  Bytes report(16, 0);
  report[0] = 5;
  report[1] = 0x42;
  std::uint32_t written = 0;
  ASSERT_EQ(platform::write_file(handle, report, &written), win_error::success);
  EXPECT_EQ(written, 16u);
  EXPECT_EQ(platform::write_file(handle, Bytes{5, 0x42}, &written), win_error::invalid_user_buffer);
  // Right length but an input's id, which separates this error from the length error above.
  Bytes wrongId = report;
  wrongId[0] = 1;
  EXPECT_EQ(platform::write_file(handle, wrongId, &written), win_error::invalid_parameter);
  // Neither refused write reached the device.
  EXPECT_EQ(device->output_reports(), std::vector<Bytes>{report});
}

TEST_F(HidRequestsTest, ReadsTakeQueuedReportsInOrderAndPendOtherwise) {
  device->push_input_report({1, 1, 2, 3, 4, 5, 6, 7});
  device->push_input_report({2, 9});  // shorter than the longest: padded
  Bytes buffer(8, 0xEE);
  std::uint32_t got = 0;
  ASSERT_EQ(platform::read_file(handle, buffer, &got), win_error::success);
  EXPECT_EQ(buffer, (Bytes{1, 1, 2, 3, 4, 5, 6, 7}));
  ASSERT_EQ(platform::read_file(handle, buffer, &got), win_error::success);
  EXPECT_EQ(got, 8u);
  // The buffer still held 2 to 7 from the first read, so the zeros show that the padding is
  // written and not just left over. The count is the full 8 although two bytes were sent.
  EXPECT_EQ(buffer, (Bytes{2, 9, 0, 0, 0, 0, 0, 0}));

  // Nothing queued: the read pends until the device sends.
  platform::Event done;
  // The record, its event and the buffer are in use until the read completes, so they must outlive
  // it.
  platform::Overlapped record(&done);
  ASSERT_EQ(platform::read_file(handle, buffer, &got, &record), win_error::io_pending);
  EXPECT_EQ(device->pending_reads(), 1u);
  device->push_input_report({2, 0x33, 0x44});
  // The push itself completes the waiting read, so the event is set by the time it returns and the
  // result can be fetched without waiting.
  ASSERT_TRUE(done.is_set());
  ASSERT_EQ(handle.overlapped_result(record, &got, false), win_error::success);
  EXPECT_EQ(buffer[1], 0x33);

  // One byte less than the longest input report. The size is judged against that length, even
  // though a report 2 would fit.
  Bytes small(7);
  EXPECT_EQ(platform::read_file(handle, small, &got), win_error::invalid_user_buffer);
}

TEST_F(HidRequestsTest, ACancelledReadLosesNoReport) {
  Bytes buffer(8);
  platform::Event done;
  platform::Overlapped record(&done);
  std::uint32_t got = 0;
  ASSERT_EQ(platform::read_file(handle, buffer, &got, &record), win_error::io_pending);
  ASSERT_EQ(handle.cancel_io(), win_error::success);
  EXPECT_EQ(handle.overlapped_result(record, &got, false), win_error::operation_aborted);

  device->push_input_report({1, 7});
  // The report arrives after the cancel, so it has to be queued for the next reader and not spent
  // on the read that was given up.
  EXPECT_EQ(device->queued_input_reports(), 1u);
  ASSERT_EQ(platform::read_file(handle, buffer, &got), win_error::success);
  EXPECT_EQ(buffer[1], 7);
}

TEST_F(HidRequestsTest, RemovalFailsPendingAndLaterRequestsWith1167) {
  Bytes buffer(8);
  platform::Event done;
  platform::Overlapped record(&done);
  std::uint32_t got = 0;
  ASSERT_EQ(platform::read_file(handle, buffer, &got, &record), win_error::io_pending);
  ASSERT_EQ(platform::device_bus().unplug(path), win_error::success);
  // Waiting is asked for here, but the removal has already ended the pending read, so the call
  // returns with the error.
  EXPECT_EQ(handle.overlapped_result(record, &got, true), win_error::device_not_connected);
  // The handle outlives the device, and new requests on it get the same error as the pending one.
  EXPECT_EQ(platform::read_file(handle, buffer, &got), win_error::device_not_connected);
  platform::HidPreparsedData data;
  EXPECT_EQ(platform::hidd_get_preparsed_data(handle, data), win_error::device_not_connected);
}

TEST(SimulatedHidDeviceTest, RefusesWhatTheDescriptorDoesNotDeclare) {
  platform::HidDeviceConfig c;
  c.report_descriptor = keyboardDescriptor();
  platform::SimulatedHidDevice device(c);
  EXPECT_THROW(device.push_input_report({0x82, 0}), std::invalid_argument);  // an output id
  // Seven bytes, where report 1 holds 6 with its id; the next line shows that exactly 6 are
  // accepted.
  EXPECT_THROW(device.push_input_report({1, 1, 2, 3, 4, 5, 6}), std::invalid_argument);
  EXPECT_NO_THROW(device.push_input_report({1, 1, 2, 3, 4, 5}));
  // Opens a collection and does not close it, so the constructor must refuse the descriptor and no
  // device comes into being.
  c.report_descriptor = {0xA1, 0x01};
  EXPECT_THROW(platform::SimulatedHidDevice bad(c), std::invalid_argument);
}

}  // namespace
