// HID displays over a simulated HID interface: the data reports a picture
// becomes (strips, row groups, pages, padding), the settings reports, region
// messages of the hardware service, and the screens the simulation builds
// from the reports, which must show the pictures drawn.
#include "yq/ember2/HIDDisplay.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sim/display_frames.hpp"
#include "platform/sim/hid_device.hpp"
#include "platform/usb_bus.hpp"

namespace YQ::Ember2 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using UIA::Picture;
using UIA::Rect;

// Feature 0xF8 + i (10 payload bytes) and output 0xE0 + i (capacity + 8
// payload bytes) for each display, and one input report.
Bytes descriptor(int displays, std::uint32_t capacity) {
  Bytes d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x85, 0x01, 0x95, 0x04, 0x81, 0x02};
  const std::uint32_t out = capacity + 8;
  for (int i = 0; i < displays; ++i) {
    d.insert(d.end(), {0x85, std::uint8_t(0xF8 + i), 0x95, 0x0A, 0xB1, 0x02});
    d.insert(d.end(), {0x85, std::uint8_t(0xE0 + i), 0x96, std::uint8_t(out), std::uint8_t(out >> 8), 0x91, 0x02});
  }
  d.push_back(0xC0);
  return d;
}

Bytes properties(int display, std::uint16_t x, std::uint16_t y, std::uint8_t format, std::uint8_t backlight = 80,
                 std::uint8_t contrast = 50, std::uint8_t inverted = 0) {
  return {std::uint8_t(0xF8 + display),
          std::uint8_t(x),
          std::uint8_t(x >> 8),
          std::uint8_t(y),
          std::uint8_t(y >> 8),
          16,
          format,
          0,
          backlight,
          contrast,
          inverted};
}

class TestDevice : public ControllerDevice {
 public:
  TestDevice() : ControllerDevice(ControllerUIConfig{}, {}, {}) {}
  ~TestDevice() override { stopReading(); }
};

std::unique_ptr<Picture> randomPicture(std::int32_t w, std::int32_t h, unsigned seed) {
  auto p = std::make_unique<Picture>();
  EXPECT_TRUE(p->setSize(w, h, true));
  std::mt19937 rng(seed);
  for (std::int32_t i = 0; i < w * h; ++i) p->pixels()[i] = std::uint32_t(rng());
  return p;
}

// The screen a mono display shows for a picture: dark (blue top bit 0) lit.
std::uint32_t monoShown(std::uint32_t argb) { return (argb & 0x80) == 0 ? 0xFF000000 : 0xFFFFFFFF; }

class HIDDisplayTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::device_bus().unplug_all(); }

  // A controller of `displays` screens, each with the properties given.
  void plug(std::uint16_t product, int displays, std::uint32_t capacity, const std::vector<Bytes>& props,
            std::uint16_t vendor = 0x2E5C) {
    platform::device_bus().unplug_all();
    platform::HidDeviceConfig c;
    c.vendor_id = vendor;
    c.product_id = product;
    c.product = u"Display Test";
    c.serial_number = u"D0001";
    c.report_descriptor = descriptor(displays, capacity);
    sim_ = std::make_shared<platform::SimulatedHidDevice>(c);
    for (const auto& p : props) sim_->set_feature_report(p);
    ASSERT_EQ(platform::device_bus().plug(platform::hid_interface_class, path_, sim_), platform::win_error::success);
  }
  void open(HIDDisplayImplementation& d) {
    ASSERT_TRUE(device_.open(USBDeviceOSHandle(path_)));
    d.openDisplays();
  }
  std::vector<Bytes> reports() const { return sim_->output_reports(); }

  const std::u16string path_ = u"\\\\?\\hid#vid_2e5c&pid_1350&mi_00#7&3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  std::shared_ptr<platform::SimulatedHidDevice> sim_;
  TestDevice device_;
};

