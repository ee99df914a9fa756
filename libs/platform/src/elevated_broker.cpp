#include "platform/elevated_broker.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/elevated_registry.hpp"
#include "platform/little_endian.hpp"
#include "platform/utf.hpp"

extern char** environ;

namespace platform {

using namespace hresult;

namespace fs = std::filesystem;

// ---- launchers ----

fs::path file_broker_program() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path beside = exe.parent_path() / "yq_file_broker";
    if (fs::exists(beside, ec)) return beside;
  }
#ifdef YQ_FILE_BROKER_PROGRAM
  return YQ_FILE_BROKER_PROGRAM;
#else
  return "yq_file_broker";
#endif
}

namespace {

class SpawnLauncher final : public BrokerLauncher {
 public:
  explicit SpawnLauncher(std::vector<std::string> argv) : argv_(std::move(argv)) {}
  bool launch(int socket, pid_t& pid) override {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    posix_spawn_file_actions_adddup2(&actions, socket, STDIN_FILENO);
    std::vector<char*> args;
    for (auto& a : argv_) args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0;
  }

 private:
  std::vector<std::string> argv_;
};

std::shared_ptr<BrokerLauncher> make_default_launcher() { return make_pkexec_launcher(file_broker_program()); }

}  // namespace

std::shared_ptr<BrokerLauncher> make_program_launcher(fs::path program) {
  return std::make_shared<SpawnLauncher>(std::vector<std::string>{program.string()});
}

std::shared_ptr<BrokerLauncher> make_pkexec_launcher(fs::path program) {
  return std::make_shared<SpawnLauncher>(std::vector<std::string>{"pkexec", program.string()});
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
  return body.size() <= max_message && send_all(fd, head.data(), head.size()) && send_all(fd, body.data(), body.size());
}

// None when the peer closed or sent a message too long.
std::optional<std::vector<std::uint8_t>> receive_message(int fd) {
  std::uint8_t head[4];
  if (!recv_all(fd, head, 4)) return std::nullopt;
  const std::size_t n = static_cast<std::size_t>(le::get32(head));
  if (n > max_message) return std::nullopt;
  std::vector<std::uint8_t> body(n);
  if (!recv_all(fd, body.data(), n)) return std::nullopt;
  return body;
}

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

std::optional<Request> parse_request(std::span<const std::uint8_t> body) {
  if (body.empty() || body.size() > max_message) return std::nullopt;
  Request r;
  const std::uint8_t op = body[0];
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
      if (r.count > max_transfer) return std::nullopt;
      break;
    case Op::write:
      if (body.size() > max_transfer) return std::nullopt;
      r.data.assign(body.begin(), body.end());
      break;
  }
  return r;
}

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

namespace {

HResult from_errno(int e) {
  return e == 0 ? e_fail : static_cast<HResult>(0x80070000u | static_cast<unsigned>(e & 0xFFFF));
}

class Server {
 public:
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
    const fs::path path(r.path);
    std::error_code ec;
    switch (r.op) {
      case Op::create_directory:
        if (::mkdir(r.path.c_str(), 0755) != 0) return from_errno(errno);
        return s_ok;
      case Op::delete_folder: {
        // A link is deleted as a link; nothing below one is followed.
        struct stat st {};
        if (::lstat(r.path.c_str(), &st) != 0) return from_errno(errno);
        fs::remove_all(path, ec);
        return ec ? from_errno(ec.value()) : s_ok;
      }
      case Op::delete_file: {
        struct stat st {};
        if (::lstat(r.path.c_str(), &st) != 0) return from_errno(errno);
        if (S_ISDIR(st.st_mode)) return e_accessdenied;
        return ::unlink(r.path.c_str()) == 0 ? s_ok : from_errno(errno);
      }
      case Op::open_file:
        return open(r.path, r.mode);
      default:
        return e_invalidarg;
    }
  }

  HResult open(const std::string& path, std::int32_t mode) {
    int flags = 0;
    switch (mode) {
      case 0x21:
        flags = O_RDONLY;
        break;
      case 0x22:
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        break;
      case 0x23:
        flags = O_RDWR;
        break;
      default:
        return e_invalidarg;
    }
    close_file();
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) return from_errno(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      ::close(fd);
      return e_accessdenied;
    }
    fd_ = fd;
    return s_ok;
  }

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
      done += static_cast<std::size_t>(n);
    }
    return s_ok;
  }

  int fd_ = -1;
};

}  // namespace

int serve(int socket) {
  Server server;
  while (auto body = receive_message(socket)) {
    std::vector<std::uint8_t> reply;
    if (auto request = parse_request(*body)) {
      reply = server.handle(*request);
    } else {
      put32(reply, static_cast<std::uint32_t>(e_invalidarg));
    }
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
  if (moniker.substr(0, prefix.size()) != prefix) return mk_e_syntax;
  if (!same_class_id(moniker.substr(prefix.size()), clsid)) return regdb_e_classnotreg;
  return s_ok;
}

using namespace broker_protocol;

class BrokerClient final : public IElevatedBroker {
 public:
  BrokerClient(int fd, pid_t pid) : fd_(fd), pid_(pid) {}
  ~BrokerClient() override {
    ::close(fd_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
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
    if (dead_ || !send_message(fd_, encode_request(r))) return disconnect();
    auto reply = receive_message(fd_);
    if (!reply || reply->size() < 4) return disconnect();
    const auto hr = static_cast<HResult>(le::get32(reply->data()));
    if (data) data->assign(reply->begin() + 4, reply->end());
    return hr;
  }

  HResult disconnect() {
    dead_ = true;
    return rpc_e_disconnected;
  }

  int fd_;
  pid_t pid_;
  bool dead_ = false;
};

class BrokerConnector final : public ElevatedConnector {
 public:
  HResult get_object(std::u16string_view moniker, std::shared_ptr<IElevatedBroker>& broker) override {
    broker.reset();
    if (const HResult hr = check_moniker(moniker, file_broker_clsid); hr != s_ok) return hr;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return e_fail;
    pid_t pid = 0;
    const bool started = broker_launcher_service().ref().launch(fds[1], pid);
    ::close(fds[1]);
    if (!started) {
      ::close(fds[0]);
      return cancelled;
    }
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
  if (!com_thread_initialized()) return co_e_notinitialized;
  const HResult hr = elevated_registry_server_service().ref().start(object);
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
