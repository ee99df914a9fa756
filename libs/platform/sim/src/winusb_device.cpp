/*
 * Simulates a WinUSB device in memory: requests arrive at io_control, and a test plays the far end
 * of the wire through send, received, hold_out and set_out_delay. A read or write that cannot end
 * at once is deferred and queued on its pipe. Data, a timer, a cancel, an abort or the device's
 * destruction ends it later. The pipes live in a shared State guarded by one mutex. Deferred
 * transfers are taken out of their queue under that mutex and finished after it is released, so
 * whichever event removes a transfer first decides its result.
 */
#include "platform/sim/winusb_device.hpp"

#include "platform/little_endian.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace platform {

namespace {

using le::get16;
using le::get32;
using le::put16;
using le::put32;

// Lays the count out least significant byte first, as a write's reply carries it: 300 is 0x12C and
// gives 2C 01 00 00.
std::array<std::uint8_t, 4> count_reply(std::size_t n) {
  const auto v = static_cast<std::uint32_t>(n);
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

bool is_in(std::uint8_t pipe_id) { return (pipe_id & 0x80) != 0; }

}  // namespace

// Held by shared_ptr so that timers and cancel handlers can keep weak pointers to it; one that
// fires after the device is gone finds nothing to lock and does nothing.
struct SimulatedWinUsbDevice::State : std::enable_shared_from_this<State> {
  struct Transfer {
    // Timers and cancel handlers name a transfer by this id, because its place in the queue shifts
    // as earlier ones end.
    std::uint64_t id = 0;
    PendingIo io;
    std::uint32_t size = 0;          // IN: the caller's buffer
    std::vector<std::uint8_t> data;  // OUT: what it carries
    // Empty when nothing is scheduled: a read without a timeout, or a held write without one.
    std::optional<Clock::TimerId> timer;
  };
  struct Pipe {
    PipeInformation info;
    std::uint32_t timeout_ms = 0;
    // Each timeout set by policy, zeros included; the reset done by initialize is not entered
    // here.
    std::vector<std::uint32_t> history;
    // Packet boundaries are kept because a packet below the maximum size, even an empty one, ends
    // a read.
    std::deque<std::vector<std::uint8_t>> packets;  // IN: sent, not yet read
    std::size_t first_offset = 0;                   // bytes of packets.front() read already
    std::deque<Transfer> transfers;                 // pending, in order
    std::vector<std::vector<std::uint8_t>> received;
    // While set, new writes pend with no success scheduled; they wait for release, timeout,
    // cancel, abort or removal.
    bool hold = false;
    Clock::duration out_delay{};
  };
  // One end of a transfer, carried out once the lock is left.
  struct Ending {
    PendingIo io;
    WinError status = win_error::success;
    std::vector<std::uint8_t> reply;
    std::optional<Clock::TimerId> timer;
  };

  std::mutex m;
  std::map<std::uint8_t, Pipe> pipes;
  // Raised before use and shared by all pipes, so ids start at 1 and do not repeat from one pipe
  // to another.
  std::uint64_t next_id = 0;
  int initializations = 0;

  // Call it without holding m: a completion that came back into the device would block on that
  // mutex, which is not recursive. The timer goes first, as its transfer has already left the
  // queue.
  static void finish(std::vector<Ending>& endings) {
    for (auto& e : endings) {
      if (e.timer) clock()->cancel(*e.timer);
      e.io.finish(e.status, e.reply);
    }
  }

  // For the device's own methods, which hold m when they call it and let the exception reach the
  // test; request handlers look the pipe up themselves and fail the request instead.
  Pipe& pipe(std::uint8_t id) {
    auto it = pipes.find(id);
    if (it == pipes.end()) throw std::invalid_argument("no such pipe");
    return it->second;
  }

