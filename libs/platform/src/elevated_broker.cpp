/*
 * Runs file operations in a separate, elevated process over a socket pair. The connector checks a
 * moniker, launches the broker with one socket end as its standard input, and returns a client
 * once the broker answers a greeting. The client sends length-prefixed requests and waits for a
 * reply that begins with an HResult. On the other end serve handles them in turn through a Server,
 * which works beneath allowed folders and holds at most one open file; reads, writes and closes
 * refer to that file. Registry objects come from another service behind the same moniker check.
 */
#include "platform/elevated_broker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/elevated_registry.hpp"
#include "platform/ipc_socket.hpp"
#include "platform/little_endian.hpp"
#include "platform/utf.hpp"

extern char** environ;

namespace platform {

using namespace hresult;

namespace fs = std::filesystem;

// ---- launchers ----

fs::path file_broker_program_for(const fs::path& exe) {
  // Every early return falls back to this configured path. With a bindir of "bin" and a path of
  // "../libexec/broker" from it, the program "/opt/x/bin/app" yields "/opt/x/libexec/broker" if
  // that exists.
  const fs::path configured = YQ_FILE_BROKER_PROGRAM;
  // The bin folder below the prefix and the broker's path from it; empty
  // where the build lays the bin or libexec folder outside the prefix.
  const fs::path bindir = YQ_INSTALL_BINDIR;
  const fs::path from_bindir = YQ_FILE_BROKER_FROM_BINDIR;
  if (bindir.empty() || from_bindir.empty() || !exe.is_absolute()) return configured;
  const fs::path folder = exe.parent_path();
  const std::vector<fs::path> folder_parts(folder.begin(), folder.end());
  std::vector<fs::path> bin_parts;
  for (const auto& element : bindir.lexically_normal()) {
    if (element.empty() || element == ".") continue;
    if (element == "..") return configured;
    bin_parts.push_back(element);
  }
  // The bin folder's names end the folder's, below a prefix (at least "/").
  if (bin_parts.empty() || bin_parts.size() >= folder_parts.size() ||
      !std::equal(bin_parts.rbegin(), bin_parts.rend(), folder_parts.rbegin()))
    return configured;
  const fs::path broker = (folder / from_bindir).lexically_normal();
  std::error_code ec;
  // symlink_status looks at the name itself, so a link counts as present even when its target is
  // missing.
  return fs::exists(fs::symlink_status(broker, ec)) ? broker : configured;
}

fs::path file_broker_program() {
  std::error_code ec;
  const fs::path exe = fs::canonical("/proc/self/exe", ec);
  // An empty path is not absolute, so a failed lookup of the running program leads to the
  // configured broker.
  return file_broker_program_for(ec ? fs::path() : exe);
}

namespace {

// A folder on the way to something root relies on: root's, and writable by
// others (a group other than root's, or everyone) only with the sticky bit,
// under which nobody but an entry's owner replaces the entry.
bool safe_folder(const struct stat& st) {
  if (!S_ISDIR(st.st_mode) || st.st_uid != 0) return false;
  const bool others_write = (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0);
  return !others_write || (st.st_mode & S_ISVTX) != 0;
}

// Root's and writable by nobody else at all.
bool root_only_writable(const struct stat& st) {
  return st.st_uid == 0 && (st.st_mode & S_IWOTH) == 0 && ((st.st_mode & S_IWGRP) == 0 || st.st_gid == 0);
}

}  // namespace

// Walks from "/" to the program through descriptors, so each check applies to the very folder the
// next step starts from. For "/usr/bin/x" it checks "/", "/usr" and "/usr/bin", then the file,
// which must be regular and executable by its owner. A link anywhere on the way gives false.
bool trusted_root_program(const fs::path& program) {
  if (!program.is_absolute()) return false;
  std::vector<std::string> parts;
  for (const auto& element : program.relative_path()) {
    const std::string name = element.string();
    if (name.empty()) continue;
    if (name == "." || name == "..") return false;
    parts.push_back(name);
  }
  if (parts.empty()) return false;
  // O_PATH asks for no read right on the folder, and fstat, fstatat and openat accept such a
  // descriptor.
  int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  bool ok = true;
  for (std::size_t i = 0; ok && i < parts.size(); ++i) {
    struct stat st {};
    if (::fstat(dir, &st) != 0 || !safe_folder(st)) ok = false;
    // The program's own folder: nobody else may write it, sticky or not.
    if (ok && i + 1 == parts.size() && !root_only_writable(st)) ok = false;
    if (!ok) break;
    if (i + 1 == parts.size()) {
      struct stat file {};
      // AT_SYMLINK_NOFOLLOW reports a link as a link, which S_ISREG then refuses.
      ok = ::fstatat(dir, parts[i].c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(file.st_mode) &&
           root_only_writable(file) && (file.st_mode & S_IXUSR) != 0;
      break;
    }
    const int next = ::openat(dir, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dir);
    dir = next;
    // The previous folder is closed already and no new one is open, so nothing is left to release.
    if (dir < 0) return false;
  }
  ::close(dir);
  return ok;
}

namespace {

// Starts argv_ with the given socket as its standard input. argv_[0] is what runs, while check_
// may name another element: with pkexec the checked program is an argument.
class SpawnLauncher final : public BrokerLauncher {
 public:
  // `check`: the program that must be trusted_root_program before each start.
  SpawnLauncher(std::vector<std::string> argv, std::optional<fs::path> check)
      : argv_(std::move(argv)), check_(std::move(check)) {}
  bool launch(int socket, pid_t& pid) override {
    if (argv_.empty() || !fs::path(argv_[0]).is_absolute()) return false;
    if (check_ && !trusted_root_program(*check_)) return false;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    // The copy made by dup2 does not carry close-on-exec, so the child keeps it as descriptor 0
    // even when `socket` itself is marked to close.
    posix_spawn_file_actions_adddup2(&actions, socket, STDIN_FILENO);
    std::vector<char*> args;
    // The pointers lead into argv_, which outlives the spawn call.
    for (auto& a : argv_) args.push_back(a.data());
    args.push_back(nullptr);
    // By its path: never looked up in PATH.
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error code and does not report through errno.
    return rc == 0;
  }

 private:
  std::vector<std::string> argv_;
  std::optional<fs::path> check_;
};

std::shared_ptr<BrokerLauncher> make_default_launcher() { return make_pkexec_launcher(file_broker_program()); }

}  // namespace

// Starts the program directly, with no elevation and no ownership check.
std::shared_ptr<BrokerLauncher> make_program_launcher(fs::path program) {
  return std::make_shared<SpawnLauncher>(std::vector<std::string>{program.string()}, std::nullopt);
}

// The check covers the program to be elevated, not the elevator in front of it.
std::shared_ptr<BrokerLauncher> make_pkexec_launcher(fs::path program, fs::path elevator) {
  return std::make_shared<SpawnLauncher>(std::vector<std::string>{elevator.string(), program.string()}, program);
}

Service<BrokerLauncher>& broker_launcher_service() {
  static Service<BrokerLauncher>& service = *new Service<BrokerLauncher>(&make_default_launcher);
  return service;
}

// ---- messages ----

namespace broker_protocol {

namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  std::uint8_t b[4];
  le::put32(b, v);
  out.insert(out.end(), b, b + 4);
}
void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  std::uint8_t b[8];
  le::put64(b, v);
  out.insert(out.end(), b, b + 8);
}

// A stream socket may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
// peer into an error; otherwise SIGPIPE could end the process.
bool send_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool recv_all(int fd, std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    // Zero means the peer closed; as bytes are still due, the message is cut short and counts as
    // failed.
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

bool send_message(int fd, const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> head;
  put32(head, static_cast<std::uint32_t>(body.size()));
  // The size is tested before the first byte goes out, so a body that is too long leaves the
  // stream in step.
  return body.size() <= max_message && send_all(fd, head.data(), head.size()) && send_all(fd, body.data(), body.size());
}

// None when the peer closed or sent a message too long.
std::optional<std::vector<std::uint8_t>> receive_message(int fd) {
  std::uint8_t head[4];
  if (!recv_all(fd, head, 4)) return std::nullopt;
  const std::size_t n = static_cast<std::size_t>(le::get32(head));
  // The length comes from the peer, so it is bounded before memory is taken for it.
  if (n > max_message) return std::nullopt;
  std::vector<std::uint8_t> body(n);
  if (!recv_all(fd, body.data(), n)) return std::nullopt;
  return body;
}

// Accepts an absolute, strictly valid UTF-8 path with at least one named element. Doubled and
// trailing slashes pass, so "/a//b/" is accepted, while "//" is refused because it names nothing.
bool acceptable_path(std::string_view path) {
  if (path.size() < 2 || path.front() != '/' || path.find('\0') != std::string_view::npos) return false;
  if (!utf::utf8_to_utf16_strict(path)) return false;
  std::size_t pos = 1;
  bool any = false;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(pos, end - pos);
    if (element == "." || element == "..") return false;
    if (!element.empty()) any = true;
    pos = end + 1;
  }
  return any;
}

// The first byte is the operation and the rest its payload, whose length must fit: a read is 9
// bytes, the operation and a 64-bit count. Paths are taken over unchecked here; Server applies
// acceptable_path before it uses one.
std::optional<Request> parse_request(std::span<const std::uint8_t> body) {
  if (body.empty() || body.size() > max_message) return std::nullopt;
  Request r;
  const std::uint8_t op = body[0];
  // Relies on Op::write being the highest value of the enumeration.
  if (op > static_cast<std::uint8_t>(Op::write)) return std::nullopt;
  r.op = static_cast<Op>(op);
  body = body.subspan(1);
  switch (r.op) {
    case Op::hello:
    case Op::close_file:
      if (!body.empty()) return std::nullopt;
      break;
    case Op::open_file:
      if (body.size() < 4) return std::nullopt;
      r.mode = static_cast<std::int32_t>(le::get32(body.data()));
      body = body.subspan(4);
      [[fallthrough]];
    case Op::create_directory:
    case Op::delete_folder:
    case Op::delete_file:
      r.path.assign(reinterpret_cast<const char*>(body.data()), body.size());
      break;
    case Op::read:
      if (body.size() != 8) return std::nullopt;
      r.count = le::get64(body.data());
      // Server::read allocates as many bytes as this count says, so the bound has to hold before
      // it gets there.
      if (r.count > max_transfer) return std::nullopt;
      break;
    case Op::write:
      if (body.size() > max_transfer) return std::nullopt;
      r.data.assign(body.begin(), body.end());
      break;
  }
  return r;
}

// The mirror of parse_request: a change to the layout of either must be made in both.
std::vector<std::uint8_t> encode_request(const Request& r) {
  std::vector<std::uint8_t> out;
  out.reserve(1 + 8 + r.path.size() + r.data.size());
  out.push_back(static_cast<std::uint8_t>(r.op));
  switch (r.op) {
    case Op::hello:
    case Op::close_file:
      break;
    case Op::open_file:
      put32(out, static_cast<std::uint32_t>(r.mode));
      [[fallthrough]];
    case Op::create_directory:
    case Op::delete_folder:
    case Op::delete_file:
      out.insert(out.end(), r.path.begin(), r.path.end());
      break;
    case Op::read:
      put64(out, r.count);
      break;
    case Op::write:
      out.insert(out.end(), r.data.begin(), r.data.end());
      break;
  }
  return out;
}

// A folder that is unknown or not absolute is left out, so the list may be short or empty. With an
// empty list the Server refuses every path.
std::vector<fs::path> allowed_folders(KnownFolders& folders) {
  std::vector<fs::path> out;
  for (const Guid& id : {known_folder::program_data, known_folder::public_documents, known_folder::program_files}) {
    const auto folder = folders.find(id);
    if (!folder || !folder->is_absolute()) continue;
    out.push_back(*folder / std::string(product_folder));
  }
  return out;
}

namespace {

HResult from_errno(int e) {
  // Builds a failure HRESULT of facility 7 around the errno number as it is: ENOENT (2) gives
  // 0x80070002 and EACCES (13) gives 0x8007000D. With no error number at hand the result is
  // e_fail.
  return e == 0 ? e_fail : static_cast<HResult>(0x80070000u | static_cast<unsigned>(e & 0xFFFF));
}

// The elements of an absolute path; none when one is "." or "..".
std::optional<std::vector<std::string>> elements(const std::string& path) {
  // Empty elements drop out, so "/a//b/" and "/a/b" give the same list and compare equal against
  // the allowed folders.
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    if (end > pos) {
      std::string element = path.substr(pos, end - pos);
      if (element == "." || element == "..") return std::nullopt;
      out.push_back(std::move(element));
    }
    pos = end + 1;
  }
  return out;
}

// Owns a descriptor.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // Gives the descriptor to the caller, who must then close it.
  int release() { return std::exchange(fd, -1); }
};

