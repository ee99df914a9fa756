// The bus bridge's requests and the two LCD drivers over a simulated
// bridge on virtual time: packets byte for byte, the limits and the
// refusals, the init sequences with their waits, and pictures that land in
// the simulated chips' memory.
#include "yq/ember2/BusBridge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "platform/clock.hpp"
#include "platform/sim/bus_bridge.hpp"
#include "platform/usb_bus.hpp"
#include "yq/ember2/PixelFormat.hpp"
#include "yq/uia/Picture.hpp"

namespace YQ::Ember2 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;
namespace win_error = platform::win_error;

class BusBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::device_bus().unplug_all();
    platform::Fx2DeviceConfig c;
    c.usb.product_id = 0x1700;
    c.usb.manufacturer = u"Korvane";
    c.usb.product = u"Bridge";
    c.usb.serial_number = u"B1";
    sim_ = std::make_shared<platform::SimulatedBusBridge>(c);
    platform::DeviceInterfacePath p;
    p.vendor_id = 0x2E5C;
    p.product_id = 0x1700;
    p.instance = u"5&bridge&0&1";
    p.interface_class = platform::usb_device_interface_class;
    path_ = platform::make_device_interface_path(p);
    ASSERT_EQ(platform::device_bus().plug(platform::usb_device_interface_class, path_, sim_), win_error::success);
    ASSERT_TRUE(device_.open(USBDeviceOSHandle(path_)));
    // Drops whatever was sent while opening, so the tests see just their own packets.
    sim_->clear_bridge_requests();
  }
  // Any packet that the simulated bridge refused fails the test here, even if the test itself did
  // not look at it.
  void TearDown() override {
    device_.close();
    platform::device_bus().unplug_all();
    for (const auto& r : sim_->refusals()) ADD_FAILURE() << "bridge refused: " << r;
  }
  // Returns the packets since the last call and forgets them, so calls divide a test into steps. A
  // call whose result is ignored just discards what came before.
  std::vector<Bytes> sent() {
    std::vector<Bytes> out;
    for (const auto& r : sim_->bridge_requests()) out.push_back(r.bytes);
    sim_->clear_bridge_requests();
    return out;
  }
  // Faults are used up one per request in the order they were injected; BlockWrites relies on this
  // to let one request through and fail the next.
  void inject(const platform::IoFault& f) {
    ASSERT_EQ(platform::device_bus().inject_fault(path_, f), win_error::success);
  }

  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scoped_{clock_};
  std::shared_ptr<platform::SimulatedBusBridge> sim_;
  std::u16string path_;
  FX2Device device_;
};

// Values wrap at 256, so element 1004 is 1004 - 3 * 256 = 236.
Bytes seq(std::size_t n, std::uint8_t from = 0) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(from + i);
  return b;
}
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- Bridge requests

TEST_F(BusBridgeTest, LongFormPackets) {
  // One byte more than two full packets hold: 1004 = 2 * 502 fills two exactly, and 1005 needs a
  // third.
  const Bytes d = seq(1005);
  ASSERT_TRUE(BusBridge::writeLCDCommand(device_, 3, 0x40, d.data(), 1004));
  auto p = sent();
  ASSERT_EQ(p.size(), 2u);
  // The second byte is twice the chip number, plus 1 for a packet that continues the data: 6 and 7
  // for chip 3. The next two are the length, high byte first. 0x01F7 = 503 counts the command byte
  // and 502 data bytes.
  EXPECT_EQ(p[0], cat({0x08, 6, 0x01, 0xF7, 0x40}, Bytes(d.begin(), d.begin() + 502)));
  EXPECT_EQ(p[0].size(), 507u);
  // A continuation has no command byte, so its length is 0x01F6 = 502 and the packet is one byte
  // shorter.
  EXPECT_EQ(p[1], cat({0x08, 7, 0x01, 0xF6}, Bytes(d.begin() + 502, d.begin() + 1004)));
  EXPECT_EQ(p[1].size(), 506u);
  ASSERT_TRUE(BusBridge::writeLCDCommand(device_, 3, 0x40, d.data(), 1005));
  p = sent();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[2], (Bytes{0x08, 7, 0x00, 0x01, d[1004]}));
  // With no data the pointer may be null, and the length is 1 for the command alone.
  ASSERT_TRUE(BusBridge::writeLCDCommand(device_, 3, 0xAF, nullptr, 0));
  ASSERT_TRUE(BusBridge::writeLCDCommand(device_, 3, 0x25, 0x11));
  // 502 bytes fit the first packet alone.
  ASSERT_TRUE(BusBridge::writeLCDCommand(device_, 3, 0x40, d.data(), 502));
  p = sent();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0], (Bytes{0x08, 6, 0x00, 0x01, 0xAF}));
  EXPECT_EQ(p[1], (Bytes{0x08, 6, 0x00, 0x02, 0x25, 0x11}));
  EXPECT_EQ(p[2].size(), 507u);
}

