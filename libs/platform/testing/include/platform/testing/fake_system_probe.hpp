/*
 * Each query returns a public field, so a test sets the fields and then runs the code that asks.
 * An empty optional stands for a value the system cannot supply. Nothing is locked, so a test with
 * several threads must order its own access.
 */
#pragma once
// A system probe that answers what a test sets and counts the questions.
#include <optional>
#include <vector>

#include "platform/system_probe.hpp"

namespace platform::testing {

class FakeSystemProbe : public SystemProbe {
 public:
  std::optional<PowerCapabilities> capabilities;  // none: the query fails
  std::optional<PowerStatus> power;               // none: the query fails
  std::vector<ProcessorRecord> processors;
  std::optional<std::uint32_t> max_mhz;
  std::optional<std::uint64_t> installed_kib;
  std::optional<std::uint64_t> available;
  std::optional<ProcessMemoryCounters> memory;
  std::optional<OsVersionNumbers> version;
  std::optional<std::vector<AdapterDescription>> adapters;
  // Page size and processor count are plain numbers, as these queries have no way to report
  // failure.
  std::uint32_t page = 4096;
  std::uint32_t online = 1;
  std::optional<std::string> host;
  CounterSource counter_source = clock_counter_source();

  int adapter_queries = 0;
  // Holds the requests in call order: on, then off, leaves {true, false}.
  std::vector<bool> awake_requests;

  bool power_capabilities(PowerCapabilities& caps) override {
    // On failure the caller's struct keeps its old contents.
    if (!capabilities) return false;
    caps = *capabilities;
    return true;
  }
  bool system_power_status(PowerStatus& status) override {
    if (!power) return false;
    status = *power;
    return true;
  }
  std::vector<ProcessorRecord> processor_information() override { return processors; }
  std::optional<std::uint32_t> processor_max_mhz() override { return max_mhz; }
  std::optional<std::uint64_t> installed_memory_kib() override { return installed_kib; }
  std::optional<std::uint64_t> available_memory() override { return available; }
  std::optional<ProcessMemoryCounters> process_memory() override { return memory; }
  std::optional<OsVersionNumbers> os_version() override { return version; }
  std::optional<std::vector<AdapterDescription>> graphics_adapters() override {
    // Counted even when no adapters are set, so a test can tell a repeated query from a remembered
    // answer.
    ++adapter_queries;
    return adapters;
  }
  std::uint32_t page_size() override { return page; }
  std::uint32_t online_processors() override { return online; }
  std::optional<std::string> host_name() override { return host; }
  void keep_awake(bool on) override { awake_requests.push_back(on); }
  // Returns a reference to the field, so the probe must outlive its use, and assigning
  // counter_source changes what earlier callers see.
  const CounterSource& counter() override { return counter_source; }
};

}  // namespace platform::testing
