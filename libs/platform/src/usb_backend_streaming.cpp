// The maker's streaming interfaces (FX2 devices and microcontroller
// devices) over their wire (platform/usb_stream_wire.hpp): driver commands,
// the streaming switch, channel values and pipe writes as control and bulk
// transfers, and the messages the device sends kept in a queue from which
// the read requests take them.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clock.hpp"
#include "platform/little_endian.hpp"
#include "platform/performance_counter.hpp"
#include "platform/usb_driver.hpp"
#include "platform/usb_stream_wire.hpp"
#include "usb_backend_internal.hpp"

namespace platform::usb_backend_detail {

namespace {

namespace wire = usb_stream_wire;

// The value start_streaming carries.
constexpr std::uint32_t start_value = 10;
// FX2 command layouts the driver checks: the firmware information (01 00),
// control data (05 and at most 512 bytes), the streaming settings
// (0B FF B A).
constexpr std::size_t max_control_data = 512;
// After a message transfer that failed (a stall, an overflow), the next one
// waits this long, so that a failing device never keeps the host spinning.
constexpr auto read_retry_pause = std::chrono::milliseconds(100);

struct Message {
  std::vector<std::uint8_t> bytes;  // FX2: the message; microcontroller: the whole frame
  std::int64_t ticks = 0;
};

enum class ReadKind { queued, single, framed };

struct Read {
  PendingIo io;
  ReadKind kind;
};

// Packs messages off the front of `queue` into one reply of at most
// `capacity` bytes, removing them; no value when the first does not fit.
std::optional<std::vector<std::uint8_t>> pack(ReadKind kind, std::deque<Message>& queue, std::size_t capacity) {
  std::vector<std::uint8_t> reply;
  if (kind == ReadKind::single) {
    if (queue.front().bytes.size() > capacity) return std::nullopt;
    reply = std::move(queue.front().bytes);
    queue.pop_front();
    return reply;
  }
  std::uint32_t count = 0;
  if (kind == ReadKind::queued) reply.resize(4);
  const std::size_t overhead = kind == ReadKind::queued ? 12 : 0;
  while (!queue.empty() && reply.size() + overhead + queue.front().bytes.size() <= capacity) {
    const Message& m = queue.front();
    if (kind == ReadKind::queued) {
      std::uint8_t record[12];
      le::put32(record, static_cast<std::uint32_t>(m.bytes.size()));
      le::put32(record + 4, static_cast<std::uint32_t>(static_cast<std::uint64_t>(m.ticks)));
      le::put32(record + 8, static_cast<std::uint32_t>(static_cast<std::uint64_t>(m.ticks) >> 32));
      reply.insert(reply.end(), record, record + 12);
    }
    reply.insert(reply.end(), m.bytes.begin(), m.bytes.end());
    queue.pop_front();
    ++count;
  }
  if (count == 0) return std::nullopt;
  if (kind == ReadKind::queued) le::put32(reply.data(), count);
  return reply;
}

struct Command {
  PendingIo io;
  std::shared_ptr<OpenHandle> handle;  // the one the request came through
  std::vector<std::uint8_t> bytes;
  std::uint16_t reply_length = 0;  // what command_reply asks for
  std::uint32_t output_size = 0;
};

class StreamingInterface final : public MakerInterface, public std::enable_shared_from_this<StreamingInterface> {
 public:
  StreamingInterface(std::shared_ptr<DeviceLink> link, InterfacePlan plan)
      : MakerInterface(std::move(link), std::move(plan)), fx2_(this->plan().role == Role::fx2) {
    for (const Endpoint& e : this->plan().endpoints) {
      if (e.in() && (e.type() == LIBUSB_TRANSFER_TYPE_BULK || e.type() == LIBUSB_TRANSFER_TYPE_INTERRUPT)) {
        message_endpoint_ = e;
        break;
      }
    }
  }