TEST_F(BusBridgeTest, ShortFormPackets) {
  BusBridge::writeShortLCDCommand(device_, 0xAF);
  BusBridge::writeShortLCDCommand(device_, 0x81, 0x20);
  const Bytes d = seq(62);
  // 61 data bytes and the three header bytes make 64. One byte more is refused rather than split,
  // unlike the long form, so the list below has three packets.
  EXPECT_TRUE(BusBridge::writeLCDData(device_, d.data(), 61));
  EXPECT_FALSE(BusBridge::writeLCDData(device_, d.data(), 62));
  const auto p = sent();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0], (Bytes{0x08, 0x00, 1, 0xAF}));
  EXPECT_EQ(p[1], (Bytes{0x08, 0x00, 2, 0x81, 0x20}));
  EXPECT_EQ(p[2], cat({0x08, 0x01, 61}, Bytes(d.begin(), d.begin() + 61)));
}

TEST_F(BusBridgeTest, I2CRoundTripsAndLimits) {
  sim_->add_i2c_target(0x7F);
  const Bytes data = seq(60, 1);
  Bytes buf(256, 0xEE);
  struct Case {
    bool write;
    std::uint32_t address, n;
    bool sends;
  };
  // A write count includes the register byte and may be 1 to 60, a read count 1 to 255, and an
  // address has to fit in 7 bits. Anything else is refused before a packet is sent.
  const Case cases[] = {
      {true, 0x7F, 61, false}, {true, 0x7F, 0, false},    {true, 128, 2, false},  {false, 128, 2, false},
      {false, 0x7F, 0, false}, {false, 0x7F, 256, false}, {true, 0x7F, 60, true}, {false, 0x7F, 255, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.write << " " << c.address << " " << c.n);
    const bool ok = c.write ? BusBridge::i2cWrite(device_, c.address, data.data(), c.n, 0x10)
                            : BusBridge::i2cRead(device_, c.address, buf.data(), c.n, 0x10);
    EXPECT_EQ(ok, c.sends);
    EXPECT_EQ(sent().size(), c.sends ? 1u : 0u);
  }
  // Write 59 bytes from register 0x10, read them back: the read's reply
  // from register b lands in the caller's buffer.
  ASSERT_TRUE(BusBridge::i2cWrite(device_, 0x7F, data.data(), 60, 0x10));
  Bytes back(4, 0xAB);
  ASSERT_TRUE(BusBridge::i2cRead(device_, 0x7F, back.data(), 4, 0x10));
  EXPECT_EQ(back, Bytes(data.begin(), data.begin() + 4));
  auto p = sent();
  ASSERT_EQ(p.size(), 2u);
  // The address moves up one bit and the lowest bit tells a read from a write: 0x7F gives 0xFE and
  // 0xFF. The count of 60 covers the register and 59 data bytes.
  EXPECT_EQ(p[0], cat({0x00, 0xFE, 60, 0x10}, Bytes(data.begin(), data.begin() + 59)));
  // The read request also carries the first n - 1 bytes that the buffer held before the call, here
  // three times 0xAB; the reply then replaces them.
  EXPECT_EQ(p[1], (Bytes{0x00, 0xFF, 4, 0x10, 0xAB, 0xAB, 0xAB}));
  // An absent target answers a status that is not 0 (and no data).
  Bytes kept(2, 0x55);
  EXPECT_FALSE(BusBridge::i2cWrite(device_, 0x21, data.data(), 2, 0));
  EXPECT_FALSE(BusBridge::i2cRead(device_, 0x21, kept.data(), 2, 0));
  EXPECT_EQ(kept, Bytes(2, 0x55));
  // A reply one byte short of n + 2 fails and copies nothing.
  inject(platform::IoFault::short_reply_of(5, platform::driver_ioctl::driver_request));
  Bytes shortRead(4, 0x66);
  EXPECT_FALSE(BusBridge::i2cRead(device_, 0x7F, shortRead.data(), 4, 0x10));
  EXPECT_EQ(shortRead, Bytes(4, 0x66));
  // A failed request fails the write.
  inject(platform::IoFault::failing(win_error::gen_failure, platform::driver_ioctl::driver_request));
  EXPECT_FALSE(BusBridge::i2cWrite(device_, 0x7F, data.data(), 2, 0));
}

