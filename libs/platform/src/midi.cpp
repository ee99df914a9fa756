#include "platform/midi.hpp"

#include <jack/midiport.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "midi_jack_session.hpp"
#include "platform/sanitizer_sync.hpp"
#include "platform/spsc_ring.hpp"
#include "platform/thread.hpp"
#include "platform/utf.hpp"

namespace platform {

namespace {

using midi_jack::Session;

// How long a sender waits for room in a full output ring.
constexpr auto kSendCap = std::chrono::seconds(5);
// How long a close waits for queued short messages to go out.
constexpr auto kDrainCap = std::chrono::seconds(5);

using Ring = SpscRing;

// The callback thread of one handle. The process callback wakes it through a
// semaphore (sem_post never blocks); other threads hand it tasks and wait for
// them, so that everything a handle reports runs on this one thread in order.
class Worker {
 public:
  Worker() { sem_init(&sem_, 0, 0); }
  ~Worker() {
    if (thread_.joinable()) thread_.detach();
    sem_destroy(&sem_);
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // `owner` stays alive while the thread runs; `pump` drains the rings.
  void start(std::shared_ptr<void> owner, std::function<void()> pump) {
    pump_ = std::move(pump);
    thread_ = std::thread([this, owner = std::move(owner)] {
      set_thread_description(ThreadHandle::current(), u"MIDI callback");
      loop();
    });
    id_ = thread_.get_id();
  }

  void wake() { sem_post(&sem_); }
  bool on_worker() const { return std::this_thread::get_id() == id_; }

  // Runs `task` on the thread after what it has in hand and waits for it
  // (at once when called from the thread itself, or after it has ended).
  void run(const std::function<void()>& task) {
    std::unique_lock lock(mutex_);
    if (on_worker() || ended_) {
      lock.unlock();
      task();
      return;
    }
    const std::uint64_t ticket = ++issued_;
    tasks_.emplace_back(ticket, task);
    wake();
    done_cv_.wait(lock, [&] { return done_ >= ticket || ended_; });
  }

  // Runs `last` and ends the thread; returns after the thread has ended, or,
  // from the thread itself, lets it end once the current callback returns.
  void finish(const std::function<void()>& last) {
    if (on_worker()) {
      last();
      exit_ = true;
      thread_.detach();
      return;
    }
    run([&] {
      last();
      exit_ = true;
    });
    thread_.join();
  }

 private:
  void loop() {
    for (;;) {
      while (sem_wait(&sem_) != 0 && errno == EINTR) {
      }
      pump_();
      for (;;) {
        std::pair<std::uint64_t, std::function<void()>> task;
        {
          std::lock_guard lock(mutex_);
          if (tasks_.empty()) {
            if (!exit_) break;
            ended_ = true;
            done_cv_.notify_all();
            return;
          }
          task = std::move(tasks_.front());
          tasks_.pop_front();
        }
        task.second();
        std::lock_guard lock(mutex_);
        done_ = task.first;
        done_cv_.notify_all();
      }
      pump_();
    }
  }

  sem_t sem_{};
  std::function<void()> pump_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  std::deque<std::pair<std::uint64_t, std::function<void()>>> tasks_;
  std::uint64_t issued_ = 0;
  std::uint64_t done_ = 0;
  std::atomic<bool> exit_{false};
  bool ended_ = false;
  std::thread thread_;
  std::thread::id id_;
};

struct Delivery {
  std::uint32_t message;
  std::uintptr_t param1;
  std::uintptr_t param2;
};

bool prepared(const MidiHeader* h) { return h->flags & midi_header_flag::prepared; }
bool queued(const MidiHeader* h) { return h->flags & midi_header_flag::in_queue; }
void mark_done(MidiHeader* h) { h->flags = (h->flags & ~midi_header_flag::in_queue) | midi_header_flag::done; }

// Data bytes that follow a status byte (0xF0 and 0xF7 excluded).
std::uint8_t data_bytes(std::uint8_t status) {
  if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 1 : 2;
  if (status == 0xF1 || status == 0xF3) return 1;
  if (status == 0xF2) return 2;
  return 0;
}

// Open handles by their address, so that a stale or foreign handle is
// refused instead of followed. Never destroyed: handles left open at exit
// stay valid for the threads that still use them.
template <class T>
class Registry {
 public:
  std::shared_ptr<T> find(T* handle) {
    std::lock_guard lock(mutex_);
    const auto it = map_.find(handle);
    return it == map_.end() ? nullptr : it->second;
  }
  void add(const std::shared_ptr<T>& h) {
    std::lock_guard lock(mutex_);
    map_[h.get()] = h;
  }
  void erase(T* h) {
    std::lock_guard lock(mutex_);
    map_.erase(h);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<T*, std::shared_ptr<T>> map_;
};

template <class T>
Registry<T>& registry() {
  static auto* r = new Registry<T>;
  return *r;
}

bool usable(const MidiHeader* h) { return h && h->data && h->buffer_length; }

// midi*PrepareHeader and midi*UnprepareHeader of both handle kinds.
template <class Handle>
MidiResult prepare(Handle* handle, MidiHeader* h) {
  const auto x = registry<Handle>().find(handle);
  if (!x) return midi_error::invalid_handle;
  if (!usable(h)) return midi_error::invalid_parameter;
  std::lock_guard lock(x->mutex);
  h->flags |= midi_header_flag::prepared;
  return midi_error::success;
}

template <class Handle>
MidiResult unprepare(Handle* handle, MidiHeader* h) {
  const auto x = registry<Handle>().find(handle);
  if (!x) return midi_error::invalid_handle;
  if (!h) return midi_error::invalid_parameter;
  std::lock_guard lock(x->mutex);
  if (queued(h)) return midi_error::still_playing;
  h->flags &= ~midi_header_flag::prepared;
  return midi_error::success;
}

// The devices of one direction now: ports that send (input devices) or
// receive (output devices); none without a server.
std::vector<midi_jack::DevicePort> devices_now(const std::shared_ptr<Session>& s, bool sources) {
  return s ? s->devices(sources) : std::vector<midi_jack::DevicePort>{};
}

std::uint32_t device_count(bool sources) {
  return static_cast<std::uint32_t>(devices_now(Session::get(), sources).size());
}

MidiResult device_name(bool sources, std::uint32_t device, std::u16string& name) {
  const auto devices = devices_now(Session::get(), sources);
  if (device >= devices.size()) return midi_error::bad_device_id;
  name = utf::utf8_to_utf16(devices[device].short_name);
  return midi_error::success;
}

// Opens a handle: its port, connected with the device's, and its callback
// thread, which reports the open first.
template <class Handle, class Proc>
MidiResult open_handle(Handle** handle, std::uint32_t device, Proc callback, std::uintptr_t instance, bool input) {
  if (!handle) return midi_error::invalid_parameter;
  *handle = nullptr;
  const auto session = Session::get();
  const auto devices = devices_now(session, input);
  if (device >= devices.size()) return midi_error::bad_device_id;
  auto h = std::make_shared<Handle>(session, callback, instance);
  h->port = session->register_port(input);
  if (!h->port) return midi_error::no_memory;
  session->add(h.get());  // an output port's buffer is cleared every cycle from now on
  if (!session->connect(h->port, devices[device].full_name, input)) {
    session->remove(h.get());
    session->unregister_port(h->port);
    return session->shut_down() ? midi_error::no_driver : midi_error::bad_device_id;
  }
  h->worker.start(h, [p = h.get()] { p->pump(); });
  h->worker.run([&] { h->deliver(input ? midi_message::input_open : midi_message::output_open, 0, 0); });
  registry<Handle>().add(h);
  *handle = h.get();
  return midi_error::success;
}

}  // namespace

// ---------------------------------------------------------------------------
// Input

struct MidiIn final : midi_jack::Endpoint {
  struct Record {
    std::uint32_t size;
    std::uint32_t generation;
    std::uint64_t time_us;
  };