std::uint32_t le16(const Bytes& r, std::size_t at) { return std::uint32_t(r[at]) | std::uint32_t(r[at + 1]) << 8; }
struct Header {
  std::uint32_t x, y, w, rows;
  friend bool operator==(const Header&, const Header&) = default;
};
Header header(const Bytes& r) { return {le16(r, 1), le16(r, 3), le16(r, 5), le16(r, 7)}; }

TEST_F(HIDDisplayTest, MonoColumnsInPagesOfTheCapacity) {
  struct Case {
    std::uint16_t product;
    std::uint32_t capacity;
    std::vector<Header> headers;
    std::size_t dataBytes;
  };
  const Case cases[] = {
      {0x1200, 256, {{0, 0, 128, 2}, {0, 2, 128, 2}, {0, 4, 128, 2}, {0, 6, 128, 2}}, 256},
      {0x1350,
       240,
       {{0, 0, 128, 1},
        {0, 1, 128, 1},
        {0, 2, 128, 1},
        {0, 3, 128, 1},
        {0, 4, 128, 1},
        {0, 5, 128, 1},
        {0, 6, 128, 1},
        {0, 7, 128, 1}},
       128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capacity);
    plug(c.product, 1, c.capacity, {properties(0, 128, 64, 0)});
    HIDDisplayImplementation d(128, 64, 0, 1, &device_);
    open(d);
    EXPECT_EQ(d.display(0)->payloadCapacity(), c.capacity);
    auto p = randomPicture(128, 64, 1);
    ASSERT_TRUE(d.drawPicture(0, *p, 0, nullptr));
    const auto r = reports();
    ASSERT_EQ(r.size(), c.headers.size());
    platform::SimDisplayFrames screen(1, 128, 64, 0);
    for (std::size_t i = 0; i < r.size(); ++i) {
      EXPECT_EQ(r[i].size(), 9 + c.capacity);
      EXPECT_EQ(r[i][0], 0xE0);
      EXPECT_EQ(header(r[i]), c.headers[i]);
      for (std::size_t b = 9 + c.dataBytes; b < r[i].size(); ++b) ASSERT_EQ(r[i][b], 0xCD) << "byte " << b;
      ASSERT_TRUE(screen.apply_hid_report(0, r[i]));
    }
    const auto frame = screen.frame(0);
    for (int i = 0; i < 128 * 64; ++i) ASSERT_EQ(frame[std::size_t(i)], monoShown(p->pixels()[i])) << i;
    device_.close();
  }
}

// The four products with the smaller capacity, by vendor and product id
// exactly: their neighbours and another vendor's 0x1350 keep 256.
TEST_F(HIDDisplayTest, CapacityIs240ForFourProductsOnly) {
  struct Case {
    std::uint16_t vendor, product;
    std::uint32_t capacity;
  };
  const Case cases[] = {
      {0x2E5C, 0x1340, 240}, {0x2E5C, 0x1350, 240}, {0x2E5C, 0x1360, 240}, {0x2E5C, 0x1410, 240},
      {0x2E5C, 0x1330, 256}, {0x2E5C, 0x1341, 256}, {0x2E5C, 0x1370, 256}, {0x2E5C, 0x1400, 256},
      {0x2E5C, 0x1420, 256}, {0x2E5D, 0x1350, 256}, {0x2E5B, 0x1410, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.vendor << ":" << c.product);
    plug(c.product, 1, 256, {properties(0, 128, 64, 0)}, c.vendor);
    HIDDisplayImplementation d(128, 64, 0, 1, &device_);
    open(d);
    EXPECT_EQ(device_.getDeviceInfo().vendorId, c.vendor);
    EXPECT_EQ(device_.getDeviceInfo().productId, c.product);
    EXPECT_EQ(d.display(0)->payloadCapacity(), c.capacity);
    EXPECT_EQ(d.display(0)->dataReport().size(), 1 + c.capacity + 8);
    device_.close();
  }
}