TEST_F(BusBridgeTest, BlockReads) {
  for (int b = 0; b < 256; ++b) {
    // Each block is filled with its own number, so the data read back tells which block it came
    // from.
    std::array<std::uint8_t, 32> block{};
    block.fill(std::uint8_t(b));
    sim_->set_block(std::uint8_t(b), block);
  }
  Bytes out(8192 + 32, 0);
  // A length that is not a multiple of 32 is refused, while a length of 0 succeeds. Neither sends
  // anything.
  EXPECT_FALSE(BusBridge::readBlocks(device_, 0, out.data(), 40));
  EXPECT_TRUE(BusBridge::readBlocks(device_, 0, out.data(), 0));
  EXPECT_TRUE(sent().empty());
  ASSERT_TRUE(BusBridge::readBlocks(device_, 3, out.data(), 64));
  EXPECT_EQ(sent(), (std::vector<Bytes>{{0x14, 3}, {0x14, 4}}));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 64), cat(Bytes(32, 3), Bytes(32, 4)));
  // Block numbers are 8 bits on the wire; 255 blocks at most.
  ASSERT_TRUE(BusBridge::readBlocks(device_, 255, out.data(), 64));
  // The number wraps from 255 to 0 in the middle of a read. A start of 0x1FF is likewise cut to
  // its low byte, 0xFF.
  EXPECT_EQ(sent(), (std::vector<Bytes>{{0x14, 0xFF}, {0x14, 0x00}}));
  ASSERT_TRUE(BusBridge::readBlocks(device_, 0x1FF, out.data(), 32));
  EXPECT_EQ(sent(), (std::vector<Bytes>{{0x14, 0xFF}}));
  // 255 * 32 = 8160 bytes is the largest read; 256 blocks are refused as a whole, before the first
  // request.
  EXPECT_TRUE(BusBridge::readBlocks(device_, 1, out.data(), 255 * 32));
  EXPECT_EQ(sent().size(), 255u);
  EXPECT_FALSE(BusBridge::readBlocks(device_, 1, out.data(), 256 * 32));
  EXPECT_TRUE(sent().empty());
  // A short reply ends the read.
  inject(platform::IoFault::short_reply_of(33, platform::driver_ioctl::driver_request));
  EXPECT_FALSE(BusBridge::readBlocks(device_, 0, out.data(), 64));
  // The first of the two requests failed, so the second was not sent.
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(BusBridgeTest, StatusAndCommands0C0E0F) {
  sim_->set_status(0x42);
  std::uint32_t status = 0;
  ASSERT_TRUE(BusBridge::readStatus(device_, status));
  EXPECT_EQ(status, 0x42u);
  inject(platform::IoFault::short_reply_of(1, platform::driver_ioctl::driver_request));
  // A value that the reply could not contain shows that a failed read leaves the caller's variable
  // alone.
  status = 7;
  EXPECT_FALSE(BusBridge::readStatus(device_, status));
  EXPECT_EQ(status, 7u);
  EXPECT_EQ(sent(), (std::vector<Bytes>{{0x12}, {0x12}}));

  const Bytes d = seq(513);
  // Up to 512 bytes follow the command byte, which makes a packet of 513. The refused call in
  // between sends nothing, hence four packets below and not five.
  EXPECT_TRUE(BusBridge::sendCommand0C(device_, d.data(), 512));
  EXPECT_FALSE(BusBridge::sendCommand0C(device_, d.data(), 513));
  EXPECT_TRUE(BusBridge::sendCommand0C(device_, nullptr, 0));
  EXPECT_TRUE(BusBridge::command0E(device_, 0x31));
  // This command takes no length: it reads 32 bytes from the pointer, so the caller must supply
  // that many. Starting at d + 1 shows that the pointer is used as given.
  EXPECT_TRUE(BusBridge::sendCommand0F(device_, d.data() + 1));
  const auto p = sent();
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0], cat({0x0C}, Bytes(d.begin(), d.begin() + 512)));
  EXPECT_EQ(p[0].size(), 513u);
  EXPECT_EQ(p[1], Bytes{0x0C});
  EXPECT_EQ(p[2], (Bytes{0x0E, 0x31}));
  EXPECT_EQ(p[3], cat({0x0F}, Bytes(d.begin() + 1, d.begin() + 33)));
  EXPECT_EQ(sim_->commands_0e(), Bytes{0x31});
  EXPECT_EQ(sim_->commands_0c().size(), 2u);
  EXPECT_EQ(sim_->commands_0f().size(), 1u);
  // A closed device: every request false.
  device_.close();
  EXPECT_FALSE(BusBridge::command0E(device_, 1));
  EXPECT_FALSE(BusBridge::sendCommand0C(device_, nullptr, 0));
  EXPECT_FALSE(BusBridge::readStatus(device_, status));
}

