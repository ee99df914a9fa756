#include "platform/service.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

struct Greeter {
  explicit Greeter(std::string w) : word(std::move(w)) {}
  std::string word;
};

int g_defaults_made = 0;
std::shared_ptr<Greeter> make_default_greeter() {
  ++g_defaults_made;
  return std::make_shared<Greeter>("default");
}

TEST(Service, TheDefaultIsMadeOnceOnFirstUseAndKept) {
  g_defaults_made = 0;
  platform::Service<Greeter> service(&make_default_greeter);
  EXPECT_EQ(g_defaults_made, 0);
  EXPECT_EQ(service.ref().word, "default");
  const auto first = service.get();
  service.set(std::make_shared<Greeter>("other"));
  service.set(nullptr);
  EXPECT_EQ(service.get(), first) << "back to the same default object";
  EXPECT_EQ(g_defaults_made, 1);
  EXPECT_FALSE(service.replaced());
}

TEST(Service, SetReturnsWhatWasInstalledSoThatHandingItBackRestores) {
  platform::Service<Greeter> service(&make_default_greeter);
  auto a = std::make_shared<Greeter>("a");
  auto b = std::make_shared<Greeter>("b");
  EXPECT_EQ(service.set(a), nullptr);  // the default was in use
  EXPECT_TRUE(service.replaced());
  EXPECT_EQ(&service.ref(), a.get());
  EXPECT_EQ(service.set(b), a);
  EXPECT_EQ(service.get(), b);
  EXPECT_EQ(service.set(a), b);
  EXPECT_EQ(service.set(nullptr), a);
  EXPECT_EQ(service.ref().word, "default");
}

TEST(ScopedService, NestedScopesRestoreInReverseOrder) {
  platform::Service<Greeter> service(&make_default_greeter);
  {
    platform::ScopedService<Greeter> outer(service, std::make_shared<Greeter>("outer"));
    EXPECT_EQ(service.ref().word, "outer");
    {
      platform::ScopedService<Greeter> inner(service, std::make_shared<Greeter>("inner"));
      EXPECT_EQ(service.ref().word, "inner");
    }
    EXPECT_EQ(service.ref().word, "outer");
  }
  EXPECT_EQ(service.ref().word, "default");
  EXPECT_FALSE(service.replaced());
}

TEST(ScopedService, TheInstalledObjectLivesWhileItIsInstalled) {
  platform::Service<Greeter> service(&make_default_greeter);
  std::weak_ptr<Greeter> watch;
  {
    auto g = std::make_shared<Greeter>("scoped");
    watch = g;
    platform::ScopedService<Greeter> scope(service, std::move(g));
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired()) << "the slot let go of it when the scope ended";
}

}  // namespace
