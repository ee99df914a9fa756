// The simulated bus bridge answers the bridge commands with their exact
// layouts, keeps its I2C targets, block memory and LCD chips, and refuses
// (and records) every packet whose framing disagrees with itself.
#include "platform/sim/bus_bridge.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "platform/testing/bus.hpp"
#include "platform/usb_driver.hpp"

using bus_test::BusScope;
using Bytes = std::vector<std::uint8_t>;
namespace win_error = platform::win_error;

namespace {

// The reply is empty whenever the status is not success, so a test that compares a non-empty reply
// also checks that the request succeeded.
struct Answer {
  platform::WinError status;
  Bytes reply;
};

// Members are destroyed in reverse order, so the handle goes before the simulated bridge, and the
// bus scope goes last.
struct BusBridgeSimTest : ::testing::Test {
  BusScope scope;
  std::u16string path = bus_test::test_path(u"bridge");
  std::shared_ptr<platform::SimulatedBusBridge> sim = std::make_shared<platform::SimulatedBusBridge>();
  platform::DeviceHandle handle;

  void SetUp() override {
    // The device must be on the bus before open_device can find it by its path.
    ASSERT_EQ(platform::device_bus().plug(platform::usb_device_interface_class, path, sim), win_error::success);
    handle = platform::open_device(path);
    ASSERT_TRUE(handle.valid());
  }
  Answer send(const Bytes& in, std::size_t capacity = 512) {
    Bytes out(capacity);
    std::uint32_t n = 0;
    const auto e = handle.io_control(platform::driver_ioctl::driver_request, in.data(), std::uint32_t(in.size()),
                                     out.data(), std::uint32_t(out.size()), &n);
    // Cuts the buffer to the bytes reported, so comparisons also check the reply's exact length.
    out.resize(e == win_error::success ? n : 0);
    return {e, out};
  }
  // A long-form packet: first (with command) or continuation.
  // `count` data bytes announced (L = count + 1).
  static Bytes first(std::uint8_t chip, std::size_t count, std::uint8_t command, const Bytes& data) {
    // The low bit of byte 1 is clear for a first packet, and the length is high byte first and
    // includes the command: 502 data bytes announce 503, sent as 01 F7. The count is separate from
    // the data so that a test can announce a wrong length.
    Bytes b{0x08, std::uint8_t(chip * 2), std::uint8_t((count + 1) >> 8), std::uint8_t(count + 1), command};
    b.insert(b.end(), data.begin(), data.end());
    return b;
  }
  static Bytes more(std::uint8_t chip, const Bytes& data) {
    // A continuation sets the low bit of byte 1, so chip 1 gives 3, and has no command, so its
    // length is that of the data alone.
    Bytes b{0x08, std::uint8_t(chip * 2 + 1), std::uint8_t(data.size() >> 8), std::uint8_t(data.size())};
    b.insert(b.end(), data.begin(), data.end());
    return b;
  }
};

TEST_F(BusBridgeSimTest, I2CTargetsAreRegisterFiles) {
  std::array<std::uint8_t, 256> regs{};
  // Seeded for the wrap check below: a two-byte read from 0xFF gives 0x77 and then register 0.
  regs[0xFF] = 0x77;
  sim->add_i2c_target(0x50, regs);
  // Byte 1 is the address shifted left with the low bit set for a read, so target 0x50 is A0 or
  // A1. The count of 3 covers the register number and two data bytes, which land in 0x10 and 0x11.
  EXPECT_EQ(send({0x00, 0xA0, 3, 0x10, 0xAA, 0xBB}).reply, (Bytes{0x00, 0x00}));
  // A read request is as long as a write of the same count, with filler after the register number.
  // Its reply is two leading bytes and then the registers, here 0x10 to 0x12.
  EXPECT_EQ(send({0x00, 0xA1, 3, 0x10, 0, 0}).reply, (Bytes{0x00, 0x00, 0xAA, 0xBB, 0x00}));
  // The register pointer wraps after 255.
  EXPECT_EQ(send({0x00, 0xA1, 2, 0xFF, 0}).reply, (Bytes{0x00, 0x00, 0x77, 0x00}));
  // An absent address answers byte 1 not 0, and nothing more.
  EXPECT_EQ(send({0x00, 0x22, 2, 0x00, 0x01}).reply, (Bytes{0x00, 0x01}));
  EXPECT_EQ(send({0x00, 0x23, 2, 0x00, 0x01}).reply, (Bytes{0x00, 0x01}));
  EXPECT_EQ((*sim->i2c_registers(0x50))[0x11], 0xBB);
  // A missing target is a normal answer, not a framing error, so nothing is recorded.
  EXPECT_TRUE(sim->refusals().empty());
}

TEST_F(BusBridgeSimTest, StrictFramingIsRefusedAndRecorded) {
  sim->add_i2c_target(0x50);
  // The largest write: three leading bytes and 60 counted ones, 63 in all. The next one is a
  // single count higher and otherwise well formed, so only the limit can refuse it.
  const Bytes w60 = [] {
    Bytes b{0x00, 0xA0, 60, 0};
    b.resize(63);
    return b;
  }();
  const Bytes w61 = [] {
    Bytes b{0x00, 0xA0, 61, 0};
    b.resize(64);
    return b;
  }();
  const Bytes r255 = [] {
    Bytes b{0x00, 0xA1, 255, 0};
    b.resize(258);
    return b;
  }();
  EXPECT_EQ(send(w60).status, win_error::success);
  EXPECT_EQ(send(r255).status, win_error::success);
  // Two leading bytes and 255 registers.
  EXPECT_EQ(send(r255).reply.size(), 257u);
  const std::vector<Bytes> refused = {
      w61,                                   // write count past 60
      {0x00, 0xA0, 0},                       // count 0
      {0x00, 0xA0, 2, 0x00},                 // one byte short
      {0x00, 0xA0, 1, 0x00, 0x00},           // one byte long
      {0x08, 0x00, 3, 1, 2, 3},              // short command of 3 bytes
      {0x08, 0x03, 0x00, 0x01, 0x00},        // continuation without its first packet
      {0x08, 0x02, 0x00, 0x03, 0x30, 0x01},  // first packet one data byte short
      {0x0E},                                // 0E without its argument
      {0x0F, 1, 2},                          // 0F not 33 bytes
      {0x12, 0x00},                          // status with an argument
      {0x13, 0x01, 0x02},                    // block write not 34 bytes
      {0x14},                                // block read without its block
      {0x08, 0x00, 2, 0x81, 64},             // mono contrast above 63
      {0x08, 0x00, 1, 0xB8},                 // mono page 8
  };
  // The trace prints the packet, so a failure shows which entry was accepted.
  for (const auto& in : refused) {
    SCOPED_TRACE(::testing::PrintToString(in));
    EXPECT_EQ(send(in).status, win_error::invalid_parameter);
  }
  // 514 bytes is one too many for this command; after pop_back the 513 left, the command byte and
  // 512 more, are accepted.
  Bytes big(514, 0);
  big[0] = 0x0C;
  EXPECT_EQ(send(big).status, win_error::invalid_parameter);
  big.pop_back();
  EXPECT_EQ(send(big).status, win_error::success);
  // The extra one is the oversized packet. The count is taken before the last send, which fails
  // for its buffer and not for its framing.
  EXPECT_EQ(sim->refusals().size(), refused.size() + 1);
  // A reply that does not fit the caller's buffer.
  EXPECT_EQ(send({0x14, 0x00}, 33).status, win_error::insufficient_buffer);
}

TEST_F(BusBridgeSimTest, LongCommandsInPacketsOf502) {
  // 1006 data bytes: 502 in the first packet, 502 and 2 in continuations.
  const Bytes a(502, 0xFF);
  // Everything here goes to chip 1, so the last check can show that chip 0 received nothing.
  EXPECT_EQ(send(first(1, 502, 0x5C, a)).status, win_error::success);
  EXPECT_EQ(send(more(1, Bytes(503, 0xFF))).status, win_error::invalid_parameter) << "continuation of 503";
  // The refused continuation ended the command, so it has to start again from its first packet.
  EXPECT_EQ(send(first(1, 502, 0x5C, a)).status, win_error::success);
  EXPECT_EQ(send(more(1, a)).status, win_error::success);
  // A packet of fewer than 502 data bytes closes the command, which leaves the next continuation
  // nothing to continue.
  EXPECT_EQ(send(more(1, {0xFF, 0xFF})).status, win_error::success);
  EXPECT_EQ(send(more(1, {0xFF, 0xFF})).status, win_error::invalid_parameter) << "after a short packet";
  // 502 from the command that was broken off, then 502 + 502 + 2 from the complete one; refused
  // packets add nothing.
  EXPECT_EQ(sim->grey(1).data_bytes, 502u + 1006u);
  Bytes lying = first(1, 3, 0xBC, {7, 8});
  EXPECT_EQ(send(lying).status, win_error::invalid_parameter) << "one byte fewer than announced";
  EXPECT_EQ(send(first(1, 503, 0x5C, Bytes(503, 0))).status, win_error::invalid_parameter) << "503 in the first";
  EXPECT_EQ(send(first(1, 3, 0xBC, {7, 8, 2})).status, win_error::success);
  EXPECT_EQ(sim->grey(1).scan, (std::array<std::uint8_t, 3>{7, 8, 2}));
  EXPECT_EQ(send(first(1, 2, 0x75, {5, 4})).status, win_error::invalid_parameter) << "first row above last";
  // Groups hold three pixels and a row has 255, so the last group is 84.
  EXPECT_EQ(send(first(1, 2, 0x15, {0, 85})).status, win_error::invalid_parameter) << "group 85";
  EXPECT_EQ(send(first(1, 1, 0x15, {0})).status, win_error::invalid_parameter) << "a range of one byte";
  EXPECT_EQ(sim->grey(0).commands.size(), 0u) << "chips by number";
}

TEST_F(BusBridgeSimTest, GreyDataFillsTheWindowInEitherMode) {
  // Rows 2 to 3 and groups 10 to 11 make four groups. At two bytes a group in mode 1, the eight
  // bytes sent below fill the window exactly.
  ASSERT_EQ(send(first(0, 2, 0x75, {2, 3})).status, win_error::success);
  ASSERT_EQ(send(first(0, 2, 0x15, {10, 11})).status, win_error::success);
  ASSERT_EQ(send(first(0, 3, 0xBC, {0, 1, 1})).status, win_error::success);
  // a = 31, b = 1, c = 16 in the first group; the rest zero.
  ASSERT_EQ(send(first(0, 8, 0x5C, {0xF8, 0x50, 0, 0, 0, 0, 0, 0})).status, win_error::success);
  auto g = sim->grey(0);
  // Row 2 of 255 pixels, group 10, so pixel 30. The two bytes F8 50 are 11111 00001 0 10000 in
  // bits: 31, 1, a bit that is dropped, and 16.
  EXPECT_EQ(g.levels[2 * 255 + 30], 31);
  EXPECT_EQ(g.levels[2 * 255 + 31], 1);
  EXPECT_EQ(g.levels[2 * 255 + 32], 16);
  EXPECT_EQ(send(first(0, 2, 0x5C, {0, 0})).status, win_error::invalid_parameter) << "past the window";
  // Mode 2: a byte a pixel, its top five bits; groups straddle packets.
  ASSERT_EQ(send(first(0, 2, 0x75, {0, 0})).status, win_error::success);
  // One row of all 85 groups, which takes 255 bytes in mode 2.
  ASSERT_EQ(send(first(0, 2, 0x15, {0, 84})).status, win_error::success);
  ASSERT_EQ(send(first(0, 3, 0xBC, {0, 1, 2})).status, win_error::success);
  Bytes px(255);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t(i);
  ASSERT_EQ(send(first(0, 255, 0x5C, Bytes(px.begin(), px.begin() + 255))).status, win_error::success);
  g = sim->grey(0);
  // Keeps the top five bits: a byte of 200 becomes level 25.
  for (std::size_t i = 0; i < 255; ++i) ASSERT_EQ(g.levels[i], i >> 3) << i;
  // Sets the range again, because the 255 bytes above filled the window and more data would be
  // refused for that alone. Four bytes are then one group and a third of another.
  ASSERT_EQ(send(first(0, 2, 0x15, {0, 84})).status, win_error::success);
  EXPECT_EQ(send(first(0, 4, 0x5C, {1, 2, 3, 4})).status, win_error::invalid_parameter) << "ends inside a group";
  ASSERT_EQ(send(first(0, 2, 0x81, {0x25, 0x02})).status, win_error::success);
  // The second byte counts in steps of 64: 0x25 + 2 * 64 = 37 + 128 = 165.
  EXPECT_EQ(sim->grey(0).contrast, 165);
}

TEST_F(BusBridgeSimTest, MonoChipPagesColumnsAndData) {
  // The low bits choose the page, here 3; the list of refused packets above has 0xB8 as the first
  // one too high.
  ASSERT_EQ(send({0x08, 0x00, 1, 0xB3}).status, win_error::success);
  ASSERT_EQ(send({0x08, 0x00, 2, 0x18, 0x02}).status, win_error::success);  // column 130
  // Two data bytes fill columns 130 and 131, the last ones, so the next byte has nowhere to go and
  // is refused.
  ASSERT_EQ(send({0x08, 0x01, 2, 0x81, 0x42}).status, win_error::success);
  EXPECT_EQ(send({0x08, 0x01, 1, 0x99}).status, win_error::invalid_parameter) << "past column 131";
  auto m = sim->mono();
  EXPECT_EQ(m.ram[3][130], 0x81);
  EXPECT_EQ(m.ram[3][131], 0x42);
  // Panel column 0 is chip column 4.
  ASSERT_EQ(send({0x08, 0x00, 2, 0x10, 0x04}).status, win_error::success);
  ASSERT_EQ(send({0x08, 0x01, 1, 0x01}).status, win_error::success);
  // Page 3 covers rows 24 to 31 and bit 0 is the top one, so a byte of 0x01 lights row 24 and
  // leaves row 25 dark.
  EXPECT_EQ(sim->mono_panel()[24 * 128 + 0], 1);
  EXPECT_EQ(sim->mono_panel()[25 * 128 + 0], 0);
  ASSERT_EQ(send({0x08, 0x00, 2, 0x81, 40}).status, win_error::success);
  ASSERT_EQ(send({0x08, 0x00, 1, 0xA7}).status, win_error::success);
  // mono() gives a copy, so it has to be fetched again to see the new contrast and inversion.
  m = sim->mono();
  EXPECT_EQ(m.contrast, 40);
  EXPECT_TRUE(m.inverted);
}

TEST_F(BusBridgeSimTest, StatusBlocksAndRecordedCommands) {
  sim->set_status(0x5A);
  // The buffer holds 32 bytes, but just the two of the status reply come back.
  EXPECT_EQ(send({0x12}, 32).reply, (Bytes{0x12, 0x5A}));
  Bytes w{0x13, 0xFF};
  for (int i = 0; i < 32; ++i) w.push_back(std::uint8_t(i));
  ASSERT_EQ(send(w).status, win_error::success);
  // A buffer of exactly the reply's size is enough: two leading bytes and the 32 of the block.
  const Answer r = send({0x14, 0xFF}, 34);
  ASSERT_EQ(r.reply.size(), 34u);
  EXPECT_EQ(Bytes(r.reply.begin() + 2, r.reply.end()), Bytes(w.begin() + 2, w.end()));
  ASSERT_EQ(send({0x0E, 9}).status, win_error::success);
  ASSERT_EQ(send({0x0C}).status, win_error::success);
  EXPECT_EQ(sim->commands_0e(), Bytes{9});
  // The command byte itself is not stored, so a bare 0C is recorded as one empty entry.
  EXPECT_EQ(sim->commands_0c(), std::vector<Bytes>{Bytes{}});
  // The FX2's own commands stay the FX2's.
  EXPECT_EQ(send({0x01, 0x00}, 15).reply.size(), 15u);
  // The commands 12, 13, 14, 0E and 0C; the FX2's own 01 is not counted as a bridge request.
  EXPECT_EQ(sim->bridge_requests().size(), 5u);
}

}  // namespace
