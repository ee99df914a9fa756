#pragma once
// Crash handling in place of the unhandled-exception filter and minidumps.
//
// install_crash_filter catches SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and
// SIGTRAP (sigaction with SA_SIGINFO, on an alternate stack for the
// installing thread), hands the filter an exception record with the Windows
// code of the signal plus the signal's information and context, then puts
// the default action back and raises the signal again, so the process ends
// as it would have without the filter.
//
// Crash dumps are written by the crashing process itself, with
// async-signal-safe calls only (open, read, write, close; no allocation). The
// format, all numbers little-endian:
//
//   header, 64 bytes: magic "YQCRASH\0", u32 version (1), u32 kind (1 mini,
//   2 full), i32 signal, u32 exception code, i32 signal code, u32 0,
//   u64 fault address, u64 thread id, i64 time (seconds since 1970), u64 0
//   records, each: u32 type, u32 0, u64 payload length, then the payload
//     1 registers: the context's general registers, u64 each
//     2 memory map: the text of /proc/self/maps
//     3 memory: u64 start address, then the bytes (unreadable parts as zeros)
//     4 end: no payload; the last record
//
// A mini dump holds the registers, the memory map and at most 64 KiB of the
// crashing thread's stack from its stack pointer; a full dump adds the
// readable, writable private mappings, in the order of the memory map, with
// two bounds: a mapping larger than full_mapping_limit (256 MiB) is left out,
// and a mapping that would take the full dump's copied mappings past
// full_total_limit (1 GiB) is left out (smaller ones after it may still fit).
// The shadow memory of the address sanitizer is never copied (it is terabytes
// of mostly unbacked pages); the other sanitizers' shadow and reserved
// regions are far larger than the mapping bound.
#include <signal.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

namespace status {
inline constexpr std::uint32_t access_violation = 0xC0000005;
inline constexpr std::uint32_t invalid_handle = 0xC0000008;
inline constexpr std::uint32_t illegal_instruction = 0xC000001D;
inline constexpr std::uint32_t float_divide_by_zero = 0xC000008E;
inline constexpr std::uint32_t integer_divide_by_zero = 0xC0000094;
inline constexpr std::uint32_t fatal_app_exit = 0x40000015;
inline constexpr std::uint32_t breakpoint = 0x80000003;
}  // namespace status

struct ExceptionRecord {
  std::uint32_t code = 0;
  int signal = 0;
  int signal_code = 0;
  std::uint64_t address = 0;  // the fault address (si_addr)
};

// EXCEPTION_POINTERS: the record, plus the signal's information and context
// (null outside a signal handler).
struct ExceptionPointers {
  ExceptionRecord* record = nullptr;
  const siginfo_t* info = nullptr;
  const void* context = nullptr;  // ucontext_t
};

using CrashFilter = int (*)(ExceptionPointers* pointers);

// The Windows code of a signal (and its si_code for SIGFPE); 0 for others.
std::uint32_t exception_code_of_signal(int signo, int signal_code);

// Installs the filter for the six signals; false when sigaction fails.
bool install_crash_filter(CrashFilter filter);
// Puts the previous actions back.
void uninstall_crash_filter();

namespace crash_dump {
inline constexpr char magic[8] = {'Y', 'Q', 'C', 'R', 'A', 'S', 'H', '\0'};
inline constexpr std::uint32_t version = 1;
inline constexpr std::uint32_t kind_mini = 1;
inline constexpr std::uint32_t kind_full = 2;
inline constexpr std::uint32_t record_registers = 1;
inline constexpr std::uint32_t record_memory_map = 2;
inline constexpr std::uint32_t record_memory = 3;
inline constexpr std::uint32_t record_end = 4;
inline constexpr std::size_t header_size = 64;
inline constexpr std::size_t mini_stack_limit = 64 * 1024;
inline constexpr std::uint64_t full_mapping_limit = std::uint64_t{256} << 20;
inline constexpr std::uint64_t full_total_limit = std::uint64_t{1} << 30;
}  // namespace crash_dump

// The bounds of a full dump, and the memory map it walks (empty: the one of
// /proc/self/maps, read at the time of the dump; tests give their own).
struct CrashDumpOptions {
  std::uint64_t mapping_limit = crash_dump::full_mapping_limit;
  std::uint64_t total_limit = crash_dump::full_total_limit;
  std::string_view memory_map;
};

// Writes a dump of `kind` to the open descriptor. `pointers` may be null (no
// registers; the stack from the caller's frame). `time` is stored in the
// header. Async-signal-safe. False when a write fails or the kind is unknown.
bool write_crash_dump(int fd, std::uint32_t kind, const ExceptionPointers* pointers, std::int64_t time);
bool write_crash_dump(int fd, std::uint32_t kind, const ExceptionPointers* pointers, std::int64_t time,
                      const CrashDumpOptions& options);

// A dump's contents as the reader lists them.
struct CrashDumpInfo {
  struct Record {
    std::uint32_t type = 0;
    std::uint64_t offset = 0;  // of the payload in the file
    std::uint64_t length = 0;
    std::uint64_t address = 0;  // memory records: the start address
  };
  std::uint32_t version = 0;
  std::uint32_t kind = 0;
  std::int32_t signal = 0;
  std::uint32_t code = 0;
  std::int32_t signal_code = 0;
  std::uint64_t fault_address = 0;
  std::uint64_t thread_id = 0;
  std::int64_t time = 0;
  std::vector<Record> records;
};

// Reads a dump; nullopt with a reason in `error` for a file that is not a
// complete dump of this format.
std::optional<CrashDumpInfo> read_crash_dump(std::span<const std::uint8_t> bytes, std::string* error = nullptr);

}  // namespace platform
