/*
 * Tests WMI access at three levels: a repository filled by hand, a provider that builds one
 * product instance from files in a directory, and the slot that holds the provider in use. A
 * caller connects to a namespace for a WmiServices, asks that for the instances of a class, then
 * reads properties by name. Each step answers with an HRESULT and fills an output argument.
 */
#include "platform/wmi.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/testing/scratch_dir.hpp"

namespace {

namespace hr = platform::hresult;
using platform::WmiNull;
using platform::WmiObject;
using platform::WmiObjectPtr;
using platform::WmiRepository;
using platform::WmiServices;
using platform::WmiValue;

TEST(WmiRepository, NamesOfNamespacesClassesAndPropertiesIgnoreCase) {
  WmiRepository repository;
  repository.add_instance(u"ROOT\\CIMV2", u"Win32_Thing", WmiObject({{u"Name", std::u16string(u"a")}}));
  repository.add_instance(u"root\\cimv2", u"WIN32_THING", WmiObject({{u"Name", std::u16string(u"b")}}));

  std::shared_ptr<WmiServices> services;
  ASSERT_EQ(repository.connect_server(u"Root\\CimV2", services), hr::s_ok);
  std::vector<WmiObjectPtr> instances;
  ASSERT_EQ(services->create_instance_enum(u"win32_thing", instances), hr::s_ok);
  ASSERT_EQ(instances.size(), 2u);  // in the order added
  WmiValue value;
  EXPECT_EQ(instances[1]->get(u"NAME", value), hr::s_ok);
  EXPECT_EQ(value, WmiValue(std::u16string(u"b")));
  EXPECT_EQ(instances[0]->get(u"Name", value), hr::s_ok);
  EXPECT_EQ(value, WmiValue(std::u16string(u"a")));
}

TEST(WmiRepository, RefusesWhatWmiRefuses) {
  WmiRepository repository;
  repository.add_class(u"ROOT\\CIMV2", u"Win32_Empty");
  std::shared_ptr<WmiServices> services;
  EXPECT_EQ(repository.connect_server(u"ROOT\\Nowhere", services), hr::wbem_e_invalid_namespace);
  EXPECT_EQ(repository.connect_server(u"", services), hr::wbem_e_invalid_namespace);
  EXPECT_EQ(services, nullptr);

  ASSERT_EQ(repository.connect_server(u"ROOT\\CIMV2", services), hr::s_ok);
  std::vector<WmiObjectPtr> instances;
  EXPECT_EQ(services->create_instance_enum(u"Win32_Missing", instances), hr::wbem_e_invalid_class);
  EXPECT_EQ(services->create_instance_enum(u"", instances), hr::wbem_e_invalid_parameter);
  // A class that was added without instances gives success and an empty list, unlike a class the
  // namespace does not have.
  EXPECT_EQ(services->create_instance_enum(u"Win32_Empty", instances), hr::s_ok);
  EXPECT_TRUE(instances.empty());

  const WmiObject object({{u"Present", std::int32_t{7}}});
  // Starts as true so that the check below can tell an untouched value from one that was reset.
  WmiValue value = true;
  EXPECT_EQ(object.get(u"Absent", value), hr::wbem_e_not_found);
  EXPECT_EQ(value, WmiValue(true));  // untouched
}

TEST(WmiRepository, ConnectedServicesKeepWhatTheySaw) {
  WmiRepository repository;
  repository.add_instance(u"ROOT\\X", u"C", WmiObject({}));
  std::shared_ptr<WmiServices> before;
  ASSERT_EQ(repository.connect_server(u"ROOT\\X", before), hr::s_ok);
  // Added after the first connection: before still lists one C, and only the connection made later
  // lists two. A program has to connect again to see new instances.
  repository.add_instance(u"ROOT\\X", u"C", WmiObject({}));
  std::shared_ptr<WmiServices> after;
  ASSERT_EQ(repository.connect_server(u"ROOT\\X", after), hr::s_ok);
  std::vector<WmiObjectPtr> old_list, new_list;
  ASSERT_EQ(before->create_instance_enum(u"C", old_list), hr::s_ok);
  ASSERT_EQ(after->create_instance_enum(u"C", new_list), hr::s_ok);
  EXPECT_EQ(old_list.size(), 1u);
  EXPECT_EQ(new_list.size(), 2u);
}

class SystemWmiProvider : public testing::Test {
 protected:
  // The temporary stream closes at the end of the statement, so the bytes are in the file before a
  // provider reads them. A second write to the same name replaces the contents.
  void write(const char* name, const std::string& bytes) { std::ofstream(root_ / name, std::ios::binary) << bytes; }

