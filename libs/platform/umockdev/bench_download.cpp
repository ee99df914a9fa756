// The carried image's download, block by block (DNLOAD of 4096 bytes and
// GETSTATUS until the keyboard is idle again), against the strict simulated
// keyboard in its update mode, in one run: straight to the keyboard on the
// device bus, and through the USB backend, libusb and the usbfs ioctls that
// umockdev hands to the same keyboard. The difference per block is the
// host's cost of the backend's road. Runs under umockdev's preload library
// (it starts itself again with it).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "keyboard_on_testbed.hpp"
#include "platform/dfu_requests.hpp"
#include "platform/sim/keyboard.hpp"
#include "platform/usb_backend.hpp"
#include "platform/usb_bus.hpp"
#include "platform/usb_driver.hpp"
#include "usbfs_testbed.hpp"
#include "yq_bench_brief.hpp"

namespace {

using namespace platform;

// The benchmark sends blocks for as long as it runs: an image larger than any run.
constexpr std::uint64_t kEndlessImage = std::uint64_t(1) << 40;

KeyboardConfig update_mode_keyboard(std::shared_ptr<InterfacePlugTarget> target) {
  KeyboardConfig c;
  c.size = KeyboardSize::keys61;
  c.start_mode = KeyboardMode::update;
  c.block_poll_time = {};
  c.plug_target = std::move(target);
  return c;
}

// One block: DNLOAD, then GETSTATUS until dfuDNLOAD-IDLE.
bool send_block(const DeviceHandle& h, std::vector<std::uint8_t>& block, std::uint16_t number) {
  block[0] = static_cast<std::uint8_t>(number);
  block[1] = static_cast<std::uint8_t>(number >> 8);
  std::uint32_t got = 0;
  if (device_io_control(h, driver_ioctl::dfu_download, block.data(), static_cast<std::uint32_t>(block.size()), nullptr,
                        0, &got) != win_error::success)
    return false;
  std::uint8_t status[dfu::status_size];
  for (int i = 0; i < 4; ++i) {
    if (device_io_control(h, driver_ioctl::dfu_get_status, nullptr, 0, status, sizeof status, &got) !=
        win_error::success)
      return false;
    if (status[4] == dfu::state::dnload_idle) return true;
  }
  return false;
}

void run_download(benchmark::State& state, const std::u16string& path) {
  DeviceHandle h = open_device(path);
  if (!h) {
    state.SkipWithError("no keyboard");
    return;
  }
  std::vector<std::uint8_t> block(dfu::transfer_block_size, 0);
  block[2] = 0x00;
  block[3] = 0x10;  // 4096 bytes
  for (std::size_t i = 0; i < 4096; ++i) block[4 + i] = static_cast<std::uint8_t>(i * 13);
  std::uint16_t number = 0;
  for (auto _ : state) {
    if (!send_block(h, block, number++)) {
      state.SkipWithError("a block failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
  state.counters["us_per_block"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DownloadStraightToTheKeyboard(benchmark::State& state) {
  device_bus().unplug_all();
  auto keyboard = std::make_shared<SimulatedKeyboard>(update_mode_keyboard(nullptr), kEndlessImage);
  keyboard->plug();
  const auto path = keyboard->interface_path(3);
  if (path) run_download(state, *path);
  keyboard->unplug();
}

void BM_DownloadThroughTheUsbBackend(benchmark::State& state) {
  device_bus().unplug_all();
  testing::UsbfsTestbed testbed;
  std::string why;
  auto backend = UsbBackend::start({}, &why);
  if (!backend) {
    state.SkipWithError(why.c_str());
    return;
  }
  auto target = std::make_shared<testing::KeyboardOnTestbed>(testbed, 2);
  auto keyboard = std::make_shared<SimulatedKeyboard>(update_mode_keyboard(target), kEndlessImage);
  keyboard->plug();
  const auto paths = device_bus().enumerate(usb_backend_dfu_interface_class);
  if (paths.size() == 1)
    run_download(state, paths.front());
  else
    state.SkipWithError("the keyboard is not on the bus through the backend");
  keyboard->unplug();
  backend.reset();
}

// A second of blocks each (a hundredth in CTest's brief run).
const double kMinTime = yq_bench::fullOrBrief(1.0, 0.01);
BENCHMARK(BM_DownloadStraightToTheKeyboard)->Unit(benchmark::kMicrosecond)->MinTime(kMinTime);
BENCHMARK(BM_DownloadThroughTheUsbBackend)->Unit(benchmark::kMicrosecond)->MinTime(kMinTime);

}  // namespace

int main(int argc, char** argv) {
  const char* loaded = std::getenv("LD_PRELOAD");
  if (!loaded || !std::strstr(loaded, "libumockdev-preload")) {
    std::string preload = "libumockdev-preload.so.0";
    if (loaded && *loaded) preload += std::string(":") + loaded;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    // A sanitizer runtime of the build then no longer comes first.
    std::string asan = "verify_asan_link_order=0";
    if (const char* old = std::getenv("ASAN_OPTIONS"); old && *old) asan += std::string(":") + old;
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::perror("cannot start again under umockdev");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
