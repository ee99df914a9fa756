/*
 * Keeps one current JACK client for the process and hands it out through get(), which opens a new
 * one when the server is gone or has changed or the process has forked. JACK's process callback
 * walks a published copy of the endpoint list without taking a lock, while add() and remove() swap
 * in a new copy under mutex_. Two cycle counters tell them when the old copy is out of use, and
 * also let wait_for_cycle() see that the server runs.
 */
#include "midi_jack_session.hpp"

#include <jack/midiport.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/midi.hpp"

namespace platform::midi_jack {

namespace {

// Names of the layer's own clients: their ports are never devices.
constexpr const char* kClientName = "yq-midi";

// How long a new connection may take to reach the graph that runs.
constexpr auto kConnectCap = std::chrono::seconds(10);
// How long the server may take to run one process cycle.
constexpr auto kCycleCap = std::chrono::seconds(10);

std::string server_name() {
  const char* name = std::getenv("JACK_DEFAULT_SERVER");
  return name && *name ? name : "default";
}

// libjack writes its complaints (no server, ...) to stderr; a missing server
// is an ordinary state here, reported by the results.
void quiet_jack() {
  static std::once_flag once;
  std::call_once(once, [] {
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
  });
}

// A prefix test, because JACK makes a taken client name unique by a suffix: "yq-midi-01:in-0"
// counts as own too.
bool own_port(const std::string& full_name) { return full_name.rfind(kClientName, 0) == 0; }

struct Holder {
  std::mutex mutex;
  std::shared_ptr<Session> current;
};

// The holder itself is never destroyed (calls may come during static
// destruction); its session is let go when the program ends.
Holder& holder() {
  static auto* h = new Holder;
  static struct Closer {
    ~Closer() { Session::release(); }
  } closer;
  return *h;
}

}  // namespace

struct SessionAccess {
  static std::shared_ptr<Session> open(const std::string& server) {
    quiet_jack();
    jack_status_t status{};
    jack_client_t* client = jack_client_open(kClientName, JackNoStartServer, &status);
    if (!client) return nullptr;
    // From here the session owns the client: each early return below destroys it, and its
    // destructor closes the client. Both callbacks get the raw pointer and must be set before
    // jack_activate, after which cycles may start at once.
    std::shared_ptr<Session> session(new Session(client, server));
    if (jack_set_process_callback(client, &Session::process_thunk, session.get()) != 0) return nullptr;
    jack_on_info_shutdown(client, &Session::shutdown_thunk, session.get());
    if (jack_activate(client) != 0) return nullptr;
    return session;
  }
};

Session::Session(jack_client_t* client, std::string server)
    : client_(client), server_(std::move(server)), owner_(::getpid()) {}

Session::~Session() {
  // Closing in a forked child would wait for client threads it does not
  // have, and take the parent's client off the server.
  if (::getpid() == owner_) jack_client_close(client_);
  delete published_.load();
}

std::shared_ptr<Session> Session::get() {
  Holder& h = holder();
  std::lock_guard lock(h.mutex);
  const std::string server = server_name();
  if (h.current && (h.current->shut_down() || h.current->server_ != server || h.current->owner_ != ::getpid()))
    h.current.reset();
  if (!h.current) h.current = SessionAccess::open(server);
  return h.current;
}

void Session::release() {
  // Taken out under the lock but destroyed after it, so that closing the client does not hold up
  // get().
  std::shared_ptr<Session> current;
  {
    Holder& h = holder();
    std::lock_guard lock(h.mutex);
    current = std::move(h.current);
  }
}

int Session::process_thunk(jack_nframes_t frames, void* self) {
  auto* s = static_cast<Session*>(self);
  // Counted before the list is loaded: a cycle that may hold the old list is then part of the
  // number quiesce() waits for.
  s->cycles_entered_.fetch_add(1);
  if (const auto* list = s->published_.load()) {
    for (Endpoint* e : *list) e->process(frames);
  }
  s->cycles_left_.fetch_add(1);
  return 0;
}

void Session::shutdown_thunk(jack_status_t, const char*, void* self) {
  static_cast<Session*>(self)->shut_down_.store(true, std::memory_order_release);
}

// With 8 cycles entered and 7 left, waits for the eighth to leave. A ninth that starts meanwhile
// loads the list already swapped in by publish_locked() and need not be waited for.
void Session::quiesce() const {
  const std::uint64_t entered = cycles_entered_.load();
  while (cycles_left_.load() < entered) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

bool Session::wait_for_cycle() const {
  // One more than the cycles entered, so a cycle already running does not count: at 8 entered and
  // 7 left, this waits for the ninth to leave.
  const std::uint64_t next = cycles_entered_.load() + 1;
  const auto deadline = std::chrono::steady_clock::now() + kCycleCap;
  while (cycles_left_.load() < next) {
    if (shut_down() || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

std::vector<DevicePort> Session::devices(bool sources) const {
  std::vector<DevicePort> result;
  if (shut_down()) return result;
  const char** names =
      jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, sources ? JackPortIsOutput : JackPortIsInput);
  if (!names) return result;
  for (const char** n = names; *n; ++n) {
    const std::string full(*n);
    if (own_port(full)) continue;
    jack_port_t* port = jack_port_by_name(client_, *n);
    const char* short_name = port ? jack_port_short_name(port) : nullptr;
    // Without a colon find() gives npos, and npos + 1 is 0, so the whole name is taken.
    result.push_back({full, short_name ? short_name : full.substr(full.find(':') + 1)});
  }
  jack_free(names);
  return result;
}

jack_port_t* Session::register_port(bool input) {
  std::lock_guard lock(mutex_);
  // One counter serves both directions and is not set back: after "in-0" comes "out-1", and
  // unregistering a port does not free its number.
  const std::string name = (input ? "in-" : "out-") + std::to_string(next_port_++);
  return jack_port_register(client_, name.c_str(), JACK_DEFAULT_MIDI_TYPE, input ? JackPortIsInput : JackPortIsOutput,
                            0);
}

void Session::unregister_port(jack_port_t* port) {
  if (port) jack_port_unregister(client_, port);
}

bool Session::connect(jack_port_t* own, const std::string& device, bool device_sends) {
  const std::string own_name = jack_port_name(own);
  const int rc = device_sends ? jack_connect(client_, device.c_str(), own_name.c_str())
                              : jack_connect(client_, own_name.c_str(), device.c_str());
  if (rc != 0 && rc != EEXIST) return false;
  const auto deadline = std::chrono::steady_clock::now() + kConnectCap;
  while (!jack_port_connected_to(own, device.c_str())) {
    if (shut_down() || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Call with mutex_ held. The exchange must come before quiesce(): later cycles then see the new
// list, and the old one may be deleted once the earlier cycles are out.
void Session::publish_locked() {
  auto* next = new std::vector<Endpoint*>(endpoints_);
  const auto* previous = published_.exchange(next);
  quiesce();
  delete previous;
}

void Session::add(Endpoint* endpoint) {
  std::lock_guard lock(mutex_);
  endpoints_.push_back(endpoint);
  publish_locked();
}

// Waits for the running cycle, so an endpoint must not call this from its own process(): it would
// wait for itself.
void Session::remove(Endpoint* endpoint) {
  std::lock_guard lock(mutex_);
  endpoints_.erase(std::remove(endpoints_.begin(), endpoints_.end(), endpoint), endpoints_.end());
  publish_locked();
}

}  // namespace platform::midi_jack
