#include "yq/gp/files/FileLocks.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace yq::filesystem {
namespace {

// An exclusive (write) lock needs a descriptor open for writing; a descriptor
// open for reading only takes a read lock instead, which still conflicts with
// every exclusive lock on the file.
short lockTypeFor(int fd) {
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0) return -1;
  return (fl & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
}

bool applyLock(const file_ref& ref, short type, int command) {
  const int fd = ref.native_handle();
  if (fd < 0) return false;
  if (type != F_UNLCK) {
    type = lockTypeFor(fd);
    if (type < 0) return false;
  }
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end of the file, however far it grows
  for (;;) {
    if (::fcntl(fd, command, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

int file_ref::native_handle() const {
  if (descriptor >= 0) return descriptor;
  if (file != nullptr) return ::fileno(file);
  return -1;
}

bool lock_file(const file_ref& ref) { return applyLock(ref, F_WRLCK, F_OFD_SETLKW); }

bool try_lock_file(const file_ref& ref) { return applyLock(ref, F_WRLCK, F_OFD_SETLK); }

bool unlock_file(const file_ref& ref) { return applyLock(ref, F_UNLCK, F_OFD_SETLK); }

}  // namespace yq::filesystem