  MidiIn(std::shared_ptr<Session> s, MidiInProc cb, std::uintptr_t inst)
      : session(std::move(s)), callback(cb), instance(inst) {}

  // Real-time: copies the cycle's events into the ring while input runs.
  void process(jack_nframes_t frames) override {
    void* buffer = jack_port_get_buffer(port, frames);
    const ExternallyOrdered ordered(buffer);  // the port buffer, shared with connected clients
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    if (count == 0 || !started.load(std::memory_order_acquire)) return;
    const std::uint32_t gen = generation.load(std::memory_order_acquire);
    jack_client_t* client = session->client();
    const jack_nframes_t cycle_start = jack_last_frame_time(client);
    bool wrote = false;
    for (std::uint32_t i = 0; i < count; ++i) {
      jack_midi_event_t ev;
      if (jack_midi_event_get(&ev, buffer, i) != 0 || ev.size == 0) continue;
      const Record r{static_cast<std::uint32_t>(ev.size), gen, jack_frames_to_time(client, cycle_start + ev.time)};
      if (ring.write(&r, sizeof r, ev.buffer, ev.size))
        wrote = true;
      else
        overflows.fetch_add(1, std::memory_order_relaxed);
    }
    if (wrote) worker.wake();
  }

  // Callback thread: reads the ring as one MIDI byte stream.
  void pump() {
    Record r;
    while (ring.peek(&r, sizeof r) && ring.readable() >= sizeof r + r.size) {
      ring.skip(sizeof r);
      bytes.resize(r.size);
      ring.read(bytes.data(), r.size);
      if (r.generation != generation.load() || !started.load()) continue;
      const std::uint64_t start = start_us.load();
      const std::uintptr_t ms = r.time_us > start ? (r.time_us - start) / 1000 : 0;
      // A returned buffer is delivered before the next byte is taken, so
      // that a buffer added again by the callback takes the bytes after it.
      std::vector<Delivery> out;
      for (std::size_t i = 0; i < bytes.size();) {
        {
          std::lock_guard lock(mutex);
          while (i < bytes.size() && (out.empty() || out.back().message != midi_message::long_data))
            feed(bytes[i++], ms, out);
        }
        deliver(out);
        out.clear();
      }
    }
  }

