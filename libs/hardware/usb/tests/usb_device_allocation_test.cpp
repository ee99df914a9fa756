// The hot path of the firmware download: a driver request through
// USBDevice::deviceIoControl against a device that answers at once must not
// allocate and must not create an event. Heap allocations are counted by
// replacing the global operator new for this test program; the count is
// kept per thread and only while a test asks for it, so the other tests are
// not affected.
#include <yq/ember2/USBDevice.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "USBDeviceOSImpl.hpp"
#include "platform/sim/usb_device.hpp"
#include "support/usb_test_support.hpp"

namespace {
thread_local bool tCounting = false;
thread_local std::size_t tAllocations = 0;

void* countedAllocation(std::size_t n) {
  if (tCounting) ++tAllocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

// Counts the allocations of the calling thread while it lives.
class AllocationCounter {
 public:
  AllocationCounter() {
    tAllocations = 0;
    tCounting = true;
  }
  ~AllocationCounter() { tCounting = false; }
  std::size_t count() const { return tAllocations; }
};
}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// The whole unaligned family, so that every allocation made through one of
// them is released through its partner here.
void* operator new(std::size_t n) { return countedAllocation(n); }
void* operator new[](std::size_t n) { return countedAllocation(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (tCounting) ++tAllocations;
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

using namespace YQ::Ember2;

namespace {
class ProbeDevice : public USBDevice {
 public:
  using USBDevice::osImpl;
};
}  // namespace

TEST(HotPath, DriverRequestsNeitherAllocateNorCreateEvents) {
  usb_test::BusScope scope;
  const auto path = usb_test::usbPath(u"hot", 0x2E5C, 0x2102, InterfaceClasses::yqdfu);
  auto device = std::make_shared<platform::GenericUsbDevice>(usb_test::usbConfig(0x2E5C, 0x2102, u"HOT"));
  // A status poll as the download sends it: two command bytes, a 34-byte reply.
  std::vector<std::uint8_t> reply(34, 0);
  reply[0] = 0x14;
  device->set_driver_command_reply({0x14}, reply);
  usb_test::plug(InterfaceClasses::yqdfu, path, device);

  ProbeDevice usb;
  ASSERT_TRUE(usb.open(USBDeviceOSHandle(path)));
  const std::uint8_t command[2] = {0x14, 0x00};
  std::uint8_t out[34] = {};
  std::uint32_t got = 0;
  ASSERT_EQ(usb.deviceIoControl(platform::driver_ioctl::driver_request, command, 2, out, 34, &got), 0u);

  constexpr int kRequests = 20000;
  std::size_t failures = 0;
  std::size_t allocations = 0;
  {
    AllocationCounter counter;
    for (int i = 0; i < kRequests; ++i) {
      got = 0;
      if (usb.deviceIoControl(platform::driver_ioctl::driver_request, command, 2, out, 34, &got) != 0 || got != 34)
        ++failures;
      if (!usb.driverRequest(command, 2, out, 34, &got)) ++failures;
    }
    allocations = counter.count();
  }
  EXPECT_EQ(failures, 0u);
  EXPECT_EQ(allocations, 0u) << "allocations in " << 2 * kRequests << " requests";
  const ThreadOverlappedMap& map = usb.osImpl().overlappedMap();
  EXPECT_EQ(map.size(), 1u) << "one record and one event for the thread, made once";
  EXPECT_EQ(map.exclusiveLookups(), 1u);
}

TEST(HotPath, TheCounterSeesAllocations) {
  std::size_t n = 0;
  {
    AllocationCounter counter;
    auto* p = new std::vector<int>(100);
    delete p;
    n = counter.count();
  }
  EXPECT_EQ(n, 2u);
}