// openat2 with the resolution that never leaves `dir` and never follows a
// link; openat with O_NOFOLLOW where the kernel lacks openat2 (`name` is one
// element, so a link can only be the name itself).
int open_beneath(int dir, const char* name, int flags, mode_t mode = 0) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  // openat2 fails with EINVAL when a mode is given without a creating flag.
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, dir, name, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // EAGAIN means that a rename or mount change disturbed the lookup; trying again is the
    // expected answer.
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno != ENOSYS) return -1;
    return ::openat(dir, name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
  }
}

// A link where a folder or file was asked for is a refusal, not an error.
HResult refusal_or_errno(int e) { return e == ELOOP || e == EXDEV ? e_accessdenied : from_errno(e); }

// Carries out the requests of one connection. Operations that take a path first reach the parent
// folder by descriptor and then act on the last element relative to it, so the full path text is
// not handed to the kernel again.
class Server {
 public:
  explicit Server(std::vector<fs::path> allowed) {
    for (const auto& folder : allowed) {
      auto parts = elements(folder.string());
      // An empty list would be a prefix of every path and so allow everything; the root folder is
      // therefore dropped, as are relative and dotted ones.
      if (folder.is_absolute() && parts && !parts->empty()) allowed_.push_back(std::move(*parts));
    }
  }
  ~Server() { close_file(); }