  // Serves pending reads in order while the data sent can end them.
  void collect_reads(Pipe& p, std::vector<Ending>& endings) {
    // At least 1, as in send, so that an empty packet still counts as short when the endpoint
    // declares size 0.
    const std::size_t max_packet = std::max<std::size_t>(p.info.maximum_packet_size, 1);
    while (!p.transfers.empty()) {
      Transfer& t = p.transfers.front();
      // Would the packets sent so far end this transfer?
      std::size_t have = 0;
      // A read of zero bytes ends at once and takes no packet.
      bool ends = t.size == 0;
      // Just the front packet can be partly read, so the offset goes back to 0 after the first
      // step.
      std::size_t offset = p.first_offset;
      for (auto it = p.packets.begin(); it != p.packets.end() && !ends; ++it) {
        const std::size_t left = it->size() - offset;
        // With 64-byte packets, a read of 100 facing packets of 64 and 10 gets to 74 and ends on
        // the short one. Facing a single packet of 64 it stays pending, since neither condition
        // holds.
        have += std::min(left, t.size - have);
        const bool short_packet = it->size() < max_packet;
        ends = have == t.size || short_packet;
        offset = 0;
      }
      // The pass above only measures, so a read that must wait leaves the packets untouched, and
      // the reads behind it wait too, which keeps them in order.
      if (!ends) return;
      Ending e{t.io, win_error::success, {}, t.timer};
      e.reply.reserve(have);
      while (e.reply.size() < t.size && !p.packets.empty()) {
        auto& packet = p.packets.front();
        const std::size_t left = packet.size() - p.first_offset;
        const std::size_t take = std::min(left, t.size - e.reply.size());
        e.reply.insert(e.reply.end(), packet.begin() + static_cast<std::ptrdiff_t>(p.first_offset),
                       packet.begin() + static_cast<std::ptrdiff_t>(p.first_offset + take));
        const bool short_packet = packet.size() < max_packet;
        // A read smaller than the packet leaves the rest for the next one: 10 bytes out of 64 set
        // first_offset to 10, and the next read starts there.
        if (take == left) {
          p.packets.pop_front();
          p.first_offset = 0;
        } else {
          p.first_offset += take;
        }
        // Data after a short packet belongs to the next read. An empty packet behind an exactly
        // filled read stays queued and ends the following read with zero bytes.
        if (short_packet && take == left) break;
      }
      endings.push_back(std::move(e));
      p.transfers.pop_front();
    }
  }

  // Takes transfer `id` of a pipe out; ends it with `status` unless it was
  // cancelled (no status), recording an OUT transfer that succeeded.
  void end_one(std::uint8_t pipe_id, std::uint64_t id, std::optional<WinError> status) {
    // Timer and cancel handler both come here and may find the transfer already ended by something
    // else; then the id is no longer in the queue and nothing happens.
    std::vector<Ending> endings;
    {
      std::lock_guard g(m);
      auto pit = pipes.find(pipe_id);
      if (pit == pipes.end()) return;
      Pipe& p = pit->second;
      auto it = std::find_if(p.transfers.begin(), p.transfers.end(), [&](const Transfer& t) { return t.id == id; });
      if (it == p.transfers.end()) return;
      Ending e{it->io, status.value_or(win_error::operation_aborted), {}, it->timer};
      // A write is recorded when it succeeds, not when it starts, so one that timed out or was
      // cancelled does not show up in received.
      if (status == win_error::success && !is_in(pipe_id)) {
        p.received.push_back(it->data);
        const auto c = count_reply(it->data.size());
        e.reply.assign(c.begin(), c.end());
      }
      p.transfers.erase(it);
      // Without a status the transfer is only dropped and its timer stopped; the aborted status
      // filled in above is then not delivered from here.
      if (status)
        endings.push_back(std::move(e));
      else if (e.timer)
        clock()->cancel(*e.timer);
      // A read that ended lets the next one be served.
      if (is_in(pipe_id)) collect_reads(p, endings);
    }
    // May also finish reads that were stuck behind this one. With 64 bytes sent, a read of 128
    // waits and so does a read of 64 after it; when the first times out, the second gets the 64
    // bytes.
    finish(endings);
  }

  // Ends a transfer after `delay` on the clock with `status`.
  Clock::TimerId schedule(std::uint8_t pipe_id, std::uint64_t id, Clock::duration delay, WinError status) {
    // Both callers hold m while scheduling, so a timer that fires on another thread waits in
    // end_one until its transfer has been queued.
    std::weak_ptr<State> weak = weak_from_this();
    return clock()->call_after(delay, [weak, pipe_id, id, status] {
      if (auto s = weak.lock()) s->end_one(pipe_id, id, status);
    });
  }

  void start_read(IoRequest& r) {
    const std::uint8_t pipe_id = r.input()[0];
    std::vector<Ending> endings;
    PendingIo io;
    std::uint64_t id = 0;
    {
      std::lock_guard g(m);
      auto it = pipes.find(pipe_id);
      if (it == pipes.end()) return r.fail(win_error::invalid_parameter);
      Pipe& p = it->second;
      // The pipe lookup comes first, since from here on the answer goes through io and no longer
      // through r.
      io = r.defer();
      id = ++next_id;
      Transfer t;
      t.id = id;
      t.io = io;
      t.size = io.output_size();
      // Queued before any data is looked at, so a new read cannot overtake an older one still
      // waiting.
      p.transfers.push_back(std::move(t));
      collect_reads(p, endings);
      // The new read was appended last, so it is still pending exactly when the back of the queue
      // carries its id. A timeout of 0 means no limit.
      if (p.timeout_ms != 0 && !p.transfers.empty() && p.transfers.back().id == id)
        p.transfers.back().timer =
            schedule(pipe_id, id, std::chrono::milliseconds(p.timeout_ms), win_error::sem_timeout);
    }
    finish(endings);
    // Set with the lock left, because the handler takes m itself. If the read has already ended,
    // the handler finds no such id.
    watch_cancel(io, pipe_id, id);
  }

