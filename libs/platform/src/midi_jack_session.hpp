#pragma once
// The MIDI layer's one JACK client: the ports of every open handle, the
// process callback that serves them, and the port lists that number the
// devices.
#include <jack/jack.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::midi_jack {

// The real-time side of one open handle, called from JACK's process callback.
class Endpoint {
 public:
  virtual ~Endpoint() = default;
  virtual void process(jack_nframes_t frames) = 0;
};

// A device: a port of another JACK client.
struct DevicePort {
  std::string full_name;   // "client:port"
  std::string short_name;  // "port": the device's product name
};

class Session {
 public:
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The session of the server the environment names now: the current one
  // while its server lives, otherwise a new client (null when no server
  // answers).
  static std::shared_ptr<Session> get();
  // Lets go of the current session (closed once no handle holds it).
  static void release();

  // Whether the server has shut this client down.
  bool shut_down() const { return shut_down_.load(std::memory_order_acquire); }
  jack_client_t* client() const { return client_; }

  // Devices in JACK's order: ports that send MIDI (sources: input devices)
  // or receive it (destinations: output devices).
  std::vector<DevicePort> devices(bool sources) const;

  // A port of this client for a handle; null when JACK refuses.
  jack_port_t* register_port(bool input);
  void unregister_port(jack_port_t* port);
  // Connects a port of this client with a device's port (`device_sends`: the
  // device's port is the source) and waits, with a long cap, until the
  // connection is part of the graph that the process cycles run.
  bool connect(jack_port_t* own, const std::string& device, bool device_sends);

  // Adds an endpoint to the process callback; removes it again and returns
  // once the process callback no longer uses it.
  void add(Endpoint* endpoint);
  void remove(Endpoint* endpoint);
  // Returns once every process cycle that started before the call has ended.
  void quiesce() const;
  // Waits, with a long cap, until a whole process cycle has run after the
  // call; false when none did (the server stalled or shut the client down).
  bool wait_for_cycle() const;

  // Microseconds on JACK's clock.
  std::uint64_t now_us() const { return jack_get_time(); }

 private:
  Session(jack_client_t* client, std::string server);
  static int process_thunk(jack_nframes_t frames, void* self);
  static void shutdown_thunk(jack_status_t, const char*, void* self);
  void publish_locked();

  jack_client_t* client_;
  std::string server_;
  // The process that opened the client. A forked child inherits the session
  // but not the client's threads, and shares the parent's connection to the
  // server: there the session is never used and the client never closed.
  pid_t owner_;
  std::atomic<bool> shut_down_{false};

  // The endpoints the process callback serves: an immutable list swapped as
  // a whole; cycles are counted so that an old list is freed only after the
  // cycles that may read it.
  std::atomic<const std::vector<Endpoint*>*> published_{nullptr};
  std::atomic<std::uint64_t> cycles_entered_{0};
  std::atomic<std::uint64_t> cycles_left_{0};

  std::mutex mutex_;
  std::vector<Endpoint*> endpoints_;
  unsigned next_port_ = 0;

  friend struct SessionAccess;
};

}  // namespace platform::midi_jack
