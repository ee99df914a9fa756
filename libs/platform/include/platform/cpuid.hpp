#pragma once
// The processor's CPUID instruction as a replaceable source of leaves, so
// that tests can describe any processor with a table of leaves.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "platform/service.hpp"

namespace platform {

// EAX, EBX, ECX, EDX of one leaf.
using CpuidRegisters = std::array<std::uint32_t, 4>;

class CpuidSource {
 public:
  virtual ~CpuidSource() = default;
  // The registers of `leaf` (sub-leaf in ECX). A leaf the processor does
  // not have answers zeros.
  virtual CpuidRegisters query(std::uint32_t leaf, std::uint32_t subleaf) = 0;
};

// The processor this program runs on (<cpuid.h>; all zeros off x86).
std::shared_ptr<CpuidSource> make_processor_cpuid();

// A table of leaves: (leaf, sub-leaf) → registers; absent ones answer zeros.
// A table entry with sub-leaf 0 also answers every other sub-leaf of its leaf
// that the table does not hold.
class CpuidTable final : public CpuidSource {
 public:
  CpuidTable& set(std::uint32_t leaf, CpuidRegisters regs, std::uint32_t subleaf = 0) {
    leaves_[{leaf, subleaf}] = regs;
    return *this;
  }
  CpuidRegisters query(std::uint32_t leaf, std::uint32_t subleaf) override;

 private:
  std::map<std::pair<std::uint32_t, std::uint32_t>, CpuidRegisters> leaves_;
};

Service<CpuidSource>& cpuid_service();
inline CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t subleaf = 0) {
  return cpuid_service().get()->query(leaf, subleaf);
}

class ScopedCpuid : public ScopedService<CpuidSource> {
 public:
  explicit ScopedCpuid(std::shared_ptr<CpuidSource> s) : ScopedService(cpuid_service(), std::move(s)) {}
};

}  // namespace platform
