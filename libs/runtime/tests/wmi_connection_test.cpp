/*
 * Tests a WMI connection against an in-memory repository, and once against the system provider fed
 * from a scratch directory. The fixture installs a recording COM runtime and the repository
 * through scope objects, so a connection made in a test finds them without being handed either.
 * COM state belongs to a thread, so the tests that examine it run on a new one and use the call
 * record to tell what construction did from what destruction did.
 */
#include "yq/wmi_connection.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/testing/scratch_dir.hpp"
#include "platform/testing/threads.hpp"

namespace {

namespace hr = platform::hresult;
using platform::ComModel;
using platform::WmiNull;
using platform::WmiObject;
using platform::WmiRepository;
using platform::testing::on_new_thread;

// The thread apartments, with every call written down.
class RecordingCom final : public platform::ComRuntime {
 public:
  platform::HResult initialize(ComModel model) override {
    // A set refusal bypasses the apartments altogether, so the thread stays uninitialised; 0 is
    // S_OK and therefore means no refusal. The lock guards just the call list.
    const platform::HResult result = refuse_ ? refuse_ : inner_->initialize(model);
    std::lock_guard g(m_);
    calls_.push_back(result == hr::s_ok                 ? "init S_OK"
                     : result == hr::s_false            ? "init S_FALSE"
                     : result == hr::rpc_e_changed_mode ? "init RPC_E_CHANGED_MODE"
                                                        : "init failed");
    return result;
  }
  void uninitialize() override {
    inner_->uninitialize();
    std::lock_guard g(m_);
    calls_.push_back("uninit");
  }
  // Hands over the calls and empties the list, so each take covers only what happened since the
  // previous one.
  std::vector<std::string> take() {
    std::lock_guard g(m_);
    return std::exchange(calls_, {});
  }
  // To be set before the connecting thread starts, because the lock does not cover refuse_.
  void refuse_with(platform::HResult result) { refuse_ = result; }

 private:
  std::shared_ptr<platform::ComRuntime> inner_ = platform::make_thread_apartments();
  std::mutex m_;
  std::vector<std::string> calls_;
  platform::HResult refuse_ = 0;
};

class WmiConnection : public testing::Test {
 protected:
  WmiConnection() {
    // The values cover text beyond ASCII, null, empty text, types other than text, and two strings
    // with unpaired surrogates: D800 lacks its low half, DC00 its high half.
    repository_->add_instance(u"ROOT\\CIMV2", u"Win32_ComputerSystemProduct",
                              WmiObject({{u"Vendor", std::u16string(u"Korvane")},
                                         {u"Name", std::u16string(u"Bench \u00e9\U0001F3B9")},
                                         {u"Version", WmiNull{}},
                                         {u"SKUNumber", std::u16string()},
                                         {u"Count", std::int32_t{3}},
                                         {u"Flag", true},
                                         {u"Nothing", std::monostate{}},
                                         {u"Broken", std::u16string(u"a\xD800z")},
                                         {u"BrokenEnd", std::u16string(u"a\xDC00")}}));
    repository_->add_instance(u"ROOT\\CIMV2", u"Win32_ComputerSystemProduct",
                              WmiObject({{u"Vendor", std::u16string(u"Second")}}));
    repository_->add_class(u"ROOT\\CIMV2", u"Win32_Empty");
  }

