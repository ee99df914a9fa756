/*
 * Runs a JACK client that plays byte scripts on its source ports and records what reaches its
 * destination ports. send() cuts a script into pieces and puts them in a source's ring, from which
 * the process callback makes MIDI events. In the other direction the callback copies events into a
 * destination's ring, and the query methods drain and check them on the caller's thread. The
 * callback takes none of the mutexes here; they order the calling threads among themselves.
 * start() creates the ports before activation, so the port lists stay fixed while the callback
 * runs.
 */
#include "platform/sim/midi_controller.hpp"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/sanitizer_sync.hpp"
#include "platform/spsc_ring.hpp"

namespace platform {

namespace {

constexpr std::size_t kRingBytes = 1 << 20;
// Scripts go into the ring in pieces of at most this size.
constexpr std::size_t kPieceBytes = 1 << 16;

// How many data bytes follow a status byte. The mask 0xE0 catches 0xC0 to 0xDF, the channel
// messages with one data byte: 0xD5 & 0xE0 is 0xC0, while 0xB0 & 0xE0 is 0xA0 and gives two.
std::uint8_t data_bytes(std::uint8_t status) {
  if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 1 : 2;
  if (status == 0xF1 || status == 0xF3) return 1;
  if (status == 0xF2) return 2;
  return 0;
}

// Precedes each piece in a source's ring. An event_bytes of 0 sets no limit of its own on the
// event size.
struct PieceHeader {
  std::uint32_t size;
  std::uint32_t event_bytes;
};

}  // namespace

struct SimulatedMidiController::Impl {
  struct Source {
    std::string name;
    jack_port_t* port = nullptr;
    SpscRing ring{kRingBytes};
    // Held for a whole send(), which keeps the ring to one writer and the pieces of one script
    // together.
    std::mutex producer;
    // Running totals of script bytes, headers not counted; wait_sent() compares the two.
    std::atomic<std::uint64_t> queued{0};
    std::atomic<std::uint64_t> sent{0};
    // Process callback only: the piece being sent.
    std::uint32_t left = 0;
    std::uint32_t event_bytes = 0;
  };
  struct Destination {
    std::string name;
    jack_port_t* port = nullptr;
    SpscRing ring{kRingBytes};
    std::atomic<std::uint64_t> overflows{0};
    std::mutex reader;  // the fields below
    std::vector<std::uint8_t> bytes;
    std::size_t events = 0;
    std::size_t stray = 0;
    bool in_sysex = false;
    std::uint8_t running = 0;
    std::uint8_t got = 0;

    // Under `reader`: moves what the process callback recorded into `bytes`.
    void drain() {
      std::uint32_t size;
      // A record is a 32-bit size followed by that many bytes, and it stays in the ring until all
      // of it is there.
      while (ring.peek(&size, sizeof size) && ring.readable() >= sizeof size + size) {
        ring.skip(sizeof size);
        const std::size_t at = bytes.size();
        bytes.resize(at + size);
        ring.read(bytes.data() + at, size);
        ++events;
        // The checking state carries over from event to event, so a SysEx split across several
        // events is not counted as stray.
        for (std::size_t i = at; i < bytes.size(); ++i) check(bytes[i]);
      }
    }

    // Follows the stream byte by byte and counts what breaks MIDI framing. 90 3C 40 3E 40 is fine,
    // as the last two bytes reuse the running status 90. A data byte without a status, an F7
    // without an F0, or a new status inside a SysEx each add one.
    void check(std::uint8_t b) {
      // Real-time bytes may appear anywhere, even inside a SysEx, and must leave the state alone.
      if (b >= 0xF8) return;
      if (b == 0xF0) {
        if (in_sysex) ++stray;
        in_sysex = true;
        running = 0;
      } else if (b == 0xF7) {
        if (!in_sysex) ++stray;
        in_sysex = false;
      } else if (b >= 0x80) {
        if (in_sysex) ++stray;
        in_sysex = false;
        running = data_bytes(b) ? b : 0;
        got = 0;
      } else if (!in_sysex) {
        if (!running) {
          ++stray;
        } else if (++got == data_bytes(running)) {
          got = 0;
          // System common messages set no running status: after F2 10 20, a further 30 is stray.
          if (running >= 0xF0) running = 0;
        }
      }
    }
  };

