/*
 * Simulates a device that sends its messages in frames: push_message builds each frame and queues
 * it in stream_, and a framed read takes out as many whole frames as fit. unknown_request handles
 * the device's own driver requests, and framed reads are refused until streaming has been started.
 * Pipe writes are kept for a test to look at.
 */
#include "platform/sim/yquc_device.hpp"

#include <stdexcept>

#include "streaming_requests.hpp"

namespace platform {

namespace {

// Sequence number first, type at byte 8, payload length at bytes 10 and 11; the rest is zero.
constexpr std::size_t frame_header_size = 12;

// Whole framed messages, as many as fit. The queued message bytes are the
// frame as it goes out.
std::optional<std::vector<std::uint8_t>> pack_framed(std::deque<MessageStream::Message>& queue, std::size_t capacity) {
  std::vector<std::uint8_t> reply;
  // A frame is never split: with frames of 112 bytes and room for 250, two go out as 224 bytes and
  // the third stays queued.
  while (!queue.empty() && reply.size() + queue.front().bytes.size() <= capacity) {
    reply.insert(reply.end(), queue.front().bytes.begin(), queue.front().bytes.end());
    queue.pop_front();
  }
  // Reached with an empty queue and also when the first frame alone is larger than the buffer;
  // that frame stays queued.
  if (reply.empty()) return std::nullopt;
  return reply;
}

}  // namespace

SimulatedYqucDevice::SimulatedYqucDevice(YqucDeviceConfig config)
    : GenericUsbDevice(streaming::with_request_log(std::move(config.usb))),
      interface_version_(config.interface_version) {}

void SimulatedYqucDevice::unknown_request(IoRequest& request) {
  switch (request.code()) {
    case driver_ioctl::driver_interface_version: {
      if (request.output().size() < 4) return request.fail(win_error::insufficient_buffer);
      std::vector<std::uint8_t> reply;
      streaming::put32(reply, interface_version_);
      return request.reply(reply);
    }
    case driver_ioctl::start_streaming:
      return streaming::start(request, m_, streaming_);
    case driver_ioctl::stop_streaming:
      return streaming::stop(request, m_, streaming_, stream_);
    case driver_ioctl::read_framed_messages:
      if (!streaming()) return request.fail(win_error::bad_command);
      return stream_.read(request, pack_framed);
    case driver_ioctl::pipe_write: {
      const auto in = request.input();
      if (in.empty()) return request.fail(win_error::invalid_parameter);
      {
        std::lock_guard g(m_);
        pipe_writes_.emplace_back(in.begin(), in.end());
      }
      return request.complete();
    }
    default:
      return reject_unknown(request);
  }
}

void SimulatedYqucDevice::push_message(std::uint8_t type, std::vector<std::uint8_t> payload) {
  if (payload.size() > yquc_max_payload) throw std::invalid_argument("a framed message carries at most 1012 bytes");
  std::vector<std::uint8_t> frame;
  {
    std::lock_guard g(m_);
    streaming::put32(frame, ++sequence_);
  }
  // Zeroes the header after the sequence number, so the bytes not set below go out as 0.
  frame.resize(frame_header_size, 0);
  frame[8] = type;
  // Low byte first: a payload of 300 bytes gives 2C 01. The header is not counted.
  frame[10] = static_cast<std::uint8_t>(payload.size());
  frame[11] = static_cast<std::uint8_t>(payload.size() >> 8);
  frame.insert(frame.end(), payload.begin(), payload.end());
  stream_.push(MessageStream::Message{std::move(frame), 0});
}

// The bytes go in as given, with no header or sequence number added.
void SimulatedYqucDevice::push_raw_reply(std::vector<std::uint8_t> reply) { stream_.push_raw(std::move(reply)); }

bool SimulatedYqucDevice::streaming() const { return streaming::is_streaming(m_, streaming_); }

std::vector<std::vector<std::uint8_t>> SimulatedYqucDevice::pipe_writes() const {
  std::lock_guard g(m_);
  return pipe_writes_;
}

}  // namespace platform
