// Bulk displays over a simulated controller: its HID interface (properties,
// contrast report) and its microcontroller interface, whose pipe-2 writes
// the simulated screen applies. The pipe search (serial number, readiness,
// late arrival, the factory, shared pipes), the frames of every format, the
// contrast ids, raw data and region messages from the hardware service.
#include "yq/ember2/BulkDisplay.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/sim/display_frames.hpp"
#include "platform/sim/hardware_service.hpp"
#include "platform/sim/hid_device.hpp"
#include "platform/sim/yquc_device.hpp"
#include "platform/testing/ipc_dir.hpp"
#include "platform/usb_bus.hpp"
#include "yq/ember2/Controller.hpp"
#include "yq/ember2/ControllerListener.hpp"
#include "yq/ember2/MessageCode.hpp"

namespace YQ::Ember2 {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using UIA::Picture;
using UIA::Rect;

constexpr std::uint16_t kProduct = 0x1820;  // a model with a bulk-display interface

// Each display adds two reports, 0xF8 + i and 0xE0 + i. The first has ten data bytes, as
// properties() returns after its id. Report 0xF2 has three bytes per display, the six contrast
// channels that ContrastIds sets for two displays.
Bytes descriptor(int displays) {
  Bytes d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x85, 0x01, 0x95, 0x04, 0x81, 0x02};
  for (int i = 0; i < displays; ++i) {
    d.insert(d.end(), {0x85, std::uint8_t(0xF8 + i), 0x95, 0x0A, 0xB1, 0x02});
    d.insert(d.end(), {0x85, std::uint8_t(0xE0 + i), 0x96, 0x08, 0x01, 0x91, 0x02});
  }
  d.insert(d.end(), {0x85, 0xF2, 0x95, std::uint8_t(3 * displays), 0xB1, 0x02, 0xC0});
  return d;
}

// The resolution goes low byte first: 40 x 16 is sent as 40, 0, 16, 0. The report must keep the
// length that descriptor() declares, the id and ten bytes.
Bytes properties(int display, std::uint16_t x, std::uint16_t y, std::uint8_t format) {
  return {std::uint8_t(0xF8 + display),
          std::uint8_t(x),
          std::uint8_t(x >> 8),
          std::uint8_t(y),
          std::uint8_t(y >> 8),
          32,
          format,
          0,
          80,
          50,
          0};
}

class TestDevice : public ControllerDevice {
 public:
  TestDevice() : ControllerDevice(ControllerUIConfig{}, {}, {}) {}
  // Reading stops while the object is still a whole TestDevice, before the base class destructor
  // starts.
  ~TestDevice() override { stopReading(); }
};

// The seed fixes the pixels, since the C++ standard defines the output of mt19937, so a failure
// repeats with the same values. The size check is an EXPECT because an ASSERT cannot be used in a
// function that returns a value.
std::unique_ptr<Picture> randomPicture(std::int32_t w, std::int32_t h, unsigned seed) {
  auto p = std::make_unique<Picture>();
  EXPECT_TRUE(p->setSize(w, h, true));
  std::mt19937 rng(seed);
  for (std::int32_t i = 0; i < w * h; ++i) p->pixels()[i] = std::uint32_t(rng());
  return p;
}

class BulkDisplayTest : public ::testing::Test {
 protected:
  // The device bus is shared by the whole process, so it is emptied before and after each test; a
  // device left behind would be found by the next pipe search.
  void SetUp() override { platform::device_bus().unplug_all(); }
  void TearDown() override { platform::device_bus().unplug_all(); }