  jack_client_t* client = nullptr;
  std::atomic<bool> shut_down{false};  // the server ended this client
  std::vector<std::unique_ptr<Source>> sources;
  std::vector<std::unique_ptr<Destination>> destinations;

  ~Impl() {
    // Runs before the members are destroyed, so the callback has stopped by the time the rings and
    // ports lists go away. It also cleans up when start() gives up halfway.
    if (client) jack_client_close(client);
  }

  static int process(jack_nframes_t frames, void* self) {
    auto* impl = static_cast<Impl*>(self);
    for (auto& s : impl->sources) impl->send_cycle(*s, frames);
    for (auto& d : impl->destinations) impl->receive_cycle(*d, frames);
    return 0;
  }

  // Puts as many events as fit into this cycle's buffer, all at frame 0. What doesn't fit stays in
  // the ring, and `left` lets the next cycle resume in the middle of a piece.
  void send_cycle(Source& s, jack_nframes_t frames) {
    void* buffer = jack_port_get_buffer(s.port, frames);
    const ExternallyOrdered ordered(buffer);  // the port buffer, shared with connected clients
    // JACK wants an output buffer cleared in every cycle before events are reserved in it.
    jack_midi_clear_buffer(buffer);
    SpscRing& ring = s.ring;
    for (;;) {
      if (s.left == 0) {
        PieceHeader h;
        if (!ring.peek(&h, sizeof h) || ring.readable() < sizeof h + h.size) break;
        ring.skip(sizeof h);
        s.left = h.size;
        s.event_bytes = h.event_bytes;
      }
      std::size_t n = std::min<std::size_t>(s.left, jack_midi_max_event_size(buffer));
      // Event sizes are counted afresh in each piece: 10 bytes with event_bytes 4 go out as 4, 4
      // and 2, unless the space left in the buffer cuts them shorter.
      if (s.event_bytes) n = std::min<std::size_t>(n, s.event_bytes);
      if (n == 0) break;
      jack_midi_data_t* to = jack_midi_event_reserve(buffer, 0, n);
      if (!to) break;
      // Read only after the reservation succeeded, so a full buffer loses no bytes.
      ring.read(to, n);
      s.left -= static_cast<std::uint32_t>(n);
      s.sent.fetch_add(n);
    }
  }

