// Requests per second through the driver primitive against simulated devices
// that answer at once, with the heap allocations per request counted (the
// update road sends some 200,000 requests; none of them should allocate).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/sim/usb_device.hpp"
#include "platform/usb_bus.hpp"
#include "platform/usb_driver.hpp"

namespace {
// Atomic because the benchmarks also run on four threads, and process-wide because it counts every
// call of the operator new below, whichever code makes it.
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Replaces the global operator for the whole program; the default array form calls it too. Zero
// bytes become one because malloc(0) may return null, which would be mistaken for exhaustion.
// Relaxed order is enough for a plain count.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Memory comes from malloc above, so both delete forms must hand it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// A status request as the firmware-update road sends it: no input, a
// 6-byte reply.
class StatusDevice final : public platform::BusDevice {
 public:
  void io_control(platform::IoRequest& r) override {
    if (r.code() != platform::driver_ioctl::dfu_get_status) return reject_unknown(r);
    // A static array keeps the device's own answer free of allocations, which would otherwise be
    // charged to the request path.
    static constexpr std::uint8_t status[6] = {0, 5, 0, 0, 5, 0};
    r.reply(status);
  }
};

// The library may call a benchmark function several times, so the device is plugged on the first
// call and later calls return the stored path, dropping their `dev`. The slot depends on the first
// letter alone: "status" takes 0 and any other name takes 1, so a third device needs its own slot.
const std::u16string& plug_once(const char16_t* instance, std::shared_ptr<platform::BusDevice> dev) {
  static std::u16string* paths[2] = {};
  const int slot = instance[0] == u's' ? 0 : 1;
  if (!paths[slot]) {
    platform::DeviceInterfacePath p;
    p.product_id = 0x2112;
    p.instance = instance;
    p.interface_class = platform::usb_device_interface_class;
    paths[slot] = new std::u16string(platform::make_device_interface_path(p));
    platform::device_bus().plug(p.interface_class, *paths[slot], std::move(dev));
  }
  return *paths[slot];
}

void report(benchmark::State& state, std::uint64_t allocations) {
  state.SetItemsProcessed(state.iterations());
  // The divisor is at least 1, so a run without iterations does not divide by zero. For example,
  // 500 allocations in 1000 iterations report 0.5.
  state.counters["allocs_per_request"] = benchmark::Counter(
      static_cast<double>(allocations) / static_cast<double>(std::max<std::int64_t>(1, state.iterations())));
}

void BM_StatusRequest(benchmark::State& state) {
  const auto& path = plug_once(u"status", std::make_shared<StatusDevice>());
  // Opened once and shared by later runs and by all threads. It is never deleted, so no destructor
  // closes it at exit.
  static platform::DeviceHandle* handle = new platform::DeviceHandle(platform::open_device(path));
  std::uint8_t status[6];
  std::uint32_t n = 0;
  platform::device_io_control(*handle, platform::driver_ioctl::dfu_get_status, nullptr, 0, status, 6, &n);  // warm up
  // Read after set-up and the first request, so one-time allocations stay out of the figure.
  const auto before = g_allocations.load();
  for (auto _ : state) {
    const auto r =
        platform::device_io_control(*handle, platform::driver_ioctl::dfu_get_status, nullptr, 0, status, 6, &n);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(status);
  }
  report(state, g_allocations.load() - before);
}
BENCHMARK(BM_StatusRequest)->Threads(1)->Threads(4);

void BM_GenericDeviceDescriptor(benchmark::State& state) {
  platform::UsbDeviceConfig c;
  c.product_id = 0x2110;
  c.serial_number = u"BENCH";
  const auto& path = plug_once(u"generic", std::make_shared<platform::GenericUsbDevice>(c));
  static platform::DeviceHandle* handle = new platform::DeviceHandle(platform::open_device(path));
  // Encoded once before the loop, so building the request is neither timed nor counted. The
  // 18-byte buffer below is the size of a USB device descriptor.
  const auto in = platform::DescriptorRequest{0, 1, 0, 0}.encode();
  std::uint8_t d[18];
  std::uint32_t n = 0;
  // An uncounted first request, as in BM_StatusRequest.
  platform::device_io_control(*handle, platform::driver_ioctl::get_descriptor, in.data(), 8, d, 18, &n);
  const auto before = g_allocations.load();
  for (auto _ : state) {
    const auto r =
        platform::device_io_control(*handle, platform::driver_ioctl::get_descriptor, in.data(), 8, d, 18, &n);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(d);
  }
  report(state, g_allocations.load() - before);
}
BENCHMARK(BM_GenericDeviceDescriptor)->Threads(1)->Threads(4);

}  // namespace

BENCHMARK_MAIN();