TEST_F(HIDDisplayTest, WideRowsBecomeStrips) {
  plug(0x1200, 1, 256, {properties(0, 480, 3, 32)});
  HIDDisplayImplementation d(480, 3, 32, 1, &device_);
  open(d);
  auto p = randomPicture(480, 3, 2);
  ASSERT_TRUE(d.drawPicture(0, *p, 0, nullptr));
  const auto r = reports();
  ASSERT_EQ(r.size(), 12u) << "4 strips of 120 pixels, one row a report";
  platform::SimDisplayFrames screen(1, 480, 3, 0);
  for (std::size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(header(r[i]), (Header{std::uint32_t(i / 3) * 120, std::uint32_t(i % 3), 120, 1}));
    for (std::size_t b = 9 + 240; b < r[i].size(); ++b) ASSERT_EQ(r[i][b], 0xCD);
    ASSERT_TRUE(screen.apply_hid_report(32, r[i]));
  }
  const auto frame = screen.frame(0);
  for (int i = 0; i < 480 * 3; ++i) ASSERT_EQ(frame[std::size_t(i)], platform::sim_shown_pixel(32, p->pixels()[i]));
}

TEST_F(HIDDisplayTest, MonoRowsWidenToBytes) {
  plug(0x1200, 1, 256, {properties(0, 64, 8, 1)});
  HIDDisplayImplementation d(64, 8, 1, 1, &device_);
  open(d);
  auto p = randomPicture(64, 8, 3);
  const Rect region{3, 0, 20, 2};
  ASSERT_TRUE(d.drawPicture(0, *p, 0, &region));
  const auto r = reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(header(r[0]), (Header{0, 0, 3, 2}));
  EXPECT_EQ(r[0][9 + 6], 0xCD) << "6 data bytes";
  platform::SimDisplayFrames screen(1, 64, 8, 7);
  ASSERT_TRUE(screen.apply_hid_report(1, r[0]));
  const auto frame = screen.frame(0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool in = x < 24 && y < 2;
      ASSERT_EQ(frame[std::size_t(y * 64 + x)], in ? monoShown(p->pixels()[y * 64 + x]) : 7u) << x << "," << y;
    }
}

// Every format the HID path draws: the screen shows the picture.
TEST_F(HIDDisplayTest, ScreenShowsThePictureInEveryFormat) {
  std::vector<int> formats = {0, 1};
  for (int f = 16; f <= 33; ++f) formats.push_back(f);
  for (int f : formats) {
    SCOPED_TRACE(f);
    plug(0x1200, 2, 256, {properties(0, 40, 16, std::uint8_t(f)), properties(1, 40, 16, std::uint8_t(f))});
    HIDDisplayImplementation d(40, 16, PixelFormat(f), 2, &device_);
    open(d);
    auto p = randomPicture(40, 16, unsigned(f));
    ASSERT_TRUE(d.drawPicture(1, *p, 0, nullptr));
    platform::SimDisplayFrames screen(2, 40, 16, 0);
    for (const auto& r : reports()) {
      ASSERT_EQ(r[0], 0xE1);
      ASSERT_TRUE(screen.apply_hid_report(std::uint8_t(f), r)) << screen.refusals().back();
    }
    const auto frame = screen.frame(1);
    for (int i = 0; i < 40 * 16; ++i) {
      const std::uint32_t px = p->pixels()[i];
      ASSERT_EQ(frame[std::size_t(i)], f <= 1 ? monoShown(px) : platform::sim_shown_pixel(std::uint8_t(f), px)) << i;
    }
    device_.close();
  }
}

// Regions are clipped to the screen and to the picture; nothing is drawn
// while the device is closed or for a display out of range.
TEST_F(HIDDisplayTest, ClippingAndRefusals) {
  plug(0x1200, 1, 256, {properties(0, 32, 8, 32)});
  HIDDisplayImplementation d(32, 8, 32, 1, &device_);
  auto p = randomPicture(10, 4, 9);
  EXPECT_FALSE(d.drawPicture(0, *p, 0, nullptr)) << "closed";
  open(d);
  EXPECT_FALSE(d.drawPicture(1, *p, 0, nullptr)) << "no display 1";
  const Rect outside{40, 0, 50, 4};
  EXPECT_TRUE(d.drawPicture(0, *p, 0, &outside));
  EXPECT_TRUE(reports().empty());
  const Rect wide{-4, -4, 100, 100};
  EXPECT_TRUE(d.drawPicture(0, *p, 0, &wide));
  const auto r = reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(header(r[0]), (Header{0, 0, 10, 4})) << "the picture's part of the screen";
}

