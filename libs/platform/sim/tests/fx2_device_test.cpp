// The simulated FX2 device's answer to the audio driver's probe: the 32
// configured bytes, the buffer it needs, and the refusal of a device that
// has none.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/sim/fx2_device.hpp"
#include "platform/testing/bus.hpp"

namespace ioctl = platform::driver_ioctl;
namespace win_error = platform::win_error;

namespace {

// The bus scope is declared first, so it is built before the device and the handle and destroyed
// after them. A test must call plug before probe, because probe works on the handle that plug
// opened.
struct Fx2ProbeTest : ::testing::Test {
  bus_test::BusScope scope;
  std::u16string path = bus_test::test_path(u"fx2probe", 0x0839);
  std::shared_ptr<platform::SimulatedFx2Device> device;
  platform::DeviceHandle handle;

  // A failed ASSERT in here returns from this helper alone; the calling test carries on after it.
  void plug(std::optional<std::array<std::uint8_t, 32>> probe) {
    platform::Fx2DeviceConfig c;
    c.usb.product_id = 0x0839;
    c.usb.log_requests = true;
    c.audio_probe = probe;
    device = std::make_shared<platform::SimulatedFx2Device>(std::move(c));
    ASSERT_EQ(platform::device_bus().plug(platform::usb_device_interface_class, path, device), win_error::success);
    handle = platform::open_device(path);
    ASSERT_TRUE(handle.valid());
  }
  // The buffer size told to the driver comes from the vector itself, so a case chooses it by
  // sizing `out`.
  platform::WinError probe(const void* in, std::uint32_t inSize, std::vector<std::uint8_t>& out, std::uint32_t& n) {
    return platform::device_io_control(handle, ioctl::audio_driver_values, in, inSize, out.data(),
                                       static_cast<std::uint32_t>(out.size()), &n);
  }
};

}  // namespace

TEST_F(Fx2ProbeTest, AnswersWithItsThirtyTwoBytesIntoABufferOfAtLeastThirtyTwo) {
  std::array<std::uint8_t, 32> reply{};
  // The reply bytes run from 0xA0 to 0xBF, so none of them equals the 0xEE filler used below.
  for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<std::uint8_t>(0xA0 + i);
  plug(reply);
  ASSERT_EQ(ioctl::audio_driver_values, 0x8087240Cu);
  struct Case {
    std::size_t out;
    platform::WinError error;
  };
  for (const Case c : {Case{32, win_error::success}, Case{64, win_error::success},
                       Case{31, win_error::insufficient_buffer}, Case{0, win_error::insufficient_buffer}}) {
    std::vector<std::uint8_t> out(c.out, 0xEE);
    // Starting at 99 proves that a successful call wrote the count itself.
    std::uint32_t n = 99;
    EXPECT_EQ(probe(nullptr, 0, out, n), c.error) << c.out;
    if (c.error != win_error::success) continue;
    EXPECT_EQ(n, 32u);
    EXPECT_TRUE(std::equal(reply.begin(), reply.end(), out.begin()));
    // In the 64-byte case, positions 32 to 63 must still hold the filler.
    for (std::size_t i = 32; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE);
  }
  // The probe takes no input.
  std::vector<std::uint8_t> out(32);
  std::uint32_t n = 0;
  const std::uint8_t input[1] = {0};
  EXPECT_EQ(probe(input, 1, out, n), win_error::invalid_parameter);
  // Every probe is logged with its output size.
  const auto log = device->logged_requests();
  // Four cases and the call with input make five, so refused probes are logged as well.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].code, ioctl::audio_driver_values);
  EXPECT_EQ(log[0].output_size, 32u);
}

TEST_F(Fx2ProbeTest, ADeviceWithoutAProbeReplyRefusesItAsAnUnknownRequest) {
  plug(std::nullopt);
  std::vector<std::uint8_t> out(32);
  std::uint32_t n = 0;
  EXPECT_EQ(probe(nullptr, 0, out, n), win_error::driver_invalid_ioctl);
}
