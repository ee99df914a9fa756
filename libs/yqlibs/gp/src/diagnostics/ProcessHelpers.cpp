/*
 * Offers small process and thread services: a fixed floating-point state, executable memory, a
 * terminal beep, a debugger query and two flags per thread. Executable mappings are recorded by
 * address in a map under a mutex, because their release is given no length. The flags are
 * thread-local and need no lock.
 */
#include <yq/gp/diagnostics/ProcessHelpers.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cfenv>
#include <map>
#include <mutex>

#include "platform/debugger.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <fpu_control.h>
#include <xmmintrin.h>
#endif

namespace YQ::GP {

namespace {

thread_local bool firstFlag = false;
thread_local bool secondFlag = false;

// The size of every mapping handed out, for munmap.
std::mutex mappingsMutex;
std::map<void*, std::size_t> mappings;

}  // namespace

void InitializeFloatingPoint() {
#if defined(__x86_64__) || defined(__i386__)
  // x87: every exception masked (IM DM ZM OM UM PM), 64-bit precision,
  // rounding to nearest.
  fpu_control_t cw;
  _FPU_GETCW(cw);
  // _FPU_RC_ZERO has both rounding bits set, so clearing it selects rounding to nearest; the
  // precision and mask bits are cleared and then set again.
  cw = static_cast<fpu_control_t>((cw & ~(_FPU_RC_ZERO | _FPU_EXTENDED | 0x3F)) | _FPU_EXTENDED | 0x3F);
  _FPU_SETCW(cw);
  std::feclearexcept(FE_ALL_EXCEPT);
  _mm_setcsr(0x9FC0);
#else
  std::feclearexcept(FE_ALL_EXCEPT);
#endif
}

void* allocateExecutableMemory(std::size_t size) {
  if (size == 0) return nullptr;
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  std::lock_guard lock(mappingsMutex);
  mappings.emplace(p, size);
  return p;
}

bool deallocateExecutableMemory(void* address) {
  std::size_t size;
  {
    std::lock_guard lock(mappingsMutex);
    auto it = mappings.find(address);
    // Null, an unknown address or a second release ends here, before munmap.
    if (it == mappings.end()) return false;
    size = it->second;
    // The entry goes before munmap: once unmapped, the address may be given to another thread,
    // whose emplace would then leave the old size in place.
    mappings.erase(it);
  }
  return ::munmap(address, size) == 0;
}

bool beep() {
  int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  const bool own = fd >= 0;
  // Without a controlling terminal the bell goes to standard error, which must stay open
  // afterwards.
  if (!own) fd = STDERR_FILENO;
  const bool ok = ::write(fd, "\a", 1) == 1;
  if (own) ::close(fd);
  return ok;
}

bool debuggerPresent() { return platform::debug_output()->debugger_present(); }

bool getThreadFlag(int kind) {
  if (kind == 1) return firstFlag;
  if (kind == 2) return secondFlag;
  return false;
}

void setThreadFlag(int kind, bool value) {
  if (kind == 1) firstFlag = true;
  if (kind == 2) secondFlag = value;
}

void clearThreadFlag() { secondFlag = false; }
bool getFirstThreadFlag() { return firstFlag; }
bool getSecondThreadFlag() { return secondFlag; }
// Points to the calling thread's own copy, so it is valid only while that thread lives.
bool* firstThreadFlagAddress() { return &firstFlag; }
bool* secondThreadFlagAddress() { return &secondFlag; }
void setFirstThreadFlag() { firstFlag = true; }
void setSecondThreadFlag(bool value) { secondFlag = value; }
void setSecondThreadFlag() { secondFlag = true; }

}  // namespace YQ::GP