TEST_F(HIDDisplayTest, SettingsAreSentOnlyWhenTheyChange) {
  plug(0x1200, 2, 256, {properties(0, 32, 8, 32, 80, 50), properties(1, 32, 8, 32, 80, 50)});
  HIDDisplayImplementation d(32, 8, 32, 2, &device_);
  open(d);
  const auto sets = [&] { return sim_->features_set(); };
  EXPECT_TRUE(d.setContrast(0, 0.504f));
  EXPECT_TRUE(sets().empty()) << "already 50";
  EXPECT_TRUE(d.setContrast(0, 1.7f));
  ASSERT_EQ(sets().size(), 1u);
  EXPECT_EQ(sets()[0], properties(0, 32, 8, 32, 80, 100));
  EXPECT_FLOAT_EQ(d.getContrast(0), 1.0f);
  EXPECT_EQ(d.getContrast(5), 0.0f);
  EXPECT_TRUE(d.setBacklight(1, 250));
  EXPECT_EQ(d.getBacklight(7), 100u);
  ASSERT_EQ(sets().size(), 2u) << "display 0 sends";
  EXPECT_EQ(sets()[1][0], 0xF8);
  EXPECT_EQ(sets()[1][8], 100);
  EXPECT_EQ(d.display(1)->properties()[8], 100) << "the others keep it";
  EXPECT_TRUE(d.setBacklight(0, 100));
  EXPECT_EQ(sets().size(), 2u) << "unchanged";
  EXPECT_TRUE(d.setInverted(1, true));
  EXPECT_TRUE(d.setInverted(1, true));
  ASSERT_EQ(sets().size(), 3u);
  EXPECT_EQ(sets()[2], properties(1, 32, 8, 32, 100, 50, 0x80));
  EXPECT_TRUE(d.isInverted(1));
  EXPECT_FALSE(d.isInverted(9));
  d.display(0)->setPixelFormat(24);
  EXPECT_EQ(sets().back()[6], 24);
  // Closed: the backlight is kept without sending.
  device_.close();
  EXPECT_TRUE(d.setBacklight(0, 30));
  EXPECT_EQ(d.display(0)->properties()[8], 30);
  EXPECT_EQ(d.display(1)->properties()[8], 30);
}