TEST_F(BusBridgeTest, BlockWrites) {
  const Bytes d = seq(255 * 32 + 32);
  // Checks the fixed shape of a block write, 0x13, the block number and 32 data bytes, and returns
  // the numbers in the order sent.
  auto blocks = [](const std::vector<Bytes>& p) {
    Bytes out;
    for (const auto& b : p) {
      EXPECT_EQ(b.size(), 34u);
      EXPECT_EQ(b[0], 0x13);
      out.push_back(b[1]);
    }
    return out;
  };
  ASSERT_TRUE(BusBridge::writeBlocks(device_, 0, d.data(), 96));
  auto p = sent();
  EXPECT_EQ(blocks(p), (Bytes{0, 1, 2}));
  EXPECT_EQ(Bytes(p[2].begin() + 2, p[2].end()), Bytes(d.begin() + 64, d.begin() + 96));
  ASSERT_TRUE(BusBridge::writeBlocks(device_, 254, d.data(), 96));
  EXPECT_EQ(blocks(sent()), (Bytes{0xFE, 0xFF, 0x00}));
  // Block 0xFF was the second of the three, so it starts with d[32], which is 32. Had the data not
  // moved on with the block number, it would be 0.
  EXPECT_EQ(sim_->block(0xFF)[0], 32);
  EXPECT_FALSE(BusBridge::writeBlocks(device_, 0, d.data(), 40));
  EXPECT_TRUE(BusBridge::writeBlocks(device_, 0, d.data(), 0));
  EXPECT_FALSE(BusBridge::writeBlocks(device_, 0, d.data(), 256 * 32)) << "past the 255-block limit";
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(BusBridge::writeBlocks(device_, 1, d.data(), 255 * 32));
  EXPECT_EQ(sent().size(), 255u);
  // The second of three blocks fails: false, the third is not sent.
  inject(platform::IoFault::short_reply_of(512, platform::driver_ioctl::driver_request));
  inject(platform::IoFault::failing(win_error::gen_failure, platform::driver_ioctl::driver_request));
  const std::size_t before = sim_->block_writes().size();
  EXPECT_FALSE(BusBridge::writeBlocks(device_, 10, d.data(), 96));
  const auto writes = sim_->block_writes();
  ASSERT_EQ(writes.size(), before + 1);
  EXPECT_EQ(writes.back().first, 10);
}

// ---- The mono LCD

struct Timed {
  std::int64_t ms;
  Bytes bytes;
};

class LCDTest : public BusBridgeTest {
 protected:
  // Times are milliseconds since t0. The clock is virtual, so they move just by the waits of the
  // code under test and can be compared exactly.
  std::vector<Timed> timed(platform::Clock::time_point t0) {
    std::vector<Timed> out;
    for (const auto& r : sim_->bridge_requests())
      out.push_back({std::chrono::duration_cast<std::chrono::milliseconds>(r.at - t0).count(), r.bytes});
    sim_->clear_bridge_requests();
    return out;
  }
};

