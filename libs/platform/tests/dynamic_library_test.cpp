/*
 * Tests loading libraries by mapped name, with the C library as the real target. A
 * ScopedLibraryMap installs a map, load_library looks the name up in it, and get_proc_address
 * finds functions in the module it returns. The map is shared by the whole process, so the tests
 * rely on each scope putting back what it replaced.
 */
#include "platform/dynamic_library.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using StrlenFn = std::size_t (*)(const char*);

TEST(DynamicLibrary, NothingLoadsUntilTheNameIsMapped) {
  EXPECT_TRUE(platform::library_map().empty());
  EXPECT_EQ(platform::load_library("User32.dll"), nullptr);
  EXPECT_EQ(platform::load_library("libc.so.6"), nullptr);  // only mapped names, never a search
  EXPECT_EQ(platform::get_proc_address(nullptr, "strlen"), nullptr);
  platform::free_library(nullptr);
}

TEST(DynamicLibrary, MappedNamesLoadWhateverTheirCase) {
  platform::ScopedLibraryMap scope({{"Kernel32.dll", "libc.so.6"}, {"Broken.dll", "/nonexistent/libbroken.so"}});
  for (const char* name : {"Kernel32.dll", "KERNEL32.DLL", "kernel32.dll"}) {
    platform::ModuleHandle module = platform::load_library(name);
    ASSERT_NE(module, nullptr) << name;
    auto fn = reinterpret_cast<StrlenFn>(platform::get_proc_address(module, "strlen"));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn("four"), 4u);
    EXPECT_EQ(platform::get_proc_address(module, "NoSuchFunctionAnywhere"), nullptr);
    EXPECT_EQ(platform::get_proc_address(module, nullptr), nullptr);
    platform::free_library(module);
  }
  // The extension is part of the name.
  EXPECT_EQ(platform::load_library("Kernel32"), nullptr);
  // Being mapped is not enough: the target file does not exist, so the result is null.
  EXPECT_EQ(platform::load_library("Broken.dll"), nullptr);
}

TEST(DynamicLibrary, TheScopeRestoresThePreviousMap) {
  {
    platform::ScopedLibraryMap outer(platform::LibraryMap{{"A.dll", "libc.so.6"}});
    {
      platform::ScopedLibraryMap inner(platform::LibraryMap{{"B.dll", "libc.so.6"}});
      EXPECT_EQ(platform::library_map().count("b.DLL"), 1u);
      // An inner scope replaces the outer map and does not add to it.
      EXPECT_EQ(platform::library_map().count("A.dll"), 0u);
    }
    EXPECT_EQ(platform::library_map().count("a.dll"), 1u);
  }
  EXPECT_TRUE(platform::library_map().empty());
}

}  // namespace
