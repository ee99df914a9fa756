/*
 * Tests a simulated elevated registry server that changes machine keys which the calling process
 * itself may not write. Starting the server yields a broker object, subject to a consent setting.
 * On that object a parent path and a key name select the key that later reads, writes and
 * deletions act on. The tests check the effect by reading the shared store directly, and check the
 * server's own record of calls with their arguments and results. The selection is state kept in
 * the object, so the order of the selecting calls matters.
 */
#include "platform/sim/elevated_registry.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/registry_store.hpp"
#include "platform/win_error.hpp"

namespace platform {
namespace {

namespace hr = hresult;
using Method = SimElevatedRegistry::Method;
using Call = SimElevatedRegistry::Call;
using Key = RegistryStore::Key;

// A process without rights over a fresh store, and a granted server object.
class SimElevatedRegistryTest : public ::testing::Test {
 protected:
  // The machine root is locked for ordinary writers, so any value found there later must have come
  // through the broker. The members below are already built when this body runs.
  SimElevatedRegistryTest() { store_->set_read_only(RegRoot::local_machine, true); }

  // Uses EXPECT because a helper that returns a value cannot contain ASSERT. After a failure the
  // caller may therefore receive a null object.
  std::shared_ptr<IElevatedRegistryBroker> start() {
    std::shared_ptr<IElevatedRegistryBroker> object;
    EXPECT_EQ(server_->start(object), hr::s_ok);
    return object;
  }

  // Reads straight from the store, not through the broker, so a fault in the broker's reading
  // cannot hide one in its writing. A missing key and a missing value both give nullopt.
  std::optional<RegValue> machine_value(std::string_view path, std::string_view name, RegView view = RegView::view64) {
    Key key;
    RegValue value;
    if (store_->open_key(RegRoot::local_machine, path, RegAccess::read, key, view) != win_error::success ||
        store_->query_value(key, name, value) != win_error::success)
      return std::nullopt;
    return value;
  }

