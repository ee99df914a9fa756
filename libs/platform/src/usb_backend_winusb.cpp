// WinUSB interfaces: the WinUSB requests (platform/winusb_requests.hpp)
// answered from a vendor-specific interface through libusb.
//
// - The interface settings and pipes come from the configuration descriptor
//   libusb holds; transfers use alternate setting 0.
// - A pipe's reads are served one after another, in the order they came.
//   Each goes to the device as a bulk or interrupt transfer (the pipe's type)
//   of whole packets, so that a device sending more than the caller's buffer
//   holds never overruns the transfer: what does not fit stays here for the
//   next read, as WinUSB keeps it. A read ends at a short packet (a
//   zero-length one included) or when its buffer is full.
// - Writes go out as they come, each one transfer; an empty write is a
//   zero-length packet.
// - The transfer time-out (PIPE_TRANSFER_TIMEOUT, 0 for none) runs on
//   platform::clock() from the request's start; when it passes, the transfer
//   is cancelled and the request fails with sem_timeout.
// - Aborting a pipe cancels its transfers; each ends with operation_aborted
//   (or as it ended, when it had ended already) before the abort completes.
// - The maker's driver requests are refused with invalid_function, as WinUSB
//   refuses them.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "platform/clock.hpp"
#include "platform/little_endian.hpp"
#include "platform/winusb_requests.hpp"
#include "usb_backend_internal.hpp"

namespace platform::usb_backend_detail {

namespace {

constexpr std::uint8_t get_descriptor_request = 6;

bool is_in(std::uint8_t pipe_id) { return (pipe_id & 0x80) != 0; }

// A 9-byte interface descriptor of an alternate setting and its pipes.
struct Setting {
  std::vector<std::uint8_t> descriptor;
  std::vector<PipeInformation> pipes;
};

// The alternate settings of interface `number` in the device's configuration.
std::vector<Setting> settings_of(libusb_device* device, int number) {
  std::vector<Setting> settings;
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != 0 &&
      libusb_get_config_descriptor(device, 0, &config) != 0)
    return settings;
  for (int i = 0; i < config->bNumInterfaces; ++i) {
    const libusb_interface& itf = config->interface[i];
    if (itf.num_altsetting < 1 || itf.altsetting[0].bInterfaceNumber != number) continue;
    for (int a = 0; a < itf.num_altsetting; ++a) {
      const libusb_interface_descriptor& alt = itf.altsetting[a];
      Setting s;
      s.descriptor = {alt.bLength,       alt.bDescriptorType, alt.bInterfaceNumber,   alt.bAlternateSetting,
                      alt.bNumEndpoints, alt.bInterfaceClass, alt.bInterfaceSubClass, alt.bInterfaceProtocol,
                      alt.iInterface};
      for (int e = 0; e < alt.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& ep = alt.endpoint[e];
        PipeInformation p;
        p.pipe_type = static_cast<UsbPipeType>(ep.bmAttributes & 3);
        p.pipe_id = ep.bEndpointAddress;
        p.maximum_packet_size = static_cast<std::uint16_t>(ep.wMaxPacketSize & 0x7FF);
        p.interval = ep.bInterval;
        s.pipes.push_back(p);
      }
      settings.push_back(std::move(s));
    }
    break;
  }
  libusb_free_config_descriptor(config);
  return settings;
}

// One read or write on a pipe.
struct Op {
  std::uint64_t id = 0;
  PendingIo io;
  std::uint32_t size = 0;          // a read: the caller's buffer
  std::vector<std::uint8_t> data;  // a write: what it carries
  std::vector<std::uint8_t> got;   // a read: the bytes it has so far
  std::optional<Clock::TimerId> timer;
  // The device handle of its request (a read waiting for its turn starts on
  // it; never taken from the device link on libusb's event thread, whose
  // lock the link holds while it opens and closes).
  std::weak_ptr<OpenHandle> handle;
  bool submitted = false;       // its transfer runs (or ran)
  std::uint32_t requested = 0;  // a read: the transfer's length
  TransferRef transfer;
  bool cancel_wanted = false;  // cancel the transfer once it is known
  bool timed_out = false;      // the time-out cancelled it
  // Aborts waiting for it to end.
  std::vector<std::shared_ptr<struct AbortWait>> waiters;
};

struct AbortWait {
  PendingIo io;
  std::size_t left = 0;
};

struct Pipe {
  PipeInformation info;
  std::uint32_t timeout_ms = 0;
  // Pending, in order. Reads: only the first has a transfer.
  std::deque<std::shared_ptr<Op>> ops;
  // A read: bytes the device sent past an earlier read's buffer, and whether
  // they end with a short packet.
  std::vector<std::uint8_t> left_over;
  bool left_over_short = false;
};

// How an operation ends, carried out with no lock held.
struct Ending {
  std::shared_ptr<Op> op;
  WinError status = win_error::success;
  std::vector<std::shared_ptr<AbortWait>> aborts_done;
};

class WinUsbInterface final : public InterfaceDevice {
 public:
  WinUsbInterface(std::shared_ptr<DeviceLink> link, InterfacePlan plan)
      : InterfaceDevice(std::move(link), std::move(plan)), state_(std::make_shared<State>()) {
    settings_ = settings_of(this->link()->device(), this->plan().number);
    if (!settings_.empty())
      for (const auto& p : settings_.front().pipes) state_->pipes[p.pipe_id].info = p;
  }

