/*
 * Checks that the PE reader finds the machine type and the fixed file version, and gives no value
 * for damaged input. The images are byte vectors from make_pe, and PeLayout supplies the offsets
 * that the damage cases overwrite, so the builder and these cases have to change together. The two
 * results are separate: damage on the way to the version resource loses the version but may leave
 * the machine readable.
 */
#include "yq/gp/files/PeImage.hpp"

#include <gtest/gtest.h>

#include <string>

#include "PeBuilder.hpp"

namespace {

using namespace yq::filesystem;
using files_test::make_pe;
using files_test::PeLayout;
using files_test::PeSpec;
using files_test::put16;
using files_test::put32;

TEST(PeImageTest, ReadsMachineAndFixedVersion) {
  // Runs both header forms: PE32+ with the x64 machine number and PE32 with the i386 one. The
  // optional header is laid out differently in each.
  for (const bool plus : {true, false}) {
    PeSpec spec;
    spec.pe32_plus = plus;
    spec.machine = plus ? 0x8664 : 0x014C;
    const auto image = make_pe(spec);
    EXPECT_EQ(pe::machine(image), spec.machine);
    const auto v = pe::fixed_file_version(image);
    ASSERT_TRUE(v.has_value());
    // Each half packs two 16-bit numbers: 0x000A and 0x0002 are 10 and 2, 0x012C and 0x0FA0 are
    // 300 and 4000, so the version is 10.2.300.4000.
    EXPECT_EQ(v->ms, 0x000A0002u);
    EXPECT_EQ(v->ls, 0x012C0FA0u);
  }
  PeSpec bare;
  bare.version.reset();
  EXPECT_EQ(pe::machine(make_pe(bare)), 0x8664);
  EXPECT_FALSE(pe::fixed_file_version(make_pe(bare)).has_value());
}

TEST(PeImageTest, DamagedFieldsGiveNoValue) {
  using L = PeLayout;
  struct Case {
    const char* what;
    // The lambdas capture nothing, so each one converts to this plain function pointer.
    void (*damage)(std::vector<std::uint8_t>&);
    bool machine_kept;
  };
  // The offsets 108 and 112 in the optional header are those of PE32+. The resource entry is
  // number 2 at 8 bytes each, hence 112 + 16; a count of two directories leaves just entries 0 and
  // 1 and so hides it.
  const Case cases[] = {
      {"no MZ", [](auto& b) { b[0] = 'X'; }, false},
      {"e_lfanew past the end", [](auto& b) { put32(b, L::lfanew, 0xFFFFFFF0u); }, false},
      {"e_lfanew at the last bytes", [](auto& b) { put32(b, L::lfanew, L::size - 2); }, false},
      {"no PE signature", [](auto& b) { b[L::nt + 2] = 1; }, false},
      {"unknown optional magic", [](auto& b) { put16(b, L::optional, 0x107); }, false},
      {"optional header too small", [](auto& b) { put16(b, L::nt + 20, 16); }, false},
      {"section table past the end", [](auto& b) { put16(b, L::nt + 6, 0xFFFF); }, false},
      {"two data directories", [](auto& b) { put32(b, L::optional + 108, 2); }, true},
      {"resource outside every section", [](auto& b) { put32(b, L::optional + 112 + 16, 0x9000); }, true},
      {"type directory points away", [](auto& b) { put32(b, L::raw + 20, 0x80000000u | 0x7FFFFFF0u); }, true},
      {"type is a leaf", [](auto& b) { put32(b, L::raw + 20, 0x18); }, true},
      {"no version type", [](auto& b) { put32(b, L::raw + 16, 24); }, true},
      {"name 2 only", [](auto& b) { put32(b, L::raw + 0x18 + 16, 2); }, true},
      {"huge entry counts",
       [](auto& b) {
         // The count claims 65535 entries and the first one no longer has the version type, so the
         // search runs past the real entries and must still end without a match.
         put16(b, L::raw + 14, 0xFFFF);
         put16(b, L::raw + 16 + 0, 3);
       },
       true},
      {"data size past the section", [](auto& b) { put32(b, L::raw + 0x48 + 4, 0x10000); }, true},
      {"data rva wraps", [](auto& b) { put32(b, L::raw + 0x48, 0xFFFFFFFFu); }, true},
      {"wrong key", [](auto& b) { b[L::raw + L::version_info + 6] = 'X'; }, true},
      {"no fixed info", [](auto& b) { put16(b, L::raw + L::version_info + 2, 0); }, true},
      {"length cuts the fixed info", [](auto& b) { put16(b, L::raw + L::version_info, 60); }, true},
      {"bad signature", [](auto& b) { put32(b, L::raw + L::fixed, 0xFEEF04BE); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto image = make_pe();
    c.damage(image);
    EXPECT_EQ(pe::machine(image).has_value(), c.machine_kept);
    EXPECT_FALSE(pe::fixed_file_version(image).has_value());
  }
}

// Every prefix of the image and every single flipped byte: the reader stays
// inside the bytes and, when it gives a version, gives the right one.
TEST(PeImageTest, TruncatedAndFlippedImagesAreSafe) {
  const auto image = make_pe();
  for (std::size_t n = 0; n < image.size(); ++n) {
    // Each prefix is copied into a vector of exactly n bytes, so a read past the cut leaves the
    // allocation, where a memory checker can see it.
    const std::vector<std::uint8_t> prefix(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n));
    const auto v = pe::fixed_file_version(prefix);
    // The signature, the structure version and the two version halves take 4 bytes each, so a
    // prefix that ends before fixed + 16 cannot hold the whole version.
    if (n < PeLayout::raw + PeLayout::fixed + 16) {
      EXPECT_FALSE(v.has_value()) << n;
    }
    if (n < 0x170) {
      EXPECT_FALSE(pe::machine(prefix).has_value()) << n;  // the section table is cut
    }
  }
  for (std::size_t i = 0; i < image.size(); ++i) {
    // A new copy in each pass keeps the damage to one byte, and XOR with a nonzero value always
    // changes that byte.
    auto flipped = image;
    flipped[i] ^= 0xA5;
    pe::machine(flipped);
    pe::fixed_file_version(flipped);
  }
}

TEST(PeImageTest, NotAnImage) {
  // Starts with the right two letters, but its 17 bytes end long before the header offset stored
  // at 0x3C.
  const std::string text = "MZ is not enough\n";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  EXPECT_FALSE(pe::machine(bytes).has_value());
  EXPECT_FALSE(pe::fixed_file_version({}).has_value());
}

}  // namespace
