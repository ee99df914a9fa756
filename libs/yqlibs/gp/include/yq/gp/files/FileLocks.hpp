#pragma once
// Whole-file locks on an open file.
//
// The locks are open-file-description locks: they belong to the open file, not
// to the process, so two opens of one file in the same process conflict with
// each other just as they do between processes. A lock is released by
// `unlock_file` or when the last descriptor of that open file is closed.
#include <cstdio>

namespace yq::filesystem {

// The open file a lock function acts on: a C file, or a descriptor. The
// descriptor is used when it is not negative, else the C file's descriptor.
struct file_ref {
  file_ref(std::FILE* f) : file(f) {}
  file_ref(int fd) : descriptor(fd) {}
  file_ref(std::FILE* f, int fd) : file(f), descriptor(fd) {}

  // The descriptor to lock, or -1 when there is none.
  int native_handle() const;

  std::FILE* file = nullptr;
  int descriptor = -1;
};

// Locks the whole file exclusively, waiting until the lock is granted.
// False when there is no descriptor or the lock cannot be taken.
bool lock_file(const file_ref& ref);
// Locks the whole file exclusively without waiting. False when there is no
// descriptor or another open of the file holds a conflicting lock.
bool try_lock_file(const file_ref& ref);
// Releases a lock taken by the two functions above.
bool unlock_file(const file_ref& ref);

}  // namespace yq::filesystem