  ~WinUsbInterface() override {
    // Queued reads end as at a removal; transfers end by their callbacks.
    std::vector<Ending> endings;
    {
      std::lock_guard g(state_->m);
      for (auto& [id, p] : state_->pipes)
        for (auto it = p.ops.begin(); it != p.ops.end();) {
          if ((*it)->submitted) {
            ++it;
            continue;
          }
          endings.push_back(Ending{*it, removed_error(), {}});
          it = p.ops.erase(it);
        }
    }
    State::finish(endings);
  }

  void io_control(IoRequest& request) override {
    const std::shared_ptr<OpenHandle> h = handle();
    if (!h) return request.fail(win_error::invalid_handle);
    const auto in = request.input();
    switch (request.code()) {
      case winusb_ioctl::initialize: {
        std::lock_guard g(state_->m);
        for (auto& [id, p] : state_->pipes) p.timeout_ms = 0;
        return request.complete(0);
      }
      case winusb_ioctl::query_interface_settings:
        if (in.size() != 1) return request.fail(win_error::invalid_parameter);
        if (in[0] >= settings_.size()) return request.fail(win_error::no_more_items);
        return request.reply(settings_[in[0]].descriptor);
      case winusb_ioctl::query_pipe: {
        if (in.size() != 2) return request.fail(win_error::invalid_parameter);
        if (in[0] >= settings_.size() || in[1] >= settings_[in[0]].pipes.size())
          return request.fail(win_error::no_more_items);
        const auto b = settings_[in[0]].pipes[in[1]].encode();
        return request.reply(b);
      }
      case winusb_ioctl::set_pipe_policy:
        return set_policy(request);
      case winusb_ioctl::read_pipe:
        if (in.size() != 1 || !is_in(in[0])) return request.fail(win_error::invalid_parameter);
        return state_->start(request, h, in[0]);
      case winusb_ioctl::write_pipe:
        if (in.empty() || is_in(in[0])) return request.fail(win_error::invalid_parameter);
        if (request.output().size() < 4) return request.fail(win_error::insufficient_buffer);
        return state_->start(request, h, in[0]);
      case winusb_ioctl::abort_pipe:
        if (in.size() != 1) return request.fail(win_error::invalid_parameter);
        return state_->abort(request, in[0]);
      case winusb_ioctl::get_descriptor: {
        const auto what = WinUsbDescriptorRequest::decode(in);
        if (!what) return request.fail(win_error::invalid_parameter);
        // A control transfer of wLength = the buffer's size gets at most that.
        const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(request.output().size(), 0xFFFF));
        return control_request(request, h, 0x80, get_descriptor_request,
                               static_cast<std::uint16_t>((what->type << 8) | what->index), what->language, {}, length);
      }
      default:
        // WinUSB does not know the maker's requests.
        return request.fail(win_error::invalid_function);
    }
  }