 protected:
  void role_request(IoRequest& request, const std::shared_ptr<OpenHandle>& h) override {
    namespace io = driver_ioctl;
    switch (request.code()) {
      case io::driver_request:
        return driver_request(request, h);
      case io::start_streaming:
        return start_streaming(request, h);
      case io::stop_streaming:
        return stop_streaming(request, h);
      case io::channel_value:
        if (!fx2_) break;
        if (request.input().size() != 5) return request.fail(win_error::invalid_parameter);
        return control_request(request, h, wire::request_out, wire::channel_value, 0, interface_number(),
                               request.input(), 0);
      case io::read_queued_messages:
        if (!fx2_) break;
        return read(request, ReadKind::queued);
      case io::read_message:
        if (!fx2_) break;
        return read(request, ReadKind::single);
      case io::read_framed_messages:
        if (fx2_) break;
        return read(request, ReadKind::framed);
      case io::driver_interface_version: {
        if (fx2_) break;
        if (request.output().size() < 4) return request.fail(win_error::insufficient_buffer);
        std::uint8_t reply[4];
        le::put32(reply, UsbBackend::interface_version);
        return request.reply(reply);
      }
      case io::pipe_write:
        if (fx2_) break;
        return pipe_write(request, h);
      default:
        break;
    }
    // audio_driver_values among them: no audio driver stands behind this
    // backend.
    reject_unknown(request);
  }

  void closing() override {
    // Streaming ends with the interface's last handle.
    bool was_streaming;
    {
      std::lock_guard g(m_);
      was_streaming = streaming_;
      end_streaming_locked();
    }
    cancel_reading();
    if (was_streaming) {
      if (const auto h = handle())
        submit_control(h, wire::request_out, wire::stop_streaming, 0, interface_number(), {}, 0, nullptr);
    }
  }

 private:
  std::uint16_t interface_number() const { return static_cast<std::uint16_t>(plan().number); }

  // --- Driver commands: one at a time, command then reply ----------------------

  void driver_request(IoRequest& request, const std::shared_ptr<OpenHandle>& h) {
    const auto in = request.input();
    if (in.empty() || in.size() > wire::max_command) return request.fail(win_error::invalid_parameter);
    if (fx2_) {
      if (in[0] == 0x01 && (in.size() != 2 || in[1] != 0x00)) return request.fail(win_error::invalid_parameter);
      if (in[0] == 0x05 && in.size() - 1 > max_control_data) return request.fail(win_error::invalid_parameter);
      if (in.size() >= 2 && in[0] == 0x0B && in[1] == 0xFF && in.size() != 4)
        return request.fail(win_error::invalid_parameter);
    }
    Command c;
    c.output_size = static_cast<std::uint32_t>(request.output().size());
    // One byte more than the caller holds, so that a longer reply is seen
    // and refused.
    c.reply_length =
        static_cast<std::uint16_t>(std::min<std::size_t>(c.output_size + std::size_t{1}, wire::max_command_reply));
    c.bytes.assign(in.begin(), in.end());
    c.handle = h;
    c.io = request.defer();
    {
      std::lock_guard g(m_);
      commands_.push_back(std::move(c));
      if (command_running_) return;
      command_running_ = true;
    }
    next_command();
  }

  // Starts the first command still waiting; runs when none is on the wire,
  // also on libusb's event thread (which must not take the device link's
  // lock, as a close holds it while libusb_close waits for the event
  // handling: the commands carry their handle).
  void next_command() {
    Command c;
    {
      std::lock_guard g(m_);
      while (!commands_.empty() && commands_.front().io.ended()) {
        retire(std::move(commands_.front().handle));
        commands_.pop_front();
      }
      if (commands_.empty()) {
        command_running_ = false;
        return;
      }
      c = std::move(commands_.front());
      commands_.pop_front();
    }
    const std::shared_ptr<OpenHandle> h = std::move(c.handle);
    auto stage = std::make_shared<TransferStage>();
    c.io.set_cancel_handler([stage] { stage->cancel(); });
    std::weak_ptr<StreamingInterface> self = weak_from_this();
    const std::uint16_t number = interface_number();
    PendingIo io = c.io;
    const std::uint16_t reply_length = c.reply_length;
    const std::uint32_t output_size = c.output_size;
    stage->set(submit_control(
        h, wire::request_out, wire::command, 0, number, c.bytes, 0,
        [self, h, stage, io, number, reply_length, output_size](WinError status, std::span<const std::uint8_t>,
                                                                std::uint32_t) mutable {
          auto me = self.lock();
          if (status != win_error::success || io.ended()) {
            io.fail(status);
            if (me) me->next_command();
            return;
          }
          stage->set(submit_control(
              h, wire::request_in, wire::command_reply, 0, number, {}, reply_length,
              [self, io, output_size](WinError status, std::span<const std::uint8_t> data, std::uint32_t) mutable {
                if (status != win_error::success)
                  io.fail(status);
                else if (data.size() > output_size)
                  io.fail(win_error::insufficient_buffer);
                else
                  io.complete(data);
                if (auto me = self.lock()) me->next_command();
              }));
        }));
  }