// The contrast byte is x × 100 (single precision) rounded to the nearest
// whole number, halves away from zero: 0.506 is 50.6, sent as 51; 0.005 is
// 0.5 in single precision, sent as 1; 0.995 is 99.5, sent as 100. The bulk
// displays' channel bytes take the same rounding from this class.
TEST_F(HIDDisplayTest, ContrastRoundsToTheNearestPercent) {
  plug(0x1200, 1, 256, {properties(0, 32, 8, 32, 80, 50)});
  HIDDisplayImplementation d(32, 8, 32, 1, &device_);
  open(d);
  struct Case {
    float value;
    std::uint8_t sent;
  };
  // Each case changes the byte, so each one sends. Beyond 0..1 (however
  // far) the byte is held at 0 or 100, NaN gives 0.
  const Case cases[] = {{0.506f, 51}, {0.005f, 1}, {0.995f, 100}, {std::numeric_limits<float>::quiet_NaN(), 0},
                        {1e30f, 100}, {-1e30f, 0}, {1.7f, 100},   {-0.004f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::size_t before = sim_->features_set().size();
    EXPECT_TRUE(d.setContrast(0, c.value));
    ASSERT_EQ(sim_->features_set().size(), before + 1);
    EXPECT_EQ(sim_->features_set().back(), properties(0, 32, 8, 32, 80, c.sent));
    EXPECT_FLOAT_EQ(d.getContrast(0), float(c.sent) / 100.0f);
  }
}

Message regionMessage(std::uint32_t display, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                      const Bytes& data, std::uint32_t size) {
  Message m(32 + data.size());
  m.setCode(0x03447364);
  m.setWord(16, display);
  m.setWord(20, x << 16 | y);
  m.setWord(24, w << 16 | h);
  m.setWord(28, size);
  std::copy(data.begin(), data.end(), m.data() + 32);
  m.setLength(std::uint32_t(20 + data.size()));
  return m;
}

TEST_F(HIDDisplayTest, RegionMessages) {
  plug(0x1200, 2, 256, {properties(0, 128, 64, 0), properties(1, 128, 64, 0)});
  HIDDisplayImplementation d(128, 64, 0, 2, &device_);
  open(d);
  // Pixel rows 8 to 24 as pages 1 and 2 of display 1.
  Bytes pages(2 * 16);
  for (std::size_t i = 0; i < pages.size(); ++i) pages[i] = std::uint8_t(i);
  Message m = regionMessage(0x10000001, 4, 8, 16, 16, pages, 32);
  Message& answered = d.handleRegionMessage(m);
  EXPECT_EQ(&answered, &m);
  EXPECT_EQ(m.word(16), kTrueWord);
  auto r = reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][0], 0xE1);
  EXPECT_EQ(header(r[0]), (Header{4, 1, 16, 2}));
  EXPECT_EQ(Bytes(r[0].begin() + 9, r[0].begin() + 41), pages);
  EXPECT_EQ(r[0][41], 0xCD);

  // Refused (nothing sent, reply still true): each case on its own.
  struct Case {
    const char* name;
    Message message;
  };
  Case cases[] = {
      {"display out of range", regionMessage(2, 0, 0, 16, 8, Bytes(16), 16)},
      {"width 0", regionMessage(0, 0, 0, 0, 8, Bytes(16), 16)},
      {"rows 0", regionMessage(0, 0, 0, 16, 0, Bytes(16), 16)},
      {"pages 0", regionMessage(0x10000000, 0, 8, 16, 7, Bytes(16), 16)},
      {"size not whole rows", regionMessage(0, 0, 0, 16, 3, Bytes(16), 16)},
      {"size past the message", regionMessage(0, 0, 0, 16, 1, Bytes(16), 64)},
      {"row larger than a report", regionMessage(0, 0, 0, 300, 1, Bytes(300), 300)},
      {"size 0", regionMessage(0, 0, 0, 16, 1, Bytes(16), 0)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    d.handleRegionMessage(c.message);
    EXPECT_EQ(c.message.word(16), kTrueWord);
    EXPECT_EQ(reports().size(), 1u);
  }
  device_.close();
  Message closed = regionMessage(0, 0, 0, 16, 1, Bytes(16), 16);
  d.handleRegionMessage(closed);
  EXPECT_EQ(closed.word(16), kTrueWord);
  EXPECT_EQ(reports().size(), 1u);
}