  void start_write(IoRequest& r) {
    const std::uint8_t pipe_id = r.input()[0];
    // May be empty: a write of just the pipe id is a transfer of zero bytes and is recorded as
    // one.
    const auto data = r.input().subspan(1);
    PendingIo io;
    std::uint64_t id = 0;
    {
      std::lock_guard g(m);
      auto it = pipes.find(pipe_id);
      if (it == pipes.end()) return r.fail(win_error::invalid_parameter);
      Pipe& p = it->second;
      // Answers at once only if nothing is queued; otherwise this write would overtake the pending
      // ones.
      if (!p.hold && p.out_delay == Clock::duration::zero() && p.transfers.empty()) {
        if (r.output().size() < 4) return r.fail(win_error::insufficient_buffer);
        p.received.emplace_back(data.begin(), data.end());
        const auto c = count_reply(data.size());
        return r.reply(c);
      }
      io = r.defer();
      id = ++next_id;
      Transfer t;
      t.id = id;
      t.io = io;
      t.data.assign(data.begin(), data.end());
      const Clock::duration limit = std::chrono::milliseconds(p.timeout_ms);
      // The earlier of timeout and delay decides the outcome. With a delay of 250 ms, a timeout of
      // 100 ms fails the write after 100; with a delay of 40 ms it succeeds after 40. If both are
      // equal the timeout wins. Each delay runs from the write's own start, not from the end of
      // the one before.
      if (p.hold) {
        if (p.timeout_ms != 0) t.timer = schedule(pipe_id, id, limit, win_error::sem_timeout);
      } else if (p.timeout_ms != 0 && limit <= p.out_delay) {
        t.timer = schedule(pipe_id, id, limit, win_error::sem_timeout);
      } else {
        t.timer = schedule(pipe_id, id, p.out_delay, win_error::success);
      }
      p.transfers.push_back(std::move(t));
    }
    watch_cancel(io, pipe_id, id);
  }

