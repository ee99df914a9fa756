/*
 * Answers questions about a path: its attributes, times, executable version and machine, disk
 * space and locks. A failed system call is reported through the return value, as false, zero, 255,
 * not_a_date_time or an empty optional, so callers cannot learn the reason. Nothing is cached:
 * each question goes to the file system again, and two answers may describe different states of
 * the file.
 */
#include "yq/gp/files/FileInfo.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include "yq/gp/files/PeImage.hpp"

namespace yq::filesystem {

namespace fs = std::filesystem;
namespace pt = boost::posix_time;

// Attributes

namespace {

std::optional<struct stat> stat_of(const fs::path& p) {
  struct stat st {};
  if (p.empty() || ::stat(p.c_str(), &st) != 0) return std::nullopt;
  return st;
}

}  // namespace

bool is_read_only(const fs::path& p) {
  const auto st = stat_of(p);
  // Judges the mode bits alone, not the caller's rights: 0444 is read-only and 0644 is not,
  // whoever asks.
  return st && (st->st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool is_hidden(const fs::path& p) {
  if (!stat_of(p)) return false;
  fs::path name = p.filename();
  if (name.empty()) name = p.parent_path().filename();  // a trailing separator
  const std::string& n = name.native();
  // The size test rules out "." and the last test "..", while ".cache" counts as hidden.
  return n.size() > 1 && n[0] == '.' && n != "..";
}

bool is_system(const fs::path&) { return false; }

// Times

namespace {

enum class Which { creation, write, access };

pt::ptime file_time(const fs::path& p, Which which) {
  std::string text = p.native();
  // A regular file named with a trailing slash would be refused by the kernel, so one slash is
  // dropped; "/" becomes empty and has no time.
  if (!text.empty() && text.back() == '/') text.pop_back();
  if (text.empty()) return pt::not_a_date_time;
  struct statx stx {};
  const unsigned mask = which == Which::creation ? STATX_BTIME : which == Which::write ? STATX_MTIME : STATX_ATIME;
  if (::statx(AT_FDCWD, text.c_str(), AT_STATX_SYNC_AS_STAT, mask | STATX_TYPE, &stx) != 0) return pt::not_a_date_time;
  // Folders have no times here, as a folder cannot be opened as a file.
  if ((stx.stx_mask & STATX_TYPE) == 0 || !S_ISREG(stx.stx_mode)) return pt::not_a_date_time;
  // statx can succeed on a file system that keeps no creation time; only the returned mask tells
  // whether the field was filled.
  if ((stx.stx_mask & mask) == 0) return pt::not_a_date_time;
  const statx_timestamp& t = which == Which::creation ? stx.stx_btime
                             : which == Which::write  ? stx.stx_mtime
                                                      : stx.stx_atime;
  static const pt::ptime epoch(boost::gregorian::date(1970, 1, 1));
  // The result is in UTC, with nanoseconds cut to whole microseconds: 1999 ns add 1 microsecond.
  return epoch + pt::seconds(t.tv_sec) + pt::microseconds(t.tv_nsec / 1000);
}

}  // namespace

pt::ptime creation_time(const fs::path& p) { return file_time(p, Which::creation); }
pt::ptime last_write_time(const fs::path& p) { return file_time(p, Which::write); }
pt::ptime last_access_time(const fs::path& p) { return file_time(p, Which::access); }

// Executables

namespace {

// A regular file mapped for reading.
class MappedFile {
 public:
  explicit MappedFile(const fs::path& p) {
    // O_NONBLOCK keeps the open from waiting for the other end of a pipe; the type is checked
    // afterwards on the descriptor itself.
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st {};
    // mmap refuses a length of zero, so an empty file stays unmapped and bytes() gives an empty
    // span, just as after a failure.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      // The mapping stays valid after the descriptor is closed below; the destructor releases it.
      void* view = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (view != MAP_FAILED) {
        view_ = view;
        size_ = static_cast<std::size_t>(st.st_size);
      }
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (view_ != nullptr) ::munmap(view_, size_);
  }
  // A copy would unmap the same view twice.
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const std::uint8_t> bytes() const { return {static_cast<const std::uint8_t*>(view_), size_}; }

 private:
  void* view_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

std::uint32_t file_version(const fs::path& p) {
  const MappedFile file(p);
  const auto v = pe::fixed_file_version(file.bytes());
  if (!v) return 0;
  return (v->ms >> 16 & 0xFF) << 24 | (v->ms & 0xFF) << 16 | (v->ls >> 16 & 0xFF) << 8 | (v->ls & 0xFF);
}

std::uint16_t executable_machine(const fs::path& p) {
  const MappedFile file(p);
  // 255 stands for a file whose machine could not be read.
  return pe::machine(file.bytes()).value_or(255);
}

// Space

namespace {

std::optional<fs::space_info> space_of(const fs::path& p) {
  std::error_code ec;
  const fs::space_info info = fs::space(p, ec);
  if (ec) return std::nullopt;
  return info;
}

// What fs::space reports for a figure it cannot determine.
constexpr std::uintmax_t unknown = static_cast<std::uintmax_t>(-1);

}  // namespace

std::optional<std::uint64_t> disk_capacity(const fs::path& p) {
  const auto s = space_of(p);
  if (!s || s->capacity == unknown) return std::nullopt;
  return s->capacity;
}

std::optional<std::uint64_t> disk_available(const fs::path& p) {
  const auto s = space_of(p);
  if (!s || s->available == unknown) return std::nullopt;
  return s->available;
}

std::optional<std::uint64_t> disk_used(const fs::path& p) {
  const auto s = space_of(p);
  // The last test keeps the unsigned subtraction from wrapping. Blocks reserved for the superuser
  // are not available and so count as used: capacity 100 with 85 available gives 15.
  if (!s || s->capacity == unknown || s->available == unknown || s->available > s->capacity) return std::nullopt;
  return s->capacity - s->available;
}

// Locks

bool is_file_locked(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  // A file that cannot be opened is reported as not locked.
  if (fd < 0) return false;
  // Asks whether an exclusive lock over the whole file would conflict with
  // any lock held through another open of it.
  struct flock probe {};
  // A write probe conflicts with shared and exclusive locks alike. The query takes no lock and
  // overwrites l_type, with F_UNLCK when nothing conflicts. The OFD commands need l_pid to be
  // zero, which the initialiser ensures.
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;
  int r;
  do {
    r = ::fcntl(fd, F_OFD_GETLK, &probe);
  } while (r != 0 && errno == EINTR);
  ::close(fd);
  return r == 0 && probe.l_type != F_UNLCK;
}

}  // namespace yq::filesystem
