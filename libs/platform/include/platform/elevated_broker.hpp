#pragma once
// The elevated file broker: a small program of ours that does file work
// with administrator rights for the process that started it. The process
// reaches it the way COM reaches an elevatable local server, through the
// moniker "Elevation:Administrator!new:{class id}": the connector starts the
// broker program through a launcher (pkexec in production, whose polkit
// prompt is the consent prompt) and talks to it over a Unix socket pair. The
// broker serves only its starter and ends when the socket closes.
//
// The broker runs as root, so it trusts no path it is given: it serves only
// paths beneath the product's machine-wide folders (allowed_folders), walks
// every path from "/" one folder at a time without following links, refuses
// folders on the way that are not root's or that others may write without
// the sticky bit, and opens only regular files. Every refusal is answered
// E_ACCESSDENIED.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com.hpp"
#include "platform/known_folders.hpp"
#include "platform/service.hpp"

namespace platform {

// The broker's class identifier.
inline constexpr std::u16string_view file_broker_clsid = u"{6D1F3C52-8E0B-4C8B-9A1E-3B5C7E2D9F41}";

namespace hresult {
inline constexpr HResult cancelled = static_cast<HResult>(0x800704C7);            // HRESULT_FROM_WIN32(ERROR_CANCELLED)
inline constexpr HResult mk_e_syntax = static_cast<HResult>(0x800401E4);          // MK_E_SYNTAX
inline constexpr HResult regdb_e_classnotreg = static_cast<HResult>(0x80040154);  // REGDB_E_CLASSNOTREG
inline constexpr HResult rpc_e_disconnected = static_cast<HResult>(0x80010108);   // RPC_E_DISCONNECTED
inline constexpr HResult e_accessdenied = static_cast<HResult>(0x80070005);       // E_ACCESSDENIED
inline constexpr HResult e_handle = static_cast<HResult>(0x80070006);             // E_HANDLE
}  // namespace hresult

// The broker's operations, in the order of its interface.
class IElevatedBroker {
 public:
  virtual ~IElevatedBroker() = default;
  virtual HResult create_directory(std::u16string_view path) = 0;
  virtual HResult delete_folder(std::u16string_view path) = 0;
  // `mode`: 0x21 read, 0x22 write (created or truncated), 0x23 read and write.
  virtual HResult open_file(std::u16string_view path, std::int32_t mode) = 0;
  virtual HResult delete_file(std::u16string_view path) = 0;
  virtual HResult close_file() = 0;
  // Reads up to bytes.size() bytes into `bytes`; `count` is set to the
  // number placed there.
  virtual HResult read(std::vector<std::uint8_t>& bytes, std::uint64_t& count) = 0;
  virtual HResult write(const std::vector<std::uint8_t>& bytes) = 0;
};

// Starts the broker program with `socket` as its standard input.
class BrokerLauncher {
 public:
  virtual ~BrokerLauncher() = default;
  // False when the program could not be started.
  virtual bool launch(int socket, pid_t& pid) = 0;
};

// The broker program of this installation, installed root-owned under the
// install prefix's libexec folder (<prefix>/libexec/korvane/yq_file_broker):
// file_broker_program_for the running program (/proc/self/exe, resolved).
std::filesystem::path file_broker_program();
// The broker for the program at `exe` (absolute, links resolved): the broker
// of the install it lies in, <prefix>/libexec/korvane/yq_file_broker, when
// `exe`'s folder is an install's bin folder (<prefix>/bin) and that broker
// exists (as any kind of file); else the broker of the prefix the build was
// configured with. Which one is found says nothing about trust: the
// launcher elevates it only while it is trusted_root_program.
std::filesystem::path file_broker_program_for(const std::filesystem::path& exe);
// The program that elevates, by its full path: never looked up in PATH.
inline constexpr const char* pkexec_program = "/usr/bin/pkexec";

// Whether `program` may run with administrator rights: an absolute path
// without links to a regular file owned by root that nobody else may write,
// in a folder that is root's and that nobody else may write (sticky or not),
// under folders that are root's and that others may write only with the
// sticky bit.
bool trusted_root_program(const std::filesystem::path& program);

// Runs `program` itself (tests), or through `elevator` (production: pkexec).
// The elevating launcher refuses (launch() is false, nothing runs) while
// `program` is not trusted_root_program or `elevator` is not an absolute path.
std::shared_ptr<BrokerLauncher> make_program_launcher(std::filesystem::path program);
std::shared_ptr<BrokerLauncher> make_pkexec_launcher(std::filesystem::path program,
                                                     std::filesystem::path elevator = pkexec_program);

Service<BrokerLauncher>& broker_launcher_service();
class ScopedBrokerLauncher : public ScopedService<BrokerLauncher> {
 public:
  explicit ScopedBrokerLauncher(std::shared_ptr<BrokerLauncher> l)
      : ScopedService(broker_launcher_service(), std::move(l)) {}
};

class IElevatedRegistryBroker;  // platform/elevated_registry.hpp

// CoGetObject for elevation monikers.
class ElevatedConnector {
 public:
  virtual ~ElevatedConnector() = default;
  virtual HResult get_object(std::u16string_view moniker, std::shared_ptr<IElevatedBroker>& broker) = 0;
  // The elevated registry server's object (platform/elevated_registry.hpp).
  // By default: MK_E_SYNTAX for a text that is no elevation moniker,
  // REGDB_E_CLASSNOTREG for another class, CO_E_NOTINITIALIZED on a thread
  // without COM, else what the installed server's start answers.
  virtual HResult get_registry_object(std::u16string_view moniker, std::shared_ptr<IElevatedRegistryBroker>& object);
};

// The connector that starts the broker program through the launcher
// service. hresult::mk_e_syntax for a text that is no elevation moniker,
// hresult::regdb_e_classnotreg for another class, hresult::cancelled when the launcher
// refuses or the program ends (or stays silent past the call deadline)
// before it answers. Every call of the broker it hands out has
// broker_protocol::call_deadline on platform::clock(); a broker that misses
// it is killed and the call, like every later one, fails with
// hresult::rpc_e_disconnected.
std::shared_ptr<ElevatedConnector> make_broker_connector();

Service<ElevatedConnector>& elevated_connector_service();
class ScopedElevatedConnector : public ScopedService<ElevatedConnector> {
 public:
  explicit ScopedElevatedConnector(std::shared_ptr<ElevatedConnector> c)
      : ScopedService(elevated_connector_service(), std::move(c)) {}
};

// The messages between the process and the broker. Each is a 32-bit
// little-endian length and that many bytes. A request begins with its
// operation byte; a reply with the HRESULT (32-bit little-endian).
namespace broker_protocol {

enum class Op : std::uint8_t {
  hello = 0,
  create_directory = 1,
  delete_folder = 2,
  open_file = 3,
  delete_file = 4,
  close_file = 5,
  read = 6,
  write = 7,
};

// How long the client waits for one answer (platform::clock()); the broker
// program ends itself when one request takes longer than this.
inline constexpr std::chrono::seconds call_deadline{30};

// The product folder's name under each machine-wide known folder.
inline constexpr std::string_view product_folder = "Korvane";

// The folders the broker serves, each with everything beneath it: the
// product folders under the known folders ProgramData, PublicDocuments and
// ProgramFiles of `folders`. Folders that are unknown or not absolute are
// left out.
std::vector<std::filesystem::path> allowed_folders(KnownFolders& folders);

// The deepest a folder removal goes: the folder and this many levels less
// one below it; a deeper tree is not removed whole (ELOOP).
inline constexpr std::size_t max_removal_depth = 256;

// The most bytes one read or write carries; larger transfers go in pieces.
inline constexpr std::size_t max_transfer = 1 << 20;
inline constexpr std::size_t max_message = max_transfer + 16;

struct Request {
  Op op = Op::hello;
  std::string path;  // UTF-8
  std::int32_t mode = 0;
  std::uint64_t count = 0;
  std::vector<std::uint8_t> data;
};

// The body of a request (without the length); none when malformed.
std::optional<Request> parse_request(std::span<const std::uint8_t> body);
std::vector<std::uint8_t> encode_request(const Request& request);

// Whether the broker accepts `path` (UTF-8): absolute, not the root, no
// "." or ".." element, no NUL byte, valid UTF-8.
bool acceptable_path(std::string_view path);

// One message (length and body) on a socket; false / none when the peer
// closed or the message is longer than max_message.
bool send_message(int socket, const std::vector<std::uint8_t>& body);
std::optional<std::vector<std::uint8_t>> receive_message(int socket);

// Serves requests on `socket` until it closes, on paths beneath `allowed`
// only. With a `request_limit`, a request that takes longer ends the process
// (SIGALRM): for the broker program only. Returns the exit status.
int serve(int socket, const std::vector<std::filesystem::path>& allowed,
          std::chrono::seconds request_limit = std::chrono::seconds(0));

}  // namespace broker_protocol

}  // namespace platform
