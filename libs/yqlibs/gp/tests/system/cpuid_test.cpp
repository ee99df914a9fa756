/*
 * Feeds hand-made CPUID register tables to identifyCPU and compares the identification with what
 * those registers mean. A test fills a CpuidTable leaf by leaf, and identify() puts it in force
 * for one call and gathers the ten outputs in an Identity. The highest leaf numbers in leaves 0
 * and 0x80000000 matter as much as the data, since leaves beyond them must not be used. The last
 * test sets no table and asks the real processor.
 */
#include "yq/gp/system/CPUID.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/cpuid.hpp"

namespace {

using platform::CpuidRegisters;

// Registers holding 12 vendor characters as leaf 0 gives them (EBX, EDX, ECX).
CpuidRegisters leaf0(std::uint32_t maxLeaf, const char* vendor) {
  CpuidRegisters r{maxLeaf, 0, 0, 0};
  // The array holds EAX, EBX, ECX, EDX, so the middle four characters go to index 3:
  // "GenuineIntel" puts "Genu" in EBX, "ineI" in EDX and "ntel" in ECX. The string must have at
  // least 12 characters, as 12 are read.
  std::memcpy(&r[1], vendor, 4);
  std::memcpy(&r[3], vendor + 4, 4);
  std::memcpy(&r[2], vendor + 8, 4);
  return r;
}

// Puts `text` (up to 48 bytes, zero padded) into the three brand leaves.
void setBrand(platform::CpuidTable& t, const std::string& text, std::uint32_t maxExt = 0x80000004u) {
  char bytes[48] = {};
  std::memcpy(bytes, text.data(), std::min<std::size_t>(text.size(), 48));
  // Only this limit follows maxExt. The three brand leaves are filled in any case, so a test can
  // lower the limit and show that the limit, not the missing data, cuts the brand.
  t.set(0x80000000u, {maxExt, 0, 0, 0});
  for (std::uint32_t i = 0; i < 3; ++i) {
    CpuidRegisters r;
    std::memcpy(r.data(), bytes + 16 * i, 16);
    t.set(0x80000002u + i, r);
  }
}

// Packs the fields of EAX in leaf 1: (6, 14, 3, 9) gives 0x906E3. Nothing is masked, so each value
// must fit in four bits or it spills into its neighbour.
constexpr std::uint32_t leaf1Eax(std::uint32_t family, std::uint32_t model, std::uint32_t stepping,
                                 std::uint32_t extModel = 0) {
  return (extModel << 16) | (family << 8) | (model << 4) | stepping;
}

struct Identity {
  std::uint32_t features, flags, cores, logicalPerCore, vendor, cpuClass, family, model, stepping;
  std::string brand;
};

Identity identify(std::shared_ptr<platform::CpuidTable> table) {
  // The table stays in force until this function returns, which covers the one call below.
  platform::ScopedCpuid scope(std::move(table));
  Identity id;
  YQ::GP::identifyCPU(id.features, id.flags, id.cores, id.logicalPerCore, id.vendor, id.cpuClass, id.family, id.model,
                      id.stepping, id.brand);
  return id;
}

TEST(IdentifyCPU, IntelWithHyperThreadingSplitsLogicalProcessorsOverCores) {
  auto t = std::make_shared<platform::CpuidTable>();
  t->set(0, leaf0(0xB, "GenuineIntel"));
  // 16 logical processors per package, HTT (EDX 28), MMX/SSE/SSE2, SSE3 and CMPXCHG16B.
  t->set(1,
         {leaf1Eax(6, 14, 3, 9), 16u << 16, (1u << 0) | (1u << 13), (1u << 28) | (1u << 23) | (1u << 25) | (1u << 26)});
  // Bits 31 to 26 hold the core count less one, so 7 stands for 8 cores, and 16 logical processors
  // over 8 cores give the 2 per core expected below.
  t->set(4, {(8u - 1) << 26, 0, 0, 0});
  t->set(0x80000001u, {0, 0, 0, (1u << 29) | (1u << 20)});
  setBrand(*t, "     Intel(R) Core(TM) i7 CPU");
  const auto id = identify(t);
  EXPECT_EQ(id.vendor, YQ::GP::CPU_VENDOR_INTEL);
  EXPECT_EQ(id.cores, 8u);
  EXPECT_EQ(id.logicalPerCore, 2u);
  EXPECT_EQ(id.flags, 0x1u | 0x2u | 0x4u | 0x8u | 0x10u);
  EXPECT_EQ(id.features, 0x1u | 0x2u | 0x8u | 0x10u);
  EXPECT_EQ(id.family, 6u);
  EXPECT_EQ(id.model, 14u);  // base model, without the extended one
  EXPECT_EQ(id.stepping, 3u);
  EXPECT_EQ(id.cpuClass, 3u);
  EXPECT_EQ(id.brand, "Intel(R) Core(TM) i7 CPU");  // five leading blanks dropped
  EXPECT_EQ(YQ::GP::cpuMaxStandardLeaf, 0xBu);
  EXPECT_EQ(YQ::GP::cpuMaxExtendedLeaf, 0x80000004u);
}

TEST(IdentifyCPU, ClassByVendorFamilyAndModel) {
  struct Case {
    const char* vendor;
    std::uint32_t family, model, cpuClass, vendorId;
  };
  // Model 13 is where family 6 of "GenuineIntel" moves from class 1 to class 3, hence the rows on
  // both sides of it. The last four rows expect class 0 whatever their family, and "HygonGenuine"
  // has no vendor number of its own either.
  const Case cases[] = {
      {"GenuineIntel", 6, 12, 1, 1}, {"GenuineIntel", 6, 13, 3, 1}, {"GenuineIntel", 6, 14, 3, 1},
      {"GenuineIntel", 15, 2, 2, 1}, {"GenuineIntel", 5, 2, 0, 1},  {"AuthenticAMD", 6, 8, 4, 2},
      {"AuthenticAMD", 15, 1, 5, 2}, {"AuthenticAMD", 5, 1, 0, 2},  {"CyrixInstead", 6, 1, 0, 5},
      {"GenuineTMx86", 6, 1, 0, 6},  {"VirtualApple", 6, 1, 0, 7},  {"HygonGenuine", 15, 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.vendor << " " << c.family << "/" << c.model);
    auto t = std::make_shared<platform::CpuidTable>();
    t->set(0, leaf0(1, c.vendor));
    t->set(1, {leaf1Eax(c.family, c.model, 0), 0, 0, 0});
    const auto id = identify(t);
    EXPECT_EQ(id.cpuClass, c.cpuClass);
    EXPECT_EQ(id.vendor, c.vendorId);
    // With 1 as the highest leaf and no hyper-threading bit, the counts must fall back to one core
    // with one logical processor.
    EXPECT_EQ(id.cores, 1u);
    EXPECT_EQ(id.logicalPerCore, 1u);
  }
}

TEST(IdentifyCPU, AmdCoreCountFromLeaf80000008) {
  struct Case {
    std::uint32_t ecx, cores, flags;
  };
  // A nonzero value in bits 15 to 12 is a power of two, so 4 gives 16 cores. With those bits zero
  // the low bits hold the count less one, so 5 gives 6. The last row yields a single core, and
  // flag 0x8 is then absent.
  const Case cases[] = {{4u << 12, 16, 0x8}, {(0u << 12) | 5, 6, 0x8}, {0, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ecx);
    auto t = std::make_shared<platform::CpuidTable>();
    t->set(0, leaf0(1, "AuthenticAMD"));
    t->set(1, {leaf1Eax(15, 1, 0), 0, 0, 0});
    t->set(0x80000000u, {0x80000008u, 0, 0, 0});
    // Leaf 1 sets no feature bits in these rows, so the two features expected below stem from ECX
    // bit 6 and EDX bit 30 here.
    t->set(0x80000001u, {0, 0, 1u << 6, 1u << 30});
    t->set(0x80000008u, {0, 0, c.ecx, 0});
    const auto id = identify(t);
    EXPECT_EQ(id.cores, c.cores);
    EXPECT_EQ(id.flags, c.flags);
    EXPECT_EQ(id.features, 0x4u | 0x40u);
  }
}

TEST(IdentifyCPU, BrandMissingOrCut) {
  // Extended leaves that stop at 0x80000001: no brand.
  auto t = std::make_shared<platform::CpuidTable>();
  t->set(0, leaf0(1, "GenuineIntel"));
  setBrand(*t, "Ignored brand", 0x80000001u);
  EXPECT_EQ(identify(t).brand, "<Unkown>");
  // Stopping at 0x80000003 keeps the first 32 characters.
  auto t2 = std::make_shared<platform::CpuidTable>();
  t2->set(0, leaf0(1, "GenuineIntel"));
  // The text has 36 characters, 16 for each of the first two brand leaves and "CCCC" in the third,
  // which lies past the limit and must stay out.
  setBrand(*t2, std::string(16, 'A') + std::string(16, 'B') + "CCCC", 0x80000003u);
  EXPECT_EQ(identify(t2).brand, std::string(16, 'A') + std::string(16, 'B'));
  // No leaves at all.
  EXPECT_EQ(identify(std::make_shared<platform::CpuidTable>()).brand, "<Unkown>");
}

TEST(IdentifyCPU, NeverReportsZeroLogicalProcessorsPerCore) {
  // Hyper-threading set but the package reports 0 (or fewer than its cores) logical processors.
  for (std::uint32_t perPackage : {0u, 2u}) {
    auto t = std::make_shared<platform::CpuidTable>();
    t->set(0, leaf0(4, "GenuineIntel"));
    t->set(1, {leaf1Eax(6, 14, 0), perPackage << 16, 0, 1u << 28});
    t->set(4, {(4u - 1) << 26, 0, 0, 0});
    const auto id = identify(t);
    EXPECT_EQ(id.logicalPerCore, 1u);
    EXPECT_EQ(id.flags & YQ::GP::CPU_FLAG_HYPERTHREADING, 0u);
  }
}

TEST(IdentifyCPU, DetectProcessorIsTheSameIdentification) {
  auto t = std::make_shared<platform::CpuidTable>();
  t->set(0, leaf0(1, "AuthenticAMD"));
  t->set(1, {leaf1Eax(6, 2, 1), 0, 0, 1u << 23});
  // Held over both calls so that they read the same registers; identify() would give the table up
  // after one.
  platform::ScopedCpuid scope(t);
  Identity a, b;
  YQ::GP::identifyCPU(a.features, a.flags, a.cores, a.logicalPerCore, a.vendor, a.cpuClass, a.family, a.model,
                      a.stepping, a.brand);
  YQ::GP::detectProcessor(b.features, b.flags, b.cores, b.logicalPerCore, b.vendor, b.cpuClass, b.family, b.model,
                          b.stepping, b.brand);
  EXPECT_EQ(std::tie(a.features, a.flags, a.cores, a.logicalPerCore, a.vendor, a.cpuClass, a.family, a.model,
                     a.stepping, a.brand),
            std::tie(b.features, b.flags, b.cores, b.logicalPerCore, b.vendor, b.cpuClass, b.family, b.model,
                     b.stepping, b.brand));
}

TEST(IdentifyCPU, RealProcessorSmoke) {
  Identity id;
  YQ::GP::identifyCPU(id.features, id.flags, id.cores, id.logicalPerCore, id.vendor, id.cpuClass, id.family, id.model,
                      id.stepping, id.brand);
  EXPECT_GE(id.cores, 1u);
  EXPECT_GE(id.logicalPerCore, 1u);
  EXPECT_FALSE(id.brand.empty());
#if defined(__x86_64__)
  // Long mode and SSE2 belong to the x86-64 baseline, so they can be asserted on whatever
  // processor runs this.
  EXPECT_NE(id.flags & YQ::GP::CPU_FLAG_64BIT, 0u);
  EXPECT_NE(id.features & YQ::GP::CPU_FEATURE_SSE2, 0u);
  std::uint32_t r[4];
  YQ::GP::cpuid(r, 0);
  // Compares with the value the identifyCPU call above left in the global, so that call must come
  // first.
  EXPECT_EQ(r[0], YQ::GP::cpuMaxStandardLeaf);
#endif
}

}  // namespace