  std::vector<WmiObjectPtr> products() {
    auto provider = platform::make_system_wmi_provider(root_);
    std::shared_ptr<WmiServices> services;
    EXPECT_EQ(provider->connect_server(u"root\\cimv2", services), hr::s_ok);
    std::vector<WmiObjectPtr> instances;
    // The function returns a value, so ASSERT macros cannot be used here. A failed connection is
    // recorded as a test failure and gives an empty list.
    if (services) {
      EXPECT_EQ(services->create_instance_enum(u"Win32_ComputerSystemProduct", instances), hr::s_ok);
    }
    return instances;
  }

  platform::testing::ScratchDir scratch_;
  // Initialised from scratch_, which has to stay declared first: members are set up in the order
  // of declaration.
  const std::filesystem::path root_ = scratch_.path();
};

TEST_F(SystemWmiProvider, VendorAndNameComeFromTheDmiFiles) {
  write("sys_vendor", "Korvane Systems\n");
  // The literal is split after \xFF because a hex escape takes every hex digit that follows and
  // would swallow the 7. The trailing space, tab and newline are trimmed from the value.
  write("product_name",
        "Bench \xC3\xA9 \xFF"
        "7 \t\n");  // a stray byte is skipped
  const auto instances = products();
  ASSERT_EQ(instances.size(), 1u);
  WmiValue vendor, name;
  EXPECT_EQ(instances[0]->get(u"Vendor", vendor), hr::s_ok);
  EXPECT_EQ(instances[0]->get(u"Name", name), hr::s_ok);
  EXPECT_EQ(vendor, WmiValue(std::u16string(u"Korvane Systems")));
  EXPECT_EQ(name, WmiValue(std::u16string(u"Bench \u00e9 7")));

  // Read again at every connection.
  write("sys_vendor", "Other");
  WmiValue again;
  products()[0]->get(u"Vendor", again);
  EXPECT_EQ(again, WmiValue(std::u16string(u"Other")));
}

TEST_F(SystemWmiProvider, MissingFilesGiveNullValuesAndLongFilesAreCut) {
  // A directory in the file's place exists but cannot be read as a file, and gives a null value as
  // a missing file does.
  std::filesystem::create_directory(root_ / "product_name");
  write("sys_vendor", std::string(100'000, 'v'));
  const auto instances = products();
  ASSERT_EQ(instances.size(), 1u);
  WmiValue vendor, name;
  instances[0]->get(u"Vendor", vendor);
  instances[0]->get(u"Name", name);
  EXPECT_EQ(std::get<std::u16string>(vendor).size(), 4096u);
  EXPECT_EQ(name, WmiValue(WmiNull{}));
  std::filesystem::remove_all(root_);
  WmiValue gone;
  products()[0]->get(u"Vendor", gone);
  EXPECT_EQ(gone, WmiValue(WmiNull{}));
}

TEST_F(SystemWmiProvider, ServesOnlyItsNamespaceAndClass) {
  auto provider = platform::make_system_wmi_provider(root_);
  std::shared_ptr<WmiServices> services;
  EXPECT_EQ(provider->connect_server(u"ROOT\\WMI", services), hr::wbem_e_invalid_namespace);
  ASSERT_EQ(provider->connect_server(u"ROOT\\CIMV2", services), hr::s_ok);
  std::vector<WmiObjectPtr> instances;
  EXPECT_EQ(services->create_instance_enum(u"Win32_OperatingSystem", instances), hr::wbem_e_invalid_class);
}

TEST(WmiProviderSlot, AnInstalledProviderServesUntilTheScopeEnds) {
  auto repository = std::make_shared<WmiRepository>();
  repository->add_namespace(u"ROOT\\TEST");
  std::shared_ptr<WmiServices> services;
  {
    platform::ScopedWmiProvider scope(repository);
    EXPECT_EQ(platform::wmi_provider(), repository);
    EXPECT_EQ(platform::wmi_provider()->connect_server(u"ROOT\\TEST", services), hr::s_ok);
  }
  // Leaving the scope takes the repository out of the slot though the test still owns it, so its
  // ROOT\TEST namespace is no longer found.
  EXPECT_NE(platform::wmi_provider(), repository);
  EXPECT_EQ(platform::wmi_provider()->connect_server(u"ROOT\\TEST", services), hr::wbem_e_invalid_namespace);
}

}  // namespace
