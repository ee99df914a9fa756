/*
 * Checks how Windows error numbers turn into std::error_code values: their names, messages and
 * numbers first, then how they compare with the portable std::errc conditions.
 */
#include "platform/win_error_category.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(WinErrorCategory, NamesAndUnknownNumbers) {
  EXPECT_STREQ(win_category().name(), "win32");
  const struct {
    WinError code;
    const char* message;
  } cases[] = {
      {win_error::access_denied, "access denied"},
      {win_error::not_ready, "device not ready"},
      {win_error::invalid_category, "unsupported command"},
      {win_error::operation_aborted, "I/O aborted"},
      {win_error::driver_invalid_ioctl, "invalid driver IOCtl"},
      {win_error::driver_device_removed, "device removed"},
      {4, "unknown error 4"},
      {0xE0000001u, "unknown error 0xE0000001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(make_win_error_code(c.code).message(), c.message);
    // value() is an int, so 0xE0000001 comes back negative, while its message still shows the
    // unsigned number in hex. The small unknown 4 is written in decimal.
    EXPECT_EQ(make_win_error_code(c.code).value(), static_cast<int>(c.code));
  }
  // win_error_name gives null for a number it has no name for, so the text "unknown error 4" comes
  // from message() alone.
  EXPECT_EQ(win_error_name(4), nullptr);
  EXPECT_STREQ(win_error_name(win_error::broken_pipe), "broken pipe");
}

TEST(WinErrorCategory, PortableConditions) {
  EXPECT_EQ(make_win_error_code(win_error::access_denied), std::errc::permission_denied);
  EXPECT_EQ(make_win_error_code(win_error::wait_timeout), std::errc::timed_out);
  EXPECT_EQ(make_win_error_code(win_error::cancelled), std::errc::operation_canceled);
  EXPECT_EQ(make_win_error_code(win_error::driver_device_removed), std::errc::no_such_device);
  EXPECT_NE(make_win_error_code(win_error::access_denied), std::errc::timed_out);
  // A number without a portable meaning stays in its own category.
  const std::error_code unknown = make_win_error_code(4);
  EXPECT_EQ(unknown.default_error_condition().category(), win_category());
  // Zero is success, and an error_code with value zero tests false whatever its category.
  EXPECT_FALSE(make_win_error_code(win_error::success));
  // The category is not errno: 5 is EIO in errno but "access denied" here.
  EXPECT_NE(make_win_error_code(5), std::error_code(5, std::system_category()));
}

}  // namespace
}  // namespace platform
