/*
 * Plays a hardware service that clients reach over local message sockets. A main thread takes
 * connections of one message each, a version query or a connect; a connect opens a session with
 * its own request port, and a second one for MIDI if asked for, each served by a thread. The
 * client then sends a check request naming a port, to which the service connects back for
 * notifications. Messages are held against a table of codes, and what does not fit is logged as a
 * violation while the service goes on. Settings, logs and sessions share one mutex. The functions
 * at the end run a service as a child process.
 */
#include "platform/sim/hardware_service.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <cstdio>
#include <thread>

#include "platform/event_fd.hpp"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child gets
// the same environment.
extern char** environ;

namespace platform {
namespace {

// ---- The protocol as bytes.

// How a request's bytes are framed (lengths count from the code word).
enum class Frame {
  // Offsets count from 12 bytes before the code word, as SimRecord::word() takes them, so "at 24"
  // means byte 12 of the message. A short text of 5 characters makes 21 bytes, or 26 in UTF-16.
  words0,       // 4
  words1,       // 8
  words2,       // 12
  short_text,   // 16 + count (UTF-16: 16 + 2 * count), count at 24, at most 512
  long_text,    // 20 + count (UTF-16: 20 + 2 * count), count at 28, at most 1024
  midi,         // 24 + 4 * N, N at 32
  leds,         // 8 + N, N at 16
  region,       // 20 + n, n at 28
  block24,      // 40, block size 24 at 24
  block40,      // 56, block size 40 at 24
  jog_records,  // 16 + 12 * n, n at 20, at most 16
};

// What a request is answered with.
enum class Answer { none, w16, w20, text, version, connect, check, region };

// Ties a request's letters to its framing and answer. The rows live in a constant table, so a
// pointer to one stays good for the whole run.
struct CodeRow {
  const char* code;
  Frame frame;
  Answer answer;
};

// Every code a client may send, with its framing and answer.
constexpr CodeRow kCodes[] = {
    {"SgV", Frame::words0, Answer::version},   {"DI", Frame::long_text, Answer::connect},
    {"Du", Frame::long_text, Answer::connect}, {"DC", Frame::long_text, Answer::connect},
    {"@C", Frame::short_text, Answer::check},  {"D-", Frame::words0, Answer::none},
    {"@#", Frame::words2, Answer::none},       {"C-", Frame::words0, Answer::none},
    {"DqC", Frame::words0, Answer::none},      {"Ds@", Frame::words1, Answer::none},
    {"eq0", Frame::words1, Answer::none},      {"Ist", Frame::words1, Answer::none},
    {"IsT", Frame::words1, Answer::none},      {"Cs#", Frame::words1, Answer::none},
    {"CC", Frame::words1, Answer::none},       {"Mu", Frame::words1, Answer::none},
    {"pr", Frame::words1, Answer::none},       {"pX", Frame::words1, Answer::none},
    {"jX", Frame::words1, Answer::none},       {"ksV", Frame::words1, Answer::none},
    {"Vsu", Frame::words2, Answer::none},      {"Vsf", Frame::words2, Answer::none},
    {"DsM", Frame::words2, Answer::none},      {"DsL", Frame::words2, Answer::none},
    {"Dss", Frame::words2, Answer::none},      {"dsB", Frame::words2, Answer::none},
    {"dsC", Frame::words2, Answer::none},      {"dsI", Frame::words2, Answer::none},
    {"dsV", Frame::words2, Answer::none},      {"psO", Frame::words2, Answer::none},
    {"osO", Frame::words2, Answer::none},      {"jsO", Frame::words2, Answer::none},
    {"jsA", Frame::words2, Answer::none},      {"jsC", Frame::words2, Answer::none},
    {"jsL", Frame::words2, Answer::none},      {"jsM", Frame::words2, Answer::none},
    {"jsS", Frame::words2, Answer::none},      {"jsT", Frame::words2, Answer::none},
    {"jse", Frame::jog_records, Answer::none}, {"jsm", Frame::words2, Answer::none},
    {"jsp", Frame::words2, Answer::none},      {"jsr", Frame::words2, Answer::none},
    {"jss", Frame::words2, Answer::none},      {"jst", Frame::words2, Answer::none},
    {"jsx", Frame::words2, Answer::none},      {"psS", Frame::words2, Answer::none},
    {"pst", Frame::words2, Answer::none},      {"DgC", Frame::words0, Answer::w16},
    {"CgR", Frame::words0, Answer::w16},       {"CgF", Frame::words0, Answer::w16},
    {"IgI", Frame::words0, Answer::w16},       {"Cg#", Frame::words0, Answer::w16},
    {"IgT", Frame::words0, Answer::w16},       {"Igt", Frame::words0, Answer::w16},
    {"Vgu", Frame::words1, Answer::w20},       {"Vgf", Frame::words1, Answer::w20},
    {"DgL", Frame::words1, Answer::w20},       {"Dgs", Frame::words1, Answer::w20},
    {"dgB", Frame::words1, Answer::w20},       {"dgC", Frame::words1, Answer::w20},
    {"dgI", Frame::words1, Answer::w20},       {"jgO", Frame::words1, Answer::w20},
    {"pgS", Frame::words1, Answer::w20},       {"pgt", Frame::words1, Answer::w20},
    {"DgD", Frame::words0, Answer::text},      {"CgS", Frame::words0, Answer::text},
    {"cgN", Frame::words0, Answer::text},      {"IsN", Frame::short_text, Answer::none},
    {"MS", Frame::midi, Answer::none},         {"lu", Frame::leds, Answer::none},
    {"dsD", Frame::region, Answer::region},    {"psC", Frame::block24, Answer::none},
    {"tsC", Frame::block40, Answer::none},
};

// Expects the letters without the version byte, as SimRecord::letters() gives them. The result is
// null for a code that is not in the table.
const CodeRow* findCode(std::uint32_t letters) {
  for (const auto& row : kCodes)
    if (sim_code(row.code) == letters) return &row;
  return nullptr;
}

std::string codeText(std::uint32_t letters) {
  std::string s;
  // Goes from the highest of the three bytes down and leaves out zero bytes, so 0x536756 becomes
  // 'SgV' and the two-letter 0x4475 becomes 'Du'.
  for (int shift = 16; shift >= 0; shift -= 8) {
    const char c = char((letters >> shift) & 0xFF);
    if (c) s.push_back(c);
  }
  return "'" + s + "'";
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Lowest byte first, the order in which SimRecord::word() reads: kTrue goes out as 65 75 72 74.
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

constexpr std::uint32_t kTrue = 0x74727565;      // "true"
constexpr std::uint32_t kMidiWord = 0x4D696469;  // "Midi"

// Whether the framing of a request fits its code; `why` tells what does not.
bool frameFits(const SimRecord& r, Frame frame, std::string& why) {
  const std::size_t len = r.wire.size();
  const bool wide = r.version() == 2;
  const std::size_t unit = wide ? 2 : 1;
  // Compares the whole length, so surplus bytes count as an error just like lacking ones.
  auto expect = [&](std::size_t want) {
    if (len == want) return true;
    why = "length " + std::to_string(len) + ", framing needs " + std::to_string(want);
    return false;
  };
  switch (frame) {
    case Frame::words0:
      return expect(4);
    case Frame::words1:
      return expect(8);
    case Frame::words2:
      return expect(12);
    case Frame::block24:
      return expect(40) && r.word(24) == 24;
    case Frame::block40:
      return expect(56) && r.word(24) == 40;
    case Frame::short_text: {
      // A message too short to hold its count is reported against the smallest length; word()
      // would read the count as 0. The other counted frames do the same.
      if (len < 16) return expect(16);
      const std::size_t count = r.word(24);
      if (count > 512) {
        why = "text count " + std::to_string(count) + " above 512";
        return false;
      }
      // For 7 characters this is 23 bytes in version 3 and 30 in version 2, where each character
      // takes two.
      return expect(16 + unit * count);
    }
    case Frame::long_text: {
      if (len < 20) return expect(20);
      const std::size_t count = r.word(28);
      if (count > 1024) {
        why = "text count " + std::to_string(count) + " above 1024";
        return false;
      }
      return expect(20 + unit * count);
    }
    case Frame::midi:
      if (len < 24) return expect(24);
      // The count is widened before the multiplication. In 32 bits a count of 0x40000000 would
      // wrap to 0, and a bare 24-byte message would pass.
      return expect(24 + 4 * std::size_t(r.word(32)));
    case Frame::leds:
      if (len < 8) return expect(8);
      return expect(8 + std::size_t(r.word(16)));
    case Frame::region:
      if (len < 20) return expect(20);
      return expect(20 + std::size_t(r.word(28)));
    case Frame::jog_records: {
      if (len < 16) return expect(16);
      const std::size_t n = r.word(20);
      if (n > 16) {
        why = "record count " + std::to_string(n) + " above 16";
        return false;
      }
      return expect(16 + 12 * n);
    }
  }
  return false;
}

// The text of a short-text (at 28) or long-text (at 32) request.
std::string requestText(const SimRecord& r, std::size_t countAt) {
  const std::size_t count = r.word(countAt);
  // The text follows its count, and 12 turns the offset into an index into `wire`: a count at 24
  // puts the text at byte 16. The loops also stop at the end of `wire`, because check() only logs
  // a count that does not fit the length and the request is still handled.
  const std::size_t start = countAt + 4 - 12;
  std::string text;
  if (r.version() == 2) {
    for (std::size_t i = 0; i < count && start + 2 * i + 1 < r.wire.size(); ++i) {
      const char16_t u = char16_t(r.wire[start + 2 * i] | r.wire[start + 2 * i + 1] << 8);
      if (u == 0) break;
      if (u >= 0x80) return "\x01";  // names are ASCII; anything else is unusable
      text.push_back(char(u));
    }
  } else {
    for (std::size_t i = 0; i < count && start + i < r.wire.size(); ++i) {
      if (r.wire[start + i] == 0) break;
      text.push_back(char(r.wire[start + i]));
    }
  }
  return text;
}

}  // namespace

// The code word holds the version in its top byte and the letters in the other three. The bytes 56
// 67 53 03 give the letters 0x536756 and version 3.
std::uint32_t SimRecord::letters() const { return wire.size() >= 4 ? (word(12) & 0x00FFFFFF) : 0; }
std::uint8_t SimRecord::version() const { return wire.size() >= 4 ? wire[3] : 0; }
std::uint32_t SimRecord::word(std::size_t offset) const {
  // A field outside the message reads as 0, which lets callers look at cut-off messages. The test
  // against 12 comes first, as the unsigned subtraction would wrap for smaller offsets.
  if (offset < 12 || offset - 12 + 4 > wire.size()) return 0;
  const std::uint8_t* p = wire.data() + offset - 12;
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Holds what the serving threads and the public methods share. `m` guards the settings, the logs,
// the session list and, in each session, `checked`, `running` and `clientFds`; a session's
// `notifyMutex` guards its notification socket. The two are not held at the same time anywhere,
// and that should stay so to rule out a deadlock. Methods such as violate(), record() and
// levelNow() lock `m` themselves and must not be called with it held.
struct SimHardwareService::Impl {
  // One successful connect. The serving threads keep a plain reference to their session, so it
  // lives behind a unique_ptr and does not move when the list grows.
  struct Session {
    std::size_t id = 0;
    std::string base;
    bool midi = false;
    std::uint8_t version = 3;
    bool checked = false;
    IpcListener request, midiRequest;
    std::mutex notifyMutex;
    IpcSocket notification;
    std::vector<int> clientFds;  // accepted request sockets (for close_session)
    std::vector<std::thread> threads;
    std::size_t running = 0;     // serving threads not yet ended (with `m`)
    Clock::time_point acceptBy;  // when a client that has not come is given up
    bool joined = false;         // its ended threads were joined
  };

  Options options;
  mutable std::mutex m;
  mutable std::condition_variable changed;
  // Counts the changes, so that a waiter sees one that came while it was
  // looking at the service.
  std::uint64_t changes = 0;
  std::deque<SimRecord> records;
  std::vector<std::string> violations;
  std::size_t versionQueries = 0;
  std::uint32_t version = 0x0300;
  std::uint32_t level = 3;
  bool silent = false;
  bool versionOnly = false;
  std::uint32_t connectStatus = kTrue;
  bool checkAccepted = true;
  // Keyed by the request's letters. An entry is not used up by answering; it holds until
  // set_reply() replaces it.
  std::map<std::uint32_t, SimReply> replies;
  // Session `id` is at index id - 1. Ended sessions therefore stay in the list, and only
  // `liveSessions` counts towards the limit.
  std::vector<std::unique_ptr<Session>> sessions;
  std::size_t liveSessions = 0;

  IpcListener main;
  EventFd stopFd;
  std::atomic<bool> stopping{false};
  std::thread mainThread;

  // With `m` held.
  void changedNow() {
    ++changes;
    changed.notify_all();
  }

  void violate(std::string what) {
    std::lock_guard lock(m);
    violations.push_back(std::move(what));
    changedNow();
  }

  void record(const SimRecord& r) {
    std::lock_guard lock(m);
    // A limit of 0 turns recording off. Otherwise the oldest record makes room: with a limit of 2,
    // the third message pushes out the first.
    if (options.max_records == 0) return;
    if (records.size() >= options.max_records) records.pop_front();
    records.push_back(r);
    changedNow();
  }

  std::uint32_t levelNow() {
    std::lock_guard lock(m);
    return level;
  }

  // Checks a message's code, framing and version; the row when known.
  const CodeRow* check(const SimRecord& r, bool mainPort) {
    // Null means that the message cannot be handled at all, and callers then send no answer. The
    // later checks only log, so a request with a wrong length or version still gets its row and
    // its answer.
    if (r.wire.size() < 4) {
      violate("message of " + std::to_string(r.wire.size()) + " bytes on " + r.port);
      return nullptr;
    }
    const std::uint32_t letters = r.letters();
    const CodeRow* row = findCode(letters);
    const bool connectCode = row && row->answer == Answer::connect;
    // The main port takes version queries and connects. Session ports take every known code except
    // the connects.
    if (!row || (mainPort && !connectCode && row->answer != Answer::version) || (!mainPort && connectCode)) {
      violate("unexpected code " + codeText(letters) + " on " + r.port);
      return nullptr;
    }
    std::string why;
    if (!frameFits(r, row->frame, why)) violate(codeText(letters) + " on " + r.port + ": " + why);
    if (letters == sim_code("Du") && r.word(28) != 0) violate("'Du' carries a text");
    const std::uint32_t lvl = levelNow();
    // Below level 3 requests must be of version 2. The version query is exempt, since its answer
    // is where a client learns the level: at level 2, 'CC' of version 3 is logged and 'SgV' is
    // not.
    if (r.version() != 2 && r.version() != 3)
      violate(codeText(letters) + " with version " + std::to_string(r.version()));
    else if (lvl < 3 && r.version() == 3 && letters != sim_code("SgV"))
      violate(codeText(letters) + " of version 3 at protocol level " + std::to_string(lvl));
    return row;
  }

  SimReply replyFor(std::uint32_t letters) {
    // Hands out a copy, so that a test may replace the script while an answer is still being sent.
    std::lock_guard lock(m);
    auto it = replies.find(letters);
    return it == replies.end() ? SimReply{} : it->second;
  }

  std::vector<std::uint8_t> versionAnswer() {
    std::lock_guard lock(m);
    std::vector<std::uint8_t> out;
    // Eight bytes, or just the four of the version when the service is set to leave out the level.
    put32(out, version);
    if (!versionOnly) put32(out, level);
    return out;
  }

  std::vector<std::uint8_t> defaultAnswer(const CodeRow& row) {
    std::vector<std::uint8_t> out;
    switch (row.answer) {
      case Answer::w16:
      case Answer::w20:
        put32(out, 0);
        break;
      case Answer::region:
        put32(out, kTrue);
        break;
      case Answer::version:
        return versionAnswer();
      case Answer::text: {
        const std::string text = "Sim";
        // The count includes the terminator. "Sim" gives a count of 4 and 8 bytes in all, or 12
        // below level 3, where the characters are UTF-16.
        put32(out, std::uint32_t(text.size() + 1));
        if (levelNow() < 3) {
          for (char c : text) out.insert(out.end(), {std::uint8_t(c), 0});
          out.insert(out.end(), {0, 0});
        } else {
          out.insert(out.end(), text.begin(), text.end());
          out.push_back(0);
        }
        break;
      }
      default:
        break;
    }
    return out;
  }

  // Sends the answer of `row` as scripted; false when the socket is to close.
  bool answer(IpcSocket& s, const CodeRow& row, std::vector<std::uint8_t> normal) {
    // Scripted bytes replace the normal answer only if there are some; an empty script changes
    // just the manner of sending. `missing` sends nothing but keeps the socket open, unlike
    // `close`.
    SimReply reply = replyFor(sim_code(row.code));
    std::vector<std::uint8_t> bytes = reply.bytes.empty() ? std::move(normal) : reply.bytes;
    switch (reply.kind) {
      case SimReply::Kind::missing:
        return true;
      case SimReply::Kind::close:
        return false;
      case SimReply::Kind::delayed: {
        // The clock is held for the wait: a test's virtual clock may be
        // uninstalled while the answer is still pending, and stop() must not
        // wait for the delay to run out.
        const std::shared_ptr<Clock> c = clock_service().get();
        std::unique_lock lock(m);
        // Other changes wake this wait too, but only `stopping` ends it early. The lock goes with
        // the block, so the answer is sent without `m`.
        c->wait_for(lock, changed, reply.delay, [this] { return stopping.load(); });
        if (stopping) return false;
        break;
      }
      case SimReply::Kind::short_:
        bytes.resize(std::min<std::size_t>(bytes.size(), 1));
        break;
      case SimReply::Kind::oversized:
        // Adds to the real answer instead of replacing it, so an 8-byte version answer grows to
        // 4104 bytes with a valid start.
        bytes.resize(bytes.size() + 4096, 0xAB);
        break;
      default:
        break;
    }
    // The two seconds bound how long a client that does not read can hold up this thread.
    if (!bytes.empty()) s.send(bytes, IpcDeadline::after(std::chrono::seconds(2)), stopFd.native_handle());
    return true;
  }

  // ---- The main port: one message per connection. Connections wait for
  // their message side by side, each until its idle deadline, so that idle
  // ones never hold up a version query.
  void serveMain() {
    struct Pending {
      IpcSocket socket;
      Clock::time_point until;
    };
    std::deque<Pending> pending;
    std::vector<std::uint8_t> buf(options.capacity);
    std::vector<pollfd> fds;
    while (!stopping) {
      // The listener is entry 0 and pending[i] is entry i + 1. The positions must match until the
      // events have been handled, which is why served connections are only closed in the loop and
      // erased after it.
      fds.assign(1, pollfd{main.fd(), POLLIN, 0});
      IpcDeadline deadline = IpcDeadline::none();
      for (const auto& p : pending) {
        fds.push_back({p.socket.fd(), POLLIN, 0});
        // The wait lasts until the earliest deadline, so an idle connection is dropped on time
        // even when nothing arrives.
        if (!deadline.at || p.until < *deadline.at) deadline.at = p.until;
      }
      const IpcResult w = ipc_wait_any(fds, stopFd.native_handle(), deadline);
      if (w == IpcResult::stopped) return;
      for (std::size_t i = 0; i < pending.size(); ++i) {
        if (w == IpcResult::ok && fds[i + 1].revents != 0) {
          if (!serveOne(pending[i].socket, pending[i].until, buf)) return;
          pending[i].socket.close();
        }
      }
      const auto now = clock()->now();
      std::erase_if(pending, [&](const Pending& p) { return !p.socket.valid() || p.until <= now; });
      if (w == IpcResult::ok && fds[0].revents != 0) {
        IpcSocket client;
        // The deadline is already due, so accept() does not hold up the others if the client has
        // gone since the wait.
        if (main.accept(client, IpcDeadline{now}, stopFd.native_handle()) == IpcResult::ok) {
          // When the list is full, the connection that has waited longest gives way. The minimum
          // of 1 keeps pop_front() off an empty list when the limit is 0.
          if (pending.size() >= std::max<std::size_t>(options.max_pending, 1)) pending.pop_front();
          pending.push_back({std::move(client), now + options.connection_idle});
        }
      }
    }
  }

  // Reads and answers the one message of a main-port connection; false
  // when the service stops.
  bool serveOne(IpcSocket& client, Clock::time_point until, std::vector<std::uint8_t>& buf) {
    std::size_t size = 0;
    IpcResult r = client.receive(buf, size, IpcDeadline{until}, stopFd.native_handle());
    if (r == IpcResult::stopped) return false;
    if (r != IpcResult::ok) return true;
    // The message did not fit the buffer. It must not reach the line that copies `size` bytes,
    // which would read past the end of `buf`.
    if (size > buf.size()) {
      violate("message of " + std::to_string(size) + " bytes on " + options.main_port);
      return true;
    }
    SimRecord rec{options.main_port, {buf.begin(), buf.begin() + std::ptrdiff_t(size)}};
    record(rec);
    const CodeRow* row = check(rec, true);
    if (!row) return true;
    if (row->answer == Answer::version) {
      {
        std::lock_guard lock(m);
        ++versionQueries;
        // A silent service still records and counts the query; only the answer is left out.
        if (silent) return true;
      }
      answer(client, *row, versionAnswer());
    } else {
      // connect() runs before answer() looks at the script, so a session is opened even if the
      // scripted reply is missing or closes the socket. The result is not needed, as the caller
      // closes the connection either way.
      answer(client, *row, connect(rec));
    }
    return !stopping;
  }

  std::vector<std::uint8_t> connectReply(std::uint32_t status, const std::string& a, const std::string& b) {
    std::vector<std::uint8_t> out;
    put32(out, status);
    // A refusal has the same shape with both texts empty, 12 bytes in all. With a base name of
    // "Sim1" success takes 45: the status, 4 + 12 for "Sim1Request", 4 + 17 for
    // "Sim1Notification", and the last four.
    if (status != kTrue) {
      put32(out, 0);
      put32(out, 0);
      return out;
    }
    put32(out, std::uint32_t(a.size() + 1));
    out.insert(out.end(), a.begin(), a.end());
    out.push_back(0);
    put32(out, std::uint32_t(b.size() + 1));
    out.insert(out.end(), b.begin(), b.end());
    out.push_back(0);
    put32(out, 0);  // the reply counts four bytes more than its texts need
    return out;
  }

  std::vector<std::uint8_t> connect(const SimRecord& rec) {
    std::uint32_t status;
    {
      std::lock_guard lock(m);
      status = connectStatus;
    }
    if (status != kTrue) return connectReply(status, {}, {});
    // Only the main thread gets here, one connect at a time. That keeps the id taken from the
    // list's size right until the session is added further down.
    joinEndedSessions();
    auto session = std::make_unique<Session>();
    Session* s = session.get();
    {
      std::lock_guard lock(m);
      if (liveSessions >= options.max_sessions) return connectReply(0x65636F6D, {}, {});  // "ecom"
      s->id = sessions.size() + 1;
    }
    s->base = options.base_name + std::to_string(s->id);
    // A second port is opened only for 'DI' with the "Midi" word; the other connects get one.
    s->midi = rec.letters() == sim_code("DI") && rec.word(24) == kMidiWord;
    s->version = rec.version();
    const std::string request = s->base + "Request";
    // The ports listen before the reply names them, so a client can connect as soon as it has read
    // the names.
    if (IpcListener::listen(request, s->request) != IpcResult::ok ||
        (s->midi && IpcListener::listen(request + "Midi", s->midiRequest) != IpcResult::ok)) {
      violate("cannot serve " + request);
      return connectReply(0x65636F6D, {}, {});  // "ecom"
    }
    s->acceptBy = clock()->now() + options.connection_idle;
    {
      std::lock_guard lock(m);
      // Set before the threads start. A thread that ended at once would otherwise count down from
      // 0, and the unsigned value would wrap.
      s->running = s->midi ? 2 : 1;
      ++liveSessions;
    }
    s->threads.emplace_back([this, s] { serveRequests(*s, s->request, s->base + "Request"); });
    if (s->midi) s->threads.emplace_back([this, s] { serveRequests(*s, s->midiRequest, s->base + "RequestMidi"); });
    {
      std::lock_guard lock(m);
      // Added only when `threads` is complete, because joinEndedSessions() and stop() walk that
      // vector for every listed session.
      sessions.push_back(std::move(session));
      changedNow();
    }
    return connectReply(kTrue, request, s->base + "Notification");
  }

  // Joins the threads of sessions that ended (with `m` not held).
  void joinEndedSessions() {
    std::vector<Session*> ended;
    {
      std::lock_guard lock(m);
      for (auto& s : sessions)
        if (s->running == 0 && !s->joined) {
          // Marked so that neither a later connect nor stop() joins these threads again, which
          // would throw.
          s->joined = true;
          ended.push_back(s.get());
        }
    }
    for (Session* s : ended)
      for (auto& t : s->threads) t.join();
  }

  // One of a session's serving threads ends.
  void serverEnded(Session& s) {
    std::lock_guard lock(m);
    // A session with a MIDI port keeps its place until both of its threads have ended.
    if (--s.running == 0) --liveSessions;
    changedNow();
  }

  // ---- A session's request port: one client, served until it goes or
  // stays idle too long.
  void serveRequests(Session& s, IpcListener& listener, const std::string& port) {
    serveClient(s, listener, port);
    {
      // close_session() may close the same listener from another thread, so both take this mutex.
      std::lock_guard lock(s.notifyMutex);
      listener.close();
    }
    serverEnded(s);
  }

  void serveClient(Session& s, IpcListener& listener, const std::string& port) {
    IpcSocket client;
    // A client that never comes ends the thread at `acceptBy`, and the session gives back its
    // place.
    if (listener.accept(client, IpcDeadline{s.acceptBy}, stopFd.native_handle()) != IpcResult::ok) return;
    {
      std::lock_guard lock(m);
      s.clientFds.push_back(client.fd());
    }
    std::vector<std::uint8_t> buf(options.capacity);
    while (!stopping) {
      std::size_t size = 0;
      // The idle time starts anew with each message, so it limits the gaps and not the length of
      // the session.
      IpcResult r = client.receive(buf, size, IpcDeadline::after(options.session_idle), stopFd.native_handle());
      if (r != IpcResult::ok) break;
      if (size > buf.size()) {
        violate("message of " + std::to_string(size) + " bytes on " + port);
        continue;
      }
      SimRecord rec{port, {buf.begin(), buf.begin() + std::ptrdiff_t(size)}};
      record(rec);
      const CodeRow* row = check(rec, false);
      if (!row) continue;
      bool checked;
      {
        std::lock_guard lock(m);
        checked = s.checked;
      }
      // Handled ahead of the test below, as this is the request that makes a session checked.
      if (row->answer == Answer::check) {
        if (!answer(client, *row, checkClient(s, rec))) break;
        continue;
      }
      // A request before the check is logged and still answered.
      if (!checked) violate(codeText(rec.letters()) + " on " + port + " before '@C'");
      // Codes without an answer do not reach answer(), so a scripted reply for them has no effect.
      if (row->answer != Answer::none && !answer(client, *row, defaultAnswer(*row))) break;
    }
    // The number leaves the list while `client` still exists, since locals are destroyed in
    // reverse order. Otherwise stop() or close_session() could shut down a number that the system
    // has given to another file by then.
    std::lock_guard lock(m);
    std::erase(s.clientFds, client.fd());
  }

  std::vector<std::uint8_t> checkClient(Session& s, const SimRecord& rec) {
    std::vector<std::uint8_t> out;
    bool accept;
    {
      std::lock_guard lock(m);
      // A session is checked once; a further check request is answered with 0.
      accept = checkAccepted && !s.checked;
    }
    if (accept) {
      const std::string name = requestText(rec, 24);
      std::lock_guard lock(s.notifyMutex);
      accept = IpcSocket::connect(name, s.notification, IpcDeadline::after(std::chrono::seconds(2))) == IpcResult::ok;
    }
    if (accept) {
      std::lock_guard lock(m);
      // Set only after the notification socket is connected, so a test that has waited for
      // session_checked() can go on to notify().
      s.checked = true;
      changedNow();
    }
    put32(out, accept ? kTrue : 0);
    return out;
  }

  Session* session(std::size_t id) {
    std::lock_guard lock(m);
    // Ids start at 1, and 0 or an unknown id gives null. The pointer holds until stop(), which
    // takes the list away.
    return id >= 1 && id <= sessions.size() ? sessions[id - 1].get() : nullptr;
  }
};

SimHardwareService::SimHardwareService() : SimHardwareService(Options{}) {}

SimHardwareService::SimHardwareService(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

SimHardwareService::~SimHardwareService() { stop(); }

bool SimHardwareService::start() {
  // Returns false when the main thread is already there, and below when the main port cannot be
  // opened.
  if (impl_->mainThread.joinable()) return false;
  if (IpcListener::listen(impl_->options.main_port, impl_->main) != IpcResult::ok) return false;
  impl_->mainThread = std::thread([this] { impl_->serveMain(); });
  return true;
}

void SimHardwareService::stop() {
  {
    std::lock_guard lock(impl_->m);
    // Set with `m` held, so that an answer waiting out its delay cannot test the flag just before
    // the change and then miss the wake-up.
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  // `changed` wakes the delayed answers, this wakes the threads blocked on a socket; stopping
  // needs both.
  impl_->stopFd.signal();
  // The main thread goes first, because it is the one that adds sessions. After that the list can
  // only be emptied.
  if (impl_->mainThread.joinable()) impl_->mainThread.join();
  std::vector<std::unique_ptr<Impl::Session>> sessions;
  {
    std::lock_guard lock(impl_->m);
    for (auto& s : impl_->sessions)
      for (int fd : s->clientFds) ::shutdown(fd, SHUT_RDWR);
    // The list is moved out so that the joins run without `m`, which the serving threads still
    // need to finish.
    sessions = std::move(impl_->sessions);
  }
  for (auto& s : sessions)
    if (!s->joined)
      for (auto& t : s->threads) t.join();
  impl_->main.close();
}

void SimHardwareService::set_version(std::uint32_t version, std::uint32_t level) {
  // Both change under one lock, so a version answer does not mix old and new. A level below 3 also
  // turns text answers into UTF-16 and makes check() log version 3 requests.
  std::lock_guard lock(impl_->m);
  impl_->version = version;
  impl_->level = level;
}
void SimHardwareService::set_version_silent(bool silent) {
  std::lock_guard lock(impl_->m);
  impl_->silent = silent;
}
void SimHardwareService::set_version_only(bool only) {
  std::lock_guard lock(impl_->m);
  impl_->versionOnly = only;
}
void SimHardwareService::set_connect_status(std::uint32_t status) {
  std::lock_guard lock(impl_->m);
  // Any status but kTrue refuses the connects that follow; sessions already open go on.
  impl_->connectStatus = status;
}
void SimHardwareService::set_check_accepted(bool accepted) {
  std::lock_guard lock(impl_->m);
  impl_->checkAccepted = accepted;
}
void SimHardwareService::set_reply(std::uint32_t letters, SimReply reply) {
  std::lock_guard lock(impl_->m);
  impl_->replies[letters] = std::move(reply);
}

std::vector<SimRecord> SimHardwareService::records() const {
  std::lock_guard lock(impl_->m);
  return {impl_->records.begin(), impl_->records.end()};
}
std::vector<SimRecord> SimHardwareService::records_on(const std::string& port) const {
  std::lock_guard lock(impl_->m);
  std::vector<SimRecord> out;
  // Ports are compared by full name: the main port, or a session's base with "Request" or
  // "RequestMidi" added.
  for (const auto& r : impl_->records)
    if (r.port == port) out.push_back(r);
  return out;
}
std::vector<std::string> SimHardwareService::violations() const {
  std::lock_guard lock(impl_->m);
  return impl_->violations;
}
std::size_t SimHardwareService::version_queries() const {
  std::lock_guard lock(impl_->m);
  return impl_->versionQueries;
}

bool SimHardwareService::wait_until(const std::function<bool(const SimHardwareService&)>& pred,
                                    std::chrono::milliseconds cap) const {
  // Measured on the steady clock and not on the service's replaceable one, so the cap also holds
  // under a test's virtual time.
  const auto end = std::chrono::steady_clock::now() + cap;
  std::unique_lock lock(impl_->m);
  for (;;) {
    // Noted before the predicate runs. A change made while it looks differs from `seen`, and the
    // wait returns at once.
    const std::uint64_t seen = impl_->changes;
    // The predicate calls the public getters, which lock `m` themselves, so it must run without
    // it.
    lock.unlock();
    if (pred(*this)) return true;
    lock.lock();
    if (!impl_->changed.wait_until(lock, end, [&] { return impl_->changes != seen; })) {
      lock.unlock();
      // One last look after the cap, for a condition that came true without a counted change.
      return pred(*this);
    }
  }
}

std::size_t SimHardwareService::sessions() const {
  std::lock_guard lock(impl_->m);
  // Includes sessions that have ended; live_sessions() leaves them out.
  return impl_->sessions.size();
}
std::size_t SimHardwareService::live_sessions() const {
  std::lock_guard lock(impl_->m);
  return impl_->liveSessions;
}
bool SimHardwareService::session_checked(std::size_t session) const {
  std::lock_guard lock(impl_->m);
  // Stays true after the session has ended.
  return session >= 1 && session <= impl_->sessions.size() && impl_->sessions[session - 1]->checked;
}
std::string SimHardwareService::session_base(std::size_t session) const {
  std::lock_guard lock(impl_->m);
  return session >= 1 && session <= impl_->sessions.size() ? impl_->sessions[session - 1]->base : std::string();
}

IpcResult SimHardwareService::notify(std::size_t session, const std::vector<std::uint8_t>& wire) {
  Impl::Session* s = impl_->session(session);
  if (!s) return IpcResult::not_found;
  // Keeps a notification from slipping between the sending of a query() and its reply on the same
  // socket.
  std::lock_guard lock(s->notifyMutex);
  return s->notification.send(wire, IpcDeadline::after(std::chrono::seconds(2)));
}

std::optional<std::vector<std::uint8_t>> SimHardwareService::query(std::size_t session,
                                                                   const std::vector<std::uint8_t>& wire,
                                                                   std::size_t reply_size) {
  Impl::Session* s = impl_->session(session);
  if (!s) return std::nullopt;
  std::lock_guard lock(s->notifyMutex);
  if (s->notification.send(wire, IpcDeadline::after(std::chrono::seconds(2))) != IpcResult::ok) return std::nullopt;
  std::vector<std::uint8_t> reply(reply_size);
  std::size_t got = 0;
  if (s->notification.receive(reply, got, IpcDeadline::after(std::chrono::seconds(2))) != IpcResult::ok)
    return std::nullopt;
  // Cut to what arrived, and at most `reply_size`: with a size of 8, an answer of 4 bytes gives 4
  // and one of 20 gives 8.
  reply.resize(std::min(got, reply_size));
  return reply;
}

void SimHardwareService::close_session(std::size_t session) {
  Impl::Session* s = impl_->session(session);
  if (!s) return;
  {
    std::lock_guard lock(impl_->m);
    // Only wakes the serving threads, which close their sockets and end the session themselves.
    // live_sessions() may therefore drop a little after this returns.
    for (int fd : s->clientFds) ::shutdown(fd, SHUT_RDWR);
  }
  std::lock_guard lock(s->notifyMutex);
  s->notification.close();
  s->request.close();
  s->midiRequest.close();
}

int spawn_sim_hardware_service(const std::string& executable, const std::vector<std::string>& args) {
  int fds[2];
  // Close-on-exec keeps both ends out of the child, apart from the copy made below as its standard
  // output.
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<std::string> all{executable};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into `all`, so they are taken only once it has its final size.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return -1;
  }
  // The program writes "ready" once it listens; a generous cap for a slow
  // machine, not a timing assumption.
  std::string line;
  char c;
  pollfd p{fds[0], POLLIN, 0};
  // The cap applies to each byte and not to the line. If the child dies early, read() reports the
  // end of the pipe and the loop stops, because the writing end was closed here above.
  while (line.find('\n') == std::string::npos && ::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1)
    line.push_back(c);
  ::close(fds[0]);
  // Anything but this exact line counts as a failed start, and the child is ended so that no
  // process is left behind.
  if (line != "ready\n") {
    end_sim_hardware_service(pid);
    return -1;
  }
  return pid;
}

void end_sim_hardware_service(int pid) {
  // kill() takes 0 and negative numbers as process groups, so the -1 of a failed spawn must not
  // reach it.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // Waits until the child has gone, which also keeps it from staying behind as a zombie.
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace platform