  void watch_cancel(PendingIo& io, std::uint8_t pipe_id, std::uint64_t id) {
    std::weak_ptr<State> weak = weak_from_this();
    // No status tells end_one that this is a cancel.
    io.set_cancel_handler([weak, pipe_id, id] {
      if (auto s = weak.lock()) s->end_one(pipe_id, id, std::nullopt);
    });
  }
};

// ---------------------------------------------------------------------------

SimulatedWinUsbDevice::SimulatedWinUsbDevice(UsbDeviceConfig config, std::optional<std::uint8_t> interface_number)
    : GenericUsbDevice(std::move(config)), state_(std::make_shared<State>()) {
  const auto& c = configuration_descriptor();
  // Without a number from the caller, the first interface descriptor found chooses the interface.
  bool have_number = interface_number.has_value();
  if (have_number) interface_number_ = *interface_number;
  std::vector<PipeInformation>* current = nullptr;
  for (std::size_t at = 0; at + 2 <= c.size();) {
    const std::size_t length = c[at];
    // A length below 2 could not cover the length and type bytes, and a length of 0 would keep the
    // loop in place for good.
    if (length < 2 || at + length > c.size()) throw std::invalid_argument("configuration descriptor: broken length");
    const std::uint8_t* d = &c[at];
    if (d[1] == usb_descriptor::interface) {
      if (length < 9) throw std::invalid_argument("configuration descriptor: short interface descriptor");
      if (!have_number) {
        interface_number_ = d[2];
        have_number = true;
      }
      // Endpoints belong to the interface descriptor before them, so those of other interfaces are
      // skipped. The reset also drops a pointer that the next emplace_back could invalidate.
      current = nullptr;
      if (d[2] == interface_number_) {
        // One entry per alternate setting in descriptor order; setting_pipes_ grows in step, so
        // the same index serves both.
        settings_.emplace_back(d, d + 9);
        setting_pipes_.emplace_back();
        current = &setting_pipes_.back();
      }
    } else if (d[1] == usb_descriptor::endpoint && current) {
      if (length < 7) throw std::invalid_argument("configuration descriptor: short endpoint descriptor");
      PipeInformation p;
      p.pipe_id = d[2];
      p.pipe_type = static_cast<UsbPipeType>(d[3] & 3);
      // The low 11 bits are the packet size; the bits above carry extra transactions for
      // high-bandwidth endpoints. 0x1400 gives 0x400, so 1024 bytes.
      p.maximum_packet_size = static_cast<std::uint16_t>(get16(d + 4) & 0x7FF);
      p.interval = d[6];
      current->push_back(p);
    }
    at += length;
  }
  if (settings_.empty()) throw std::invalid_argument("configuration descriptor: no such interface");
  // Only the first setting's pipes carry data; the other settings can be queried but not read or
  // written.
  for (const auto& p : setting_pipes_.front()) state_->pipes[p.pipe_id].info = p;
}

SimulatedWinUsbDevice::~SimulatedWinUsbDevice() {
  // Pending transfers end as a removed device ends them.
  std::vector<State::Ending> endings;
  {
    std::lock_guard g(state_->m);
    for (auto& [id, p] : state_->pipes) {
      for (auto& t : p.transfers) endings.push_back(State::Ending{t.io, removed_error(), {}, t.timer});
      // A callback that has already locked the State may still run end_one after this, and must
      // find no transfer to end twice.
      p.transfers.clear();
    }
  }
  State::finish(endings);
}

void SimulatedWinUsbDevice::io_control(IoRequest& request) {
  const auto in = request.input();
  switch (request.code()) {
    case winusb_ioctl::initialize: {
      std::lock_guard g(state_->m);
      ++state_->initializations;
      // Applies to transfers started later; a timer already running keeps its deadline. The
      // history is left alone.
      for (auto& [id, p] : state_->pipes) p.timeout_ms = 0;
      return request.complete(0);
    }
    case winusb_ioctl::query_interface_settings: {
      if (in.size() != 1) return request.fail(win_error::invalid_parameter);
      // This status marks the end of the list for a caller that counts the index up from 0.
      if (in[0] >= settings_.size()) return request.fail(win_error::no_more_items);
      return request.reply(settings_[in[0]]);
    }
    case winusb_ioctl::query_pipe: {
      if (in.size() != 2) return request.fail(win_error::invalid_parameter);
      if (in[0] >= setting_pipes_.size() || in[1] >= setting_pipes_[in[0]].size())
        return request.fail(win_error::no_more_items);
      const auto b = setting_pipes_[in[0]][in[1]].encode();
      return request.reply(b);
    }
    case winusb_ioctl::set_pipe_policy: {
      const auto policy = PipePolicyRequest::decode(in);
      if (!policy) return request.fail(win_error::invalid_parameter);
      std::lock_guard g(state_->m);
      auto it = state_->pipes.find(policy->pipe_id);
      if (it == state_->pipes.end()) return request.fail(win_error::invalid_parameter);
      if (policy->policy == pipe_policy::pipe_transfer_timeout) {
        if (policy->value.size() != 4) return request.fail(win_error::invalid_parameter);
        // Used by transfers started from now on; pending ones keep the timer they have.
        it->second.timeout_ms = get32(policy->value.data());
        it->second.history.push_back(it->second.timeout_ms);
      } else if (policy->policy < pipe_policy::short_packet_terminate || policy->policy > pipe_policy::raw_io) {
        return request.fail(win_error::invalid_parameter);
      }
      return request.complete(0);
    }
    case winusb_ioctl::read_pipe:
      if (in.size() != 1 || !is_in(in[0])) return request.fail(win_error::invalid_parameter);
      return state_->start_read(request);
    case winusb_ioctl::write_pipe:
      if (in.empty() || is_in(in[0])) return request.fail(win_error::invalid_parameter);
      return state_->start_write(request);
    case winusb_ioctl::abort_pipe: {
      if (in.size() != 1) return request.fail(win_error::invalid_parameter);
      std::vector<State::Ending> endings;
      {
        std::lock_guard g(state_->m);
        auto it = state_->pipes.find(in[0]);
        if (it == state_->pipes.end()) return request.fail(win_error::invalid_parameter);
        // Works for both directions. Packets sent but not yet read stay in the pipe, and aborted
        // writes are not recorded.
        for (auto& t : it->second.transfers)
          endings.push_back(State::Ending{t.io, win_error::operation_aborted, {}, t.timer});
        it->second.transfers.clear();
      }
      // The aborted transfers are finished before the abort request itself is completed.
      State::finish(endings);
      return request.complete(0);
    }
    case winusb_ioctl::get_descriptor: {
      const auto what = WinUsbDescriptorRequest::decode(in);
      if (!what) return request.fail(win_error::invalid_parameter);
      std::optional<std::vector<std::uint8_t>> d;
      if (what->type == usb_descriptor::device && what->index == 0) {
        d.emplace(device_descriptor().begin(), device_descriptor().end());
      } else if (what->type == usb_descriptor::configuration && what->index == 0) {
        d = configuration_descriptor();
      } else if (what->type == usb_descriptor::string) {
        const auto& languages = config().languages;
        // String 0 is the list of languages, so it is given out for any language asked; other
        // strings need one from the configuration.
        if (what->index == 0 || std::find(languages.begin(), languages.end(), what->language) != languages.end())
          d = string_descriptor(what->index);
      }
      if (!d) return request.fail(win_error::gen_failure);
      // A control transfer of wLength = the buffer's size gets at most that.
      const std::size_t n = std::min(d->size(), request.output().size());
      return request.reply(std::span<const std::uint8_t>(d->data(), n));
    }
    default:
      // WinUSB does not know the maker's requests.
      return request.fail(win_error::invalid_function);
  }
}

// There is always a front element, as the constructor throws when it finds no setting.
std::vector<PipeInformation> SimulatedWinUsbDevice::pipes() const { return setting_pipes_.front(); }

void SimulatedWinUsbDevice::send(std::uint8_t pipe_id, std::vector<std::uint8_t> data, bool zero_length_packet) {
  if (!is_in(pipe_id)) throw std::invalid_argument("send: not an IN pipe");
  std::vector<State::Ending> endings;
  {
    std::lock_guard g(state_->m);
    State::Pipe& p = state_->pipe(pipe_id);
    const std::size_t max_packet = std::max<std::size_t>(p.info.maximum_packet_size, 1);
    // With a maximum of 64, 150 bytes become packets of 64, 64 and 22.
    for (std::size_t at = 0; at < data.size(); at += max_packet) {
      const std::size_t n = std::min(max_packet, data.size() - at);
      p.packets.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                             data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    // With a maximum of 64, 128 bytes end on a full packet, so a read of 200 goes on waiting
    // unless the flag adds an empty one. Empty data sends one empty packet whatever the flag says.
    if (data.empty() || (zero_length_packet && data.size() % max_packet == 0)) p.packets.emplace_back();
    state_->collect_reads(p, endings);
  }
  State::finish(endings);
}

std::size_t SimulatedWinUsbDevice::unread(std::uint8_t pipe_id) const {
  std::lock_guard g(state_->m);
  const State::Pipe& p = state_->pipe(pipe_id);
  std::size_t n = 0;
  for (const auto& packet : p.packets) n += packet.size();
  // Cannot go below zero: first_offset is always less than the front packet's size and is back at
  // 0 once that packet is gone.
  return n - p.first_offset;
}

std::vector<std::vector<std::uint8_t>> SimulatedWinUsbDevice::received(std::uint8_t pipe_id) const {
  std::lock_guard g(state_->m);
  return state_->pipe(pipe_id).received;
}

void SimulatedWinUsbDevice::hold_out(std::uint8_t pipe_id, bool hold) {
  std::vector<State::Ending> endings;
  {
    std::lock_guard g(state_->m);
    State::Pipe& p = state_->pipe(pipe_id);
    p.hold = hold;
    if (!hold) {
      // Release ends the pending writes in queue order, those merely waiting out a delay included,
      // and finish then stops their timers. Turning hold on does not stop a success that is
      // already scheduled.
      for (auto& t : p.transfers) {
        p.received.push_back(t.data);
        const auto c = count_reply(t.data.size());
        endings.push_back(State::Ending{t.io, win_error::success, {c.begin(), c.end()}, t.timer});
      }
      p.transfers.clear();
    }
  }
  State::finish(endings);
}

void SimulatedWinUsbDevice::set_out_delay(std::uint8_t pipe_id, Clock::duration d) {
  std::lock_guard g(state_->m);
  // Writes already pending keep the time they were scheduled with.
  state_->pipe(pipe_id).out_delay = d;
}

std::vector<std::uint32_t> SimulatedWinUsbDevice::timeout_history(std::uint8_t pipe_id) const {
  std::lock_guard g(state_->m);
  return state_->pipe(pipe_id).history;
}

std::size_t SimulatedWinUsbDevice::pending(std::uint8_t pipe_id) const {
  std::lock_guard g(state_->m);
  return state_->pipe(pipe_id).transfers.size();
}

int SimulatedWinUsbDevice::initializations() const {
  std::lock_guard g(state_->m);
  return state_->initializations;
}

}  // namespace platform