  // The order of these members matters: the scope needs the store, and the server is given no
  // store of its own, so the scope is set up before it. Destruction runs the other way round.
  std::shared_ptr<RegistryStore> store_ = std::make_shared<RegistryStore>();
  ScopedRegistryStore store_scope_{store_};
  std::shared_ptr<SimElevatedRegistry> server_ = std::make_shared<SimElevatedRegistry>();
};

TEST_F(SimElevatedRegistryTest, WritesTheSelectedMachineKeyPastTheReadOnlyRoot) {
  auto object = start();
  ASSERT_TRUE(object);
  // Without a parent path the product folder is the parent.
  ASSERT_EQ(object->SetKeyName(u"Prod"), hr::s_ok);
  ASSERT_EQ(object->SetDWord(u"Count", 5), hr::s_ok);
  // The name holds an "a" followed by a separate combining mark. It must come back as the same two
  // characters, not joined into one, as the UTF-8 bytes CC 88 below confirm.
  ASSERT_EQ(object->SetString(u"Na\u0308me", u"Gr\u00FC\u00DFe"), hr::s_ok);
  EXPECT_EQ(machine_value("SOFTWARE\\Korvane\\Prod", "Count"), RegValue::dword(5));
  EXPECT_EQ(machine_value("SOFTWARE\\Korvane\\Prod", "Na\xCC\x88me"), RegValue::string(u"Gr\u00FC\u00DFe"));

  // The 32-bit view's folder, written as a path, is what that view sees.
  ASSERT_EQ(object->SetParentPath(u"SOFTWARE\\Wow6432Node\\Korvane\\"), hr::s_ok);
  // Only the parent was changed, so the key name Prod still applies and the write goes to
  // Wow6432Node\Korvane\Prod.
  ASSERT_EQ(object->SetQWord(u"Big", 1ull << 40), hr::s_ok);
  EXPECT_EQ(machine_value("SOFTWARE\\Korvane\\Prod", "Big", RegView::view32), RegValue::qword(1ull << 40));
  // The 64-bit Prod key does exist, since Count was written there, so this shows that the two
  // views hold separate values.
  EXPECT_FALSE(machine_value("SOFTWARE\\Korvane\\Prod", "Big"));

  // The record starts with Start itself and keeps arguments as UTF-8 text, numbers in decimal: 1
  // << 40 is 1099511627776. The parent path is kept as it was passed, with its trailing backslash.
  // One literal is split because the "e" would otherwise be read as another hex digit of \x9F.
  const std::vector<Call> expected = {
      {Method::Start, {}, hr::s_ok},
      {Method::SetKeyName, {"Prod"}, hr::s_ok},
      {Method::SetDWord, {"Count", "5"}, hr::s_ok},
      {Method::SetString,
       {"Na\xCC\x88me",
        "Gr\xC3\xBC\xC3\x9F"
        "e"},
       hr::s_ok},
      {Method::SetParentPath, {"SOFTWARE\\Wow6432Node\\Korvane\\"}, hr::s_ok},
      {Method::SetQWord, {"Big", "1099511627776"}, hr::s_ok},
  };
  EXPECT_EQ(server_->calls(), expected);
  EXPECT_EQ(server_->starts(), 1u);
}

TEST_F(SimElevatedRegistryTest, RefusesWhatNoKeyOrNoValidNameSelects) {
  auto object = start();
  std::uint32_t number = 9;
  // Until a key name is set there is nothing to act on, and writing, reading and deleting all give
  // the same error.
  EXPECT_EQ(object->SetDWord(u"x", 1), hr::e_unexpected);
  EXPECT_EQ(object->GetDWord(u"x", number), hr::e_unexpected);
  EXPECT_EQ(object->DeleteKey(), hr::e_unexpected);
  // Half of a surrogate pair, which is not valid UTF-16 and has no UTF-8 form.
  const std::u16string unpaired(1, char16_t(0xD800));
  struct Case {
    std::u16string text;
    bool as_key_name;
  };
  // A key name is a single part: not empty, without a backslash, and at most 255 characters, the
  // registry's own limit. A parent path may have several parts, but none may be empty, so a
  // leading or doubled backslash is refused. A single trailing one is accepted, as the test above
  // shows.
  const Case refused[] = {
      {u"", true},
      {u"A\\B", true},
      {unpaired, true},
      {std::u16string(256, u'k'), true},
      {u"\\SOFTWARE", false},
      {u"SOFTWARE\\\\X", false},
      {u"SOFTWARE\\" + unpaired, false},
  };
  for (const Case& c : refused) {
    const HResult r = c.as_key_name ? object->SetKeyName(c.text) : object->SetParentPath(c.text);
    // Prints the length instead of the text, which may be empty or not printable.
    EXPECT_EQ(r, hr::e_invalidarg) << (c.as_key_name ? "key " : "parent ") << c.text.size();
  }
  ASSERT_EQ(object->SetKeyName(u"Prod"), hr::s_ok);
  // A valid key is selected by now, so only the value name can cause this refusal.
  EXPECT_EQ(object->SetDWord(unpaired, 1), hr::e_invalidarg);
  EXPECT_EQ(number, 9u);
  // Nothing was written anywhere.
  Key software;
  std::string name;
  // Not even the parent folder exists: selecting a key does not create it, and neither does a
  // write refused for its name.
  EXPECT_EQ(store_->open_key(RegRoot::local_machine, "SOFTWARE\\Korvane", RegAccess::read, software),
            win_error::file_not_found);
}

TEST_F(SimElevatedRegistryTest, ReadsCheckTheValueType) {
  Key key;
  // Lifts the lock just long enough to plant values of types the broker has no method to write,
  // such as a multi-string.
  store_->set_read_only(RegRoot::local_machine, false);
  ASSERT_EQ(store_->create_key(RegRoot::local_machine, "SOFTWARE\\Korvane\\Prod", key), win_error::success);
  ASSERT_EQ(store_->set_value(key, "multi", RegValue::multi_string({"first", "second"})), win_error::success);
  ASSERT_EQ(store_->set_value(key, "dword", RegValue::dword(3)), win_error::success);
  ASSERT_EQ(store_->set_value(key, "qword", RegValue::qword(4)), win_error::success);
  store_->set_read_only(RegRoot::local_machine, true);

  auto object = start();
  ASSERT_EQ(object->SetKeyName(u"Prod"), hr::s_ok);
  std::u16string text = u"kept";
  std::uint32_t d = 0;
  std::uint64_t q = 0;
  const HResult mismatch = hresult_from_win32(win_error::datatype_mismatch);
  EXPECT_EQ(object->GetString(u"dword", text), mismatch);
  EXPECT_EQ(object->GetString(u"missing", text), hresult_from_win32(win_error::file_not_found));
  // Two failed reads came before this, one for the type and one for a missing value, and neither
  // touched the output.
  EXPECT_EQ(text, u"kept");
  EXPECT_EQ(object->GetString(u"multi", text), hr::s_ok);
  // A multi-string is accepted as text, but only its first string is returned.
  EXPECT_EQ(text, u"first");
  // Numbers are not converted in either direction: a qword is not cut down to a dword, and a dword
  // is not widened to a qword below.
  EXPECT_EQ(object->GetDWord(u"qword", d), mismatch);
  EXPECT_EQ(object->GetDWord(u"dword", d), hr::s_ok);
  EXPECT_EQ(d, 3u);
  EXPECT_EQ(object->GetQWord(u"dword", q), mismatch);
  EXPECT_EQ(object->GetQWord(u"qword", q), hr::s_ok);
  EXPECT_EQ(q, 4u);
}

TEST_F(SimElevatedRegistryTest, DeletesValuesAndTrees) {
  auto object = start();
  // Builds Prod with the children Sub and Deep, and Deeper under Deep. Each write creates the keys
  // it needs, so no separate creation step is used.
  ASSERT_EQ(object->SetParentPath(u"SOFTWARE\\Korvane\\Prod"), hr::s_ok);
  ASSERT_EQ(object->SetKeyName(u"Sub"), hr::s_ok);
  ASSERT_EQ(object->SetDWord(u"a", 1), hr::s_ok);
  ASSERT_EQ(object->SetKeyName(u"Deep"), hr::s_ok);
  ASSERT_EQ(object->SetDWord(u"b", 2), hr::s_ok);
  ASSERT_EQ(object->SetParentPath(u"SOFTWARE\\Korvane\\Prod\\Deep"), hr::s_ok);
  ASSERT_EQ(object->SetKeyName(u"Deeper"), hr::s_ok);
  ASSERT_EQ(object->SetDWord(u"c", 3), hr::s_ok);

  // Moves the selection up to Prod itself, because DeleteSubKey looks for its name below the
  // selected key.
  ASSERT_EQ(object->SetParentPath(u"SOFTWARE\\Korvane"), hr::s_ok);
  ASSERT_EQ(object->SetKeyName(u"Prod"), hr::s_ok);
  EXPECT_EQ(object->DeleteSubKey(u"Missing"), hresult_from_win32(win_error::file_not_found));
  EXPECT_EQ(object->DeleteSubKey(u"Deep"), hr::s_ok);  // with Deeper
  EXPECT_FALSE(machine_value("SOFTWARE\\Korvane\\Prod\\Deep\\Deeper", "c"));
  // The sibling tree must survive, which shows that the deletion stayed within Deep.
  EXPECT_TRUE(machine_value("SOFTWARE\\Korvane\\Prod\\Sub", "a"));

  ASSERT_EQ(object->SetParentPath(u"SOFTWARE\\Korvane\\Prod"), hr::s_ok);
  ASSERT_EQ(object->SetKeyName(u"Sub"), hr::s_ok);
  EXPECT_EQ(object->DeleteValue(u"a"), hr::s_ok);
  EXPECT_EQ(object->DeleteValue(u"a"), hresult_from_win32(win_error::file_not_found));
  ASSERT_EQ(object->SetParentPath(u"SOFTWARE\\Korvane"), hr::s_ok);
  ASSERT_EQ(object->SetKeyName(u"Prod"), hr::s_ok);
  // Sub has lost its value but is still a key under Prod, so this also shows that DeleteKey
  // removes a key that has children.
  EXPECT_EQ(object->DeleteKey(), hr::s_ok);
  Key gone;
  EXPECT_EQ(store_->open_key(RegRoot::local_machine, "SOFTWARE\\Korvane\\Prod", RegAccess::read, gone),
            win_error::file_not_found);
  // The selection outlives the key, so a second deletion reports a missing key, not the
  // e_unexpected given when nothing is selected.
  EXPECT_EQ(object->DeleteKey(), hresult_from_win32(win_error::file_not_found));
}

TEST_F(SimElevatedRegistryTest, ConsentPolicyAndFailingMethods) {
  struct Case {
    SimElevatedRegistry::Consent consent;
    HResult expected;
  };
  const Case cases[] = {
      {SimElevatedRegistry::Consent::grant, hr::s_ok},
      {SimElevatedRegistry::Consent::decline, hresult_from_win32(win_error::cancelled)},
      {SimElevatedRegistry::Consent::fail_to_start, hr::co_e_server_exec_failure},
  };
  for (const Case& c : cases) {
    server_->set_consent(c.consent);
    std::shared_ptr<IElevatedRegistryBroker> object;
    EXPECT_EQ(server_->start(object), c.expected);
    EXPECT_EQ(object != nullptr, c.expected == hr::s_ok);
  }
  EXPECT_EQ(hresult_from_win32(win_error::cancelled), hr::cancelled);
  // Declined and failed starts are counted as well as the granted one.
  EXPECT_EQ(server_->starts(), 3u);

  // The loop ended with the server set to fail, so consent has to be granted again before the next
  // start.
  server_->set_consent(SimElevatedRegistry::Consent::grant);
  auto object = start();
  ASSERT_EQ(object->SetKeyName(u"Prod"), hr::s_ok);
  // Without a second argument the method fails with access denied. The failure takes effect before
  // the store is touched, so no value appears.
  server_->fail_method(Method::SetDWord);
  EXPECT_EQ(object->SetDWord(u"x", 1), hr::e_accessdenied);
  EXPECT_FALSE(machine_value("SOFTWARE\\Korvane\\Prod", "x"));
  EXPECT_EQ(object->SetString(u"y", u"z"), hr::s_ok);  // only that method
  // Passing s_ok lifts the failure again.
  server_->fail_method(Method::SetDWord, hr::s_ok);
  EXPECT_EQ(object->SetDWord(u"x", 1), hr::s_ok);
  // Start can be made to fail in the same way, and this wins over the granted consent.
  server_->fail_method(Method::Start, hr::e_outofmemory);
  std::shared_ptr<IElevatedRegistryBroker> refused;
  EXPECT_EQ(server_->start(refused), hr::e_outofmemory);

  const auto dword_calls = server_->calls(Method::SetDWord);
  // Failed calls are recorded too, in call order, each with the result its caller saw.
  ASSERT_EQ(dword_calls.size(), 2u);
  EXPECT_EQ(dword_calls[0].result, hr::e_accessdenied);
  EXPECT_EQ(dword_calls[1].result, hr::s_ok);
  server_->clear_calls();
  EXPECT_TRUE(server_->calls().empty());
}

}  // namespace
}  // namespace platform
