/*
 * Identifies the processor from the CPUID instruction: vendor, family, features, core counts and
 * brand text. identifyCPU first sets every output to a default, then asks for the highest standard
 * and extended leaf, and reads further leaves as far as these allow. The vendor text then selects
 * how cores are counted. The two highest leaves stay in globals for later use.
 */
#include "yq/gp/system/CPUID.hpp"

#include <cstring>

#include "platform/cpuid.hpp"

namespace YQ::GP {

// Both are 0 until identifyCPU has run.
std::uint32_t cpuMaxStandardLeaf = 0;
std::uint32_t cpuMaxExtendedLeaf = 0;

void cpuid(std::uint32_t regs[4], std::uint32_t leaf, std::uint32_t subleaf) {
  const auto r = platform::cpuid(leaf, subleaf);
  for (int i = 0; i < 4; ++i) regs[i] = r[i];
}

void cpuid(std::uint32_t regs[4], std::uint32_t leaf) { cpuid(regs, leaf, 0); }

namespace {

constexpr std::uint32_t bit(std::uint32_t value, unsigned n) { return (value >> n) & 1u; }

// Works on the base family and model fields only, as identifyCPU extracts them.
std::uint32_t intelClass(std::uint32_t family, std::uint32_t model) {
  if (family == 6) return model < 13 ? 1 : 3;
  if (family == 15) return 2;
  return 0;
}

std::uint32_t amdClass(std::uint32_t family) {
  if (family == 6) return 4;
  if (family == 15) return 5;
  return 0;
}

}  // namespace

void identifyCPU(std::uint32_t& features, std::uint32_t& flags, std::uint32_t& cores, std::uint32_t& logicalPerCore,
                 std::uint32_t& vendor, std::uint32_t& cpuClass, std::uint32_t& family, std::uint32_t& model,
                 std::uint32_t& stepping, std::string& brand) {
  features = 0;
  flags = 0;
  cores = 1;
  logicalPerCore = 1;
  vendor = CPU_VENDOR_OTHER;
  cpuClass = 0;
  family = model = stepping = 0;
  std::string brandText;

  std::uint32_t r[4];
  cpuid(r, 0);
  cpuMaxStandardLeaf = r[0];
  char vendorText[13] = {};
  // The twelve letters lie in the second, fourth and third register, in that order.
  std::memcpy(vendorText, &r[1], 4);
  std::memcpy(vendorText + 4, &r[3], 4);
  std::memcpy(vendorText + 8, &r[2], 4);

  // Zeroed so that later feature tests read as unset when the leaf is not available.
  std::uint32_t leaf1[4] = {};
  if (cpuMaxStandardLeaf != 0) {
    cpuid(leaf1, 1);
    // The value 0x000906EA gives stepping 10, model 14 and family 6, hence Intel class 3. The
    // extended family and model bits are not added.
    stepping = leaf1[0] & 0xF;
    model = (leaf1[0] >> 4) & 0xF;
    family = (leaf1[0] >> 8) & 0xF;
    const std::uint32_t edx = leaf1[3], ecx = leaf1[2];
    if (bit(edx, 23)) features |= CPU_FEATURE_MMX;
    if (bit(edx, 25)) features |= CPU_FEATURE_SSE;
    if (bit(edx, 26)) features |= CPU_FEATURE_SSE2;
    if (bit(ecx, 0)) features |= CPU_FEATURE_SSE3;
    if (bit(ecx, 9)) features |= CPU_FEATURE_SSSE3;
    if (bit(ecx, 19)) features |= CPU_FEATURE_SSE41;
    if (bit(ecx, 20)) features |= CPU_FEATURE_SSE42;
    if (bit(ecx, 28)) features |= CPU_FEATURE_AVX;
    if (bit(ecx, 13)) flags |= CPU_FLAG_CMPXCHG16B;
  }

  cpuid(r, 0x80000000u);
  cpuMaxExtendedLeaf = r[0];
  std::uint32_t ext1[4] = {};
  if (cpuMaxExtendedLeaf != 0) {
    cpuid(ext1, 0x80000001u);
    if (bit(ext1[3], 29)) flags |= CPU_FLAG_64BIT;
    if (bit(ext1[3], 20)) flags |= CPU_FLAG_NX;
    // Each leaf holds 16 bytes of the text, 48 in all.
    for (std::uint32_t leaf = 0x80000002u; leaf <= 0x80000004u && leaf <= cpuMaxExtendedLeaf; ++leaf) {
      cpuid(r, leaf);
      char part[16];
      std::memcpy(part, r, 16);
      brandText.append(part, 16);
    }
    // The text ends at its first zero byte.
    if (auto end = brandText.find('\0'); end != std::string::npos) brandText.resize(end);
  }

  const std::string_view v(vendorText, 12);
  if (v == "GenuineIntel") {
    vendor = CPU_VENDOR_INTEL;
    cpuClass = intelClass(family, model);
    // Without this bit the counts keep their defaults of one core and one logical processor.
    if (bit(leaf1[3], 28)) {
      const std::uint32_t logicalPerPackage = (leaf1[1] >> 16) & 0xFF;
      logicalPerCore = logicalPerPackage;
      if (cpuMaxStandardLeaf >= 4) {
        cpuid(r, 4, 0);
        // The top six bits hold the count minus one. With 7 there and 16 logical processors in the
        // package, the result is 8 cores with 2 each, and both flags are set. The added one also
        // keeps the divisor below from being 0.
        cores = (r[0] >> 26) + 1;
        if (cores > 1) flags |= CPU_FLAG_MULTICORE;
        logicalPerCore = logicalPerPackage / cores;
        if (logicalPerCore > 1) flags |= CPU_FLAG_HYPERTHREADING;
      }
    }
  } else if (v == "AuthenticAMD") {
    vendor = CPU_VENDOR_AMD;
    cpuClass = amdClass(family);
    if (bit(ext1[2], 6)) features |= CPU_FEATURE_SSE4A;
    if (bit(ext1[3], 30)) features |= CPU_FEATURE_3DNOW_EXT;
    if (cpuMaxExtendedLeaf >= 0x80000008u) {
      cpuid(r, 0x80000008u);
      const std::uint32_t n = (r[2] >> 12) & 0xF;
      // A non-zero field gives the count as a power of two: 4 means 16 cores. Otherwise the low
      // byte holds the count minus one, so 3 means 4.
      cores = n != 0 ? (1u << n) : (r[2] & 0xFF) + 1;
      if (cores > 1) flags |= CPU_FLAG_MULTICORE;
    }
  } else if (v == "CyrixInstead") {
    vendor = CPU_VENDOR_CYRIX;
  } else if (v == "GenuineTMx86") {
    vendor = CPU_VENDOR_TRANSMETA;
  } else if (v == "VirtualApple") {
    vendor = CPU_VENDOR_VIRTUAL_APPLE;
  }
  // A package that reports no logical processors (or fewer than its cores)
  // still runs one per core.
  if (logicalPerCore == 0) logicalPerCore = 1;

  if (brandText.empty()) {
    brand = "<Unkown>";
  } else {
    // Some processors pad the text with leading spaces. A text of spaces alone gives an empty
    // brand, not the placeholder.
    const auto first = brandText.find_first_not_of(' ');
    brand = first == std::string::npos ? std::string() : brandText.substr(first);
  }
}

}  // namespace YQ::GP
