#pragma once
// Identification of the processor the program runs on, from the x86 CPUID
// instruction (through platform::cpuid(), which tests replace by a table).
#include <cstdint>
#include <string>

namespace YQ::GP {

// Instruction-set features.
enum CPUFeature : std::uint32_t {
  CPU_FEATURE_MMX = 0x1,
  CPU_FEATURE_SSE = 0x2,
  CPU_FEATURE_3DNOW_EXT = 0x4,
  CPU_FEATURE_SSE2 = 0x8,
  CPU_FEATURE_SSE3 = 0x10,
  CPU_FEATURE_SSSE3 = 0x20,
  CPU_FEATURE_SSE4A = 0x40,
  CPU_FEATURE_SSE41 = 0x80,
  CPU_FEATURE_SSE42 = 0x100,
  CPU_FEATURE_AVX = 0x200,
};

enum CPUFlag : std::uint32_t {
  CPU_FLAG_HYPERTHREADING = 0x1,  // more than one logical processor per core (Intel)
  CPU_FLAG_64BIT = 0x2,           // long mode
  CPU_FLAG_NX = 0x4,              // no-execute pages
  CPU_FLAG_MULTICORE = 0x8,       // more than one core
  CPU_FLAG_CMPXCHG16B = 0x10,
};

enum CPUVendor : std::uint32_t {
  CPU_VENDOR_OTHER = 0,
  CPU_VENDOR_INTEL = 1,
  CPU_VENDOR_AMD = 2,
  CPU_VENDOR_CYRIX = 5,
  CPU_VENDOR_TRANSMETA = 6,
  CPU_VENDOR_VIRTUAL_APPLE = 7,
};

// Runs CPUID for `leaf` (sub-leaf 0): regs = EAX, EBX, ECX, EDX.
void cpuid(std::uint32_t regs[4], std::uint32_t leaf);
// The same for a sub-leaf.
void cpuid(std::uint32_t regs[4], std::uint32_t leaf, std::uint32_t subleaf);

// The highest standard and extended leaves seen by the last identifyCPU.
extern std::uint32_t cpuMaxStandardLeaf;
extern std::uint32_t cpuMaxExtendedLeaf;

// Describes the processor. `logicalPerCore` is never 0. `brand` is the brand
// text without its leading blanks, or "<Unkown>" when the processor has none.
void identifyCPU(std::uint32_t& features, std::uint32_t& flags, std::uint32_t& cores, std::uint32_t& logicalPerCore,
                 std::uint32_t& vendor, std::uint32_t& cpuClass, std::uint32_t& family, std::uint32_t& model,
                 std::uint32_t& stepping, std::string& brand);

// The name the system-information module calls identifyCPU by.
inline void detectProcessor(std::uint32_t& features, std::uint32_t& flags, std::uint32_t& cores,
                            std::uint32_t& logicalPerCore, std::uint32_t& vendor, std::uint32_t& cpuClass,
                            std::uint32_t& family, std::uint32_t& model, std::uint32_t& stepping, std::string& brand) {
  identifyCPU(features, flags, cores, logicalPerCore, vendor, cpuClass, family, model, stepping, brand);
}

}  // namespace YQ::GP
