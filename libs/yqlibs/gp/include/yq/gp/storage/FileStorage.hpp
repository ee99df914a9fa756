#pragma once
// A storage over a file on disk, through a C file or through a mapped view.
//
// `open` reaches the file through stdio and may lock it against every other
// open of the file (also in this process) until `close`. `openMapped` maps a
// range of an existing file instead. `openReplacement` writes a new file for
// a path through a temporary beside it, which takes the file's place at
// `close` (FileReplacement.hpp). Every open first closes what is open; a
// replacement still being written is then abandoned, never committed (only
// `close` commits). A short read or write, or a failed flush or close, sets
// state 3, which stays until a successful seek or a new open; a read that
// comes short at the end of a file without a position (a pipe, whose end
// shows no other way, even right after a full read) sets state 2 instead.
// A failed close stays failed: a second `close` returns false too, until
// the storage is opened again. A refused open and a failed close leave the
// reason in errno, as open(2) and close(2) do (an open refused for a mode
// it does not know: EINVAL).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "yq/gp/files/FileReplacement.hpp"
#include "yq/gp/storage/IStorage.hpp"
#include "yq/gp/storage/MemoryMappedStorage.hpp"

namespace YQ::GP {

class FileStorage : public IStorage {
 public:
  // Lock requests of `open`.
  enum : int { NoLock = 0, LockWithoutWaiting = 1, LockWaiting = 2 };

  FileStorage() = default;
  // Adopts an open C file (closed with the storage) with the given mode and
  // state 1. A non-zero `lock` locks it without waiting; state 3 when that
  // fails. The lock then lasts until the file is closed.
  FileStorage(std::FILE* file, int mode, int lock);
  // Closes the file; a replacement still being written is abandoned (see
  // `abandonReplacement`), never committed: only `close` commits.
  ~FileStorage() override;

  // Opens `path` through stdio: mode 1 reads an existing file, mode 2 creates
  // or truncates it, mode 3 reads and writes it (creating it when missing).
  // Throws std::filesystem::filesystem_error when the size of the opened file
  // cannot be read.
  bool open(const std::filesystem::path& path, int mode, int lock);
  // Takes an open C file (closed with the storage) as the file at `path`,
  // with the given mode, without a lock.
  bool adopt(std::FILE* file, int mode, const std::filesystem::path& path);
  // Opens a file that replaces `path` when it is closed: the bytes go to a
  // new temporary beside `path` (created exclusively, never through a link),
  // and `path` stays as it was until `close`. Mode 2 starts the temporary
  // empty; mode 3 starts it with a copy of the file (empty when there is
  // none). No lock is taken: the temporary is the storage's own. False
  // (state 3, nothing left behind) when the temporary cannot be made or the
  // file is refused: one the caller may not write, a link that names
  // nothing, a loop (a link is followed to the file it names, which is
  // replaced; see FileReplacement.hpp). errno then tells why, as the
  // replacement's error (EACCES, EINVAL for /dev/stdout, ...).
  bool openReplacement(const std::filesystem::path& path, int mode);
  // True while a replacement opened by `openReplacement` is being written.
  bool replacing() const { return m_replacement.active(); }
  // Ends a replacement without replacing: bytes still buffered are dropped,
  // the temporary is removed, the file stays as it was, and the storage is
  // closed (state 0). Nothing for a storage that is not replacing.
  void abandonReplacement();
  // Opens [start, end) of an existing file (to its end when end is 0) as a
  // mapped view.
  bool openMapped(const std::filesystem::path& path, int mode, std::uint64_t start, std::uint64_t end);
  // Closes the file (or view). When buffered bytes cannot be written or the
  // C library's close fails, the storage is left in state 3 (and false is
  // returned) instead of state 0, so a caller ending a write sees that it did
  // not reach the file.
  // A replacement takes the file's place here, durably (fsync of the bytes
  // and of the folder), only when every write and flush since
  // `openReplacement` (a write refused in state 3, a flush at a seek among
  // them), the sync and the close succeeded; otherwise the temporary is
  // removed, the file stays as it was and the result is false (state 3),
  // with errno telling the first failure (a write's, the sync's, the
  // commit's; EIO for a write refused in state 3).
  bool close();
  // Hands buffered bytes to the file; a failure sets state 3 (false).
  bool flush();
  // flush, then makes the file's bytes durable (fsync); a failure sets
  // state 3 (false).
  bool sync();
  // The file's size (the view's length for a mapped view): the size at open
  // for a storage without write access, else taken again.
  std::uint64_t size();

  // Open while it holds a C file or a mapped view.
  bool isOpen() const override;
  std::uint64_t read(void* buffer, std::uint64_t count) override;
  std::uint64_t write(const void* data, std::uint64_t count) override;
  std::int64_t tell() override;
  void seek(std::int64_t offset, int mode) override;

  const std::filesystem::path& path() const { return m_path; }
  std::FILE* file() const { return m_file; }

 private:
  std::filesystem::path m_path;
  std::FILE* m_file = nullptr;
  std::unique_ptr<MemoryMappedStorage> m_mapped;
  // Hands the C library's buffer to the file; a failure of a replacement
  // being written is remembered for `close`.
  bool flushBuffered();
  // What every open does first: abandons a replacement, closes the rest.
  void closeForOpen();

  std::uint64_t m_sizeAtOpen = 0;
  bool m_locked = false;
  bool m_lastWasWrite = false;
  // Marks a replacement being written failed, with the errno of its first
  // failure.
  void replacementFailed(int error);

  // A replacement being written, and whether any of its writes failed (a
  // later seek clears state 3, not this), with why.
  yq::filesystem::file_replacement m_replacement;
  bool m_replacementFailed = false;
  int m_replacementError = 0;
  // The last close failed: `close` reports it again, with its errno, until
  // the next open.
  bool m_closeFailed = false;
  int m_closeError = 0;
};

}  // namespace YQ::GP