  std::vector<std::uint8_t> handle(const Request& r) {
    std::vector<std::uint8_t> data;
    const HResult hr = dispatch(r, data);
    std::vector<std::uint8_t> out;
    put32(out, static_cast<std::uint32_t>(hr));
    out.insert(out.end(), data.begin(), data.end());
    return out;
  }

 private:
  HResult dispatch(const Request& r, std::vector<std::uint8_t>& data) {
    // Operations on the open file carry no path and are settled first. The second switch runs only
    // once the path is accepted and its parent is open.
    switch (r.op) {
      case Op::hello:
        return s_ok;
      case Op::close_file:
        return close_file() ? s_ok : e_handle;
      case Op::read:
        return read(r.count, data);
      case Op::write:
        return write(r.data);
      default:
        break;
    }
    if (!acceptable_path(r.path)) return e_invalidarg;
    Fd parent;
    std::string leaf;
    if (const HResult hr = resolve_parent(r.path, parent, leaf); hr != s_ok) return hr;
    switch (r.op) {
      case Op::create_directory:
        // The umask may take bits from 0755. A folder that exists already is an error, EEXIST
        // (17), reported as 0x80070011.
        return ::mkdirat(parent.fd, leaf.c_str(), 0755) == 0 ? s_ok : from_errno(errno);
      case Op::delete_folder:
        return delete_folder(parent.fd, leaf);
      case Op::delete_file: {
        struct stat st {};
        if (::fstatat(parent.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return from_errno(errno);
        // Folders have their own request; this one removes single names only.
        if (S_ISDIR(st.st_mode)) return e_accessdenied;
        // A link goes as the link itself.
        return ::unlinkat(parent.fd, leaf.c_str(), 0) == 0 ? s_ok : from_errno(errno);
      }
      case Op::open_file:
        return open(parent.fd, leaf, r.mode);
      default:
        return e_invalidarg;
    }
  }

  // Opens the folder holding `path`'s last element, walking from "/" one
  // folder at a time; `leaf` is the last element. E_ACCESSDENIED unless the
  // path is an allowed folder or beneath one, or when a folder on the way is
  // a link, is not root's (nor the broker's own user's), or others may write
  // it without the sticky bit.
  HResult resolve_parent(const std::string& path, Fd& parent, std::string& leaf) {
    const auto parts = elements(path);
    if (!parts || parts->empty()) return e_invalidarg;
    bool allowed = false;
    for (const auto& root : allowed_) {
      // Comparing whole elements keeps "/var/app2" out of "/var/app", which a comparison of the
      // texts would let in. The allowed folder itself matches too, so it can be created or
      // deleted.
      if (root.size() <= parts->size() && std::equal(root.begin(), root.end(), parts->begin())) allowed = true;
    }
    if (!allowed) return e_accessdenied;
    Fd dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return from_errno(errno);
    // Each round checks the folder that is open and then opens the next. For "/a/b/c" it checks
    // "/", "/a" and "/a/b", and leaves with "c" unopened, so the last element need not exist.
    for (std::size_t i = 0;; ++i) {
      struct stat st {};
      // fstat on the descriptor judges the folder actually held, even if its name has been given
      // to another one meanwhile.
      if (::fstat(dir.fd, &st) != 0) return from_errno(errno);
      if (!trusted_folder(st)) return e_accessdenied;
      if (i + 1 == parts->size()) break;
      Fd next(open_beneath(dir.fd, (*parts)[i].c_str(), O_RDONLY | O_DIRECTORY));
      if (next.fd < 0) return errno == ENOTDIR ? not_a_folder(dir.fd, (*parts)[i]) : refusal_or_errno(errno);
      dir = std::move(next);
    }
    parent = std::move(dir);
    leaf = parts->back();
    return s_ok;
  }

  // ENOTDIR for a link (O_NOFOLLOW | O_DIRECTORY on a link may say either).
  static HResult not_a_folder(int dir, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return e_accessdenied;
    return from_errno(ENOTDIR);
  }

  static bool trusted_folder(const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
    // Write access for a group counts as others' only if the group is neither root's nor the
    // broker's own. Mode 0775 with the broker's group passes; mode 0777 needs the sticky bit, as
    // in 01777.
    const bool others_write =
        (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0 && st.st_gid != ::getegid());
    return !others_write || (st.st_mode & S_ISVTX) != 0;
  }

  // A link or file goes as itself; a folder with everything in it, folder
  // by folder from descriptors (no link followed, no recursion).
  HResult delete_folder(int parent, const std::string& leaf) {
    struct stat st {};
    if (::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return from_errno(errno);
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(parent, leaf.c_str(), 0) == 0 ? s_ok : from_errno(errno);
    const int top = open_beneath(parent, leaf.c_str(), O_RDONLY | O_DIRECTORY);
    if (top < 0) return refusal_or_errno(errno);
    // AT_REMOVEDIR takes only an empty folder, so the contents go first. If emptying fails
    // partway, what was removed stays removed. empty_folder takes over `top`, so it is not closed
    // here.
    if (const HResult hr = empty_folder(top); hr != s_ok) return hr;
    return ::unlinkat(parent, leaf.c_str(), AT_REMOVEDIR) == 0 ? s_ok : from_errno(errno);
  }

  // Removes what the folder `top` holds (and closes `top`).
  static HResult empty_folder(int top) {
    // One open folder on the way down. The name is needed once the folder is empty, to remove it
    // from the level above; the first level has none, as delete_folder removes that folder itself.
    struct Level {
      DIR* dir;
      std::string name;  // in the level above
    };
    // Each level holds an open descriptor, so max_removal_depth bounds the descriptors in use as
    // well as the depth.
    std::vector<Level> stack;
    DIR* first = ::fdopendir(top);
    if (!first) {
      // The close below may change errno, so it is saved first.
      const int e = errno;
      ::close(top);
      return from_errno(e);
    }
    stack.push_back({first, {}});
    HResult result = s_ok;
    while (!stack.empty() && result == s_ok) {
      DIR* d = stack.back().dir;
      // readdir returns null both at the end and on failure; only an errno cleared beforehand
      // tells the two apart.
      errno = 0;
      const dirent* e = ::readdir(d);
      if (!e) {
        if (errno != 0) {
          result = from_errno(errno);
          break;
        }
        // The name is taken out first because pop_back destroys the level that holds it.
        const std::string name = std::move(stack.back().name);
        ::closedir(d);
        stack.pop_back();
        // After the pop the top of the stack is the parent, from which the emptied folder is
        // removed. For the first level the stack is empty and nothing is removed.
        if (!stack.empty() && ::unlinkat(::dirfd(stack.back().dir), name.c_str(), AT_REMOVEDIR) != 0)
          result = from_errno(errno);
        continue;
      }
      // Copied, because the entry's memory belongs to the stream and may be overwritten by the
      // next readdir.
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        result = from_errno(errno);
      } else if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(::dirfd(d), name.c_str(), 0) != 0) result = from_errno(errno);
      } else if (stack.size() >= max_removal_depth) {
        // Goes through from_errno, so a tree that is too deep is reported as an error and not as a
        // refusal.
        result = from_errno(ELOOP);
      } else {
        const int sub = open_beneath(::dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY);
        // On success the stream owns `sub` and closedir closes it; on failure `sub` still has to
        // be closed by hand.
        DIR* subdir = sub >= 0 ? ::fdopendir(sub) : nullptr;
        if (!subdir) {
          result = refusal_or_errno(errno);
          if (sub >= 0) ::close(sub);
        } else {
          stack.push_back({subdir, name});
        }
      }
    }
    // After an error the levels still open are closed here; after success the stack is already
    // empty.
    for (auto& level : stack) ::closedir(level.dir);
    return result;
  }