  // Under the mutex. Short messages become `data`, system-exclusive bytes
  // fill the queued buffers.
  void feed(std::uint8_t b, std::uintptr_t ms, std::vector<Delivery>& out) {
    if (b >= 0xF8) {  // real-time: anywhere, changes nothing
      out.push_back({midi_message::data, b, ms});
      return;
    }
    if (b == 0xF0) {
      finish_buffer(ms, out);
      in_sysex = true;
      running = 0;
      put(b, ms, out);
      return;
    }
    if (b == 0xF7) {
      if (in_sysex) {
        put(b, ms, out);
        finish_buffer(ms, out);
        in_sysex = false;
      }
      return;
    }
    if (b >= 0x80) {
      if (in_sysex) {  // cut short: hand back what came
        finish_buffer(ms, out);
        in_sysex = false;
      }
      got = 0;
      if (b == 0xF6) {
        out.push_back({midi_message::data, b, ms});
        running = 0;
      } else {
        running = data_bytes(b) ? b : 0;
      }
      return;
    }
    if (in_sysex) {
      put(b, ms, out);
      return;
    }
    if (!running) return;
    message[got++] = b;
    if (got == data_bytes(running)) {
      out.push_back(
          {midi_message::data, running | std::uintptr_t(message[0]) << 8 | std::uintptr_t(message[1]) << 16, ms});
      message[0] = message[1] = 0;
      got = 0;
      if (running >= 0xF0) running = 0;  // system common: no running status
    }
  }

  void put(std::uint8_t b, std::uintptr_t ms, std::vector<Delivery>& out) {
    if (queue.empty()) {
      ++lost;
      return;
    }
    MidiHeader* h = queue.front();
    h->data[h->bytes_recorded++] = b;
    if (h->bytes_recorded >= h->buffer_length) finish_buffer(ms, out);
  }

  void finish_buffer(std::uintptr_t ms, std::vector<Delivery>& out) {
    if (queue.empty() || queue.front()->bytes_recorded == 0) return;
    MidiHeader* h = queue.front();
    queue.pop_front();
    mark_done(h);
    out.push_back({midi_message::long_data, reinterpret_cast<std::uintptr_t>(h), ms});
  }

  void deliver(const std::vector<Delivery>& out) {
    for (const Delivery& d : out) deliver(d.message, d.param1, d.param2);
  }
  void deliver(std::uint32_t message, std::uintptr_t p1, std::uintptr_t p2) {
    if (!closed && callback) callback(this, message, instance, p1, p2);
  }

  std::shared_ptr<Session> session;
  MidiInProc callback;
  std::uintptr_t instance;
  jack_port_t* port = nullptr;
  Ring ring{1 << 18};
  std::atomic<bool> started{false};
  std::atomic<std::uint32_t> generation{0};
  std::atomic<std::uint64_t> start_us{0};
  std::atomic<std::uint64_t> overflows{0};
  Worker worker;

