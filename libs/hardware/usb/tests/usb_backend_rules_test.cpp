// The USB backend's rules drawn from the device-model table.
#include <yq/ember2/USBBackendRules.hpp>
#include <yq/ember2/USBDeviceFilter.hpp>

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace {

using platform::UsbInterfaceRole;

// One product and the rule expected for it. The interface key is null exactly in the rows without
// a role, and the test stops before it would read it.
struct RuleCase {
  const char* name;
  std::uint16_t productId;
  std::optional<UsbInterfaceRole> role;  // none: no rule
  const char* interfaceKey;
};

TEST(USBBackendRules, EachModelsVendorSpecificInterfaceGetsItsRecordsRoleAndClass) {
  const RuleCase cases[] = {
      {"FX2", 0x041C, UsbInterfaceRole::fx2, "{B235B0ED-342D-0a36-535E-52D79BB56C37}"},
      {"own driver by GUID", 0x1630, UsbInterfaceRole::microcontroller, "{F1862394-0302-13BE-80C8-60B7D59D1425}"},
      {"WinUSB bulk beside HID and firmware update", 0x2110, UsbInterfaceRole::winusb,
       "{039620DE-7BE8-C949-E213-75DC62AE63F1}"},
      {"bulk display", 0x1820, UsbInterfaceRole::microcontroller, "yqbd-guid-magic"},
      {"HID and firmware update", 0x1730, std::nullopt, nullptr},
      {"firmware update only", 0x1830, std::nullopt, nullptr},
  };
  const auto rules = YQ::Ember2::usbBackendInterfaceRules();
  // Counts the rules per product. With one rule each, it does not matter that the search below
  // keeps the last match.
  std::map<std::uint16_t, int> perProduct;
  for (const auto& rule : rules) {
    ++perProduct[rule.product_id];
    EXPECT_EQ(rule.interface_number, -1);
    EXPECT_NE(rule.product_id, 0);
  }
  for (const auto& [productId, count] : perProduct) EXPECT_EQ(count, 1) << std::hex << productId;
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::UsbInterfaceRule* found = nullptr;
    for (const auto& rule : rules)
      if (rule.product_id == c.productId) found = &rule;
    // Checks both directions: a rule that is missing and a rule that should not exist both fail.
    // After it, a null result can only mean that none was expected, so the row ends there.
    ASSERT_EQ(found != nullptr, c.role.has_value());
    if (!found) continue;
    EXPECT_EQ(found->role, *c.role);
    // The expected class is derived by a device record from the key text. This also covers the
    // bulk display, whose key is not written as a GUID but must still yield one.
    YQ::Ember2::USBDeviceFilter record;
    record.interfaceKey.assign(c.interfaceKey);
    platform::Guid expected;
    ASSERT_TRUE(record.interfaceGuid(expected));
    EXPECT_EQ(found->interface_class, expected);
  }
  const auto options = YQ::Ember2::usbBackendOptions();
  EXPECT_EQ(options.vendor_id, 0x2E5C);
  // The options must carry as many rules as the function returned on its own.
  EXPECT_EQ(options.interfaces.size(), rules.size());
}

}  // namespace