  // Members initialise in this order and are destroyed in reverse: the scopes need com_ and
  // repository_ already built, and end before them. The constructor body runs last, filling the
  // repository after it has been installed.
  std::shared_ptr<RecordingCom> com_ = std::make_shared<RecordingCom>();
  std::shared_ptr<WmiRepository> repository_ = std::make_shared<WmiRepository>();
  platform::ScopedComRuntime com_scope_{com_};
  platform::ScopedWmiProvider wmi_scope_{repository_};
};

// What the thread did before connecting, and what the connection should then do. S_OK and S_FALSE
// both take a reference that must be given back; RPC_E_CHANGED_MODE takes none, so an uninit there
// would remove the thread's own.
struct ComCase {
  const char* name;
  std::optional<ComModel> before;  // the thread's own initialisation, if any
  const char* init;
  bool owned_elsewhere;
  bool uninit_on_destruction;
};

TEST_F(WmiConnection, ComModesAndWhenCoUninitializeRuns) {
  const ComCase cases[] = {
      {"fresh thread", std::nullopt, "init S_OK", false, true},
      {"already multithreaded", ComModel::multithreaded, "init S_FALSE", true, true},
      {"single-threaded apartment", ComModel::apartment_threaded, "init RPC_E_CHANGED_MODE", true, false},
  };
  for (const ComCase& c : cases) {
    SCOPED_TRACE(c.name);
    on_new_thread([&] {
      if (c.before) {
        ASSERT_EQ(platform::co_initialize_ex(*c.before), hr::s_ok);
      }
      const platform::ComApartment before = platform::current_com_apartment();
      // Discards the set-up call above, so the record holds just the connection's calls.
      com_->take();
      {
        yq::wmi_connection wmi("ROOT\\CIMV2");
        EXPECT_TRUE(wmi.connected());
        EXPECT_TRUE(wmi.com_initialized());
        EXPECT_EQ(wmi.com_owned_elsewhere(), c.owned_elsewhere);
        EXPECT_EQ(wmi.namespace_path(), "ROOT\\CIMV2");
        EXPECT_EQ(wmi.instances_of("Win32_ComputerSystemProduct").size(), 2u);
        EXPECT_EQ(com_->take(), std::vector<std::string>{c.init});
      }
      const std::vector<std::string> after_destruction = com_->take();
      EXPECT_EQ(after_destruction,
                c.uninit_on_destruction ? std::vector<std::string>{"uninit"} : std::vector<std::string>{});
      // The thread's apartment is as it was before the connection.
      const platform::ComApartment after = platform::current_com_apartment();
      EXPECT_EQ(after.initialized, before.initialized);
      EXPECT_EQ(after.model, before.model);
      // In the S_FALSE row the connection adds a reference to the thread's own, and it must be
      // gone by now.
      EXPECT_EQ(after.references, before.references);
      // Balances the test's own initialisation, after which the thread must have none left.
      if (c.before) platform::co_uninitialize();
      EXPECT_FALSE(platform::current_com_apartment().initialized);
    });
  }
}

TEST_F(WmiConnection, AFailedConnectionLeavesComAsItWasAndListsNothing) {
  on_new_thread([&] {
    {
      yq::wmi_connection wmi("ROOT\\Nowhere");
      EXPECT_FALSE(wmi.connected());
      EXPECT_FALSE(wmi.com_initialized());
      EXPECT_EQ(wmi.namespace_path(), "");
      // The uninit is recorded while the object is still alive, so the failed constructor gives
      // the reference back itself and the destructor must not do so again.
      EXPECT_EQ(com_->take(), (std::vector<std::string>{"init S_OK", "uninit"}));
      EXPECT_FALSE(platform::current_com_apartment().initialized);
      EXPECT_TRUE(wmi.instances_of("Win32_ComputerSystemProduct").empty());
    }
    EXPECT_TRUE(com_->take().empty());  // nothing more on destruction
  });
}

TEST_F(WmiConnection, RefusedComLeavesTheObjectUnconnected) {
  com_->refuse_with(hr::e_outofmemory);
  on_new_thread([&] {
    {
      yq::wmi_connection wmi("ROOT\\CIMV2");
      EXPECT_FALSE(wmi.connected());
      EXPECT_FALSE(wmi.com_initialized());
      EXPECT_FALSE(wmi.com_owned_elsewhere());
      EXPECT_TRUE(wmi.instances_of("Win32_ComputerSystemProduct").empty());
    }
    EXPECT_EQ(com_->take(), std::vector<std::string>{"init failed"});
  });
}

TEST_F(WmiConnection, UnknownAndEmptyClassesGiveEmptyLists) {
  // This namespace, and the class in the last check, are spelt in a case other than the registered
  // one, so lookup must ignore case.
  yq::wmi_connection wmi("root\\cimv2");
  ASSERT_TRUE(wmi.connected());
  EXPECT_TRUE(wmi.instances_of("Win32_NoSuchClass").empty());
  EXPECT_TRUE(wmi.instances_of("").empty());
  EXPECT_TRUE(wmi.instances_of("Win32_Empty").empty());
  EXPECT_EQ(wmi.instances_of("win32_computersystemproduct").size(), 2u);
}

TEST_F(WmiConnection, PropertiesGiveOneEntryPerNameAndTextOnlyForStrings) {
  yq::wmi_connection wmi("ROOT\\CIMV2");
  const auto instances = wmi.instances_of("Win32_ComputerSystemProduct");
  ASSERT_EQ(instances.size(), 2u);

  // UTF-16 text comes back as UTF-8: U+00E9 as C3 A9, and the surrogate pair of U+1F3B9 as the
  // four bytes F0 9F 8E B9.
  const auto vendor_and_name = wmi.get_properties(instances[0], {"Vendor", "Name"});
  EXPECT_EQ(vendor_and_name,
            (std::map<std::string, std::string>{{"Vendor", "Korvane"}, {"Name", "Bench \xC3\xA9\xF0\x9F\x8E\xB9"}}));

  // Nine names give eight entries: the repeated Vendor collapses, while VENDOR finds the same
  // property but keeps the requested spelling as its key. Missing, null, empty and non-text values
  // come back as empty text, so a caller cannot tell them apart.
  const auto others = wmi.get_properties(
      instances[0], {"Version", "SKUNumber", "Count", "Flag", "Nothing", "Missing", "Vendor", "VENDOR", "Vendor"});
  EXPECT_EQ(others, (std::map<std::string, std::string>{{"Version", ""},
                                                        {"SKUNumber", ""},
                                                        {"Count", ""},
                                                        {"Flag", ""},
                                                        {"Nothing", ""},
                                                        {"Missing", ""},
                                                        {"Vendor", "Korvane"},
                                                        {"VENDOR", "Korvane"}}));

  EXPECT_EQ(wmi.get_properties(instances[1], {"Vendor", "Name"}),
            (std::map<std::string, std::string>{{"Vendor", "Second"}, {"Name", ""}}));
  // Without an instance even the requested names are left out, unlike a missing property.
  EXPECT_TRUE(wmi.get_properties(nullptr, {"Vendor"}).empty());
  EXPECT_TRUE(wmi.get_properties(instances[0], {}).empty());
}

TEST_F(WmiConnection, InvalidUtf16RaisesRangeError) {
  yq::wmi_connection wmi("ROOT\\CIMV2");
  const auto instance = wmi.instances_of("Win32_ComputerSystemProduct").at(0);
  for (const char* name : {"Broken", "BrokenEnd"}) {
    try {
      // Vendor is readable, yet one bad string fails the whole call and no partial map is
      // returned.
      wmi.get_properties(instance, {"Vendor", name});
      ADD_FAILURE() << name;
    } catch (const std::range_error& e) {
      EXPECT_STREQ(e.what(), "bad conversion");
    }
  }
}

TEST_F(WmiConnection, AnUnconnectedObjectReadsNoProperties) {
  std::shared_ptr<platform::WmiServices> services;
  // Fetched straight from the repository, since an unconnected object lists no instances itself.
  ASSERT_EQ(repository_->connect_server(u"ROOT\\CIMV2", services), hr::s_ok);
  std::vector<platform::WmiObjectPtr> instances;
  ASSERT_EQ(services->create_instance_enum(u"Win32_ComputerSystemProduct", instances), hr::s_ok);
  // Reading a given object needs no connection; listing does.
  yq::wmi_connection unconnected("ROOT\\Nowhere");
  EXPECT_TRUE(unconnected.instances_of("Win32_ComputerSystemProduct").empty());
  EXPECT_EQ(unconnected.get_properties(instances[0], {"Vendor"}).at("Vendor"), "Korvane");
}

// What the system-information code does, against the system's provider over
// DMI files of the test's own.
TEST(WmiConnectionOnTheSystemProvider, ReadsVendorAndNameOfTheComputerSystemProduct) {
  const platform::testing::ScratchDir scratch;
  const auto root = scratch.path();
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // provider is made. The trailing newline must not show up in the vendor read back, and with no
  // file written for the product name, Name is empty.
  std::ofstream(root / "sys_vendor") << "Korvane Systems\n";
  platform::ScopedWmiProvider scope(platform::make_system_wmi_provider(root));
  on_new_thread([] {
    yq::wmi_connection wmi("ROOT\\CIMV2");
    const auto instances = wmi.instances_of("Win32_ComputerSystemProduct");
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_EQ(wmi.get_properties(instances[0], {"Vendor", "Name"}),
              (std::map<std::string, std::string>{{"Vendor", "Korvane Systems"}, {"Name", ""}}));
  });
}

}  // namespace