  std::mutex mutex;  // the buffer queue, header flags and the stream state
  std::deque<MidiHeader*> queue;
  bool closing = false;
  bool in_sysex = false;
  std::uint8_t running = 0;
  std::uint8_t got = 0;
  std::uint8_t message[2] = {0, 0};
  std::uint64_t lost = 0;

  std::vector<std::uint8_t> bytes;  // callback thread only
  bool closed = false;              // callback thread only
};

bool midi_server_running() { return Session::get() != nullptr; }
void midi_release_server() { Session::release(); }

std::uint32_t midi_in_get_num_devs() { return device_count(true); }

MidiResult midi_in_get_dev_caps(std::uint32_t device, MidiInCaps& caps) {
  return device_name(true, device, caps.product_name);
}

MidiResult midi_in_open(MidiInHandle* handle, std::uint32_t device, MidiInProc callback, std::uintptr_t instance) {
  return open_handle(handle, device, callback, instance, true);
}

MidiResult midi_in_prepare_header(MidiInHandle handle, MidiHeader* header) { return prepare(handle, header); }

MidiResult midi_in_unprepare_header(MidiInHandle handle, MidiHeader* header) { return unprepare(handle, header); }

MidiResult midi_in_add_buffer(MidiInHandle handle, MidiHeader* header) {
  const auto in = registry<MidiIn>().find(handle);
  if (!in) return midi_error::invalid_handle;
  if (!usable(header)) return midi_error::invalid_parameter;
  std::lock_guard lock(in->mutex);
  if (in->closing) return midi_error::invalid_handle;
  if (!prepared(header)) return midi_error::unprepared;
  if (queued(header)) return midi_error::still_playing;
  if (in->session->shut_down()) return midi_error::no_driver;
  header->bytes_recorded = 0;
  header->flags = (header->flags | midi_header_flag::in_queue) & ~midi_header_flag::done;
  in->queue.push_back(header);
  return midi_error::success;
}

MidiResult midi_in_start(MidiInHandle handle) {
  const auto in = registry<MidiIn>().find(handle);
  if (!in) return midi_error::invalid_handle;
  if (in->session->shut_down()) return midi_error::no_driver;
  if (!in->started.load()) {
    in->start_us = in->session->now_us();
    in->generation.fetch_add(1);
    in->started = true;
  }
  return midi_error::success;
}

MidiResult midi_in_stop(MidiInHandle handle) {
  const auto in = registry<MidiIn>().find(handle);
  if (!in) return midi_error::invalid_handle;
  in->started = false;
  in->generation.fetch_add(1);
  in->worker.run([&] {
    std::vector<Delivery> out;
    {
      std::lock_guard lock(in->mutex);
      in->finish_buffer(0, out);
      in->in_sysex = false;
      in->running = 0;
      in->got = 0;
    }
    in->deliver(out);
  });
  return midi_error::success;
}

MidiResult midi_in_reset(MidiInHandle handle) {
  const auto in = registry<MidiIn>().find(handle);
  if (!in) return midi_error::invalid_handle;
  in->started = false;
  in->generation.fetch_add(1);
  in->worker.run([&] {
    std::vector<Delivery> out;
    {
      std::lock_guard lock(in->mutex);
      for (MidiHeader* h : in->queue) {
        h->bytes_recorded = 0;
        mark_done(h);
        out.push_back({midi_message::long_data, reinterpret_cast<std::uintptr_t>(h), 0});
      }
      in->queue.clear();
      in->in_sysex = false;
      in->running = 0;
      in->got = 0;
    }
    in->deliver(out);
  });
  return midi_error::success;
}

namespace {
std::mutex g_close_fault_mutex;
MidiResult g_close_fault = midi_error::success;
unsigned g_close_faults = 0;
std::vector<MidiInHandle> g_refused_closes;
}  // namespace

void midi_in_close_fails(MidiResult error, unsigned count) {
  std::lock_guard lock(g_close_fault_mutex);
  g_close_fault = error;
  g_close_faults = count;
}

std::vector<MidiInHandle> take_refused_midi_in_closes() {
  std::lock_guard lock(g_close_fault_mutex);
  return std::exchange(g_refused_closes, {});
}

MidiResult midi_in_close(MidiInHandle handle) {
  const auto in = registry<MidiIn>().find(handle);
  if (!in) return midi_error::invalid_handle;
  {
    std::lock_guard lock(g_close_fault_mutex);
    if (g_close_faults > 0) {
      --g_close_faults;
      g_refused_closes.push_back(handle);
      return g_close_fault;
    }
  }
  {
    std::lock_guard lock(in->mutex);
    if (!in->queue.empty()) return midi_error::still_playing;
    if (in->closing) return midi_error::invalid_handle;
    in->closing = true;
  }
  in->started = false;
  in->session->remove(in.get());
  in->session->unregister_port(in->port);
  in->worker.finish([&] {
    in->deliver(midi_message::input_close, 0, 0);
    in->closed = true;
  });
  registry<MidiIn>().erase(in.get());
  return midi_error::success;
}

// ---------------------------------------------------------------------------
// Output

struct MidiOut final : midi_jack::Endpoint {
  // One queued message: `size` bytes of a short message, or (size 0) a long
  // message's header.
  struct Record {
    std::uint32_t size;
    std::uint8_t bytes[4];
    MidiHeader* header;
  };