TEST_F(LCDTest, InitSequenceWithItsWaitsThenEveryChunk) {
  MonoLCDController lcd(&device_);
  // 0.5 * 63 = 31.5 rounds to 32. The packet sent here is dropped, but the value is kept, and
  // init() has to send it again as 0x81, 32.
  lcd.setContrast(0.5f);  // 32
  sim_->clear_bridge_requests();
  const auto t0 = clock_->now();
  lcd.init(true);
  const auto p = timed(t0);
  // The waits of 100 ms fall after 0x2C and after 0x2E; the other commands follow without delay.
  // The time in each row is when the packet is sent, so a wait shows in the row after it.
  const std::vector<Timed> head = {
      {0, {0x08, 0, 1, 0xE2}},       {0, {0x08, 0, 1, 0xA1}},   {0, {0x08, 0, 1, 0xC8}},   {0, {0x08, 0, 1, 0xA2}},
      {0, {0x08, 0, 1, 0x2C}},       {100, {0x08, 0, 1, 0x2E}}, {200, {0x08, 0, 1, 0x2F}}, {200, {0x08, 0, 1, 0x27}},
      {200, {0x08, 0, 2, 0x81, 32}}, {200, {0x08, 0, 1, 0xA6}}, {200, {0x08, 0, 1, 0x88}}, {200, {0x08, 0, 1, 0xEF}},
      {200, {0x08, 0, 1, 0xAF}},
  };
  // The clear writes 8 pages of 4 chunks, 32 in all, with three packets for each.
  ASSERT_EQ(p.size(), head.size() + 32 * 3);
  for (std::size_t i = 0; i < head.size(); ++i) {
    EXPECT_EQ(p[i].ms, head[i].ms) << i;
    EXPECT_EQ(p[i].bytes, head[i].bytes) << i;
  }
  // The clear: page, column, 32 bytes for each chunk.
  for (std::size_t c = 0; c < 32; ++c) {
    const auto& page = p[head.size() + 3 * c].bytes;
    const auto& col = p[head.size() + 3 * c + 1].bytes;
    // The panel starts at chip column 4. Chunk 5 is page 1, column 32, so k = 36 = 0x24, sent as
    // 0x12 for the high half and 0x04 for the low half.
    const std::uint32_t k = (c % 4) * 32 + 4;
    EXPECT_EQ(page, (Bytes{0x08, 0, 1, std::uint8_t(0xB0 + c / 4)}));
    EXPECT_EQ(col, (Bytes{0x08, 0, 2, std::uint8_t(0x10 | (k >> 4)), std::uint8_t(k & 15)}));
    EXPECT_EQ(p[head.size() + 3 * c + 2].bytes, cat({0x08, 1, 32}, Bytes(32, 0)));
  }
  const auto m = sim_->mono();
  EXPECT_EQ(m.contrast, 32);
  EXPECT_TRUE(m.on);
  // The shadow copy already equals a cleared panel, so no chunk counts as changed.
  lcd.clear();
  EXPECT_TRUE(sent().empty()) << "a second clear sends nothing";
  // Without reset the first command is 0xA1.
  lcd.init(false);
  EXPECT_EQ(sent().front(), (Bytes{0x08, 0, 1, 0xA1}));
}

TEST_F(LCDTest, ChangedChunksAndTheirBounds) {
  MonoLCDController lcd(&device_);
  lcd.init(true);
  sim_->clear_bridge_requests();
  // Bounds are inclusive, so columns 40 to 50 need 11 bytes.
  const Bytes src(11, 0x5A);
  ASSERT_TRUE(lcd.writeChangedChunks(40, 2, 50, 2, src.data()));
  auto p = sent();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0], (Bytes{0x08, 0, 1, 0xB2}));
  EXPECT_EQ(p[1], (Bytes{0x08, 0, 2, 0x12, 0x04}));  // column 32 is chip column 36
  // Whole chunks are sent even for a small change. The one from column 32 to 63 has the new bytes
  // at 40 - 32 = 8 up to 18, and the rest comes from the shadow, here 0.
  Bytes chunk(32, 0);
  std::fill(chunk.begin() + 8, chunk.begin() + 19, 0x5A);
  EXPECT_EQ(p[2], cat({0x08, 1, 32}, chunk));
  ASSERT_TRUE(lcd.writeChangedChunks(40, 2, 50, 2, src.data()));
  EXPECT_TRUE(sent().empty()) << "unchanged";
  // Outside the panel or reversed: nothing, shadow unchanged.
  const Bytes big(1024 + 128, 0x77);
  // The four refusals are column 128, page 8, reversed columns and reversed pages. The shadow
  // check further down shows that they did not touch column 0 of page 0 either.
  EXPECT_FALSE(lcd.writeChangedChunks(0, 0, 128, 0, big.data()));
  EXPECT_FALSE(lcd.writeChangedChunks(0, 0, 127, 8, big.data()));
  EXPECT_FALSE(lcd.writeChangedChunks(51, 2, 50, 2, big.data()));
  EXPECT_FALSE(lcd.writeChangedChunks(0, 3, 127, 2, big.data()));
  EXPECT_TRUE(lcd.writeChangedChunks(127, 7, 127, 7, big.data()));
  EXPECT_EQ(sent().size(), 3u);
  EXPECT_EQ(lcd.shadow()[7 * 128 + 127], 0x77);
  EXPECT_EQ(lcd.shadow()[0], 0);
  const auto panel = sim_->mono_panel();
  // A byte covers eight rows with bit 0 at the top, so bit 1 of page 2 is row 2 * 8 + 1 = 17.
  EXPECT_EQ(panel[(2 * 8 + 1) * 128 + 40], 1);  // 0x5A bit 1
  EXPECT_EQ(panel[(2 * 8 + 0) * 128 + 40], 0);
}

