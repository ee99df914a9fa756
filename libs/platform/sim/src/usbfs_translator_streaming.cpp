// The maker's streaming interfaces on the wire (platform/usb_stream_wire.hpp)
// answered by a SimulatedFx2Device or a SimulatedYqucDevice: each wire
// request becomes the driver request the simulation understands.
#include <cerrno>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/little_endian.hpp"
#include "platform/sim/usbfs_adapter.hpp"
#include "platform/usb_driver.hpp"
#include "platform/usb_stream_wire.hpp"

namespace platform {

namespace {

namespace wire = usb_stream_wire;

// What a simulated device's read may return at most: more than any message
// read asks for, so that a message longer than the URB reaches the wire
// whole (and overflows there).
constexpr std::uint32_t device_read_size = 0x10000;

UsbfsResult stall() { return UsbfsResult{-EPIPE, {}, 0}; }

UsbfsCall at_once(UsbfsResult r) {
  UsbfsCall c;
  c.at_once = std::move(r);
  return c;
}

class StreamingTranslator final : public UsbfsTranslator, public std::enable_shared_from_this<StreamingTranslator> {
 public:
  explicit StreamingTranslator(bool fx2) : fx2_(fx2) {}

  std::optional<UsbfsCall> control(const UsbfsInterface&, const UsbSetup& setup,
                                   std::span<const std::uint8_t> data_out) override {
    // Only vendor requests are the wire's; the rest is the adapter's.
    if (setup.kind() != 2) return std::nullopt;
    switch (setup.request) {
      case wire::command: {
        if (setup.in() || data_out.size() > wire::max_command) return at_once(stall());
        UsbfsCall c;
        c.code = driver_ioctl::driver_request;
        c.input.assign(data_out.begin(), data_out.end());
        c.output_size = wire::max_command_reply;
        std::weak_ptr<StreamingTranslator> self = weak_from_this();
        c.answer = [self](WinError status, std::span<const std::uint8_t> reply) {
          auto me = self.lock();
          std::optional<std::vector<std::uint8_t>> kept;
          if (status == win_error::success) kept.emplace(reply.begin(), reply.end());
          if (me) {
            std::lock_guard g(me->m_);
            me->reply_ = std::move(kept);
          }
          UsbfsResult r;
          r.status = usbfs_status(status);
          r.sent = static_cast<std::size_t>(-1);
          return r;
        };
        return c;
      }
      case wire::command_reply: {
        if (!setup.in()) return at_once(stall());
        std::lock_guard g(m_);
        if (!reply_) return at_once(stall());
        return at_once(UsbfsResult{0, *reply_, 0});
      }
      case wire::start_streaming: {
        if (setup.in() || setup.length != 0) return at_once(stall());
        UsbfsCall c;
        c.code = driver_ioctl::start_streaming;
        c.input.resize(4);
        le::put32(c.input.data(), setup.value);
        return c;
      }
      case wire::stop_streaming: {
        if (setup.in() || setup.length != 0) return at_once(stall());
        UsbfsCall c;
        c.code = driver_ioctl::stop_streaming;
        return c;
      }
      case wire::channel_value: {
        if (!fx2_ || setup.in() || setup.length != 5) return at_once(stall());
        UsbfsCall c;
        c.code = driver_ioctl::channel_value;
        c.input.assign(data_out.begin(), data_out.end());
        return c;
      }
      default:
        return std::nullopt;
    }
  }

  UsbfsCall transfer(const UsbfsInterface& interface, std::uint8_t, std::uint8_t endpoint,
                     std::span<const std::uint8_t> data_out, std::size_t) override {
    if (!fx2_ && endpoint == wire::pipe_write_endpoint) {
      UsbfsCall c;
      c.code = driver_ioctl::pipe_write;
      c.input.assign(data_out.begin(), data_out.end());
      return c;
    }
    if (endpoint != message_endpoint(interface)) return at_once(stall());
    if (fx2_) {
      UsbfsCall c;
      c.code = driver_ioctl::read_message;
      c.output_size = device_read_size;
      // An empty reply is a zero-length transfer: nothing came in.
      c.answer = [](WinError status, std::span<const std::uint8_t> reply) {
        UsbfsResult r{usbfs_status(status), {}, 0};
        if (r.status == 0) r.data.assign(reply.begin(), reply.end());
        return r;
      };
      return c;
    }
    // Microcontroller: one message per URB, taken from the frames the
    // device sent; a read when none are left.
    {
      std::lock_guard g(m_);
      if (!frames_.empty()) {
        UsbfsResult r{0, std::move(frames_.front()), 0};
        frames_.pop_front();
        return at_once(std::move(r));
      }
    }
    UsbfsCall c;
    c.code = driver_ioctl::read_framed_messages;
    c.output_size = device_read_size;
    std::weak_ptr<StreamingTranslator> self = weak_from_this();
    c.answer = [self](WinError status, std::span<const std::uint8_t> reply) {
      if (status != win_error::success) return UsbfsResult{usbfs_status(status), {}, 0};
      auto me = self.lock();
      if (!me) return stall();
      return me->unframe(reply);
    };
    return c;
  }

 private:
  static std::uint8_t message_endpoint(const UsbfsInterface& interface) {
    for (std::uint8_t e : interface.endpoints)
      if (e & 0x80) return e;
    return 0;
  }

  // The messages of a framed reply (type byte and payload each): the first
  // for this URB, the others for the next ones. A frame that runs past the
  // reply is not sent; a reply without a whole frame is a stall.
  UsbfsResult unframe(std::span<const std::uint8_t> reply) {
    std::lock_guard g(m_);
    std::size_t at = 0;
    while (reply.size() - at >= wire::frame_header_size) {
      const std::uint8_t* header = reply.data() + at;
      const std::size_t length = le::get16(header + 10);
      if (length > reply.size() - at - wire::frame_header_size) break;
      std::vector<std::uint8_t> message{header[8]};
      message.insert(message.end(), header + wire::frame_header_size, header + wire::frame_header_size + length);
      frames_.push_back(std::move(message));
      at += wire::frame_header_size + length;
    }
    if (frames_.empty()) return stall();
    UsbfsResult r{0, std::move(frames_.front()), 0};
    frames_.pop_front();
    return r;
  }

  const bool fx2_;
  std::mutex m_;
  std::optional<std::vector<std::uint8_t>> reply_;  // the last command's
  std::deque<std::vector<std::uint8_t>> frames_;    // messages sent, not yet taken
};

}  // namespace

std::shared_ptr<UsbfsTranslator> make_fx2_translator() { return std::make_shared<StreamingTranslator>(true); }

std::shared_ptr<UsbfsTranslator> make_microcontroller_translator() {
  return std::make_shared<StreamingTranslator>(false);
}

}  // namespace platform
