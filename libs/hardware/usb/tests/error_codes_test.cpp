#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include "platform/win_error_category.hpp"
#include "yq/ember2/ErrorCodes.hpp"

namespace YQ::Ember2 {
namespace {

struct Named {
  std::uint32_t code;
  const char* name;
};

constexpr Named kTable[] = {
    {0, "success"},
    {1, "invalid function"},
    {5, "access denied"},
    {6, "invalid handle"},
    {12, "invalid access"},
    {13, "invalid data"},
    {14, "out of memory"},
    {21, "device not ready"},
    {29, "write fault"},
    {30, "read fault"},
    {31, "generic failure"},
    {50, "not supported"},
    {55, "device does not exist"},
    {87, "invalid parameter"},
    {109, "broken pipe"},
    {110, "cannot open device"},
    {111, "buffer overflow"},
    {119, "unsupported command"},
    {120, "not implemented"},
    {122, "insufficient buffer"},
    {995, "I/O aborted"},
    {996, "I/O incomplete"},
    {997, "I/O pending"},
    {1223, "operation cancelled"},
    {1784, "invalid user buffer"},
    {0x0BADBABE, "device not connected"},
    {0xE0000035, "invalid driver IOCtl"},
    {0xE0000050, "device removed"},
};

TEST(ErrorCodeName, EveryNamedNumber) {
  for (const Named& n : kTable) {
    SCOPED_TRACE(n.code);
    EXPECT_STREQ(errorCodeName(n.code), n.name);
  }
  EXPECT_EQ(ErrorCodes::DeviceNotConnected, 0x0BADBABEu);
  EXPECT_EQ(ErrorCodes::InvalidDriverIOCtl, 0xE0000035u);
  EXPECT_EQ(ErrorCodes::UnsupportedCommand, 119u);
}

TEST(ErrorCodeName, NumbersWithoutAnEntryAreUnknown) {
  for (std::uint32_t code : {2u, 3u, 8u, 121u, 259u, 1200u, 0x0BADBABFu, 0xE0000036u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(code);
    EXPECT_STREQ(errorCodeName(code), "unknown");
  }
  // 28 named numbers plus "unknown": 29 distinct names.
  std::set<std::string> names{"unknown"};
  std::set<std::uint32_t> codes;
  for (const Named& n : kTable) {
    names.insert(n.name);
    codes.insert(n.code);
  }
  EXPECT_EQ(codes.size(), 28u);
  EXPECT_EQ(names.size(), 29u);
}

TEST(MakeErrorCode, PortableNumbersGoToTheGenericCategory) {
  const struct {
    std::uint32_t win32;
    std::errc expected;
  } cases[] = {
      {6, std::errc::invalid_argument}, {87, std::errc::invalid_argument}, {8, std::errc::not_enough_memory},
      {121, std::errc::timed_out},      {259, std::errc::no_such_device},  {1200, std::errc::no_such_device},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.win32);
    const std::error_code ec = makeErrorCode(c.win32);
    EXPECT_EQ(ec, std::make_error_code(c.expected));
    EXPECT_EQ(ec.category(), std::generic_category());
    EXPECT_EQ(errorMessage(c.win32), std::make_error_code(c.expected).message());
  }
}

TEST(MakeErrorCode, OtherNumbersKeepTheirValueInTheWindowsCategory) {
  const std::error_code ec = makeErrorCode(31);
  EXPECT_EQ(ec.value(), 31);
  EXPECT_EQ(ec.category(), platform::win_category());
  EXPECT_NE(ec, std::error_code(31, std::system_category()));  // not errno 31 (EMLINK)
  EXPECT_EQ(makeErrorCode(0xE0000050).value(), static_cast<int>(0xE0000050u));
  EXPECT_FALSE(makeErrorCode(0));
}

TEST(MakeErrorCode, TheLayersOwnCodeIsInItsOwnCategoryAndMeansNoSuchDevice) {
  const std::error_code ec = makeErrorCode(ErrorCodes::DeviceNotConnected);
  EXPECT_EQ(ec.category(), hardwareCategory());
  EXPECT_EQ(ec.value(), static_cast<int>(0x0BADBABEu));
  EXPECT_EQ(ec, std::errc::no_such_device);
  EXPECT_EQ(ec.message(), "device not connected");
  // The platform knows nothing of it.
  EXPECT_EQ(platform::win_error_name(0x0BADBABE), nullptr);
}

TEST(ErrorMessage, NamesOfTheTableForWindowsCategoryNumbers) {
  // Every named number that makeErrorCode leaves in the Windows category
  // reads as its name.
  for (const Named& n : kTable) {
    if (n.code == 6 || n.code == 87) continue;  // generic category: the C library's text
    SCOPED_TRACE(n.code);
    EXPECT_EQ(errorMessage(n.code), n.name);
    if (n.code == ErrorCodes::DeviceNotConnected) continue;  // the layer's own code
    EXPECT_EQ(platform::make_win_error_code(n.code).message(), n.name);
  }
  EXPECT_EQ(platform::make_win_error_code(6).message(), "invalid handle");
  EXPECT_EQ(platform::make_win_error_code(87).message(), "invalid parameter");
}

}  // namespace
}  // namespace YQ::Ember2
