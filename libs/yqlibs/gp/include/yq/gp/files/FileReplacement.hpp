#pragma once
// Replacing a file whole: the new bytes go to a temporary file beside the
// target, which takes the target's place by a rename only once every byte is
// written and durable. Until then the target stays as it was; a replacement
// that is abandoned (or fails) removes its temporary and leaves nothing
// behind.
//
// The temporary is "." + the target's stem + "." + 12 random hexadecimal
// digits + the target's extension, in the target's folder. It is created
// exclusively (never an existing file, never through a link), close-on-exec,
// with the target's permission bits (0666 less the umask for a new target).
#include <filesystem>
#include <system_error>

namespace yq::filesystem {

class file_replacement {
 public:
  file_replacement() = default;
  // Abandons a replacement that was begun and not committed.
  ~file_replacement();
  file_replacement(const file_replacement&) = delete;
  file_replacement& operator=(const file_replacement&) = delete;

  // Creates the temporary for `target`. With `copy_target`, an existing
  // target's bytes are copied into it first (for writers that change a file
  // rather than write it anew). False, with the error, when the temporary
  // cannot be made or the copy fails; nothing is left then.
  bool begin(const std::filesystem::path& target, std::error_code& ec, bool copy_target = false);

  // The temporary's descriptor (-1 once released or when not begun).
  int fd() const { return fd_; }
  // Hands the descriptor to the caller, who closes it (for instance through
  // a C file) before `commit`.
  int release_fd();
  bool active() const { return !temporary_.empty(); }
  const std::filesystem::path& temporary() const { return temporary_; }
  const std::filesystem::path& target() const { return target_; }

  // Makes the temporary durable (fsync), closes it, renames it over the
  // target and makes the rename durable (fsync of the folder). On failure
  // the temporary is removed and the target is untouched.
  // With `replace` false the rename never replaces a target that exists
  // (EEXIST).
  bool commit(std::error_code& ec, bool replace = true);
  // Removes the temporary; the target is untouched.
  void abandon();

  // The temporary name for `target` with these random digits.
  static std::filesystem::path temporary_name(const std::filesystem::path& target, unsigned long long random);

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
};

// Writes `size` bytes to `fd` (retrying short writes and interruptions);
// false with errno set on failure.
bool write_all(int fd, const void* data, std::size_t size);

// Renames `from` to `to` unless `to` exists (EEXIST).
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// fsyncs the folder holding `p`, so that a rename or a new name in it is
// durable.
bool sync_parent_folder(const std::filesystem::path& p, std::error_code& ec);

}  // namespace yq::filesystem