  // Only a regular file with one name: never a link, a FIFO (whose open
  // would wait for a writer), a device or a hard link to a file elsewhere.
  static bool plain_file(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

  // Mode 0x21 reads and 0x23 reads and writes, both on a file that must exist; 0x22 writes to a
  // new or emptied file. An unknown mode leaves the file opened earlier as it is, while a failure
  // after that point leaves none open.
  HResult open(int parent, const std::string& leaf, std::int32_t mode) {
    int flags = 0;
    switch (mode) {
      case 0x21:
        flags = O_RDONLY;
        break;
      case 0x22:
        flags = O_WRONLY;
        break;
      case 0x23:
        flags = O_RDWR;
        break;
      default:
        return e_invalidarg;
    }
    close_file();
    const char* name = leaf.c_str();
    if (mode == 0x22) {
      // A new file is made here and now, never through a name someone else put there.
      const int fd = open_beneath(parent, name, O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK, 0644);
      if (fd >= 0) {
        fd_ = fd;
        return s_ok;
      }
      if (errno != EEXIST) return refusal_or_errno(errno);
    }
    struct stat before {};
    // Looked at before the open, because opening a device can itself have effects. The second look
    // below is at the opened descriptor: equal device and inode numbers show that the name was not
    // exchanged in between.
    if (::fstatat(parent, name, &before, AT_SYMLINK_NOFOLLOW) != 0) return from_errno(errno);
    if (!plain_file(before)) return e_accessdenied;
    // O_NONBLOCK keeps the open from waiting if a FIFO has taken the name since the first look.
    Fd fd(open_beneath(parent, name, flags | O_NONBLOCK));
    if (fd.fd < 0) return refusal_or_errno(errno);
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) return from_errno(errno);
    if (!plain_file(st) || st.st_dev != before.st_dev || st.st_ino != before.st_ino) return e_accessdenied;
    // Emptied only after the checks; O_TRUNC in the open would have emptied whatever file the name
    // led to.
    if (mode == 0x22 && ::ftruncate(fd.fd, 0) != 0) return from_errno(errno);
    fd_ = fd.release();
    return s_ok;
  }