  void receive_cycle(Destination& d, jack_nframes_t frames) {
    void* buffer = jack_port_get_buffer(d.port, frames);
    const ExternallyOrdered ordered(buffer);
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    for (std::uint32_t i = 0; i < count; ++i) {
      jack_midi_event_t ev;
      if (jack_midi_event_get(&ev, buffer, i) != 0) continue;
      const auto size = static_cast<std::uint32_t>(ev.size);
      // The callback can't wait for a reader, so an event that finds no room is dropped whole and
      // counted.
      if (!d.ring.write(&size, sizeof size, ev.buffer, size)) d.overflows.fetch_add(1);
    }
  }
};

SimulatedMidiController::SimulatedMidiController(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SimulatedMidiController::~SimulatedMidiController() = default;

// Returns nullptr on failure; the Impl destructor then closes a client that was already opened.
std::unique_ptr<SimulatedMidiController> SimulatedMidiController::start(const Config& config) {
  auto impl = std::make_unique<Impl>();
  // Each controller gets a client name of its own: the server may still be
  // tearing down an earlier client of the same name. A busy server may also
  // refuse a client for a moment; only a server that stays away ends the
  // attempts.
  static std::atomic<unsigned> instances{0};
  const unsigned instance = instances.fetch_add(1);
  // The first controller keeps the configured name, the second gets " 2" appended.
  const std::string name = instance ? config.client_name + " " + std::to_string(instance + 1) : config.client_name;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    jack_status_t status{};
    impl->client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (impl->client || (status & JackServerFailed) || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!impl->client) return nullptr;
  for (const auto& name : config.sources) {
    auto s = std::make_unique<Impl::Source>();
    s->port = jack_port_register(impl->client, name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!s->port) return nullptr;
    // The full name, client part included, as other clients need it to connect.
    s->name = jack_port_name(s->port);
    impl->sources.push_back(std::move(s));
  }
  for (const auto& name : config.destinations) {
    auto d = std::make_unique<Impl::Destination>();
    d->port = jack_port_register(impl->client, name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!d->port) return nullptr;
    d->name = jack_port_name(d->port);
    impl->destinations.push_back(std::move(d));
  }
  // The callback keeps this raw pointer. Moving the unique_ptr later does not move the Impl, so it
  // stays valid.
  if (jack_set_process_callback(impl->client, &Impl::process, impl.get()) != 0) return nullptr;
  jack_on_shutdown(
      impl->client, [](void* self) { static_cast<Impl*>(self)->shut_down.store(true); }, impl.get());
  if (jack_activate(impl->client) != 0) return nullptr;
  return std::unique_ptr<SimulatedMidiController>(new SimulatedMidiController(std::move(impl)));
}

void SimulatedMidiController::send(std::size_t source, const std::vector<std::uint8_t>& bytes,
                                   std::size_t event_bytes) {
  // Returns once the whole script is in the ring, which may be before it is played; wait_sent()
  // covers the rest. If the wait below fails, earlier pieces remain queued.
  Impl::Source& s = *impl_->sources.at(source);
  std::lock_guard lock(s.producer);
  for (std::size_t at = 0; at < bytes.size();) {
    // A script of 150000 bytes goes in as 65536, 65536 and 18928.
    const std::size_t n = std::min(kPieceBytes, bytes.size() - at);
    const PieceHeader h{static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(event_bytes)};
    if (!wait_while_server_answers([&] { return s.ring.writable() >= sizeof h + n; }))
      throw std::runtime_error("simulated controller: the server stopped answering while sending");
    // The process callback takes a piece only once all of its bytes are in.
    s.ring.write(&h, sizeof h, bytes.data() + at, n);
    // Added after the write, so the callback may already have counted these bytes as sent. That is
    // why wait_sent() tests for less than, not for inequality.
    s.queued.fetch_add(n);
    at += n;
  }
}

bool SimulatedMidiController::server_answers() {
  if (impl_->shut_down.load()) return false;
  // A request the server answers on its own thread: it waits while the
  // server is stalled, and fails once the server is gone.
  const char** ports = jack_get_ports(impl_->client, nullptr, nullptr, 0);
  if (!ports) return false;
  jack_free(ports);
  // Checked again because the shutdown may have come during the request.
  return !impl_->shut_down.load();
}

bool SimulatedMidiController::wait_while_server_answers(const std::function<bool()>& done,
                                                        std::chrono::milliseconds ask_every) {
  // There is no overall time limit: while the server answers, this waits on. `done` runs on the
  // calling thread about once a millisecond, the server is asked once per `ask_every`.
  for (;;) {
    const auto next_ask = std::chrono::steady_clock::now() + ask_every;
    while (std::chrono::steady_clock::now() < next_ask) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last look, as the condition may have come true while the server was being asked.
    if (!server_answers()) return done();
  }
}

// True means that every source's bytes were handed to JACK, not that a receiver has them.
bool SimulatedMidiController::wait_sent() {
  return wait_while_server_answers([&] {
    for (auto& s : impl_->sources)
      if (s->sent.load() < s->queued.load()) return false;
    return true;
  });
}

// Returns a copy of everything recorded since the start; reading clears nothing.
std::vector<std::uint8_t> SimulatedMidiController::received(std::size_t destination) {
  Impl::Destination& d = *impl_->destinations.at(destination);
  std::lock_guard lock(d.reader);
  d.drain();
  return d.bytes;
}

// `count` is a total since the start, not since the last call. The lock is released between polls,
// so other readers can get in.
bool SimulatedMidiController::wait_received(std::size_t destination, std::size_t count) {
  Impl::Destination& d = *impl_->destinations.at(destination);
  return wait_while_server_answers([&] {
    std::lock_guard lock(d.reader);
    d.drain();
    return d.bytes.size() >= count;
  });
}

std::size_t SimulatedMidiController::stray_bytes(std::size_t destination) {
  Impl::Destination& d = *impl_->destinations.at(destination);
  std::lock_guard lock(d.reader);
  d.drain();
  return d.stray;
}

std::size_t SimulatedMidiController::events_received(std::size_t destination) {
  Impl::Destination& d = *impl_->destinations.at(destination);
  std::lock_guard lock(d.reader);
  d.drain();
  return d.events;
}

std::string SimulatedMidiController::source_name(std::size_t source) const { return impl_->sources.at(source)->name; }
std::string SimulatedMidiController::destination_name(std::size_t destination) const {
  return impl_->destinations.at(destination)->name;
}

}  // namespace platform
