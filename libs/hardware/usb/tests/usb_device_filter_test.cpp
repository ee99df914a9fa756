/*
 * Checks two value types: a text of bounded length stored in place, and a filter record that holds
 * two such texts beside its numbers. The text cases fix length, terminator, equality and the
 * refusal of overlong input. The record cases build on them: a copy must equal its source until
 * one field is changed.
 */
#include <yq/ember2/USBDeviceFilter.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

using namespace YQ::Ember2;

TEST(FixedString, HoldsTextWithLengthAndTerminatingZero) {
  constexpr FixedString<38> key("yqdfu-guid-magic");
  // The static_assert also requires that construction and size() work at compile time.
  static_assert(key.size() == 16);
  EXPECT_EQ(key.view(), "yqdfu-guid-magic");
  EXPECT_EQ(std::strlen(key.c_str()), 16u);
  EXPECT_EQ(key.chars[16], '\0');
  EXPECT_FALSE(key.empty());
  EXPECT_TRUE(FixedString<38>().empty());
  EXPECT_EQ(FixedString<38>::capacity(), 38u);
}

TEST(FixedString, EqualityComparesLengthAndCharacters) {
  const FixedString<52> a("IOUSBDevice");
  EXPECT_EQ(a, FixedString<52>("IOUSBDevice"));
  EXPECT_NE(a, FixedString<52>("IOUSBDevic"));
  EXPECT_NE(a, FixedString<52>("IOUSBDevice "));
  EXPECT_NE(a, FixedString<52>("iousbdevice"));
  EXPECT_TRUE(a == "IOUSBDevice");
  EXPECT_TRUE(a == std::string("IOUSBDevice"));
  EXPECT_FALSE(a == "IOHIDDevice");
}

TEST(FixedString, RefusesTextLongerThanItsCapacity) {
  FixedString<38> key("hid-guid-magic");
  const std::string exact(38, 'x');
  const std::string tooLong(39, 'x');

  EXPECT_FALSE(key.assign(tooLong));
  EXPECT_EQ(key, "hid-guid-magic") << "a refused text leaves the old one";

  EXPECT_TRUE(key.assign(exact));
  EXPECT_EQ(key.view(), exact);
  // A full text of 38 characters still needs its zero, so chars must have an element at index 38,
  // one past the capacity.
  EXPECT_EQ(key.chars[38], '\0');

  // A constructor cannot return false as assign does, so it throws.
  EXPECT_THROW(FixedString<38>{std::string_view(tooLong)}, std::length_error);
}

TEST(FixedString, ShorterAssignmentClearsTheOldTail) {
  FixedString<38> key("yqdfu-guid-magic");
  ASSERT_TRUE(key.assign("usb"));
  EXPECT_EQ(std::strlen(key.c_str()), 3u);
  // strlen stops at the first zero and would miss leftovers, so each element behind "usb" is
  // checked.
  for (std::size_t i = 3; i <= 38; ++i) EXPECT_EQ(key.chars[i], '\0') << i;
}

TEST(USBDeviceFilter, CopiesCompareEqualAndEveryFieldCounts) {
  const USBDeviceFilter record{3, 0x2E5C, 0x2100, "yqdfu-guid-magic", "IOUSBDevice"};
  USBDeviceFilter copy = record;
  EXPECT_EQ(copy, record);

  copy.productId = 0;
  EXPECT_NE(copy, record);

  copy = record;
  copy.deviceClass = 2;
  EXPECT_NE(copy, record);

  copy = record;
  ASSERT_TRUE(copy.osClassName.assign("IOHIDDevice"));
  EXPECT_NE(copy, record);

  copy = record;
  ASSERT_TRUE(copy.interfaceKey.assign(InterfaceKeys::yqbd));
  EXPECT_NE(copy, record);
}