TEST_F(LCDTest, ColumnsContrastAndInversion) {
  MonoLCDController lcd(&device_);
  lcd.setColumn(0);
  // 124 + 4 = 128 = 0x80 gives 0x18 and 0x00, the highest start of a chunk shifted by 4.
  lcd.setColumn(124);
  lcd.setPage(7);
  EXPECT_EQ(sent(), (std::vector<Bytes>{{0x08, 0, 2, 0x10, 0x04}, {0x08, 0, 2, 0x18, 0x00}, {0x08, 0, 1, 0xB7}}));
  struct Case {
    float x;
    std::uint8_t v;
  };
  // The value is x * 63, rounded and held within 0 to 63, with NaN taken as 0. The last case gives
  // 10.5 and expects 11, where rounding halves to the even number would give 10.
  const Case cases[] = {{0.5f, 32},      {0.0f, 0},  {-1.0f, 0},
                        {1.0f, 63},      {2.0f, 63}, {std::numeric_limits<float>::quiet_NaN(), 0},
                        {10.5f / 63, 11}};
  for (const auto& c : cases) {
    lcd.setContrast(c.x);
    EXPECT_EQ(lcd.contrast(), c.v) << c.x;
    // 0.0 and -1.0 both give 0, one after the other, and both send a packet: the mono controller
    // does not skip an unchanged contrast, as the grey one does.
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x08, 0, 2, 0x81, c.v}})) << c.x;
  }
  lcd.setInverted(true);
  EXPECT_EQ(sent(), (std::vector<Bytes>{{0x08, 0, 1, 0xA7}}));
  // The clear of an inverted panel is 0xFF.
  lcd.init(true);
  sent();
  for (auto b : sim_->mono_panel()) ASSERT_EQ(b, 1);
  // Closed or without a bridge: stored, nothing sent.
  device_.close();
  lcd.setContrast(1.0f);
  lcd.setInverted(false);
  EXPECT_EQ(lcd.contrast(), 63);
  EXPECT_FALSE(lcd.inverted());
  // Without a device the controller still accepts its calls, and they send nothing.
  MonoLCDController none(nullptr);
  none.init(true);
  none.clear();
  EXPECT_TRUE(sent().empty());
}

TEST_F(LCDTest, PicturesLandInTheChip) {
  MonoLCDController lcd(&device_);
  lcd.init(true);
  std::mt19937 rng(11);
  UIA::Picture pic;
  ASSERT_TRUE(pic.setSize(128, 64, true));
  for (int i = 0; i < 128 * 64; ++i) pic.pixels()[i] = std::uint32_t(rng());
  UIA::Rect r{0, 0, 128, 64};
  std::uint32_t count = 0;
  // 128 * 64 pixels at eight to a byte make 1024 bytes.
  ASSERT_EQ(alignRegionToPages(r, count), 1024u);
  Bytes pages(count);
  encodeMonoPages(pic, 0, r, pages.data());
  ASSERT_TRUE(lcd.writeChangedChunks(0, 0, 127, 7, pages.data()));
  // A region: columns 20-70 of pages 3-4 from a second picture.
  UIA::Rect part{20, 24, 71, 40};
  for (int i = 0; i < 128 * 64; ++i) pic.pixels()[i] = std::uint32_t(rng());
  ASSERT_EQ(alignRegionToPages(part, count), 51u * 2);
  Bytes region(count);
  encodeMonoPages(pic, 0, part, region.data());
  ASSERT_TRUE(lcd.writeChangedChunks(20, 3, 70, 4, region.data()));
  const auto panel = sim_->mono_panel();
  // Only the region was replaced: check it against the second picture.
  for (int y = 24; y < 40; ++y)
    for (int x = 20; x < 71; ++x)
      ASSERT_EQ(panel[std::size_t(y * 128 + x)], (pic.pixels()[y * 128 + x] >> 7) & 1) << x << "," << y;
  // And the whole shadow equals the chip.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 128; ++x)
      ASSERT_EQ(panel[std::size_t(y * 128 + x)], (lcd.shadow()[std::size_t(y / 8 * 128 + x)] >> (y % 8)) & 1);
}

// ---- The grey LCD

