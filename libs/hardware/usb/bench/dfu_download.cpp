// The firmware download of DFUDevice::writeImage at full size: an image of
// 395,571,200 bytes (96,575 blocks of 4096 bytes) to the simulated DUCTOR
// TQ7 in DFU mode with no poll time, on virtual time so that only host work
// is measured.  Reports the host time per block and the process's peak
// memory, with the image counted separately: the image is a generated
// anonymous mapping whose pages are all touched before the download, so a
// download that copied it whole would raise the peak by its size again.
//
// A second case sends the same image to a device that answers every request
// at once and keeps nothing, which shows the download's own cost per block
// without the keyboard's bookkeeping (its CRC-32 over every byte).
#include <yq/ember2/DFUDevice.hpp>

#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/clock.hpp"
#include "platform/dfu_requests.hpp"
#include "platform/sim/keyboard.hpp"
#include "platform/usb_bus.hpp"
#include "platform/usb_driver.hpp"

namespace {

using YQ::Ember2::DFUDevice;
using YQ::Ember2::USBDeviceOSHandle;
namespace DFU = YQ::Ember2::DFU;

constexpr std::uint32_t kImageSize = 395'571'200;
constexpr std::uint16_t kTransferSize = 4096;
constexpr std::uint32_t kBlocks = (kImageSize + kTransferSize - 1) / kTransferSize;  // 96,575

double maxRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

double currentRssMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

/// The image: an anonymous mapping filled with a pattern (every page
/// touched, so it is resident before the download starts).
class Image {
 public:
  Image() {
    void* p = mmap(nullptr, kImageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("cannot map the image");
    data_ = static_cast<std::uint8_t*>(p);
    for (std::uint32_t i = 0; i < kImageSize; ++i) data_[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
  }
  ~Image() { munmap(data_, kImageSize); }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  const std::uint8_t* data() const { return data_; }

 private:
  std::uint8_t* data_ = nullptr;
};

struct Memory {
  double beforeImage = 0;
  double withImage = 0;
};

Memory& memory() {
  static Memory m;
  return m;
}

const Image& image() {
  static const Image* img = [] {
    memory().beforeImage = currentRssMiB();
    auto* i = new Image();
    memory().withImage = maxRssMiB();
    return i;
  }();
  return *img;
}

/// A DFU-mode interface that takes each block at once and keeps nothing,
/// following the DFU 1.1 state machine as a device does: it comes up in
/// dfuIDLE; DNLOAD of a block from dfuIDLE or dfuDNLOAD-IDLE enters
/// dfuDNLOAD-SYNC, and the GETSTATUS that follows finds the block done
/// (dfuDNLOAD-IDLE); the zero-length block from dfuDNLOAD-IDLE enters
/// dfuMANIFEST-SYNC, whose GETSTATUS finds the manifestation done (dfuIDLE,
/// the device being manifestation tolerant); ABORT from an idle state
/// returns to dfuIDLE; a request the state does not take stalls (fails) and
/// leaves the device in dfuERROR until CLRSTATUS.
class InstantDfu : public platform::BusDevice {
 public:
  void io_control(platform::IoRequest& r) override {
    namespace ioctl = platform::driver_ioctl;
    namespace dfu = platform::dfu;
    switch (r.code()) {
      case ioctl::get_descriptor: {
        const auto in = r.input();
        if (in.size() >= 5 && in[4] == 1) {
          static constexpr std::uint8_t device[18] = {18,   1,    0,    2,    0,    0, 0, 64, 0x5C,
                                                      0x2E, 0x12, 0x21, 0x13, 0x02, 0, 0, 0,  1};
          return r.reply(device);
        }
        return r.fail(platform::win_error::gen_failure);
      }
      case ioctl::dfu_driver_info: {
        static constexpr std::uint8_t info[7] = {dfu::mode::dfu,
                                                 dfu::attribute::can_download | dfu::attribute::manifestation_tolerant,
                                                 30,
                                                 0,
                                                 kTransferSize & 0xFF,
                                                 kTransferSize >> 8,
                                                 0};
        return r.reply(info);
      }
      case ioctl::dfu_download: {
        const auto in = r.input();
        if (in.size() != dfu::transfer_block_size) return r.fail(platform::win_error::invalid_parameter);
        const std::uint16_t length = static_cast<std::uint16_t>(in[2] | (in[3] << 8));
        if (length > kTransferSize) return stall(r);
        if (length > 0 && (state_ == dfu::state::dfu_idle || state_ == dfu::state::dnload_idle)) {
          state_ = dfu::state::dnload_sync;
          return r.complete();
        }
        if (length == 0 && state_ == dfu::state::dnload_idle) {
          state_ = dfu::state::manifest_sync;
          return r.complete();
        }
        return stall(r);
      }
      case ioctl::dfu_get_status: {
        if (state_ == dfu::state::dnload_sync) state_ = dfu::state::dnload_idle;
        if (state_ == dfu::state::manifest_sync) state_ = dfu::state::dfu_idle;
        const std::uint8_t status[6] = {status_, 0, 0, 0, state_, 0};
        return r.reply(status);
      }
      case ioctl::dfu_get_state:
        return r.reply({&state_, 1});
      case ioctl::dfu_abort:
        if (state_ != dfu::state::dfu_idle && state_ != dfu::state::dnload_idle && state_ != dfu::state::upload_idle)
          return stall(r);
        state_ = dfu::state::dfu_idle;
        return r.complete();
      case ioctl::dfu_clear_status:
        if (state_ != dfu::state::error) return stall(r);
        state_ = dfu::state::dfu_idle;
        status_ = dfu::status::ok;
        return r.complete();
      default:
        return reject_unknown(r);
    }
  }

 private:
  void stall(platform::IoRequest& r) {
    if (state_ != platform::dfu::state::error) {
      state_ = platform::dfu::state::error;
      status_ = platform::dfu::status::err_stalledpkt;
    }
    r.fail(platform::win_error::gen_failure);
  }

  std::uint8_t state_ = platform::dfu::state::dfu_idle;
  std::uint8_t status_ = platform::dfu::status::ok;
};

void report(benchmark::State& state, double seconds, std::uint64_t downloads) {
  const double blocks = static_cast<double>(downloads) * kBlocks;
  state.counters["ns_per_block"] = seconds * 1e9 / blocks;
  state.counters["MiB_per_s"] = static_cast<double>(downloads) * kImageSize / (1024.0 * 1024.0) / seconds;
  state.counters["image_MiB"] = static_cast<double>(kImageSize) / (1024.0 * 1024.0);
  state.counters["rss_before_image_MiB"] = memory().beforeImage;
  state.counters["peak_with_image_before_download_MiB"] = memory().withImage;
  state.counters["peak_after_download_MiB"] = maxRssMiB();
  state.counters["peak_added_by_download_MiB"] = maxRssMiB() - memory().withImage;
}

void BM_WriteImageToSimulatedKeyboard(benchmark::State& state) {
  const Image& img = image();
  auto clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scoped(clock);
  platform::device_bus().unplug_all();

  platform::KeyboardConfig config;
  config.size = platform::KeyboardSize::keys61;
  config.start_mode = platform::KeyboardMode::update;
  config.serial_number = u"BENCH0001";
  config.transfer_size = kTransferSize;
  config.manifestation_tolerant = true;
  config.block_poll_time = std::chrono::milliseconds(0);
  config.manifest_poll_time = std::chrono::milliseconds(0);
  auto keyboard = std::make_shared<platform::SimulatedKeyboard>(config, kImageSize);
  if (keyboard->plug() != platform::win_error::success) {
    state.SkipWithError("cannot plug the keyboard");
    return;
  }
  DFUDevice device;
  if (!device.open(USBDeviceOSHandle(platform::lower_case_path(*keyboard->interface_path(3))))) {
    state.SkipWithError("cannot open the keyboard");
    return;
  }

  double seconds = 0;
  std::uint64_t downloads = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    DFU::GetStatus status;
    const bool ok = device.writeImage(img.data(), kImageSize, status);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ok || keyboard->bytes_received() != kImageSize) {
      state.SkipWithError("download failed");
      break;
    }
    ++downloads;
  }
  if (downloads && keyboard->digest() != platform::SimulatedKeyboard::digest_of({img.data(), kImageSize}))
    state.SkipWithError("the keyboard received other bytes");
  report(state, seconds, downloads);
  device.close();
  platform::device_bus().unplug_all();
}
BENCHMARK(BM_WriteImageToSimulatedKeyboard)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteImageToInstantDevice(benchmark::State& state) {
  const Image& img = image();
  auto clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scoped(clock);
  platform::device_bus().unplug_all();

  const std::u16string path = u"\\\\?\\usb#vid_2e5c&pid_2112#instant#{f7402ebf-c310-0da9-2402-283b7d86195a}";
  platform::device_bus().plug(platform::yq_dfu_interface_class, path, std::make_shared<InstantDfu>());
  DFUDevice device;
  if (!device.open(USBDeviceOSHandle(path))) {
    state.SkipWithError("cannot open the device");
    return;
  }
  double seconds = 0;
  std::uint64_t downloads = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    DFU::GetStatus status;
    const bool ok = device.writeImage(img.data(), kImageSize, status);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ok) {
      state.SkipWithError("download failed");
      break;
    }
    ++downloads;
  }
  report(state, seconds, downloads);
  device.close();
  platform::device_bus().unplug_all();
}
BENCHMARK(BM_WriteImageToInstantDevice)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
