#include "platform/cpuid.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace platform {

namespace {

class ProcessorCpuid final : public CpuidSource {
 public:
  CpuidRegisters query(std::uint32_t leaf, std::uint32_t subleaf) override {
    CpuidRegisters r{};
#if defined(__x86_64__) || defined(__i386__)
    // __get_cpuid_count checks the leaf against the highest one of its range
    // and leaves the registers zero for a leaf past it.
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_count(leaf, subleaf, &a, &b, &c, &d)) r = {a, b, c, d};
#else
    (void)leaf;
    (void)subleaf;
#endif
    return r;
  }
};

}  // namespace

std::shared_ptr<CpuidSource> make_processor_cpuid() { return std::make_shared<ProcessorCpuid>(); }

CpuidRegisters CpuidTable::query(std::uint32_t leaf, std::uint32_t subleaf) {
  if (auto it = leaves_.find({leaf, subleaf}); it != leaves_.end()) return it->second;
  if (auto it = leaves_.find({leaf, 0}); it != leaves_.end()) return it->second;
  return {};
}

Service<CpuidSource>& cpuid_service() {
  static Service<CpuidSource>& service = *new Service<CpuidSource>(&make_processor_cpuid);
  return service;
}

}  // namespace platform
