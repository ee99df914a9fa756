/*
 * Checks how a Linux kernel release string becomes a version of up to four numbers, and which
 * registry values are accepted as a Windows release id. Most cases call the yq::detail functions
 * with input made here, and the rest go through the public functions. Registry content comes from
 * RegistryStore objects that the tests fill themselves. Because windows_release_id() keeps its
 * first answer for the process, the order of its calls matters.
 */
#include "yq/os_version.hpp"

#include <gtest/gtest.h>

#include "platform/os_release.hpp"

namespace {

using platform::RegistryStore;
using platform::RegValue;

TEST(KernelVersion, ReleasesGiveUpToFourNumbers) {
  struct Case {
    const char* release;
    const char* expected;  // to_string(4); "" for the zero version without its flag
  };
  // Numbers are read up to the first character that is neither digit nor dot, and absent ones
  // become 0: "6.18.44-fc-v2771" gives 6.18.44.0. A fifth number, an empty part, a missing leading
  // digit or a number above 2147483647 makes the whole result the zero version.
  const Case cases[] = {
      {"6.1.0-18-amd64", "6.1.0.0"},
      {"5.15.0-91-generic", "5.15.0.0"},
      {"6.18.44-fc-v2771", "6.18.44.0"},
      {"6.8", "6.8.0.0"},
      {"6", "6.0.0.0"},
      {"4.19.94.1", "4.19.94.1"},
      {"10.0.19041.3636", "10.0.19041.3636"},
      {"2147483647.0+", "2147483647.0.0.0"},
      {"1.2.3.4.5", ""},
      {"6.1.", ""},
      {"6..1", ""},
      {".6.1", ""},
      {"v6.1.0", ""},
      {"", ""},
      {"2147483648.0.0", ""},
      {"99999999999999999999", ""},
  };
  for (const Case& c : cases) {
    const yq::version v = yq::detail::version_from_kernel_release(c.release);
    if (*c.expected) {
      EXPECT_EQ(v.to_string(4), c.expected) << c.release;
      EXPECT_TRUE(v.has_fourth) << c.release;
    } else {
      EXPECT_TRUE(v.is_zero()) << c.release;
      EXPECT_FALSE(v.has_fourth) << c.release;
    }
  }
}

TEST(KernelVersion, OsVersionIsTheRunningKernelsAndCached) {
  // Computed from the running kernel's own release, so the test holds on whatever kernel it runs.
  const yq::version expected = yq::detail::version_from_kernel_release(platform::kernel_release());
  const yq::version v = yq::kernel32_product_version();
  EXPECT_EQ(v.to_string(4), expected.to_string(4));
  EXPECT_TRUE(v.has_fourth);
  EXPECT_FALSE(v.is_zero());  // Linux releases begin with their version numbers
  EXPECT_EQ(yq::os_version().to_string(4), v.to_string(4));
  EXPECT_EQ(yq::os_version().to_string(4), yq::os_version().to_string(4));
}

constexpr const char* current_version_key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// An empty optional leaves the key in place without a ReleaseId value, which is a different case
// from a store that has no key.
std::string release_id_of(const std::optional<RegValue>& value) {
  RegistryStore store;
  RegistryStore::Key key;
  EXPECT_EQ(store.create_key(platform::RegRoot::local_machine, current_version_key, key), 0u);
  if (value) {
    EXPECT_EQ(store.set_value(key, "ReleaseId", *value), 0u);
  }
  return yq::detail::read_release_id(store);
}

// Gives the test control over the exact bytes, including whether a terminating zero is there;
// RegValue::string adds one itself.
RegValue raw_string(std::initializer_list<std::uint8_t> bytes, platform::RegType type = platform::RegType::sz) {
  return RegValue::binary(std::vector<std::uint8_t>(bytes), type);
}

// Characters take two bytes, so four of them with a zero make 10 bytes. Both the size and the
// resulting length count: "200" with its zero is 8 bytes but has three characters, and "2009" with
// two zeros has four characters but 12 bytes. Both give an empty id.
TEST(WindowsReleaseId, OnlyAFourCharacterStringIsTheReleaseId) {
  EXPECT_EQ(release_id_of(RegValue::string("2009")), "2009");  // 10 bytes with its zero
  EXPECT_EQ(release_id_of(RegValue::string("21H2")), "21H2");
  EXPECT_EQ(release_id_of(raw_string({'2', 0, '0', 0, '0', 0, '4', 0})), "2004");          // 8 bytes, zero added
  EXPECT_EQ(release_id_of(RegValue::string("200")), "");                                   // 8 bytes with its zero
  EXPECT_EQ(release_id_of(RegValue::string("20H2X")), "");                                 // 12 bytes
  EXPECT_EQ(release_id_of(raw_string({'2', 0, '0', 0, '0', 0, '9', 0, 0, 0, 0, 0})), "");  // 12 bytes, two zeros
  EXPECT_EQ(release_id_of(raw_string({'1', 0, '9', 0, '0', 0, '9', 0, 'x', 0})), "");      // 10 bytes, no zero
  // The text is the same as in the first case, but the value type must be sz.
  EXPECT_EQ(release_id_of(RegValue::string("2009", platform::RegType::expand_sz)), "");
  EXPECT_EQ(release_id_of(RegValue::dword(2009)), "");
  EXPECT_EQ(release_id_of(std::nullopt), "");
  EXPECT_EQ(yq::detail::read_release_id(RegistryStore()), "");  // no key at all
}

TEST(WindowsReleaseId, ComesFromTheProcessWideStoreOnce) {
  auto store = std::make_shared<RegistryStore>();
  RegistryStore::Key key;
  ASSERT_EQ(store->create_key(platform::RegRoot::local_machine, current_version_key, key), 0u);
  ASSERT_EQ(store->set_value(key, "ReleaseId", RegValue::string("1909")), 0u);
  // Must be in place before the first windows_release_id() call, because that call fixes the
  // answer.
  platform::ScopedRegistryStore scope(store);
  // No other test of this program asks for the release id, so this is its
  // first use.
  EXPECT_EQ(yq::windows_release_id(), "1909");
  // Changes the store that is still installed, so an unchanged answer shows that the registry is
  // not read again.
  ASSERT_EQ(store->set_value(key, "ReleaseId", RegValue::string("2004")), 0u);
  EXPECT_EQ(yq::windows_release_id(), "1909");
}

}  // namespace