// writeRegion takes the split with fewer reports (row groups when equal,
// always for the mono formats); a split that does not fit is not taken.
TEST_F(HIDDisplayTest, WriteRegionSplits) {
  plug(0x1200, 1, 256, {properties(0, 200, 200, 32)});
  HIDDisplayImplementation d(200, 200, 32, 1, &device_);
  open(d);
  Display::GenericHID& g = *d.display(0);
  struct Case {
    const char* name;
    std::uint32_t width, rows;
    std::vector<Header> headers;
  };
  const Case cases[] = {
      // Rows of 200 bytes, one a report: 4; columns of 8 bytes, 32 a
      // report: 4. Equal: row groups.
      {"100 x 4", 100, 4, {{0, 0, 100, 1}, {0, 1, 100, 1}, {0, 2, 100, 1}, {0, 3, 100, 1}}},
      // Rows of 4 bytes, 64 a report: 3; columns of 260 bytes do not fit.
      {"2 x 130", 2, 130, {{0, 0, 2, 64}, {0, 64, 2, 64}, {0, 128, 2, 2}}},
      // Rows of 180 bytes: 5 reports; columns of 10 bytes, 25 a report: 4.
      {"90 x 5", 90, 5, {{0, 0, 25, 5}, {25, 0, 25, 5}, {50, 0, 25, 5}, {75, 0, 15, 5}}},
      // Rows of 400 bytes do not fit; columns of 18 bytes, 14 a report.
      {"200 x 9",
       200,
       9,
       {{0, 0, 14, 9},
        {14, 0, 14, 9},
        {28, 0, 14, 9},
        {42, 0, 14, 9},
        {56, 0, 14, 9},
        {70, 0, 14, 9},
        {84, 0, 14, 9},
        {98, 0, 14, 9},
        {112, 0, 14, 9},
        {126, 0, 14, 9},
        {140, 0, 14, 9},
        {154, 0, 14, 9},
        {168, 0, 14, 9},
        {182, 0, 14, 9},
        {196, 0, 4, 9}}},
  };
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data(std::size_t(c.width) * c.rows * 2);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 7 + 3);
    ASSERT_TRUE(g.writeRegion(0, 0, c.width, c.rows, data.data(), std::uint32_t(data.size())));
    const auto r = reports();
    ASSERT_EQ(r.size() - seen, c.headers.size());
    platform::SimDisplayFrames screen(1, 200, 200, 0);
    for (std::size_t i = 0; i < c.headers.size(); ++i) {
      EXPECT_EQ(header(r[seen + i]), c.headers[i]);
      ASSERT_TRUE(screen.apply_hid_report(32, r[seen + i]));
    }
    seen = r.size();
    // The screen holds the region's bytes where they belong.
    const auto frame = screen.frame(0);
    for (std::uint32_t y = 0; y < c.rows; ++y)
      for (std::uint32_t x = 0; x < c.width; ++x)
        ASSERT_EQ(frame[y * 200 + x], *platform::sim_decode_pixel(32, &data[(y * c.width + x) * 2])) << x << "," << y;
  }
  Bytes data(600);
  EXPECT_FALSE(g.writeRegion(0, 0, 0, 9, data.data(), 10)) << "width 0";
  EXPECT_FALSE(g.writeRegion(0, 0, 1, 1, data.data(), 300)) << "a row and a column too large";
  EXPECT_FALSE(g.writeRegion(0, 0, 7, 3, data.data(), 20)) << "not whole rows";
  EXPECT_EQ(reports().size(), seen);
}