  // The property reports are stored before the device is plugged and opened, so they can be read
  // from the first moment. The serial number is the one plugPipe() uses by default, which is what
  // lets the search pair the two. A failed ASSERT here leaves this helper, not the calling test.
  void plugHid(int displays, std::uint16_t x, std::uint16_t y, std::uint8_t format) {
    platform::HidDeviceConfig c;
    c.product_id = kProduct;
    c.serial_number = u"B0001";
    c.report_descriptor = descriptor(displays);
    hid_ = std::make_shared<platform::SimulatedHidDevice>(c);
    for (int i = 0; i < displays; ++i) hid_->set_feature_report(properties(i, x, y, format));
    ASSERT_EQ(platform::device_bus().plug(platform::hid_interface_class, hidPath_, hid_), platform::win_error::success);
    ASSERT_TRUE(device_.open(USBDeviceOSHandle(hidPath_)));
  }
  std::u16string yqucPath(const std::u16string& instance) const {
    platform::DeviceInterfacePath p;
    p.vendor_id = 0x2E5C;
    p.product_id = kProduct;
    p.instance = instance;
    p.interface_class = InterfaceClasses::yqbd;
    return platform::make_device_interface_path(p);
  }
  // The defaults describe a pipe that the search accepts: the serial number of plugHid() and
  // version 3. PipeSearch changes one of them at a time to have the pipe refused. A second pipe
  // plugged beside the first would need another instance to get a path of its own.
  std::shared_ptr<platform::SimulatedYqucDevice> plugPipe(const std::u16string& serial = u"B0001",
                                                          std::uint32_t version = 3,
                                                          const std::u16string& instance = u"5&bd&0&1") {
    platform::YqucDeviceConfig c;
    c.usb.vendor_id = 0x2E5C;
    c.usb.product_id = kProduct;
    c.usb.manufacturer = u"Korvane";
    c.usb.product = u"Bulk Display";
    c.usb.serial_number = serial;
    c.interface_version = version;
    auto sim = std::make_shared<platform::SimulatedYqucDevice>(c);
    EXPECT_EQ(platform::device_bus().plug(InterfaceClasses::yqbd, yqucPath(instance), sim),
              platform::win_error::success);
    return sim;
  }

  // Applies every pipe write since `from` to the screen; all must be whole
  // frame streams.
  void show(platform::SimDisplayFrames& screen, const platform::SimulatedYqucDevice& pipe, std::size_t from = 0) {
    // A test that has already shown some writes passes their count as from. The screen keeps its
    // picture between calls, which frames that carry just a changed region depend on.
    const auto writes = pipe.pipe_writes();
    for (std::size_t i = from; i < writes.size(); ++i)
      ASSERT_TRUE(screen.apply_bulk_stream(writes[i])) << screen.refusals().back();
  }

  // The order of these members matters: scoped_ is built from clock_, and device_, declared last,
  // is destroyed first, while the clock and the simulated HID device still exist.
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scoped_{clock_};
  const std::u16string hidPath_ =
      u"\\\\?\\hid#vid_2e5c&pid_1820&mi_00#7&bd&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  std::shared_ptr<platform::SimulatedHidDevice> hid_;
  TestDevice device_;
};

