// The page writer of a simple 1-bit HID display on a simulated HID
// interface: reports of as many pages as fit 256 bytes, the width limits,
// the clear, and the screen the simulation builds from the reports.
#include "yq/ember2/HIDPageWriter.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/sim/display_frames.hpp"
#include "platform/sim/hid_device.hpp"
#include "platform/usb_bus.hpp"
#include "yq/ember2/PixelFormat.hpp"
#include "yq/uia/Picture.hpp"

namespace YQ::Ember2 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Plugs one simulated mono display into the device bus and opens it for each test, so every test
// starts with an empty list of output reports.
class HIDPageWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::device_bus().unplug_all();
    platform::HidDeviceConfig c;
    c.product_id = 0x1200;
    c.product = u"Mono";
    c.serial_number = u"M1";
    // Output 0xE0 with 264 payload bytes.
    c.report_descriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x85, 0x01, 0x95,
                           0x04, 0x81, 0x02, 0x85, 0xE0, 0x96, 0x08, 0x01, 0x91, 0x02, 0xC0};
    sim_ = std::make_shared<platform::SimulatedHidDevice>(c);
    ASSERT_EQ(platform::device_bus().plug(platform::hid_interface_class, path_, sim_), platform::win_error::success);
    ASSERT_TRUE(device_.open(USBDeviceOSHandle(path_)));
  }
  void TearDown() override {
    // The handle is closed while the interface is still plugged in; only then is the bus emptied
    // for the next test.
    device_.close();
    platform::device_bus().unplug_all();
  }
  // page and pages count bands of eight pixel rows, so a screen 64 pixels high has pages 0 to 7.
  struct Head {
    std::uint32_t x, page, width, pages;
    friend bool operator==(const Head&, const Head&) = default;
  };
  // Byte 0 is the report id; four 16-bit fields follow, low byte first, and the page data starts
  // at byte 9. The report must hold at least 9 bytes, since nothing here checks its length.
  static Head head(const Bytes& r) {
    auto le = [&](std::size_t at) { return std::uint32_t(r[at] | r[at + 1] << 8); };
    return {le(1), le(3), le(5), le(7)};
  }

  const std::u16string path_ = u"\\\\?\\hid#vid_2e5c&pid_1200&mi_00#7&3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  std::shared_ptr<platform::SimulatedHidDevice> sim_;
  HIDDevice device_;
};

TEST_F(HIDPageWriterTest, ANewDisplay) {
  MonoHIDDisplay d;
  // One id byte, 8 header bytes and 256 data bytes make 265.
  EXPECT_EQ(d.report().size(), 265u);
  Bytes want(265, 0);
  want[0] = 0xE0;
  EXPECT_EQ(d.report().bytes(), want);
  EXPECT_EQ(d.device(), nullptr);
  EXPECT_FALSE(d.inverted());
  EXPECT_EQ(d.backlight(), 42u);
  EXPECT_FALSE(d.clear()) << "no device";
  // Values above 100 are held at 100, while 100 itself passes unchanged.
  d.setBacklight(101);
  EXPECT_EQ(d.backlight(), 100u);
  d.setBacklight(100);
  EXPECT_EQ(d.backlight(), 100u);
}