 private:
  struct State : std::enable_shared_from_this<State> {
    std::mutex m;
    std::map<std::uint8_t, Pipe> pipes;
    std::uint64_t next_id = 0;

    static void finish(std::vector<Ending>& endings) {
      for (auto& e : endings) {
        if (e.op->timer) clock()->cancel(*e.op->timer);
        // A read's bytes, or a write's count.
        if (e.status != win_error::success)
          e.op->io.fail(e.status);
        else
          e.op->io.complete(e.op->got);
        for (auto& w : e.aborts_done) w->io.complete();
      }
    }

    Op* find(Pipe& p, std::uint64_t id) {
      for (auto& op : p.ops)
        if (op->id == id) return op.get();
      return nullptr;
    }

    // Hands a read what is left over from earlier ones; true when that ends
    // it (its buffer full, or the rest of a short packet taken).
    static bool take_left_over(Pipe& p, Op& op) {
      const std::size_t n = std::min<std::size_t>(p.left_over.size(), op.size - op.got.size());
      op.got.insert(op.got.end(), p.left_over.begin(), p.left_over.begin() + static_cast<std::ptrdiff_t>(n));
      p.left_over.erase(p.left_over.begin(), p.left_over.begin() + static_cast<std::ptrdiff_t>(n));
      if (op.got.size() == op.size) return true;
      const bool short_end = p.left_over_short && n > 0;
      if (p.left_over.empty()) p.left_over_short = false;
      return short_end;
    }

    // Under the lock: readies the pipe's first read, ending those the left
    // over bytes end. Returns the read whose transfer is to start, if any.
    std::shared_ptr<Op> next_read(Pipe& p, std::vector<Ending>& endings) {
      while (!p.ops.empty()) {
        const std::shared_ptr<Op> op = p.ops.front();
        if (op->submitted) return nullptr;
        if (!take_left_over(p, *op)) {
          const std::size_t packet = std::max<std::size_t>(p.info.maximum_packet_size, 1);
          const std::size_t want = op->size - op->got.size();
          op->requested = static_cast<std::uint32_t>((want + packet - 1) / packet * packet);
          op->submitted = true;
          return op;
        }
        endings.push_back(Ending{op, win_error::success, {}});
        p.ops.pop_front();
      }
      return nullptr;
    }

    void start(IoRequest& request, const std::shared_ptr<OpenHandle>& h, std::uint8_t pipe_id) {
      std::shared_ptr<Op> launch;
      std::shared_ptr<Op> op;
      std::uint32_t timeout_ms = 0;
      std::vector<Ending> endings;
      {
        std::lock_guard g(m);
        auto it = pipes.find(pipe_id);
        if (it == pipes.end()) return request.fail(win_error::invalid_parameter);
        Pipe& p = it->second;
        const UsbPipeType type = p.info.pipe_type;
        if (type != UsbPipeType::bulk && type != UsbPipeType::interrupt)
          return request.fail(win_error::invalid_parameter);
        op = std::make_shared<Op>();
        op->id = ++next_id;
        if (!is_in(pipe_id)) {
          const auto data = request.input().subspan(1);
          op->data.assign(data.begin(), data.end());
        }
        op->io = request.defer();
        op->handle = h;
        timeout_ms = p.timeout_ms;
        if (is_in(pipe_id)) {
          op->size = static_cast<std::uint32_t>(op->io.output_size());
          p.ops.push_back(op);
          launch = next_read(p, endings);
        } else {
          op->submitted = true;
          p.ops.push_back(op);
          launch = op;
        }
      }
      finish(endings);
      const bool ended = std::any_of(endings.begin(), endings.end(), [&](const Ending& e) { return e.op == op; });
      if (!ended) {
        if (timeout_ms != 0) arm_timer(pipe_id, op, timeout_ms);
        std::weak_ptr<State> weak = weak_from_this();
        const std::uint64_t id = op->id;
        op->io.set_cancel_handler([weak, pipe_id, id] {
          if (auto s = weak.lock()) s->cancel(pipe_id, id, false);
        });
      }
      if (launch) submit(h, pipe_id, launch);
    }