  // --- The streaming switch ----------------------------------------------------

  void start_streaming(IoRequest& request, const std::shared_ptr<OpenHandle>& h) {
    const auto in = request.input();
    if (in.size() != 4 || le::get32(in.data()) != start_value) return request.fail(win_error::invalid_parameter);
    if (!message_endpoint_) return request.fail(win_error::gen_failure);
    PendingIo io = request.defer();
    std::weak_ptr<StreamingInterface> self = weak_from_this();
    // A stop or the last close before the device answers makes this start
    // too late to take effect.
    const std::uint64_t at = run();
    const TransferRef t = submit_control(
        h, wire::request_out, wire::start_streaming, static_cast<std::uint16_t>(start_value), interface_number(), {}, 0,
        [self, io, at, h](WinError status, std::span<const std::uint8_t>, std::uint32_t) mutable {
          auto me = self.lock();
          if (status == win_error::success && me) me->begin_streaming(at, h);
          io.fail(status);
        });
    cancel_with(io, t);
  }

  // Streaming ends at once, whatever the device answers the stop with: the
  // reads waiting end and the message transfer is cancelled.
  void stop_streaming(IoRequest& request, const std::shared_ptr<OpenHandle>& h) {
    end_streaming();
    control_request(request, h, wire::request_out, wire::stop_streaming, 0, interface_number(), {}, 0);
  }

  void begin_streaming(std::uint64_t at, const std::shared_ptr<OpenHandle>& h) {
    std::uint64_t now;
    {
      std::lock_guard g(m_);
      if (run_ != at || streaming_) return;
      streaming_ = true;
      sequence_ = 0;
      now = ++run_;
    }
    read_next(now, h);
  }

  void end_streaming() {
    {
      std::lock_guard g(m_);
      end_streaming_locked();
    }
    cancel_reading();
  }

  // Streaming off: every read waiting ends with operation_aborted (the
  // messages already queued stay for the next run).
  void end_streaming_locked() {
    streaming_ = false;
    ++run_;
    for (Read& r : reads_) r.io.fail(win_error::operation_aborted);
    reads_.clear();
  }

  std::uint64_t run() {
    std::lock_guard g(m_);
    return run_;
  }

  // Cancels the message transfer and the pause before the next one.
  void cancel_reading() {
    std::vector<TransferRef> transfers;
    std::optional<Clock::TimerId> timer;
    {
      std::lock_guard g(m_);
      transfers.swap(reading_);
      timer = retry_;
      retry_.reset();
    }
    for (const TransferRef& t : transfers) t.cancel();
    if (timer) clock()->cancel(*timer);
  }

  // --- Messages ----------------------------------------------------------------

  // Reads the next message of streaming run `run` through `h`, unless the
  // run is over. The handle goes along from the start (libusb's event
  // thread must not take the device link's lock).
  void read_next(std::uint64_t run, const std::shared_ptr<OpenHandle>& h) {
    const std::size_t length = fx2_ ? wire::max_fx2_message : wire::max_microcontroller_message;
    const unsigned char type = message_endpoint_->type() == LIBUSB_TRANSFER_TYPE_INTERRUPT
                                   ? LIBUSB_TRANSFER_TYPE_INTERRUPT
                                   : LIBUSB_TRANSFER_TYPE_BULK;
    std::weak_ptr<StreamingInterface> self = weak_from_this();
    {
      std::lock_guard g(m_);
      if (!streaming_ || run_ != run) return;
    }
    // Submitted without the lock (a submission that fails ends at once, on
    // this thread); a stop that came meanwhile finds it below.
    const TransferRef t =
        submit_pipe(h, message_endpoint_->address, type, {}, static_cast<std::uint32_t>(length),
                    [self, run, h](WinError status, std::span<const std::uint8_t> data, std::uint32_t) {
                      if (auto me = self.lock()) me->message_done(run, h, status, data);
                    });
    bool stale;
    {
      std::lock_guard g(m_);
      stale = !streaming_ || run_ != run;
      if (!stale) {
        // Transfers that ended drop out; one that ended before it was
        // recorded here is dropped the next time.
        std::erase_if(reading_, [](const TransferRef& r) { return !r; });
        reading_.push_back(t);
      }
    }
    if (stale) t.cancel();
  }

