// Driver requests per second through USBDevice::deviceIoControl against a
// simulated device that answers at once, as the firmware download sends them
// (each block is at least two requests, some 100,000 blocks per image), with
// the heap allocations per request counted.
#include <yq/ember2/USBDevice.hpp>
#include <yq/ember2/USBDeviceFilter.hpp>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "platform/sim/usb_device.hpp"
#include "platform/usb_bus.hpp"
#include "platform/usb_driver.hpp"

namespace {
std::atomic<std::uint64_t> gAllocations{0};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using YQ::Ember2::USBDevice;
using YQ::Ember2::USBDeviceOSHandle;

// One device, plugged and opened once for all runs.
USBDevice& benchDevice() {
  static USBDevice* device = [] {
    platform::UsbDeviceConfig config;
    config.product_id = 0x2102;
    config.serial_number = u"BENCH";
    auto sim = std::make_shared<platform::GenericUsbDevice>(config);
    std::vector<std::uint8_t> reply(34, 0);
    reply[0] = 0x14;
    sim->set_driver_command_reply({0x14}, reply);
    platform::DeviceInterfacePath p;
    p.product_id = 0x2102;
    p.instance = u"bench";
    p.interface_class = YQ::Ember2::InterfaceClasses::yqdfu;
    const auto path = platform::make_device_interface_path(p);
    platform::device_bus().plug(p.interface_class, path, sim);
    auto* d = new USBDevice();
    if (!d->open(USBDeviceOSHandle(path))) std::abort();
    return d;
  }();
  return *device;
}

void report(benchmark::State& state, std::uint64_t allocations, std::uint64_t requestsPerIteration) {
  const auto requests = static_cast<double>(state.iterations()) * static_cast<double>(requestsPerIteration);
  state.SetItemsProcessed(static_cast<std::int64_t>(requests));
  state.counters["allocs_per_request"] = benchmark::Counter(static_cast<double>(allocations) / std::max(1.0, requests));
}

// One driver request: two command bytes in, a 34-byte reply.
void BM_DriverRequest(benchmark::State& state) {
  USBDevice& usb = benchDevice();
  const std::uint8_t command[2] = {0x14, 0x00};
  std::uint8_t out[34];
  std::uint32_t got = 0;
  usb.deviceIoControl(platform::driver_ioctl::driver_request, command, 2, out, 34, &got);  // this thread's record
  const auto before = gAllocations.load();
  for (auto _ : state) {
    const auto r = usb.deviceIoControl(platform::driver_ioctl::driver_request, command, 2, out, 34, &got);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out);
  }
  report(state, gAllocations.load() - before, 1);
}
BENCHMARK(BM_DriverRequest)->Threads(1)->Threads(4)->UseRealTime();

// The same request through the platform primitive with the thread's own
// record, for comparison: what the device core adds on top.
void BM_PlatformPrimitive(benchmark::State& state) {
  benchDevice();
  static platform::DeviceHandle* handle = [] {
    platform::DeviceInterfacePath p;
    p.product_id = 0x2102;
    p.instance = u"bench";
    p.interface_class = YQ::Ember2::InterfaceClasses::yqdfu;
    return new platform::DeviceHandle(platform::open_device(platform::make_device_interface_path(p)));
  }();
  const std::uint8_t command[2] = {0x14, 0x00};
  std::uint8_t out[34];
  std::uint32_t got = 0;
  platform::device_io_control(*handle, platform::driver_ioctl::driver_request, command, 2, out, 34, &got);
  const auto before = gAllocations.load();
  for (auto _ : state) {
    const auto r =
        platform::device_io_control(*handle, platform::driver_ioctl::driver_request, command, 2, out, 34, &got);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out);
  }
  report(state, gAllocations.load() - before, 1);
}
BENCHMARK(BM_PlatformPrimitive)->Threads(1)->Threads(4)->UseRealTime();

// One simulated download block as the road sends it: the block request and
// a status request.
void BM_BlockOfTwoRequests(benchmark::State& state) {
  USBDevice& usb = benchDevice();
  const std::uint8_t block[2] = {0x14, 0x01};
  const std::uint8_t status[2] = {0x14, 0x02};
  std::uint8_t out[34];
  std::uint32_t got = 0;
  usb.driverRequest(block, 2, out, 34, &got);
  const auto before = gAllocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(usb.driverRequest(block, 2, out, 34, &got));
    benchmark::DoNotOptimize(usb.driverRequest(status, 2, out, 34, &got));
  }
  report(state, gAllocations.load() - before, 2);
  state.counters["blocks_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BlockOfTwoRequests)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
