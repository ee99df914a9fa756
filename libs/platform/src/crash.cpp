/*
 * Passes fatal signals to a filter, and writes and reads a binary crash dump. Installing a filter
 * routes the signals in crash_signals to one handler, which describes the signal in an exception
 * record, calls the filter and then lets the default action follow. The dump writer puts out a
 * fixed header, then typed records for registers, memory map and memory, and closes with an end
 * record; the reader checks that same layout. The map buffer and its pointers are shared by the
 * whole process, so only one dump may be written at a time.
 */
#include "platform/crash.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/fd_write.hpp"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with __SANITIZE_ADDRESS__, Clang through __has_feature, so
// both spellings lead to the same macro.
#define YQ_CRASH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define YQ_CRASH_ASAN 1
#endif
#endif
#if defined(YQ_CRASH_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace platform {

namespace {

constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
// Atomic because the handler may read it on whichever thread the signal hits, while another thread
// replaces it.
std::atomic<CrashFilter> installed_filter{nullptr};
// Entry i is the action that crash_signals[i] had before installation; meaningful only while
// installed is true.
struct sigaction previous_actions[std::size(crash_signals)];
bool installed = false;

// A separate stack lets the handler run even when the fault is an overflow of the normal stack,
// where no room is left for its frame.
alignas(16) char alternate_stack[64 * 1024];

void crash_handler(int signo, siginfo_t* info, void* context) {
  ExceptionRecord record;
  record.signal = signo;
  record.signal_code = info != nullptr ? info->si_code : 0;
  record.code = exception_code_of_signal(signo, record.signal_code);
  record.address = info != nullptr ? reinterpret_cast<std::uint64_t>(info->si_addr) : 0;
  ExceptionPointers pointers{&record, info, context};
  if (CrashFilter filter = installed_filter.load()) filter(&pointers);

  // The default action goes in before the raise. The signal is blocked while its own handler runs,
  // so the raised one stays pending and takes effect when the handler returns.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(signo, &dfl, nullptr);
  // A fault raised by an instruction comes back when the handler returns; a
  // sent signal (abort, raise) has to be raised again.
  ::raise(signo);
}

// --- async-signal-safe writing ---------------------------------------------

void put_u32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put_u64(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

bool write_record_header(int fd, std::uint32_t type, std::uint64_t length) {
  // Type at offset 0, length at offset 8; bytes 4 to 7 stay zero. The length counts the payload
  // only, not these 16 bytes.
  unsigned char h[16] = {};
  put_u32(h, type);
  put_u64(h + 8, length);
  return write_all(fd, h, sizeof h);
}

// Memory copied by the kernel: a page that cannot be read fails with EFAULT
// instead of faulting here, and is written as zeros. The system call is made
// directly: the memory is raw (stack below the frame, poisoned red zones),
// which a sanitizer's write() wrapper would report as a bad read.
bool write_memory(int fd, std::uint64_t start, std::uint64_t length) {
  unsigned char head[8];
  put_u64(head, start);
  // The payload is the 8-byte start address followed by the memory itself, hence 8 + length.
  if (!write_record_header(fd, crash_dump::record_memory, 8 + length) || !write_all(fd, head, 8)) return false;
  static const char zeros[4096] = {};
  std::uint64_t at = start;
  const std::uint64_t end = start + length;
  while (at < end) {
    // Each chunk stops at the next 4096-byte boundary, so an unreadable page costs only its own
    // bytes and the zeros buffer is large enough. From 0x1ff0 to 0x3000 the chunks are 16 bytes
    // and then 4096.
    const std::size_t chunk = static_cast<std::size_t>(end - at < 4096 - at % 4096 ? end - at : 4096 - at % 4096);
    const ssize_t n = ::syscall(SYS_write, fd, reinterpret_cast<const void*>(at), chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The zeros keep the payload as long as the header has already promised; without them the
      // reader would look for the next record at the wrong place.
      if (errno != EFAULT || !write_all(fd, zeros, chunk)) return false;
      at += chunk;
      continue;
    }
    // A short write just moves the position, and the next round computes a new chunk from there.
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

// The memory map, read once per dump into a fixed buffer.
char maps_text[1 << 20];
std::size_t maps_size = 0;

// Leaves maps_size at 0 when the file cannot be opened, and cuts the text at the buffer size. An
// empty map still gives a valid dump, but one without memory records, since no mapping can be
// found.
void read_maps() {
  maps_size = 0;
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  while (maps_size < sizeof maps_text) {
    const ssize_t n = ::read(fd, maps_text + maps_size, sizeof maps_text - maps_size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    maps_size += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// Takes lower-case digits only, as /proc/self/maps prints them, and leaves p at the first other
// character: "7f-" gives 127 and p at the dash. False means that there was no digit at all.
bool parse_hex(const char*& p, const char* end, std::uint64_t& out) {
  out = 0;
  const char* start = p;
  while (p < end) {
    const char c = *p;
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else
      break;
    out = out * 16 + static_cast<std::uint64_t>(d);
    ++p;
  }
  return p != start;
}

// The memory map the dump walks: /proc/self/maps as read, or the caller's.
const char* map_begin = maps_text;
std::size_t map_size = 0;

// Calls fn(start, end, perms) for each line "start-end perms ...".
template <class Fn>
bool for_each_mapping(Fn fn) {
  // Stops early and returns false when fn does; lines that do not parse are skipped.
  const char* p = map_begin;
  const char* end = map_begin + map_size;
  while (p < end) {
    const char* line_end = p;
    while (line_end < end && *line_end != '\n') ++line_end;
    std::uint64_t lo, hi;
    const char* q = p;
    // For "1000-2000 rw-p" lo is 0x1000, hi is 0x2000 and fn gets a pointer to "rw-p". The five
    // characters required are the space and the four permission letters, so fn may read perms[0]
    // to perms[3].
    if (parse_hex(q, line_end, lo) && q < line_end && *q == '-' && parse_hex(++q, line_end, hi) && line_end - q >= 5 &&
        *q == ' ') {
      if (!fn(lo, hi, q + 1)) return false;
    }
    p = line_end + 1;
  }
  return true;
}

std::uint64_t stack_pointer_of(const ExceptionPointers* pointers) {
#if defined(__x86_64__)
  if (pointers != nullptr && pointers->context != nullptr) {
    return static_cast<std::uint64_t>(static_cast<const ucontext_t*>(pointers->context)->uc_mcontext.gregs[REG_RSP]);
  }
#elif defined(__aarch64__)
  if (pointers != nullptr && pointers->context != nullptr) {
    return static_cast<const ucontext_t*>(pointers->context)->uc_mcontext.sp;
  }
#endif
  // Without a signal context, the current frame stands in, so a dump requested outside a crash
  // still holds the caller's stack.
  return reinterpret_cast<std::uint64_t>(__builtin_frame_address(0));
}

bool write_registers(int fd, const ExceptionPointers* pointers) {
  // No context means no register record, which is not an error: the reader does not require one.
  if (pointers == nullptr || pointers->context == nullptr) return true;
  const auto* uc = static_cast<const ucontext_t*>(pointers->context);
#if defined(__x86_64__)
  unsigned char regs[NGREG * 8];
  for (int i = 0; i < NGREG; ++i) put_u64(regs + 8 * i, static_cast<std::uint64_t>(uc->uc_mcontext.gregs[i]));
#elif defined(__aarch64__)
  unsigned char regs[31 * 8];
  for (int i = 0; i < 31; ++i) put_u64(regs + 8 * i, uc->uc_mcontext.regs[i]);
#else
  unsigned char regs[8] = {};
  (void)uc;
#endif
  return write_record_header(fd, crash_dump::record_registers, sizeof regs) && write_all(fd, regs, sizeof regs);
}

// The address sanitizer's shadow: the whole range its mapping formula can
// reach, [offset, offset + (highest user address >> scale)].
bool in_sanitizer_shadow(std::uint64_t lo, std::uint64_t hi) {
#if defined(YQ_CRASH_ASAN)
  std::size_t scale = 0, offset = 0;
  __asan_get_shadow_mapping(&scale, &offset);
  const std::uint64_t shadow_lo = offset;
  const std::uint64_t shadow_hi = offset + ((std::uint64_t{1} << 47) >> scale) + 1;
  // Overlap test for half-open ranges, so a mapping that merely touches either end of the shadow
  // does not count.
  return lo < shadow_hi && hi > shadow_lo;
#else
  (void)lo;
  (void)hi;
  return false;
#endif
}

std::uint64_t get_u64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
std::uint32_t get_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

std::uint32_t exception_code_of_signal(int signo, int signal_code) {
  switch (signo) {
    case SIGSEGV:
    case SIGBUS:
      return status::access_violation;
    case SIGILL:
      return status::illegal_instruction;
    case SIGFPE:
      // Only FPE_INTDIV gives the integer code; every other SIGFPE code is reported as the
      // floating-point one.
      return signal_code == FPE_INTDIV ? status::integer_divide_by_zero : status::float_divide_by_zero;
    case SIGABRT:
      return status::fatal_app_exit;
    case SIGTRAP:
      return status::breakpoint;
    default:
      return 0;
  }
}

bool install_crash_filter(CrashFilter filter) {
  installed_filter.store(filter);
  // With the handlers already in place only the filter changes. Registering them again would store
  // crash_handler itself in previous_actions and lose the original actions.
  if (installed) return true;
  stack_t ss{};
  ss.ss_sp = alternate_stack;
  ss.ss_size = sizeof alternate_stack;
  ::sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = &crash_handler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (std::size_t i = 0; i < std::size(crash_signals); ++i) {
    if (::sigaction(crash_signals[i], &sa, &previous_actions[i]) != 0) {
      // All or nothing: if the third signal fails, the first two get their former actions back.
      for (std::size_t j = 0; j < i; ++j) ::sigaction(crash_signals[j], &previous_actions[j], nullptr);
      return false;
    }
  }
  installed = true;
  return true;
}

void uninstall_crash_filter() {
  if (!installed) return;
  // The former actions return before the filter is cleared, so a signal arriving in between while
  // crash_handler is still in place finds its filter.
  for (std::size_t i = 0; i < std::size(crash_signals); ++i)
    ::sigaction(crash_signals[i], &previous_actions[i], nullptr);
  installed = false;
  installed_filter.store(nullptr);
}

bool write_crash_dump(int fd, std::uint32_t kind, const ExceptionPointers* pointers, std::int64_t time) {
  return write_crash_dump(fd, kind, pointers, time, CrashDumpOptions{});
}

bool write_crash_dump(int fd, std::uint32_t kind, const ExceptionPointers* pointers, std::int64_t time,
                      const CrashDumpOptions& options) {
  if (kind != crash_dump::kind_mini && kind != crash_dump::kind_full) return false;
  unsigned char header[crash_dump::header_size] = {};
  std::memcpy(header, crash_dump::magic, 8);
  put_u32(header + 8, crash_dump::version);
  put_u32(header + 12, kind);
  // Without a record the signal, code and address fields stay zero, as the whole header was zeroed
  // first.
  const ExceptionRecord* rec = pointers != nullptr ? pointers->record : nullptr;
  if (rec != nullptr) {
    put_u32(header + 16, static_cast<std::uint32_t>(rec->signal));
    put_u32(header + 20, rec->code);
    put_u32(header + 24, static_cast<std::uint32_t>(rec->signal_code));
    put_u64(header + 32, rec->address);
  }
  put_u64(header + 40, static_cast<std::uint64_t>(::syscall(SYS_gettid)));
  put_u64(header + 48, static_cast<std::uint64_t>(time));
  if (!write_all(fd, header, sizeof header)) return false;
  if (!write_registers(fd, pointers)) return false;

  if (options.memory_map.empty()) {
    read_maps();
    map_begin = maps_text;
    map_size = maps_size;
  } else {
    map_begin = options.memory_map.data();
    map_size = options.memory_map.size();
  }
  if (!write_record_header(fd, crash_dump::record_memory_map, map_size) || !write_all(fd, map_begin, map_size)) {
    return false;
  }

  // The stack from the stack pointer to the end of its mapping, 64 KiB at most.
  const std::uint64_t sp = stack_pointer_of(pointers);
  // Stays equal to sp when no mapping contains it, and then no stack record is written.
  std::uint64_t stack_end = sp;
  for_each_mapping([&](std::uint64_t lo, std::uint64_t hi, const char*) {
    if (sp >= lo && sp < hi) {
      stack_end = hi - sp > crash_dump::mini_stack_limit ? sp + crash_dump::mini_stack_limit : hi;
      return false;
    }
    return true;
  });
  if (stack_end > sp && !write_memory(fd, sp, stack_end - sp)) return false;

  if (kind == crash_dump::kind_full) {
    bool ok = true;
    std::uint64_t total = 0;
    for_each_mapping([&](std::uint64_t lo, std::uint64_t hi, const char* perms) {
      // Only private, readable and writable mappings are taken. This can include the stack's own
      // mapping, so the same address may appear in two memory records.
      if (perms[0] != 'r' || perms[1] != 'w' || perms[3] != 'p' || hi <= lo) return true;
      const std::uint64_t size = hi - lo;
      // total never passes total_limit, so the subtraction cannot wrap. A mapping that does not
      // fit is skipped and smaller ones may follow: with a limit of 100 and 70 used, 40 is left
      // out but 30 still fits.
      if (size > options.mapping_limit || size > options.total_limit - total) return true;
      if (in_sanitizer_shadow(lo, hi)) return true;
      total += size;
      // The write result goes through ok because the lambda's false only stops the walk.
      ok = write_memory(fd, lo, size);
      return ok;
    });
    if (!ok) return false;
  }
  return write_record_header(fd, crash_dump::record_end, 0);
}

std::optional<CrashDumpInfo> read_crash_dump(std::span<const std::uint8_t> bytes, std::string* error) {
  auto fail = [&](const char* why) -> std::optional<CrashDumpInfo> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  if (bytes.size() < crash_dump::header_size) return fail("truncated header");
  if (std::memcmp(bytes.data(), crash_dump::magic, 8) != 0) return fail("not a crash dump");
  CrashDumpInfo info;
  const std::uint8_t* h = bytes.data();
  info.version = get_u32(h + 8);
  if (info.version != crash_dump::version) return fail("unknown version");
  info.kind = get_u32(h + 12);
  if (info.kind != crash_dump::kind_mini && info.kind != crash_dump::kind_full) return fail("unknown kind");
  info.signal = static_cast<std::int32_t>(get_u32(h + 16));
  info.code = get_u32(h + 20);
  info.signal_code = static_cast<std::int32_t>(get_u32(h + 24));
  info.fault_address = get_u64(h + 32);
  info.thread_id = get_u64(h + 40);
  info.time = static_cast<std::int64_t>(get_u64(h + 48));
  std::uint64_t at = crash_dump::header_size;
  for (;;) {
    // at never exceeds bytes.size(), because each record is checked against the remaining bytes
    // before at moves past it; the unsigned subtraction therefore cannot wrap.
    if (bytes.size() - at < 16) return fail("truncated record header");
    CrashDumpInfo::Record r;
    r.type = get_u32(bytes.data() + at);
    r.length = get_u64(bytes.data() + at + 8);
    r.offset = at + 16;
    if (r.type < crash_dump::record_registers || r.type > crash_dump::record_end) return fail("unknown record type");
    // Compared with the bytes left instead of adding offset and length, which a huge length could
    // overflow.
    if (r.length > bytes.size() - r.offset) return fail("truncated record");
    if (r.type == crash_dump::record_memory) {
      if (r.length < 8) return fail("memory record without address");
      // offset still points at these 8 address bytes, so the memory contents begin at offset + 8.
      r.address = get_u64(bytes.data() + r.offset);
    }
    info.records.push_back(r);
    at = r.offset + r.length;
    // The end record is the only way to succeed, so a dump that was cut off between two records is
    // rejected too.
    if (r.type == crash_dump::record_end) {
      if (r.length != 0) return fail("end record with payload");
      if (at != bytes.size()) return fail("bytes after the end record");
      return info;
    }
  }
}

}  // namespace platform