  // False means that no file was open, which a close request reports as e_handle. The destructor
  // and open ignore the result.
  bool close_file() {
    if (fd_ < 0) return false;
    ::close(fd_);
    fd_ = -1;
    return true;
  }

  HResult read(std::uint64_t count, std::vector<std::uint8_t>& data) {
    if (fd_ < 0) return e_handle;
    data.resize(static_cast<std::size_t>(count));
    std::size_t got = 0;
    while (got < data.size()) {
      const ssize_t n = ::read(fd_, data.data() + got, data.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return from_errno(errno);
      // End of file is no error: the resize below cuts the data to what was read, possibly to
      // nothing.
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    data.resize(got);
    return s_ok;
  }

  HResult write(const std::vector<std::uint8_t>& bytes) {
    if (fd_ < 0) return e_handle;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return from_errno(errno);
      // A write may take fewer bytes than offered, so the loop goes on from where it stopped.
      // After a later failure the bytes already written stay in the file.
      done += static_cast<std::size_t>(n);
    }
    return s_ok;
  }

  // Allowed folders as lists of elements, none of them empty.
  std::vector<std::vector<std::string>> allowed_;
  int fd_ = -1;
};

}  // namespace

// Gives one reply for each request, in order, until the peer closes, announces a message that is
// too long or can no longer be sent to. A body that does not parse is answered with e_invalidarg
// and the conversation goes on.
int serve(int socket, const std::vector<fs::path>& allowed, std::chrono::seconds request_limit) {
  Server server(allowed);
  while (auto body = receive_message(socket)) {
    // The limit starts when a request has arrived, so waiting for the next one is not limited. By
    // default SIGALRM ends the process, which stops work that hangs. A limit of zero turns this
    // off.
    if (request_limit.count() > 0) ::alarm(static_cast<unsigned>(request_limit.count()));
    std::vector<std::uint8_t> reply;
    if (auto request = parse_request(*body)) {
      reply = server.handle(*request);
    } else {
      put32(reply, static_cast<std::uint32_t>(e_invalidarg));
    }
    if (request_limit.count() > 0) ::alarm(0);
    if (!send_message(socket, reply)) break;
  }
  return 0;
}

}  // namespace broker_protocol