    void arm_timer(std::uint8_t pipe_id, const std::shared_ptr<Op>& op, std::uint32_t timeout_ms) {
      std::weak_ptr<State> weak = weak_from_this();
      const std::uint64_t id = op->id;
      const Clock::TimerId timer = clock()->call_after(std::chrono::milliseconds(timeout_ms), [weak, pipe_id, id] {
        if (auto s = weak.lock()) s->cancel(pipe_id, id, true);
      });
      bool still = false;
      {
        std::lock_guard g(m);
        auto it = pipes.find(pipe_id);
        if (it != pipes.end() && find(it->second, id)) {
          op->timer = timer;
          still = true;
        }
      }
      if (!still) clock()->cancel(timer);
    }

    // Starts the transfer of an operation marked submitted.
    void submit(const std::shared_ptr<OpenHandle>& h, std::uint8_t pipe_id, const std::shared_ptr<Op>& op) {
      unsigned char type = LIBUSB_TRANSFER_TYPE_BULK;
      {
        std::lock_guard g(m);
        auto it = pipes.find(pipe_id);
        if (it != pipes.end() && it->second.info.pipe_type == UsbPipeType::interrupt)
          type = LIBUSB_TRANSFER_TYPE_INTERRUPT;
      }
      std::weak_ptr<State> weak = weak_from_this();
      TransferRef t =
          submit_pipe(h, pipe_id, type, op->data, op->requested,
                      [weak, pipe_id, op](WinError status, std::span<const std::uint8_t> data, std::uint32_t sent) {
                        if (auto s = weak.lock()) return s->ended(pipe_id, op, status, data, sent);
                        // The interface is gone: the request ends as at a removal.
                        op->io.fail(status == win_error::success ? win_error::driver_device_removed : status);
                      });
      bool cancel_now = false;
      {
        std::lock_guard g(m);
        auto it = pipes.find(pipe_id);
        if (it != pipes.end() && find(it->second, op->id)) {
          op->transfer = t;
          cancel_now = op->cancel_wanted;
        }
      }
      if (cancel_now) t.cancel();
    }