TEST_F(LCDTest, GreyInitSequenceWithItsWaits) {
  GreyLCDController lcd(&device_, 1, 2);
  EXPECT_EQ(lcd.contrastRegister(), 158);
  EXPECT_EQ(lcd.scan(), (std::array<int, 3>{0, 1, 2}));
  const auto t0 = clock_->now();
  lcd.init(true);
  const auto p = timed(t0);
  // Chip 1 gives the second byte 2 * 1 = 2. The length counts the command and its data, so a
  // command with three data bytes has length 4.
  auto cmd = [](std::uint8_t c, Bytes d = {}) { return cat({0x08, 2, 0x00, std::uint8_t(d.size() + 1), c}, d); };
  // Times add up: 20 ms after 0xCA, after each of the 0x81 and 0x20 commands, after 0x25 and after
  // 0xAF. Moving a wait changes the time of every later row.
  const std::vector<Timed> head = {
      {0, cmd(0xAE)},
      {0, cmd(0x30)},
      {0, cmd(0xCA, {0x04, 0x0F, 0x00})},
      {20, cmd(0xBB, {0x00})},
      {20, cmd(0xD1)},
      {20, cmd(0x94)},
      {20, cmd(0x81, {0x1E, 0x02})},
      {40, cmd(0x20, {0x08})},
      {60, cmd(0x20, {0x0B})},
      {80, cmd(0xA6)},
      {80, cmd(0x31)},
      {80, cmd(0x32, {0x00, 0x00, 0x05})},
      {80, cmd(0x34)},
      {80, cmd(0x30)},
      {80, cmd(0xBC, {0x00, 0x01, 0x02})},
      {80, cmd(0x75, {0x00, 0x3F})},
      {80, cmd(0x15, {0x00, 0x54})},
      {80, cmd(0x5C)},
      {80, cmd(0x25)},
      {100, cmd(0xAF)},
      {120, cmd(0xBC, {0x00, 0x01, 0x02})},
      {120, cmd(0xA6)},
      {120, cmd(0x81, {158 & 0x3F, 158 >> 6})},
      // The clear.
      {120, cmd(0x75, {0, 63})},
      {120, cmd(0x15, {0, 84})},
      {120, cmd(0xBC, {0, 1, 1})},
  };
  ASSERT_GE(p.size(), head.size());
  for (std::size_t i = 0; i < head.size(); ++i) {
    EXPECT_EQ(p[i].ms, head[i].ms) << i;
    EXPECT_EQ(p[i].bytes, head[i].bytes) << i;
  }
  // 10880 bytes of 0xFF in packets of 502 data bytes.
  const std::vector<Timed> data(p.begin() + std::ptrdiff_t(head.size()), p.end());
  ASSERT_EQ(data.size(), 22u);
  EXPECT_EQ(data[0].bytes, cat({0x08, 2, 0x01, 0xF7, 0x5C}, Bytes(502, 0xFF)));
  for (std::size_t i = 1; i < 21; ++i) EXPECT_EQ(data[i].bytes, cat({0x08, 3, 0x01, 0xF6}, Bytes(502, 0xFF)));
  EXPECT_EQ(data[21].bytes, cat({0x08, 3, 0x01, 0x52}, Bytes(338, 0xFF)));
  const auto chip = sim_->grey(1);
  // A pixel has 5 bits, so bytes of 0xFF give the highest level, 31.
  for (auto v : chip.levels) ASSERT_EQ(v, 31);
  EXPECT_EQ(chip.contrast, 158);
  EXPECT_TRUE(chip.on);
  EXPECT_EQ(chip.data_bytes, 10880u);
  // Without reset: no 0xAE; the inverted flag stays and the clear is 0.
  lcd.setInverted(true);
  sent();
  lcd.init(false);
  const auto q = sent();
  EXPECT_EQ(q.front(), cmd(0x30));
  // ..., 0xA7, contrast, then the clear's ranges and data (mode unchanged).
  EXPECT_EQ(q[q.size() - 22 - 2 - 2], cmd(0xA7));
  for (auto v : sim_->grey(1).levels) ASSERT_EQ(v, 0);
  lcd.clear();
  // The grey controller sends its clear again in full, whereas the mono one compares with its
  // shadow and sends nothing the second time.
  EXPECT_EQ(sent().size(), 2u + 22u) << "the scan mode is sent only when it changes";
}

