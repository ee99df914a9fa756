/*
 * Asks a broker connector for the registry object by moniker text and checks both the result code
 * and whether an object came back. Each request runs on a new thread, because COM is initialised
 * per thread and a case must be able to start without it. A simulated server is put in place for
 * the length of a scope, and the same server object serves the whole test, so its start count adds
 * up over the cases.
 */
#include "platform/elevated_registry.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/com.hpp"
#include "platform/elevated_broker.hpp"
#include "platform/sim/elevated_registry.hpp"
#include "platform/testing/threads.hpp"

namespace platform {
namespace {

namespace hr = hresult;
using testing::on_new_thread;

std::u16string moniker(std::u16string_view clsid) { return u"Elevation:Administrator!new:" + std::u16string(clsid); }

// Folds ASCII letters only, so the digits, hyphens and braces of a class id pass through
// unchanged.
std::u16string lower(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

// The connector's road to the registry server, on a thread with COM unless
// a case says otherwise.
TEST(ElevatedRegistryConnector, ServesTheRegistryClassFromTheInstalledServer) {
  auto server = std::make_shared<SimElevatedRegistry>();
  auto connector = make_broker_connector();
  struct Case {
    std::u16string text;
    bool com;
    bool installed;
    HResult expected;
  };
  // Each row after the first changes one thing: letter case, moniker prefix, class id, COM state
  // or the installed server. A wrong result therefore points at that one condition.
  const Case cases[] = {
      {moniker(registry_broker_clsid), true, true, hr::s_ok},
      {moniker(lower(registry_broker_clsid)), true, true, hr::s_ok},
      {u"new:" + std::u16string(registry_broker_clsid), true, true, hr::mk_e_syntax},
      {moniker(file_broker_clsid), true, true, hr::regdb_e_classnotreg},
      {moniker(registry_broker_clsid), false, true, hr::co_e_notinitialized},
      {moniker(registry_broker_clsid), true, false, hr::regdb_e_classnotreg},  // no server on this system
  };
  for (const Case& c : cases) {
    on_new_thread([&] {
      // A failed ASSERT returns from the lambda alone, before co_uninitialize, so a failed
      // initialisation is not undone and the loop goes on.
      if (c.com) {
        ASSERT_EQ(co_initialize_ex(ComModel::apartment_threaded), hr::s_ok);
      }
      // Left null when nothing is installed; the scope then puts the null in place, which must
      // read as class not registered.
      std::shared_ptr<ElevatedRegistryServer> installed;
      if (c.installed) installed = server;
      ScopedElevatedRegistryServer scope(installed);
      std::shared_ptr<IElevatedRegistryBroker> object;
      EXPECT_EQ(connector->get_registry_object(c.text, object), c.expected);
      EXPECT_EQ(object != nullptr, c.expected == hr::s_ok);
      if (c.com) co_uninitialize();
    });
  }
  // Only the two granted cases reached the server.
  EXPECT_EQ(server->starts(), 2u);

  // A declined consent reaches the caller as it is.
  server->set_consent(SimElevatedRegistry::Consent::decline);
  on_new_thread([&] {
    ASSERT_EQ(co_initialize_ex(ComModel::apartment_threaded), hr::s_ok);
    ScopedElevatedRegistryServer scope(server);
    std::shared_ptr<IElevatedRegistryBroker> object;
    EXPECT_EQ(connector->get_registry_object(moniker(registry_broker_clsid), object), hr::cancelled);
    EXPECT_EQ(object, nullptr);
    co_uninitialize();
  });
}

}  // namespace
}  // namespace platform