  MidiOut(std::shared_ptr<Session> s, MidiOutProc cb, std::uintptr_t inst)
      : session(std::move(s)), callback(cb), instance(inst) {}

  // Real-time: moves queued messages into the port buffer as far as it has
  // room; a long message too big for the room left goes on in later cycles.
  void process(jack_nframes_t frames) override {
    void* buffer = jack_port_get_buffer(port, frames);
    const ExternallyOrdered ordered(buffer);  // the port buffer, shared with connected clients
    jack_midi_clear_buffer(buffer);
    if (paused.load()) return;
    bool finished = false;
    for (;;) {
      if (current) {
        const std::size_t room = jack_midi_max_event_size(buffer);
        const std::size_t n = std::min<std::size_t>(room, current->buffer_length - offset);
        if (n == 0) break;
        jack_midi_data_t* to = jack_midi_event_reserve(buffer, 0, n);
        if (!to) break;
        std::memcpy(to, current->data + offset, n);
        offset += static_cast<std::uint32_t>(n);
        if (offset == current->buffer_length) {
          done.write(&current, sizeof current);
          current = nullptr;
          finished = true;
        }
        continue;
      }
      Record r;
      if (!ring.peek(&r, sizeof r)) break;
      if (r.size == 0) {
        ring.skip(sizeof r);
        current = r.header;
        offset = 0;
        continue;
      }
      jack_midi_data_t* to = jack_midi_event_reserve(buffer, 0, r.size);
      if (!to) break;
      std::memcpy(to, r.bytes, r.size);
      ring.skip(sizeof r);
    }
    if (finished) worker.wake();
  }

  // Callback thread: returns the headers the process callback has finished.
  void pump() {
    MidiHeader* h;
    while (done.read(&h, sizeof h)) complete(h);
  }

  void complete(MidiHeader* h) {
    {
      std::lock_guard lock(mutex);
      mark_done(h);
      --pending;
    }
    deliver(midi_message::done, reinterpret_cast<std::uintptr_t>(h), 0);
  }

  void deliver(std::uint32_t message, std::uintptr_t p1, std::uintptr_t p2) {
    if (!closed && callback) callback(this, message, instance, p1, p2);
  }

