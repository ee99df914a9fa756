// The simulated keyboard of the simulation library carries its own copy of
// the keyboard rows' interface records (the simulation cannot depend on this
// library). These tests hold the two together.
#include <gtest/gtest.h>

#include <yq/ember2/DeviceModel.hpp>

#include "platform/sim/keyboard.hpp"

using platform::KeyboardSize;

namespace {

// Ties a size of the simulated keyboard to the product id under which the model table lists it.
struct SizeCase {
  KeyboardSize size;
  std::uint16_t productId;
};

// Both tests walk this list, so a size without an entry here is compared by neither.
const SizeCase kSizes[] = {
    {KeyboardSize::keys49, 0x2100},
    {KeyboardSize::keys61, 0x2110},
    {KeyboardSize::keys88, 0x2120},
};

}  // namespace

// Compares the two copies position by position, so the same records in another order fail as well.
TEST(SimulatedKeyboardTable, ApplicationInterfacesAreTheModelRowsRecordsInOrder) {
  for (const auto& c : kSizes) {
    SCOPED_TRACE(c.productId);
    const YQ::Ember2::DeviceModel* model = YQ::Ember2::findModelByProductId(c.productId);
    // An ASSERT, because the pointer is used next; it ends the whole test, so later sizes are not
    // tried after a failure.
    ASSERT_NE(model, nullptr);
    const auto records = platform::keyboard_application_interfaces(c.size);
    // Has to hold before the loop, which uses one index for both lists.
    ASSERT_EQ(records.size(), model->interfaces.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      const YQ::Ember2::USBDeviceFilter& row = *model->interfaces[i];
      const platform::KeyboardInterfaceRecord& sim = records[i];
      EXPECT_EQ(sim.device_class, row.deviceClass) << i;
      EXPECT_EQ(sim.vendor_id, row.vendorId) << i;
      EXPECT_EQ(sim.product_id, row.productId) << i;
      EXPECT_EQ(sim.interface_key, std::string(row.interfaceKey.view())) << i;
      EXPECT_EQ(sim.os_class_name, std::string(row.osClassName.view())) << i;
      platform::Guid cls{};
      // The row's GUID comes from a call that can fail, and comparing a zeroed one would only give
      // a misleading mismatch.
      ASSERT_TRUE(row.interfaceGuid(cls)) << i;
      EXPECT_EQ(sim.interface_class, cls)
          << platform::to_string(sim.interface_class) << " vs " << platform::to_string(cls);
    }
  }
}

TEST(SimulatedKeyboardTable, UpdateInterfaceIsTheRowsFirmwareUpdateRecord) {
  for (const auto& c : kSizes) {
    SCOPED_TRACE(c.productId);
    // The 3 looked up here is the same value the simulated record must carry as its device class.
    const auto* row = YQ::Ember2::findModelInterface(YQ::Ember2::yqVendorId, c.productId, 3);
    ASSERT_NE(row, nullptr);
    const auto sim = platform::keyboard_update_interface(c.size);
    EXPECT_EQ(sim.device_class, 3);
    EXPECT_EQ(sim.interface_key, std::string(row->interfaceKey.view()));
    platform::Guid cls{};
    ASSERT_TRUE(row->interfaceGuid(cls));
    EXPECT_EQ(sim.interface_class, cls);
    // Checked for each size, so all of them must share the one update class.
    EXPECT_EQ(platform::yq_dfu_interface_class, cls);
  }
}