TEST_F(BulkDisplayTest, FramesShowThePicture) {
  for (PixelFormat f : {PixelFormat(32), PixelFormat(96), PixelFormat(97), PixelFormat(16), PixelFormat(80),
                        PixelFormat(18), PixelFormat(24)}) {
    SCOPED_TRACE(int(f));
    // The same paths are plugged again for every format, so the devices of the previous round have
    // to go first.
    platform::device_bus().unplug_all();
    plugHid(1, 40, 16, f);
    auto pipe = plugPipe();
    BulkDisplayImplementation d(40, 16, f, 1, &device_);
    d.openDisplays();
    ASSERT_TRUE(d.isBulkPipeOpen());
    EXPECT_EQ(d.display(0)->frameBufferSize(), 40u * 16 * 4 + 80);
    auto p = randomPicture(40, 16, f);
    ASSERT_TRUE(d.drawPicture(0, *p, 0, nullptr));
    ASSERT_EQ(pipe->pipe_writes().size(), 1u) << "one write a frame";
    platform::SimDisplayFrames screen(1, 40, 16, 0);
    show(screen, *pipe);
    // Bit 0x40 marks the run-length formats; without it the pixel format inside remains: 96 gives
    // 32, 97 gives 33 and 80 gives 16. The others are unchanged.
    const std::uint8_t inner = f & 0xBF;
    for (int i = 0; i < 40 * 16; ++i)
      ASSERT_EQ(screen.frame(0)[std::size_t(i)], platform::sim_shown_pixel(inner, p->pixels()[i])) << i;
    // A changed region against the previous picture: an odd region widens
    // to the 16-bit formats' pairs; the run-length formats skip the rest.
    auto q = randomPicture(40, 16, f);
    for (int i = 0; i < 40 * 16; ++i) q->pixels()[i] = p->pixels()[i];
    for (int y = 3; y < 9; ++y)
      for (int x = 5; x < 17; ++x) q->pixels()[y * 40 + x] ^= 0x00A5A5A5;
    const Rect region{5, 3, 17, 9};
    ASSERT_TRUE(d.drawChangedPicture(0, *q, &region, p.get()));
    ASSERT_EQ(pipe->pipe_writes().size(), 2u);
    show(screen, *pipe, 1);
    // Checks the whole screen, not just the region, so a widened region that wrote wrong
    // neighbours would show up too.
    for (int i = 0; i < 40 * 16; ++i)
      ASSERT_EQ(screen.frame(0)[std::size_t(i)], platform::sim_shown_pixel(inner, q->pixels()[i])) << i;
    // Nothing changed: in the run-length formats nothing is sent.
    ASSERT_TRUE(d.drawChangedPicture(0, *q, nullptr, q.get()));
    // Formats 96, 97 and 80 stay at two writes, because their frame would hold no changed pixel.
    // Formats 32, 16, 18 and 24 send the picture again and reach three.
    EXPECT_EQ(pipe->pipe_writes().size(), (f & 0x40) ? 2u : 3u);
    device_.close();
  }
}

// A full-screen frame of 4-byte pixels fits the frame buffer (mended: the
// limit is the buffer's room, not X x Y x 4).
TEST_F(BulkDisplayTest, FullScreenRGB8FrameIsSent) {
  plugHid(1, 8, 4, 16);
  auto pipe = plugPipe();
  BulkDisplayImplementation d(8, 4, 16, 1, &device_);
  d.openDisplays();
  auto p = randomPicture(8, 4, 1);
  ASSERT_TRUE(d.drawPicture(0, *p, 0, nullptr));
  ASSERT_EQ(pipe->pipe_writes().size(), 1u);
  // The frame takes 16 + 128 + 4 = 148 bytes. By the sum that FramesShowThePicture checks, the
  // buffer has 8 * 4 * 4 + 80 = 208, so it fits, whereas a limit of 8 * 4 * 4 = 128 would refuse
  // it.
  EXPECT_EQ(pipe->pipe_writes()[0].size(), 16u + 8 * 4 * 4 + 4);
}

// A resolution whose frame buffer cannot be had leaves the display on its
// HID reports (mended: the size is computed in 64 bits, refused, logged).
TEST_F(BulkDisplayTest, HugeResolutionStaysOnHidReports) {
  // 65535 * 65535 * 4 is about 17.2 billion bytes, more than 32 bits can count. The implementation
  // below is still built for 16 x 8, which shows that the buffer is sized from the resolution the
  // device reports.
  plugHid(1, 65535, 65535, 32);
  auto pipe = plugPipe();
  BulkDisplayImplementation d(16, 8, 32, 1, &device_);
  d.openDisplays();
  EXPECT_TRUE(d.isBulkPipeOpen());
  EXPECT_EQ(d.display(0)->frameBufferSize(), 0u);
  // The pipe is open but has no frame buffer, so drawing needs the HID report: one id byte and 264
  // bytes of data.
  EXPECT_EQ(d.display(0)->dataReport().size(), 265u);
  auto p = randomPicture(16, 8, 5);
  ASSERT_TRUE(d.drawPicture(0, *p, 0, nullptr));
  EXPECT_TRUE(pipe->pipe_writes().empty());
  EXPECT_FALSE(hid_->output_reports().empty());
  // Opening again tries again, and refuses again.
  d.display(0)->open();
  EXPECT_EQ(d.display(0)->frameBufferSize(), 0u);
}