TEST_F(LCDTest, GreyContrastByPanelType) {
  GreyLCDController lcd(&device_, 0, 2);
  lcd.setContrast(0.5f);
  // Type 2 runs from 140 to 190, so 0.5 gives 140 + 25 = 165 = 2 * 64 + 37, sent as 0x25 and 0x02.
  EXPECT_EQ(lcd.contrastRegister(), 165);
  EXPECT_EQ(sent(), (std::vector<Bytes>{{0x08, 0, 0, 3, 0x81, 0x25, 0x02}}));
  lcd.setContrast(0.5f);
  EXPECT_TRUE(sent().empty()) << "unchanged";
  lcd.setPanelType(1);
  // Type 1 runs from 230 to 300, so the same 0.5 now gives 230 + 35 = 265.
  EXPECT_EQ(lcd.contrastRegister(), 265);
  EXPECT_TRUE(sent().empty()) << "the type only recomputes";
  // Going through 0 first makes both calls a change, so both send a packet. The second carries 265
  // = 4 * 64 + 9.
  lcd.setContrast(0.0f);
  lcd.setContrast(0.5f);
  const auto p = sent();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1], (Bytes{0x08, 0, 0, 3, 0x81, 0x09, 0x04}));
  struct Case {
    std::uint16_t type;
    float x;
    int v;
  };
  // Contrast is held within 0 to 1, and NaN counts as 0. In the last case 230 + 70 * 0.01 = 230.7
  // rounds to 231.
  const Case cases[] = {{2, 1.0f, 190},
                        {2, 5.0f, 190},
                        {2, -1.0f, 140},
                        {1, 1.0f, 300},
                        {1, std::numeric_limits<float>::quiet_NaN(), 230},
                        {0, 0.01f, 231}};
  for (const auto& c : cases) {
    lcd.setPanelType(c.type);
    lcd.setContrast(c.x);
    EXPECT_EQ(lcd.contrastRegister(), c.v) << c.type << " " << c.x;
  }
  // The chip must hold the register of the last case, so the final value was really sent and not
  // just computed.
  EXPECT_EQ(sim_->grey(0).contrast, 231);
}

TEST_F(LCDTest, GreyPicturesLandInTheChip) {
  GreyLCDController lcd(&device_, 0, 2);
  lcd.init(true);
  std::mt19937 rng(3);
  UIA::Picture pic;
  ASSERT_TRUE(pic.setSize(255, 64, true));
  for (int i = 0; i < 255 * 64; ++i) pic.pixels()[i] = std::uint32_t(rng());
  // Mode 1 over columns 30-95 of rows 5-40, mode 2 over columns 150-254.
  UIA::Rect a{31, 5, 95, 41};
  std::uint32_t n = 0;
  alignGreyRegion(1, a, n);
  ASSERT_EQ(a.left, 30);
  Bytes packed(n);
  encodeGreyPixels(1, pic, 1, a, packed.data());
  ASSERT_TRUE(
      lcd.writeRegionPacked(std::uint32_t(a.left / 3), 5, std::uint32_t(a.right / 3 - 1), 40, packed.data(), n));
  UIA::Rect b{150, 0, 255, 64};
  alignGreyRegion(2, b, n);
  Bytes bytes(n);
  encodeGreyPixels(2, pic, 1, b, bytes.data());
  // Here a pixel takes a whole byte, three to a chip column. 150 / 3 = 50 is the first column and
  // 84 the last of the panel.
  ASSERT_TRUE(lcd.writeRegionBytes(50, 0, 84, 63, bytes.data(), n));
  const auto chip = sim_->grey(0);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 255; ++x) {
      const bool in = (x >= a.left && x < a.right && y >= a.top && y < a.bottom) || x >= 150;
      // The 1 passed to the encoder selects bits 8 to 15 of a pixel, and the top five bits of that
      // byte are the level. Pixels outside both regions keep 31 from the clear in init().
      const std::uint32_t expected = in ? ((pic.pixels()[y * 255 + x] >> 8) & 0xFF) >> 3 : 31;
      ASSERT_EQ(chip.levels[std::size_t(y * 255 + x)], expected) << x << "," << y;
    }
  // Outside the panel, reversed, or more bytes than the region: nothing.
  sent();
  // The refusals are column 85, row 64, reversed columns, reversed rows, and three bytes for one
  // packed column that takes two.
  EXPECT_FALSE(lcd.writeRegionBytes(0, 0, 85, 0, bytes.data(), 3));
  EXPECT_FALSE(lcd.writeRegionBytes(0, 0, 0, 64, bytes.data(), 3));
  EXPECT_FALSE(lcd.writeRegionBytes(1, 0, 0, 0, bytes.data(), 3));
  EXPECT_FALSE(lcd.writeRegionPacked(0, 1, 0, 0, bytes.data(), 2));
  EXPECT_FALSE(lcd.writeRegionPacked(0, 0, 0, 0, bytes.data(), 3));
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(lcd.writeRegionBytes(84, 63, 84, 63, bytes.data(), 3));
  EXPECT_EQ(sent().size(), 3u) << "rows, columns, data (the mode unchanged)";
  // The previous write used the byte form, so the packed one has to switch the scan mode first,
  // which adds the fourth packet.
  EXPECT_TRUE(lcd.writeRegionPacked(84, 63, 84, 63, bytes.data(), 2));
  EXPECT_EQ(sent().size(), 4u) << "mode, rows, columns, data";
}

}  // namespace
}  // namespace YQ::Ember2
