// createDevice: the device class of each interface record, by the record
// and by the class code alone.
#include <yq/ember2/FX2Device.hpp>
#include <yq/ember2/HIDDevice.hpp>
#include <yq/ember2/USBBulkDevice.hpp>
#include <yq/ember2/USBDeviceCreate.hpp>
#include <yq/ember2/YQUCDevice.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <typeinfo>

using namespace YQ::Ember2;

namespace {

// Each row goes through both overloads, once with a record and once with the bare code, and the
// two must agree. Row 0 compares typeid because a dynamic_cast to the base would accept a derived
// device as well. An empty function marks a code that must yield no device.
TEST(USBDeviceCreateTest, TheFilterChoosesTheDeviceClass) {
  struct Case {
    std::int32_t deviceClass;
    std::function<bool(USBDevice*)> isRightType;  // empty: no device
  } cases[] = {
      {0, [](USBDevice* d) { return typeid(*d) == typeid(USBDevice); }},
      {1, [](USBDevice* d) { return dynamic_cast<FX2Device*>(d) != nullptr; }},
      {2, [](USBDevice* d) { return dynamic_cast<HIDDevice*>(d) != nullptr; }},
      {3, [](USBDevice* d) { return dynamic_cast<YQUCDevice*>(d) != nullptr; }},
      {4, [](USBDevice* d) { return dynamic_cast<USBBulkDevice*>(d) != nullptr; }},
      {5, {}},
      {7, {}},
      {-1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deviceClass);
    // Ids and keys are the same in every row, a HID key even for class 0, so only deviceClass can
    // steer the choice.
    USBDeviceFilter filter{c.deviceClass, 0x2E5C, 0x2110, "hid-guid-magic", "IOHIDDevice"};
    std::unique_ptr<USBDevice> made[] = {createDevice(filter), createDevice(c.deviceClass)};
    for (auto& device : made) {
      if (!c.isRightType) {
        EXPECT_EQ(device, nullptr);
        // The checks below dereference the device, so a row that expects null must not reach them.
        continue;
      }
      ASSERT_NE(device, nullptr);
      EXPECT_TRUE(c.isRightType(device.get()));
      EXPECT_EQ(device->deviceClass(), c.deviceClass);
      EXPECT_FALSE(device->isOpen());
    }
  }
}

}  // namespace