TEST_F(BulkDisplayTest, PipeSearch) {
  struct Case {
    const char* name;
    std::u16string serial;
    std::uint32_t version;
    bool plugLate;
    bool plug;
    bool found;
  };
  const Case cases[] = {
      {"present and ready", u"B0001", 3, false, true, true},
      {"serial mismatch", u"B0002", 3, false, true, false},
      {"not ready", u"B0001", 2, false, true, false},
      {"arrives during the retry pause", u"B0001", 3, true, true, true},
      {"none", u"", 3, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::device_bus().unplug_all();
    plugHid(1, 16, 8, 32);
    std::shared_ptr<platform::SimulatedYqucDevice> pipe;
    if (c.plug && !c.plugLate) pipe = plugPipe(c.serial, c.version);
    // The callback runs on virtual time, 200 ms into the 500 ms pause inside openDisplays(). It
    // captures pipe and c by reference, so it has to run within this round of the loop.
    if (c.plugLate) clock_->call_after(200ms, [&] { pipe = plugPipe(c.serial, c.version); });
    BulkDisplayImplementation d(16, 8, 32, 1, &device_);
    const auto before = clock_->now();
    d.openDisplays();
    EXPECT_EQ(d.isBulkPipeOpen(), c.found);
    // A pipe found at once costs no time. Otherwise the full 500 ms pass, even when the device
    // arrives after 200 ms, because its arrival does not cut the pause short.
    EXPECT_EQ(clock_->now() - before, (c.found && !c.plugLate) ? 0ms : 500ms) << "the retry pause";
    auto p = randomPicture(16, 8, 2);
    ASSERT_TRUE(d.drawPicture(0, *p, 0, nullptr));
    if (c.found) {
      EXPECT_EQ(pipe->pipe_writes().size(), 1u);
      // plugHid() makes a new simulated HID device each round, so an empty list here means that
      // this very picture did not go out as HID reports.
      EXPECT_TRUE(hid_->output_reports().empty());
    } else {
      // Without a pipe the display draws through its HID reports.
      EXPECT_FALSE(hid_->output_reports().empty());
      if (pipe) {
        EXPECT_TRUE(pipe->pipe_writes().empty());
      }
    }
    d.closeDisplays();
    EXPECT_FALSE(d.isBulkPipeOpen());
    device_.close();
  }
}

// The factory is asked when the search finds nothing; display 1 shares
// display 0's pipe only when that is open, and never owns it.
TEST_F(BulkDisplayTest, FactoryAndSharedPipes) {
  plugHid(2, 16, 8, 32);
  // A ready device the search does not take (another serial number): the
  // factory opens it by its path.
  auto pipe = plugPipe(u"OTHER");
  const std::u16string path = yqucPath(u"5&bd&0&1");
  BulkDisplayImplementation d(16, 8, 32, 2, &device_);
  int asked = 0;
  // The factory returns a raw pointer to a new device, and display 0 takes ownership of it, as
  // ownsBulkPipe() confirms below.
  d.display(0)->bulkPipeFactory = [&] {
    ++asked;
    auto dev = new YQUCDevice();
    EXPECT_TRUE(dev->open(USBDeviceOSHandle(path)));
    return dev;
  };
  d.display(1)->bulkPipeFactory = [&] {
    ADD_FAILURE() << "display 1 does not search";
    // The cast gives the lambda the return type YQUCDevice*, which a bare nullptr would not.
    return static_cast<YQUCDevice*>(nullptr);
  };
  d.openDisplays();
  EXPECT_EQ(asked, 1);
  ASSERT_TRUE(d.isBulkPipeOpen());
  EXPECT_TRUE(d.display(0)->ownsBulkPipe());
  EXPECT_EQ(d.display(1)->bulkPipe(), d.display(0)->bulkPipe());
  EXPECT_FALSE(d.display(1)->ownsBulkPipe());
  auto p = randomPicture(16, 8, 3);
  // Drawing on display 1 goes through the pipe that display 0 owns; the frame itself names the
  // display, so the picture has to appear in frame 1 of the screen.
  ASSERT_TRUE(d.drawPicture(1, *p, 0, nullptr));
  platform::SimDisplayFrames screen(2, 16, 8, 0);
  show(screen, *pipe);
  for (int i = 0; i < 16 * 8; ++i)
    ASSERT_EQ(screen.frame(1)[std::size_t(i)], platform::sim_shown_pixel(32, p->pixels()[i]));
  d.closeDisplays();

  // A pipe that is not open is not shared.
  BulkDisplayImplementation e(16, 8, 32, 2, &device_);
  // This factory hands back a device that was not opened. Display 0 keeps the pointer, yet the
  // pipe does not count as open, and display 1 is left without one.
  e.display(0)->bulkPipeFactory = [] { return new YQUCDevice(); };
  e.openDisplays();
  EXPECT_NE(e.display(0)->bulkPipe(), nullptr);
  EXPECT_FALSE(e.isBulkPipeOpen());
  EXPECT_EQ(e.display(1)->bulkPipe(), nullptr);
}

TEST_F(BulkDisplayTest, ContrastIds) {
  plugHid(2, 16, 8, 32);
  BulkDisplayImplementation d(16, 8, 32, 2, &device_);
  // Two displays with three channels each give six bytes, and they start at 100, full contrast.
  EXPECT_EQ(d.contrastChannels(), Bytes(6, 100));
  hid_->set_feature_report({0xF2, 1, 2, 3, 4, 5, 6});
  EXPECT_TRUE(d.readChannels());
  EXPECT_EQ(d.contrastChannels(), (Bytes{1, 2, 3, 4, 5, 6}));
  // Id 130: display 1, channel 2, byte 5.
  EXPECT_TRUE(d.setContrast(130, 0.5f));
  EXPECT_EQ(d.contrastChannels(), (Bytes{1, 2, 3, 4, 5, 50}));
  EXPECT_FLOAT_EQ(d.getContrast(130), 0.5f);
  // Id 64 is display 0, channel 0, so it reads byte 0, whose value 1 stands for 0.01.
  EXPECT_FLOAT_EQ(d.getContrast(64), 0.01f);
  ASSERT_EQ(hid_->features_set().size(), 1u);
  EXPECT_EQ(hid_->features_set()[0], (Bytes{0xF2, 1, 2, 3, 4, 5, 50}));
  // 0.504 comes to 50 percent again, the value already stored, so the call succeeds without
  // sending a report.
  EXPECT_TRUE(d.setContrast(130, 0.504f));
  EXPECT_EQ(hid_->features_set().size(), 1u) << "unchanged";
  // An id is 64 * (display + 1) + channel. 67 and 131 ask for a fourth channel, 63 and 0 lie below
  // the first display, and 192 would be a third display. Such ids read as 1.0 and cannot be set.
  for (std::uint32_t id : {67u, 63u, 0u, 192u, 64u + 64 + 3}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(d.getContrast(id), 1.0f);
    EXPECT_FALSE(d.setContrast(id, 0.2f));
  }
  EXPECT_TRUE(d.setContrast(66, 2.0f));
  EXPECT_EQ(d.contrastChannels()[2], 100) << "clamped";
  EXPECT_TRUE(d.setContrast(65, -1.0f));
  EXPECT_EQ(d.contrastChannels()[1], 0);
  EXPECT_EQ(hid_->features_set().size(), 3u);
  Bytes copy(6);
  EXPECT_TRUE(d.copyChannels(copy.data(), 6));
  EXPECT_EQ(copy, d.contrastChannels());
  // The copy is refused when the buffer is too small for the six channels.
  EXPECT_FALSE(d.copyChannels(copy.data(), 5));
  device_.close();
  EXPECT_FALSE(d.readChannels());
  EXPECT_TRUE(d.setContrast(64, 0.3f));
  EXPECT_EQ(d.contrastChannels()[0], 30);
  EXPECT_EQ(hid_->features_set().size(), 3u) << "closed: stored, not sent";
}

TEST_F(BulkDisplayTest, RawDataAndCommands) {
  plugHid(1, 16, 8, 32);
  BulkDisplayImplementation none(16, 8, 32, 1, &device_);
  none.openDisplays();
  const Bytes raw = {1, 2, 3, 4};
  EXPECT_FALSE(none.writeRawData(raw.data(), raw.size())) << "no pipe: the write's result (mended)";
  // The pipe is plugged after the first implementation has finished its search, so that one stays
  // without a pipe while the next finds it.
  auto pipe = plugPipe();
  BulkDisplayImplementation d(16, 8, 32, 1, &device_);
  d.openDisplays();
  EXPECT_TRUE(d.writeRawData(raw.data(), raw.size()));
  ASSERT_EQ(pipe->pipe_writes().size(), 1u);
  EXPECT_EQ(pipe->pipe_writes()[0], raw);
  device_.close();
  // Closing the controller device is enough to make raw writes fail, although the pipe device is
  // still plugged in.
  EXPECT_FALSE(d.writeRawData(raw.data(), raw.size()));

  std::uint8_t c81[20], c82[24], c85[32];
  // The field values count up byte by byte, so the expected bytes simply run 1, 2, 3 and so on: a
  // swapped field or a wrong byte order breaks the run. Multi-byte fields are written high byte
  // first.
  BulkDisplayCommand81{1, 0x01020304, {0x0506, 0x0708, 0x090A, 0x0B0C}, 0x0D0E0F10}.write(c81);
  EXPECT_EQ(Bytes(c81, c81 + 20), (Bytes{0x81, 0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  BulkDisplayCommand82{2, 0x01020304, {0x0506, 0x0708}, 0x090A0B0C, {0x0D0E, 0x0F10, 0x1112, 0x1314}}.write(c82);
  EXPECT_EQ(Bytes(c82, c82 + 24),
            (Bytes{0x82, 0, 2, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
  BulkDisplayCommand85{
      3, 7, 0x01020304, {0x0506, 0x0708}, 0x090A0B0C, {0x0D0E, 0x0F10}, 0x11121314, {0x1516, 0x1718, 0x191A, 0x1B1C}}
      .write(c85);
  Bytes expected85 = {0x85, 0, 3, 7};
  for (int i = 1; i <= 28; ++i) expected85.push_back(std::uint8_t(i));
  EXPECT_EQ(Bytes(c85, c85 + 32), expected85);
}

TEST(DisplayValueCommandTest, Bytes) {
  // Without a code argument the command code is 1. The value goes high byte first into the last
  // four bytes: 258 = 0x0102 ends in 0x01, 0x02.
  const DisplayValueCommand a(2, 258);
  EXPECT_EQ(Bytes(a.bytes, a.bytes + 8), (Bytes{0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x02}));
  const DisplayValueCommand b(1, 0x40, 5);
  EXPECT_EQ(Bytes(b.bytes, b.bytes + 8), (Bytes{0x40, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x05}));
  const DisplayValueCommand c(7, 0x99, 0xA1B2C3D4);
  EXPECT_EQ(Bytes(c.bytes, c.bytes + 8), (Bytes{0x99, 0x00, 0x07, 0x00, 0xA1, 0xB2, 0xC3, 0xD4}));
  static_assert(sizeof(DisplayValueCommand) == 8);
}

// End to end: a service-side controller sends a region, the service's
// message goes to a bulk display, the screen shows the picture.
TEST_F(BulkDisplayTest, RegionMessagesFromTheService) {
  // The service connection runs on real time.
  std::optional<platform::ScopedClock> real(std::in_place, platform::make_real_clock());
  platform::testing::ScopedIpcDir dir;
  platform::SimHardwareService service;
  ASSERT_TRUE(service.start());
  // Notes the claim the service grants.
  struct Listener : ControllerListener {
    void onClaimed(bool claimed) override {
      std::lock_guard lock(m);
      this->claimed = claimed;
      cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    bool claimed = false;
  } listener;
  Controller controller(0x1820);
  ASSERT_TRUE(controller.connect("Bulk test", 0x20, 0, &listener));
  ASSERT_EQ(service.notify(1, {0, 'N', 'C', 3, 'e', 'u', 'r', 't'}), platform::IpcResult::ok);
  {
    std::unique_lock lock(listener.m);
    // The predicate is tested before waiting, so a claim granted before this line is not lost.
    ASSERT_TRUE(listener.cv.wait_for(lock, 20s, [&] { return listener.claimed; }));
  }
  ASSERT_TRUE(controller.deviceAvailable());

  auto p = randomPicture(24, 10, 4);
  const Rect rect{2, 1, 20, 9};
  ASSERT_TRUE(controller.sendDisplayRegion(1, 96, *p, rect));
  const std::string port = service.session_base(1) + "Request";
  ASSERT_TRUE(service.wait_until([&](const platform::SimHardwareService& s) {
    for (const auto& r : s.records_on(port))
      if (r.letters() == platform::sim_code("dsD")) return true;
    return false;
  }));
  platform::SimRecord record;
  // The record is copied out, and the last match wins, so it remains valid after the service has
  // stopped.
  for (const auto& r : service.records_on(port))
    if (r.letters() == platform::sim_code("dsD")) record = r;
  controller.disconnect();
  service.stop();
  real.reset();

  plugHid(2, 24, 10, 96);
  auto pipe = plugPipe();
  BulkDisplayImplementation d(24, 10, 96, 2, &device_);
  d.openDisplays();

  // Word 16 holds the display number on the way in and the answer on the way out. Handling
  // overwrites it, so each case below starts from a fresh copy of the recorded message.
  Message m = Message::fromWire(record.wire, 32);
  d.handleRegionMessage(m);
  EXPECT_EQ(m.word(16), kTrueWord);
  platform::SimDisplayFrames screen(2, 24, 10, 0);
  show(screen, *pipe);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 24; ++x) {
      const bool in = x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
      // Format 96 is 32 with the run-length bit, so 32 decides the shown colours. Pixels outside
      // the region were not sent and must still be 0.
      ASSERT_EQ(screen.frame(1)[std::size_t(y * 24 + x)],
                in ? platform::sim_shown_pixel(32, p->pixels()[y * 24 + x]) : 0u)
          << x << "," << y;
    }

  // Refused, still answered "true": no such display, data past the message,
  // a closed device.
  const std::size_t writes = pipe->pipe_writes().size();
  Message other = Message::fromWire(record.wire, 32);
  other.setWord(16, 2);
  d.handleRegionMessage(other);
  EXPECT_EQ(other.word(16), kTrueWord);
  Message past = Message::fromWire(record.wire, 32);
  past.setWord(28, past.word(28) + 1);
  d.handleRegionMessage(past);
  EXPECT_EQ(past.word(16), kTrueWord);
  device_.close();
  Message closed = Message::fromWire(record.wire, 32);
  d.handleRegionMessage(closed);
  EXPECT_EQ(closed.word(16), kTrueWord);
  // An answer of "true" does not prove that anything was drawn, so the unchanged number of writes
  // is the real check of the three refusals.
  EXPECT_EQ(pipe->pipe_writes().size(), writes);
}

}  // namespace
}  // namespace YQ::Ember2