// fillDisplays paints a picture of the implementation's size in one colour
// on every display, display 0 first. Opaque black is lit on the mono
// screens (every page byte 0xFF), white dark (0x00).
TEST_F(HIDDisplayTest, FillDisplaysPaintsEveryDisplayInOneColour) {
  plug(0x1200, 2, 256, {properties(0, 128, 64, 0), properties(1, 128, 64, 0)});
  HIDDisplayImplementation d(128, 64, 0, 2, &device_);
  open(d);
  struct Case {
    std::uint32_t argb;
    std::uint8_t page;
  };
  for (const Case c : {Case{0xFF000000, 0xFF}, Case{0xFFFFFFFF, 0x00}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.argb);
    const std::size_t from = reports().size();
    d.fillDisplays(c.argb);
    const auto all = reports();
    const std::vector<Bytes> r(all.begin() + std::ptrdiff_t(from), all.end());
    ASSERT_EQ(r.size(), 8u) << "four reports of two pages for each display";
    for (std::size_t i = 0; i < r.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(r[i].size(), 9u + 256u);
      EXPECT_EQ(r[i][0], i < 4 ? 0xE0 : 0xE1);
      EXPECT_EQ(header(r[i]), (Header{0, std::uint32_t(i % 4) * 2, 128, 2}));
      EXPECT_EQ(Bytes(r[i].begin() + 9, r[i].end()), Bytes(256, c.page));
    }
  }

  // A format that keeps all four bytes, the implementation narrower and
  // shorter than the screen (and taller than wide): only its width x height
  // is painted, the rest of the screen stays as it was.
  plug(0x1200, 2, 256, {properties(0, 24, 48, 18), properties(1, 24, 48, 18)});
  HIDDisplayImplementation small(16, 40, 18, 2, &device_);
  open(small);
  constexpr std::uint32_t kColour = 0x80336699, kBefore = 7;
  small.fillDisplays(kColour);
  platform::SimDisplayFrames screen(2, 24, 48, kBefore);
  for (const auto& r : reports()) ASSERT_TRUE(screen.apply_hid_report(18, r)) << screen.refusals().back();
  for (std::size_t display = 0; display < 2; ++display) {
    const auto frame = screen.frame(display);
    for (std::uint32_t y = 0; y < 48; ++y)
      for (std::uint32_t x = 0; x < 24; ++x)
        ASSERT_EQ(frame[y * 24 + x], x < 16 && y < 40 ? kColour : kBefore) << display << ": " << x << "," << y;
  }

  // Closed: nothing is sent.
  const std::size_t sent = reports().size();
  device_.close();
  small.fillDisplays(kColour);
  EXPECT_EQ(reports().size(), sent);
}

// writeCustomFrame sends the 432 bytes of a segment-panel frame as one
// region over the whole 72 x 3 "Custom" screen (6 bytes a column). The
// split with fewer reports is taken: two column strips of as many whole
// columns as the capacity holds (42 at 256, 40 at 240), each report's
// rows one after the other, padded with 0xCD.
TEST_F(HIDDisplayTest, WriteCustomFrameSendsTheFrameOverTheWholeScreen) {
  Bytes frame(432);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = std::uint8_t(i * 7 + 3);
  struct Case {
    std::uint16_t product;
    std::uint32_t capacity, firstStrip;
  };
  for (const Case c : {Case{0x1200, 256, 42}, Case{0x1340, 240, 40}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.product);
    plug(c.product, 1, c.capacity, {properties(0, 72, 3, 9)});
    HIDDisplayImplementation d(72, 3, 9, 1, &device_);
    open(d);
    ASSERT_TRUE(d.display(0)->writeCustomFrame(frame.data()));
    const auto r = reports();
    ASSERT_EQ(r.size(), 2u);
    const std::uint32_t strips[2][2] = {{0, c.firstStrip}, {c.firstStrip, 72 - c.firstStrip}};
    for (std::size_t i = 0; i < 2; ++i) {
      const auto [x, w] = strips[i];
      Bytes want = {0xE0, std::uint8_t(x), 0, 0, 0, std::uint8_t(w), 0, 3, 0};
      for (std::uint32_t row = 0; row < 3; ++row)
        want.insert(want.end(), frame.begin() + row * 144 + x * 2, frame.begin() + row * 144 + (x + w) * 2);
      want.resize(9 + c.capacity, 0xCD);
      EXPECT_EQ(r[i], want) << "strip " << i;
    }
    device_.close();
  }

  // A screen whose rows do not divide the 432 bytes, or a display whose
  // properties were never read (0 x 0): refused, nothing sent.
  plug(0x1200, 2, 256, {properties(0, 72, 5, 9)});
  HIDDisplayImplementation d(72, 5, 9, 2, &device_);
  open(d);
  EXPECT_FALSE(d.display(0)->writeCustomFrame(frame.data()));
  Display::GenericHID unread(1);
  unread.setDevice(&device_);
  unread.setPayloadCapacity(256);
  EXPECT_FALSE(unread.writeCustomFrame(frame.data()));
  EXPECT_TRUE(reports().empty());
}

