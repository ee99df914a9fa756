// The hot path of the firmware download: a driver request through
// USBDevice::deviceIoControl against a device that answers at once must not
// allocate and must not create an event. Heap allocations are counted by
// replacing the global operator new for this test program.
#include <yq/ember2/USBDevice.hpp>

#include <gtest/gtest.h>

#include "USBDeviceOSImpl.hpp"
#include "platform/sim/usb_device.hpp"
#include "platform/testing/allocation_counter.hpp"
#include "support/usb_test_support.hpp"

using platform::testing::AllocationCounter;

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