TEST_F(HIDPageWriterTest, PagesPerReport) {
  struct Case {
    std::uint32_t x, first, width, pages;
    std::vector<Head> heads;
  };
  // A report takes 256 / width whole pages, rounded down: 2 at width 100, so three pages from page
  // 1 go out as pages 1 to 2, then page 3 alone. At width 1 all eight fit in one report.
  const Case cases[] = {
      {0, 0, 128, 8, {{0, 0, 128, 2}, {0, 2, 128, 2}, {0, 4, 128, 2}, {0, 6, 128, 2}}},
      {5, 0, 100, 8, {{5, 0, 100, 2}, {5, 2, 100, 2}, {5, 4, 100, 2}, {5, 6, 100, 2}}},
      {0, 1, 100, 3, {{0, 1, 100, 2}, {0, 3, 100, 1}}},
      {0, 0, 256, 2, {{0, 0, 256, 1}, {0, 1, 256, 1}}},
      {0, 0, 1, 8, {{0, 0, 1, 8}}},
      {0, 0, 300, 8, {}},
      {0, 0, 257, 1, {}},
      {0, 0, 0, 8, {}},
      {0, 0, 128, 0, {}},
  };
  const Bytes data(2048, 0x3C);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.pages);
    // The simulation keeps the reports of earlier cases, so only those after this count belong to
    // the current one.
    const std::size_t before = sim_->output_reports().size();
    MonoHIDDisplay d;
    d.setDevice(&device_);
    // The result depends on the width alone: zero pages succeed without sending, while widths 0,
    // 257 and 300 are refused.
    EXPECT_EQ(d.writePages(c.x, c.first, c.width, c.pages, data.data()), c.width > 0 && c.width <= 256);
    const auto all = sim_->output_reports();
    const std::vector<Bytes> reports(all.begin() + std::ptrdiff_t(before), all.end());
    ASSERT_EQ(reports.size(), c.heads.size());
    for (std::size_t i = 0; i < reports.size(); ++i) {
      EXPECT_EQ(reports[i].size(), 265u);
      EXPECT_EQ(head(reports[i]), c.heads[i]) << i;
      const std::size_t n = std::size_t(c.heads[i].width) * c.heads[i].pages;
      EXPECT_EQ(Bytes(reports[i].begin() + 9, reports[i].begin() + 9 + std::ptrdiff_t(n)), Bytes(n, 0x3C));
      // Bytes past the data must be zero even when the previous report was fuller. In the 100 x 3
      // case the second report carries 100 bytes after one of 200, so the leftover 100 have to be
      // cleared.
      EXPECT_EQ(Bytes(reports[i].begin() + 9 + std::ptrdiff_t(n), reports[i].end()), Bytes(256 - n, 0));
    }
  }
}

TEST_F(HIDPageWriterTest, TheScreenShowsThePicture) {
  UIA::Picture p;
  ASSERT_TRUE(p.setSize(128, 64, true));
  std::mt19937 rng(9);
  for (int i = 0; i < 128 * 64; ++i) p.pixels()[i] = std::uint32_t(rng());
  UIA::Rect r{0, 0, 128, 64};
  // 128 columns by 8 pages, one byte for eight stacked pixels.
  Bytes pages(1024);
  encodeMonoPages(p, 0, r, pages.data());
  MonoHIDDisplay d;
  d.setDevice(&device_);
  ASSERT_TRUE(d.writePages(0, 0, 128, 8, pages.data()));
  platform::SimDisplayFrames screen(1, 128, 64, 0);
  for (const auto& rep : sim_->output_reports()) ASSERT_TRUE(screen.apply_hid_report(0, rep));
  // Here a pixel with blue's top bit set becomes a set page bit, which the simulated screen shows
  // as 0xFF000000.
  for (int i = 0; i < 128 * 64; ++i)
    ASSERT_EQ(screen.frame(0)[std::size_t(i)], (p.pixels()[i] & 0x80) ? 0xFF000000u : 0xFFFFFFFFu) << i;
  // The clear: every pixel clear, or set when inverted.
  ASSERT_TRUE(d.clear());
  d.setInverted(true);
  // Counted after the first clear, so only the inverted clear's four reports of two pages reach
  // the screen.
  const std::size_t before = sim_->output_reports().size();
  ASSERT_TRUE(d.clear());
  const auto all = sim_->output_reports();
  EXPECT_EQ(all.size() - before, 4u);
  for (std::size_t i = before; i < all.size(); ++i) ASSERT_TRUE(screen.apply_hid_report(0, all[i]));
  for (auto v : screen.frame(0)) ASSERT_EQ(v, 0xFF000000u);
}

}  // namespace
}  // namespace YQ::Ember2