TEST(HIDDisplayPropertiesTest, PrintsEightLines) {
  HIDReport r(std::vector<std::uint8_t>{0xF9, 0x40, 0x01, 0xF0, 0x00, 16, 96, 2, 80, 55, 0x80});
  std::ostringstream s;
  printDisplayProperties(r, s);
  EXPECT_EQ(s.str(),
            "Resolution X: 320\nResolution Y: 240\nBit Depth:    16\nData Format:  RGB-565-RLE\n"
            "Orientation:  2\nBacklight:    80\nContrast:     55\nInverted:     Yes\n");
  HIDReport normal(std::vector<std::uint8_t>{0xF8, 0, 0, 0, 0, 0, 0x45, 0, 0, 0, 0});
  std::ostringstream n;
  printDisplayProperties(normal, n);
  EXPECT_NE(n.str().find("Data Format:  unknown (0x45)\n"), std::string::npos);
  EXPECT_NE(n.str().find("Inverted:     No\n"), std::string::npos);
  std::ostringstream none;
  printDisplayProperties(HIDReport(std::vector<std::uint8_t>{0xF8, 1}), none);
  EXPECT_EQ(none.str(), "");
}

TEST(HIDDisplayConstructionTest, Defaults) {
  HIDDisplayImplementation d(128, 64, 0, 3, nullptr);
  EXPECT_EQ(d.getNumDisplays(), 3u);
  EXPECT_EQ(d.getPixelFormat(), 0);
  EXPECT_EQ(d.getBacklight(0), 80u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& p = d.display(i)->properties();
    EXPECT_EQ(p.size(), 11u);
    EXPECT_EQ(p[0], 0xF8 + i);
    EXPECT_EQ(p[8], 80);
    EXPECT_EQ(p[9], 50);
    EXPECT_EQ(d.display(i)->dataReport()[0], 0xE0 + i);
    EXPECT_EQ(d.display(i)->dataReport().size(), 265u);
    EXPECT_EQ(d.display(i)->payloadCapacity(), 0u);
  }
  auto p = std::make_unique<Picture>();
  p->setSize(4, 4, true);
  EXPECT_FALSE(d.drawPicture(0, *p, 0, nullptr)) << "no owner";
  Display::GenericHID g(0);
  g.setPayloadCapacity(15);
  EXPECT_EQ(g.payloadCapacity(), 0u);
  g.setPayloadCapacity(16);
  EXPECT_EQ(g.dataReport().size(), 25u);
}

// Switching the backlight off and back: only display 0's report is sent,
// the stored backlight stays.
TEST_F(HIDDisplayTest, BacklightOffAndRestore) {
  plug(0x1200, 2, 256, {properties(0, 128, 64, 0, 80), properties(1, 128, 64, 0, 80)});
  HIDDisplayImplementation d(128, 64, 0, 2, &device_);
  open(d);
  const std::size_t before = sim_->features_set().size();
  d.switchBacklightOff();
  auto writes = sim_->features_set();
  ASSERT_EQ(writes.size(), before + 1);
  EXPECT_EQ(writes.back()[0], 0xF8);
  EXPECT_EQ(writes.back()[8], 0);
  EXPECT_EQ(d.display(0)->properties()[8], 0);
  EXPECT_EQ(d.display(1)->properties()[8], 0);
  EXPECT_EQ(d.getBacklight(0), 80u);
  d.restoreBacklight();
  writes = sim_->features_set();
  ASSERT_EQ(writes.size(), before + 2);
  EXPECT_EQ(writes.back()[0], 0xF8);
  EXPECT_EQ(writes.back()[8], 80);
  EXPECT_EQ(d.display(1)->properties()[8], 80);
  // A closed device: the bytes change, nothing is sent.
  device_.close();
  d.switchBacklightOff();
  EXPECT_EQ(sim_->features_set().size(), before + 2);
  EXPECT_EQ(d.display(0)->properties()[8], 0);
  // A group without displays: nothing.
  HIDDisplayImplementation none(128, 64, 0, 0, &device_);
  none.switchBacklightOff();
  none.restoreBacklight();
}

}  // namespace
}  // namespace YQ::Ember2