  // Under send_mutex: queues one record, waiting while the ring is full.
  bool enqueue(const Record& r) {
    const auto deadline = std::chrono::steady_clock::now() + kSendCap;
    while (!ring.write(&r, sizeof r)) {
      if (session->shut_down() || std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  std::shared_ptr<Session> session;
  MidiOutProc callback;
  std::uintptr_t instance;
  jack_port_t* port = nullptr;
  Ring ring{sizeof(Record) * 16384};
  Ring done{sizeof(MidiHeader*) * 16384};
  std::atomic<bool> paused{false};
  MidiHeader* current = nullptr;  // the process callback's (the resetter's while paused)
  std::uint32_t offset = 0;
  Worker worker;

  std::mutex send_mutex;  // senders of the ring, and reset
  std::uint8_t running = 0;

  std::mutex mutex;  // header flags and the pending count
  std::uint32_t pending = 0;
  bool closing = false;

  bool closed = false;  // callback thread only
};

std::uint32_t midi_out_get_num_devs() { return device_count(false); }

MidiResult midi_out_get_dev_caps(std::uint32_t device, MidiOutCaps& caps) {
  return device_name(false, device, caps.product_name);
}

MidiResult midi_out_open(MidiOutHandle* handle, std::uint32_t device, MidiOutProc callback, std::uintptr_t instance) {
  return open_handle(handle, device, callback, instance, false);
}

MidiResult midi_out_short_msg(MidiOutHandle handle, std::uint32_t message) {
  const auto out = registry<MidiOut>().find(handle);
  if (!out) return midi_error::invalid_handle;
  if (out->session->shut_down()) return midi_error::no_driver;
  std::lock_guard lock(out->send_mutex);
  MidiOut::Record r{};
  std::uint8_t status = message & 0xFF;
  std::uint8_t first = 1;  // index in `message` of the first data byte
  if (status < 0x80) {     // running status
    if (!out->running) return midi_error::invalid_parameter;
    status = out->running;
    first = 0;
  }
  if (status == 0xF0 || status == 0xF7) return midi_error::invalid_parameter;
  const std::uint8_t n = data_bytes(status);
  r.size = 1 + n;
  r.bytes[0] = status;
  for (std::uint8_t i = 0; i < n; ++i) r.bytes[1 + i] = (message >> (8 * (first + i))) & 0x7F;
  if (!out->enqueue(r)) return out->session->shut_down() ? midi_error::no_driver : midi_error::not_ready;
  if (status < 0xF0)
    out->running = status;
  else if (status < 0xF8)
    out->running = 0;
  return midi_error::success;
}

MidiResult midi_out_prepare_header(MidiOutHandle handle, MidiHeader* header) { return prepare(handle, header); }

MidiResult midi_out_unprepare_header(MidiOutHandle handle, MidiHeader* header) { return unprepare(handle, header); }

MidiResult midi_out_long_msg(MidiOutHandle handle, MidiHeader* header) {
  const auto out = registry<MidiOut>().find(handle);
  if (!out) return midi_error::invalid_handle;
  if (!usable(header)) return midi_error::invalid_parameter;
  std::lock_guard send(out->send_mutex);
  {
    std::lock_guard lock(out->mutex);
    if (out->closing) return midi_error::invalid_handle;
    if (!prepared(header)) return midi_error::unprepared;
    if (queued(header)) return midi_error::still_playing;
    if (out->session->shut_down()) return midi_error::no_driver;
    header->flags = (header->flags | midi_header_flag::in_queue) & ~midi_header_flag::done;
    ++out->pending;
  }
  if (!out->enqueue(MidiOut::Record{0, {}, header})) {
    std::lock_guard lock(out->mutex);
    header->flags &= ~midi_header_flag::in_queue;
    --out->pending;
    return out->session->shut_down() ? midi_error::no_driver : midi_error::not_ready;
  }
  out->running = 0;
  return midi_error::success;
}

MidiResult midi_out_reset(MidiOutHandle handle) {
  const auto out = registry<MidiOut>().find(handle);
  if (!out) return midi_error::invalid_handle;
  std::vector<MidiHeader*> returned;
  {
    std::lock_guard send(out->send_mutex);
    out->paused = true;
    out->session->quiesce();  // the process callback now only clears the port buffer
    if (out->current) returned.push_back(std::exchange(out->current, nullptr));
    MidiOut::Record r;
    while (out->ring.read(&r, sizeof r))
      if (r.size == 0) returned.push_back(r.header);
    out->running = 0;
    out->paused = false;
  }
  out->worker.run([&] {
    out->pump();  // what went out before comes back first
    for (MidiHeader* h : returned) out->complete(h);
  });
  return midi_error::success;
}

MidiResult midi_out_close(MidiOutHandle handle) {
  const auto out = registry<MidiOut>().find(handle);
  if (!out) return midi_error::invalid_handle;
  {
    std::lock_guard lock(out->mutex);
    if (out->pending) return midi_error::still_playing;
    if (out->closing) return midi_error::invalid_handle;
    out->closing = true;
  }
  {
    // Short messages count as sent once queued: let them go out first.
    std::lock_guard send(out->send_mutex);
    const auto deadline = std::chrono::steady_clock::now() + kDrainCap;
    while (out->ring.readable() && !out->session->shut_down() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // One whole cycle that clears the port buffer, so that the last events do
    // not stay in it for the connected ports to read again.
    out->paused = true;
    out->session->wait_for_cycle();
  }
  out->session->remove(out.get());
  out->session->unregister_port(out->port);
  out->worker.finish([&] {
    out->pump();
    out->deliver(midi_message::output_close, 0, 0);
    out->closed = true;
  });
  registry<MidiOut>().erase(out.get());
  return midi_error::success;
}

}  // namespace platform