// ---- the connector ----

namespace {

bool same_class_id(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// MK_E_SYNTAX unless `moniker` is an elevation moniker, REGDB_E_CLASSNOTREG
// unless it names `clsid` (letter case aside, as class id texts compare).
HResult check_moniker(std::u16string_view moniker, std::u16string_view clsid) {
  static constexpr std::u16string_view prefix = u"Elevation:Administrator!new:";
  // substr on a moniker shorter than the prefix gives a shorter text that cannot match, so the
  // next line's offset is in range.
  if (moniker.substr(0, prefix.size()) != prefix) return mk_e_syntax;
  if (!same_class_id(moniker.substr(prefix.size()), clsid)) return regdb_e_classnotreg;
  return s_ok;
}

using namespace broker_protocol;

// `closed` covers socket errors and messages that are too long as well as a peer that has gone.
enum class Io { ok, closed, timed_out };

// Moves `n` bytes through `fd` without blocking past `deadline`.
template <typename Step>
Io transfer(int fd, short events, std::size_t n, const IpcDeadline& deadline, Step step) {
  // `step` tries to move bytes at once, and the wait comes only when the socket has no data or no
  // room. The same deadline holds for the whole transfer, so a peer that trickles bytes gains no
  // time. With `n` at 0 the result is ok without a call.
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = step(done);
    if (r > 0) {
      done += static_cast<std::size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    // Zero is tested before errno, which a call that returned zero does not set.
    if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return Io::closed;
    const IpcResult w = ipc_wait(fd, events, -1, deadline);
    if (w == IpcResult::timed_out) return Io::timed_out;
    if (w != IpcResult::ok) return Io::closed;
  }
  return Io::ok;
}

Io send_until(int fd, const std::vector<std::uint8_t>& body, const IpcDeadline& deadline) {
  if (body.size() > max_message) return Io::closed;
  // Length and body go into one buffer, so a single transfer can resume at any byte of either.
  std::vector<std::uint8_t> bytes;
  put32(bytes, static_cast<std::uint32_t>(body.size()));
  bytes.insert(bytes.end(), body.begin(), body.end());
  return transfer(fd, POLLOUT, bytes.size(), deadline, [&](std::size_t done) {
    return ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
  });
}

Io receive_until(int fd, std::vector<std::uint8_t>& body, const IpcDeadline& deadline) {
  std::uint8_t head[4];
  Io r = transfer(fd, POLLIN, 4, deadline,
                  [&](std::size_t done) { return ::recv(fd, head + done, 4 - done, MSG_DONTWAIT); });
  if (r != Io::ok) return r;
  const std::size_t n = static_cast<std::size_t>(le::get32(head));
  // Nothing more is read after this, so the stream is out of step and the caller has to give up
  // the connection.
  if (n > max_message) return Io::closed;
  body.assign(n, 0);
  return transfer(fd, POLLIN, n, deadline,
                  [&](std::size_t done) { return ::recv(fd, body.data() + done, n - done, MSG_DONTWAIT); });
}

// Owns one socket end and the broker process. Closing the socket is what tells a waiting broker to
// end, so the destructor does it before waitpid. Replies are matched to requests by order alone
// and there is no lock, so calls must not overlap.
class BrokerClient final : public IElevatedBroker {
 public:
  BrokerClient(int fd, pid_t pid) : fd_(fd), pid_(pid) {}
  ~BrokerClient() override {
    ::close(fd_);
    int status = 0;
    // A broker that missed a deadline was killed; one that could not be
    // (it runs as root) ends itself at its own request limit and is not
    // waited for here.
    const int options = unkillable_ ? WNOHANG : 0;
    while (::waitpid(pid_, &status, options) < 0 && errno == EINTR) {
    }
  }

  HResult hello() {
    Request r;
    return call(r, nullptr);
  }
  HResult create_directory(std::u16string_view p) override { return path_call(Op::create_directory, p); }
  HResult delete_folder(std::u16string_view p) override { return path_call(Op::delete_folder, p); }
  HResult open_file(std::u16string_view p, std::int32_t mode) override {
    Request r;
    r.op = Op::open_file;
    r.mode = mode;
    r.path = utf::utf16_to_utf8(p);
    return call(r, nullptr);
  }
  HResult delete_file(std::u16string_view p) override { return path_call(Op::delete_file, p); }
  HResult close_file() override {
    Request r;
    r.op = Op::close_file;
    return call(r, nullptr);
  }
  // Fills `bytes` in pieces of at most max_transfer: a buffer of two and a half times that size
  // takes three requests. `count` says how many bytes are valid, and after an error it still
  // counts the pieces that arrived.
  HResult read(std::vector<std::uint8_t>& bytes, std::uint64_t& count) override {
    count = 0;
    while (count < bytes.size()) {
      Request r;
      r.op = Op::read;
      r.count = std::min<std::uint64_t>(bytes.size() - count, max_transfer);
      std::vector<std::uint8_t> data;
      const HResult hr = call(r, &data);
      if (hr != s_ok) return hr;
      // Never more than asked for, whatever the peer sends.
      const std::size_t n = std::min<std::size_t>(data.size(), static_cast<std::size_t>(r.count));
      std::memcpy(bytes.data() + count, data.data(), n);
      count += n;
      if (n < r.count) break;  // end of file
    }
    return s_ok;
  }
  HResult write(const std::vector<std::uint8_t>& bytes) override {
    std::size_t done = 0;
    // The body runs at least once, so an empty buffer still sends a request and reports e_handle
    // when no file is open. If a later piece fails, the earlier ones stay written.
    do {
      Request r;
      r.op = Op::write;
      const std::size_t n = std::min(bytes.size() - done, max_transfer);
      r.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(done),
                    bytes.begin() + static_cast<std::ptrdiff_t>(done + n));
      const HResult hr = call(r, nullptr);
      if (hr != s_ok) return hr;
      done += n;
    } while (done < bytes.size());
    return s_ok;
  }

 private:
  HResult path_call(Op op, std::u16string_view p) {
    Request r;
    r.op = op;
    r.path = utf::utf16_to_utf8(p);
    return call(r, nullptr);
  }

  HResult call(const Request& r, std::vector<std::uint8_t>* data) {
    // Once a call has failed in transit, a late reply could be taken for the answer to the next
    // request, so all further calls are refused.
    if (dead_) return rpc_e_disconnected;
    // One deadline spans the sending of the request and the wait for its reply.
    const IpcDeadline deadline = IpcDeadline::after(call_deadline);
    Io io = send_until(fd_, encode_request(r), deadline);
    std::vector<std::uint8_t> reply;
    if (io == Io::ok) io = receive_until(fd_, reply, deadline);
    if (io == Io::timed_out) {
      // A broker that misses the deadline is ended, and so is the conversation.
      unkillable_ = ::kill(pid_, SIGKILL) != 0;
      ::shutdown(fd_, SHUT_RDWR);
    }
    // A reply of fewer than four bytes has no room for the HResult and ends the conversation too.
    if (io != Io::ok || reply.size() < 4) return disconnect();
    const auto hr = static_cast<HResult>(le::get32(reply.data()));
    if (data) data->assign(reply.begin() + 4, reply.end());
    return hr;
  }

  HResult disconnect() {
    dead_ = true;
    return rpc_e_disconnected;
  }

  int fd_;
  pid_t pid_;
  bool dead_ = false;
  // Set when the kill after a missed deadline fails, which keeps the destructor from waiting for a
  // process that may still be running.
  bool unkillable_ = false;
};

class BrokerConnector final : public ElevatedConnector {
 public:
  HResult get_object(std::u16string_view moniker, std::shared_ptr<IElevatedBroker>& broker) override {
    broker.reset();
    if (const HResult hr = check_moniker(moniker, file_broker_clsid); hr != s_ok) return hr;
    // fds[0] stays here and fds[1] goes to the broker. This process closes its copy of fds[1]
    // after the launch; with it open, the end of the broker would not show as a closed connection.
    int fds[2];
    // SOCK_CLOEXEC keeps fds[0] out of the broker, which would otherwise hold the client's end
    // open itself and not notice when the client closes it.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return e_fail;
    pid_t pid = 0;
    const bool started = broker_launcher_service().get()->launch(fds[1], pid);
    ::close(fds[1]);
    if (!started) {
      ::close(fds[0]);
      return cancelled;
    }
    // From here the client owns the socket and the process, so the early return below also closes
    // the one and waits for the other.
    auto client = std::make_shared<BrokerClient>(fds[0], pid);
    // A refused prompt or a program that did not start ends before it answers.
    if (client->hello() != s_ok) return cancelled;
    broker = std::move(client);
    return s_ok;
  }
};

}  // namespace

HResult ElevatedConnector::get_registry_object(std::u16string_view moniker,
                                               std::shared_ptr<IElevatedRegistryBroker>& object) {
  object.reset();
  if (const HResult hr = check_moniker(moniker, registry_broker_clsid); hr != s_ok) return hr;
  // Tested after the moniker, so a wrong moniker is reported as such even on a thread that is not
  // initialised.
  if (!com_thread_initialized()) return co_e_notinitialized;
  const HResult hr = elevated_registry_server_service().get()->start(object);
  // Success without an object becomes e_fail, and an object that came with a failure is dropped,
  // so the caller has an object exactly when the result is s_ok.
  if (hr != s_ok || !object) {
    object.reset();
    return hr != s_ok ? hr : e_fail;
  }
  return s_ok;
}

std::shared_ptr<ElevatedConnector> make_broker_connector() { return std::make_shared<BrokerConnector>(); }

Service<ElevatedConnector>& elevated_connector_service() {
  static Service<ElevatedConnector>& service = *new Service<ElevatedConnector>(&make_broker_connector);
  return service;
}

}  // namespace platform