    // A transfer ended (on libusb's event thread, or at once when it could
    // not be submitted).
    void ended(std::uint8_t pipe_id, const std::shared_ptr<Op>& op, WinError status, std::span<const std::uint8_t> data,
               std::uint32_t sent) {
      std::vector<Ending> endings;
      std::shared_ptr<Op> launch;
      {
        std::lock_guard g(m);
        auto it = pipes.find(pipe_id);
        if (it == pipes.end()) return;
        Pipe& p = it->second;
        auto at = std::find(p.ops.begin(), p.ops.end(), op);
        if (at == p.ops.end()) return;
        p.ops.erase(at);
        if (status == win_error::operation_aborted && op->timed_out) status = win_error::sem_timeout;
        const std::size_t packet = std::max<std::size_t>(p.info.maximum_packet_size, 1);
        if (is_in(pipe_id)) {
          if (status == win_error::success) {
            const std::size_t want = op->size - op->got.size();
            const std::size_t n = std::min(data.size(), want);
            op->got.insert(op->got.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
            // What the device sent past the buffer waits for the next read.
            p.left_over.assign(data.begin() + static_cast<std::ptrdiff_t>(n), data.end());
            p.left_over_short = !p.left_over.empty() && data.size() < op->requested;
          } else {
            // Nothing that came in is lost: it goes back for the next read.
            std::vector<std::uint8_t> back = std::move(op->got);
            back.insert(back.end(), data.begin(), data.end());
            back.insert(back.end(), p.left_over.begin(), p.left_over.end());
            p.left_over = std::move(back);
            p.left_over_short = !data.empty() && data.size() % packet != 0;
            op->got.clear();
          }
          launch = next_read(p, endings);
        } else if (status == win_error::success) {
          op->got.resize(4);
          le::put32(op->got.data(), sent);
        }
        // An abort completes when the last of its transfers has ended.
        std::vector<std::shared_ptr<AbortWait>> aborts_done;
        for (auto& w : op->waiters)
          if (--w->left == 0) aborts_done.push_back(w);
        op->waiters.clear();
        endings.insert(endings.begin(), Ending{op, status, std::move(aborts_done)});
      }
      finish(endings);
      if (launch) {
        std::shared_ptr<OpenHandle> h = launch->handle.lock();
        if (h) {
          submit(h, pipe_id, launch);
        } else {
          ended(pipe_id, launch, win_error::operation_aborted, {}, 0);
        }
        // Never closed here: this may be libusb's event handling.
        retire(std::move(h));
      }
    }

    // Cancels an operation: its request ended without the device (cancel,
    // close, removal) or its time-out passed.
    void cancel(std::uint8_t pipe_id, std::uint64_t id, bool time_out) {
      std::vector<Ending> endings;
      TransferRef t;
      {
        std::lock_guard g(m);
        auto it = pipes.find(pipe_id);
        if (it == pipes.end()) return;
        Pipe& p = it->second;
        auto at = std::find_if(p.ops.begin(), p.ops.end(), [&](const auto& op) { return op->id == id; });
        if (at == p.ops.end()) return;
        const std::shared_ptr<Op> op = *at;
        if (op->submitted) {
          op->cancel_wanted = true;
          op->timed_out = op->timed_out || time_out;
          t = op->transfer;
        } else {
          // A read waiting for its turn.
          p.ops.erase(at);
          endings.push_back(Ending{op, time_out ? win_error::sem_timeout : win_error::operation_aborted, {}});
        }
      }
      t.cancel();
      finish(endings);
    }

    void abort(IoRequest& request, std::uint8_t pipe_id) {
      std::vector<Ending> endings;
      std::vector<TransferRef> transfers;
      {
        std::lock_guard g(m);
        auto it = pipes.find(pipe_id);
        if (it == pipes.end()) return request.fail(win_error::invalid_parameter);
        Pipe& p = it->second;
        std::shared_ptr<AbortWait> wait;
        for (auto at = p.ops.begin(); at != p.ops.end();) {
          const std::shared_ptr<Op> op = *at;
          if (!op->submitted) {
            endings.push_back(Ending{op, win_error::operation_aborted, {}});
            at = p.ops.erase(at);
            continue;
          }
          if (!wait) {
            wait = std::make_shared<AbortWait>();
            wait->io = request.defer();
          }
          ++wait->left;
          op->waiters.push_back(wait);
          op->cancel_wanted = true;
          transfers.push_back(op->transfer);
          ++at;
        }
        if (!wait) request.complete(0);
      }
      for (const auto& t : transfers) t.cancel();
      finish(endings);
    }
  };

  void set_policy(IoRequest& request) {
    const auto policy = PipePolicyRequest::decode(request.input());
    if (!policy) return request.fail(win_error::invalid_parameter);
    std::lock_guard g(state_->m);
    auto it = state_->pipes.find(policy->pipe_id);
    if (it == state_->pipes.end()) return request.fail(win_error::invalid_parameter);
    if (policy->policy == pipe_policy::pipe_transfer_timeout) {
      if (policy->value.size() != 4) return request.fail(win_error::invalid_parameter);
      it->second.timeout_ms = le::get32(policy->value.data());
    } else if (policy->policy < pipe_policy::short_packet_terminate || policy->policy > pipe_policy::raw_io) {
      return request.fail(win_error::invalid_parameter);
    }
    request.complete(0);
  }

  std::vector<Setting> settings_;
  std::shared_ptr<State> state_;
};

}  // namespace

std::shared_ptr<InterfaceDevice> make_winusb_interface(std::shared_ptr<DeviceLink> link, InterfacePlan plan) {
  return std::make_shared<WinUsbInterface>(std::move(link), std::move(plan));
}

}  // namespace platform::usb_backend_detail
