#pragma once
// Process-wide and per-thread helpers: the floating-point set-up, executable
// memory, a beep, the debugger test and two per-thread flags.
#include <cstddef>

namespace YQ::GP {

// All floating-point exceptions masked, rounding to nearest; x87 keeps
// denormals, SSE flushes them to zero (MXCSR 0x9FC0). Acts on the calling
// thread.
void InitializeFloatingPoint();

// Readable, writable and executable memory of at least `size` bytes; null on
// failure. Give it back with deallocateExecutableMemory (false for an address
// that did not come from here).
void* allocateExecutableMemory(std::size_t size);
bool deallocateExecutableMemory(void* address);

// Sends BEL to the terminal; false when it could not be written.
bool beep();

bool debuggerPresent();

// Per-thread flags, false in every new thread. Kind 1 can only be set (to
// true whatever the value); kind 2 is set to the value. Other kinds: false,
// no change.
bool getThreadFlag(int kind);
void setThreadFlag(int kind, bool value);
void clearThreadFlag();  // the second flag to false

bool getFirstThreadFlag();
bool getSecondThreadFlag();
bool* firstThreadFlagAddress();
bool* secondThreadFlagAddress();
void setFirstThreadFlag();
void setSecondThreadFlag(bool value);
void setSecondThreadFlag();

}  // namespace YQ::GP
