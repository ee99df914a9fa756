#pragma once
// A simulated hardware service on the platform's message sockets, written
// from the service protocol alone: its own byte table of the codes, the
// lengths each code's framing allows and the answers each one gets. It
// listens on the main port and answers 'SgV' (a scripted version and
// protocol level, or silence) and 'DI'/'Du'/'DC' (two port names, or a
// rejection); for each accepted client it serves <base><n>Request (and
// <base><n>RequestMidi when 'DI' asks for it) and, on '@C', connects to the
// client's notification port before answering "true" (or refuses with 0).
//
// It records every message with the port it came on and flags what the
// real service would refuse: a framing or length wrong for the code, an
// unknown code, a request before '@C', and at protocol level 2 a message of
// version 3 (except 'SgV') or a text that is not UTF-16. Replies are
// scriptable per code; it pushes notifications and reads the answers of the
// '#g?' and '#gI' queries.
//
// Whoever connects gets bounded room: a main-port connection has
// `connection_idle` on platform::clock() to send its message, and idle ones
// never hold up the others; a session's client has as long to connect and
// then `session_idle` between two requests; at most `max_sessions` sessions
// live at once (a connect beyond is rejected with "ecom"), and the service
// keeps the last `max_records` messages.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/ipc_socket.hpp"

namespace platform {

// A code's three characters (the third 0 for a two-character code), as
// receivers compare them: c1 << 16 | c2 << 8 | c3.
constexpr std::uint32_t sim_code(const char* s) {
  return std::uint32_t(std::uint8_t(s[0])) << 16 | std::uint32_t(std::uint8_t(s[1])) << 8 |
         (s[1] ? std::uint32_t(std::uint8_t(s[2])) : 0);
}

// What the simulated service does with a request that wants an answer.
struct SimReply {
  enum class Kind {
    normal,     // the default answer of the code (zero words, an empty text)
    value,      // `bytes` as the answer
    delayed,    // `bytes` (or the default) after `delay` on platform::clock()
    short_,     // only the first byte of the answer
    oversized,  // the answer followed by 4096 more bytes
    missing,    // no answer at all
    close,      // closes the request port without answering
  };
  Kind kind = Kind::normal;
  std::vector<std::uint8_t> bytes;
  Clock::duration delay{};
};

struct SimRecord {
  std::string port;
  std::vector<std::uint8_t> wire;  // from the code word on
  std::uint32_t letters() const;
  std::uint8_t version() const;
  // The little-endian word at record offset `offset` (wire offset - 12); 0
  // beyond the message.
  std::uint32_t word(std::size_t offset) const;
};

class SimHardwareService {
 public:
  struct Options {
    std::string main_port = "YQHWMainHandler";
    std::string base_name = "SimClient";
    std::size_t capacity = 512 * 1024;  // largest request read whole
    Clock::duration connection_idle = std::chrono::seconds(2);
    Clock::duration session_idle = std::chrono::minutes(5);
    std::size_t max_sessions = 32;
    std::size_t max_records = 10000;
    // Main-port connections waiting for their message; a new one beyond
    // drops the one that has waited longest.
    std::size_t max_pending = 16;
  };

  SimHardwareService();
  explicit SimHardwareService(Options options);
  ~SimHardwareService();
  SimHardwareService(const SimHardwareService&) = delete;
  SimHardwareService& operator=(const SimHardwareService&) = delete;

  // Listens on the main port; false when it cannot.
  bool start();
  void stop();

  // ---- Scripts.
  // The 'SgV' answer: version and level; level 2 speaks UTF-16 with version-2 messages.
  void set_version(std::uint32_t version, std::uint32_t level);
  // No answer to 'SgV' (the connection is closed unread).
  void set_version_silent(bool silent);
  // Only the version word is answered (the level stays the client's preset).
  void set_version_only(bool only);
  // The status of connect replies: "true" accepts, anything else rejects.
  void set_connect_status(std::uint32_t status);
  // Whether '@C' is answered "true" (after connecting) or 0.
  void set_check_accepted(bool accepted);
  // The reply to every later request with these characters (see sim_code).
  void set_reply(std::uint32_t letters, SimReply reply);

  // ---- Observation.
  std::vector<SimRecord> records() const;
  std::vector<SimRecord> records_on(const std::string& port) const;
  std::vector<std::string> violations() const;
  std::size_t version_queries() const;
  // Waits (real time, up to `cap`) until `pred` holds; checked after every
  // recorded message and session change.
  bool wait_until(const std::function<bool(const SimHardwareService&)>& pred,
                  std::chrono::milliseconds cap = std::chrono::seconds(20)) const;

  // ---- Sessions (accepted clients, numbered from 1).
  std::size_t sessions() const;
  // Sessions still served (their client connected or awaited, not yet gone).
  std::size_t live_sessions() const;
  bool session_checked(std::size_t session) const;  // '@C' answered "true"
  std::string session_base(std::size_t session) const;
  // Sends a notification (wire bytes) to the client's notification port.
  IpcResult notify(std::size_t session, const std::vector<std::uint8_t>& wire);
  // Sends a query and reads at most `reply_size` bytes of answer.
  std::optional<std::vector<std::uint8_t>> query(std::size_t session, const std::vector<std::uint8_t>& wire,
                                                 std::size_t reply_size);
  // Closes the session's request and notification sockets.
  void close_session(std::size_t session);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Starts the simulated service's executable (its path given) with the
// environment of this process and waits until it listens. Returns the pid, or
// -1. `args` go to the program ("--level", "2", ...).
int spawn_sim_hardware_service(const std::string& executable, const std::vector<std::string>& args);
// Stops a service started so (SIGTERM, then waits for it).
void end_sim_hardware_service(int pid);

}  // namespace platform