  void message_done(std::uint64_t run, const std::shared_ptr<OpenHandle>& h, WinError status,
                    std::span<const std::uint8_t> data) {
    if (status == win_error::operation_aborted || status == win_error::driver_device_removed) return;
    if (status != win_error::success) {
      // A stall or an overflow: clear the endpoint and read again after a
      // pause (on the process clock).
      std::weak_ptr<StreamingInterface> self = weak_from_this();
      std::lock_guard g(m_);
      if (!streaming_ || run_ != run) return;
      retry_ = clock()->call_after(read_retry_pause, [self, run, h] {
        auto me = self.lock();
        if (!me || me->run() != run) return;
        libusb_clear_halt(h->handle, me->message_endpoint_->address);
        me->read_next(run, h);
      });
      return;
    }
    if (!data.empty()) arrived(run, data);
    read_next(run, h);
  }

  // A message arrived: stamped or framed, queued, and the oldest reads
  // waiting get it.
  void arrived(std::uint64_t run, std::span<const std::uint8_t> data) {
    Message m;
    std::lock_guard g(m_);
    if (!streaming_ || run_ != run) return;
    if (fx2_) {
      m.bytes.assign(data.begin(), data.end());
      m.ticks = query_performance_counter();
    } else {
      const std::size_t payload = data.size() - 1;
      m.bytes.assign(wire::frame_header_size, 0);
      le::put32(m.bytes.data(), ++sequence_);
      m.bytes[8] = data[0];
      m.bytes[10] = static_cast<std::uint8_t>(payload);
      m.bytes[11] = static_cast<std::uint8_t>(payload >> 8);
      m.bytes.insert(m.bytes.end(), data.begin() + 1, data.end());
    }
    queue_.push_back(std::move(m));
    serve_locked();
  }

  void read(IoRequest& request, ReadKind kind) {
    std::lock_guard g(m_);
    if (!streaming_) return request.fail(win_error::bad_command);
    if (!queue_.empty()) {
      auto reply = pack(kind, queue_, request.output().size());
      if (!reply) return request.fail(win_error::insufficient_buffer);
      return request.reply(*reply);
    }
    std::erase_if(reads_, [](const Read& r) { return r.io.ended(); });
    reads_.push_back(Read{request.defer(), kind});
  }

  void serve_locked() {
    while (!reads_.empty() && !queue_.empty()) {
      Read r = std::move(reads_.front());
      reads_.pop_front();
      if (r.io.ended()) continue;
      // Packed from a copy: a read that ended meanwhile leaves the queue whole.
      std::deque<Message> rest = queue_;
      auto reply = pack(r.kind, rest, r.io.output_size());
      if (!reply) {
        r.io.fail(win_error::insufficient_buffer);
        continue;
      }
      if (r.io.complete(*reply)) queue_ = std::move(rest);
    }
  }

  // --- Pipe writes -------------------------------------------------------------

  void pipe_write(IoRequest& request, const std::shared_ptr<OpenHandle>& h) {
    const auto in = request.input();
    if (in.empty()) return request.fail(win_error::invalid_parameter);
    PendingIo io = request.defer();
    const TransferRef t =
        submit_pipe(h, wire::pipe_write_endpoint, LIBUSB_TRANSFER_TYPE_BULK, in, 0,
                    [io](WinError status, std::span<const std::uint8_t>, std::uint32_t) mutable { io.fail(status); });
    cancel_with(io, t);
  }

  const bool fx2_;
  std::optional<Endpoint> message_endpoint_;

  std::mutex m_;
  bool streaming_ = false;
  std::uint64_t run_ = 0;  // counts streaming starts and stops
  std::uint32_t sequence_ = 0;
  std::vector<TransferRef> reading_;  // the message transfer (and any that ended)
  std::optional<Clock::TimerId> retry_;
  std::deque<Message> queue_;
  std::deque<Read> reads_;
  std::deque<Command> commands_;
  bool command_running_ = false;
};

}  // namespace

std::shared_ptr<InterfaceDevice> make_streaming_interface(std::shared_ptr<DeviceLink> link, InterfacePlan plan) {
  return std::make_shared<StreamingInterface>(std::move(link), std::move(plan));
}

}  // namespace platform::usb_backend_detail
