/*
 * Simulates a USB device with a streaming message queue on top of the generic one. Requests arrive
 * by control code or as driver requests told apart by their leading bytes; what is not handled
 * here goes to the generic device or is rejected. Tests push messages that reads then drain,
 * packed many at a time or singly, and can look up the control data, channel values and settings
 * that were received. Those lists are guarded by the device's mutex.
 */
#include "platform/sim/fx2_device.hpp"

#include <stdexcept>

#include "platform/performance_counter.hpp"
#include "streaming_requests.hpp"

namespace platform {

namespace {

// Has to equal the size of the array that Fx2FirmwareInfo::encode() returns, as driver_request()
// checks the output room against it.
constexpr std::size_t firmware_info_size = 15;
constexpr std::size_t max_control_data = 512;

// uint32 count, then per message uint32 length, uint64 ticks, the bytes.
std::optional<std::vector<std::uint8_t>> pack_queued(std::deque<MessageStream::Message>& queue, std::size_t capacity) {
  // The first four bytes are kept for the count, which is known only after the loop. Messages go
  // out whole and in order; the first that does not fit ends the reply and stays queued. With room
  // for 40 bytes and messages of 10 and 20, the first makes 4 + 12 + 10 = 26, the second would
  // make 58, so the count is 1.
  std::vector<std::uint8_t> reply(4, 0);
  std::uint32_t count = 0;
  while (!queue.empty() && reply.size() + 12 + queue.front().bytes.size() <= capacity) {
    const auto& m = queue.front();
    streaming::put32(reply, static_cast<std::uint32_t>(m.bytes.size()));
    const auto ticks = static_cast<std::uint64_t>(m.ticks);
    streaming::put32(reply, static_cast<std::uint32_t>(ticks));
    streaming::put32(reply, static_cast<std::uint32_t>(ticks >> 32));
    reply.insert(reply.end(), m.bytes.begin(), m.bytes.end());
    queue.pop_front();
    ++count;
  }
  if (count == 0) return std::nullopt;
  for (int i = 0; i < 4; ++i) reply[i] = static_cast<std::uint8_t>(count >> (8 * i));
  return reply;
}

std::optional<std::vector<std::uint8_t>> pack_single(std::deque<MessageStream::Message>& queue, std::size_t capacity) {
  // The queue must not be empty here. A message that is too large stays queued, and the reply is
  // the bare bytes, without length or ticks.
  if (queue.front().bytes.size() > capacity) return std::nullopt;
  auto reply = std::move(queue.front().bytes);
  queue.pop_front();
  return reply;
}

}  // namespace

std::array<std::uint8_t, 15> Fx2FirmwareInfo::encode() const {
  std::array<std::uint8_t, 15> b{};
  b[0] = 0x01;
  b[3] = firmware;
  b[4] = setting_a_available ? 1 : 0;
  b[5] = setting_b_available ? 1 : 0;
  b[6] = byte6;
  b[7] = byte7;
  // The values go out high byte first, 0x1234 as 12 34, and fill bytes 8 to 13. Bytes 1, 2 and 14
  // stay zero.
  for (int i = 0; i < 3; ++i) {
    b[8 + 2 * i] = static_cast<std::uint8_t>(values[i] >> 8);
    b[9 + 2 * i] = static_cast<std::uint8_t>(values[i]);
  }
  return b;
}

// Only `config.usb` is moved from for the base, so the other members of `config` can still be read
// afterwards.
SimulatedFx2Device::SimulatedFx2Device(Fx2DeviceConfig config)
    : GenericUsbDevice(streaming::with_request_log(std::move(config.usb))),
      firmware_(config.firmware),
      queued_reads_(config.queued_reads),
      audio_probe_(config.audio_probe) {}

void SimulatedFx2Device::unknown_request(IoRequest& request) {
  switch (request.code()) {
    case driver_ioctl::start_streaming:
      return streaming::start(request, m_, streaming_);
    case driver_ioctl::stop_streaming:
      return streaming::stop(request, m_, streaming_, stream_);
    case driver_ioctl::read_queued_messages:
      // With queued reads turned off the code counts as unknown, whether or not the device is
      // streaming.
      if (!queued_reads_) return reject_unknown(request);
      if (!streaming()) return request.fail(win_error::bad_command);
      return stream_.read(request, pack_queued);
    case driver_ioctl::read_message:
      if (!streaming()) return request.fail(win_error::bad_command);
      return stream_.read(request, pack_single);
    case driver_ioctl::channel_value: {
      const auto in = request.input();
      if (in.size() != 5) return request.fail(win_error::invalid_parameter);
      {
        // The lock ends before complete(), so completing the request runs without `m_`. Input 02
        // FF FF FF FF is stored as channel 2 with value -1.
        std::lock_guard g(m_);
        channels_.emplace_back(in[0], static_cast<std::int32_t>(le::get32(in.data() + 1)));
      }
      return request.complete();
    }
    case driver_ioctl::audio_driver_values:
      if (!audio_probe_) return reject_unknown(request);
      if (!request.input().empty()) return request.fail(win_error::invalid_parameter);
      if (request.output().size() < audio_probe_->size()) return request.fail(win_error::insufficient_buffer);
      return request.reply(*audio_probe_);
    default:
      return reject_unknown(request);
  }
}

void SimulatedFx2Device::driver_request(IoRequest& request) {
  const auto in = request.input();
  // Once the leading bytes match, a wrong length fails the request and does not fall through to
  // the generic device. 0x0B followed by anything but 0xFF does go there.
  if (!in.empty() && in[0] == 0x01) {
    if (in.size() != 2 || in[1] != 0x00) return request.fail(win_error::invalid_parameter);
    if (request.output().size() < firmware_info_size) return request.fail(win_error::insufficient_buffer);
    return request.reply(firmware_.encode());
  }
  if (!in.empty() && in[0] == 0x05) {
    // The leading 0x05 is neither counted nor stored, so 513 input bytes still pass, and 0x05
    // alone stores an empty entry.
    if (in.size() - 1 > max_control_data) return request.fail(win_error::invalid_parameter);
    {
      std::lock_guard g(m_);
      control_.emplace_back(in.begin() + 1, in.end());
    }
    return request.complete();
  }
  if (in.size() >= 2 && in[0] == 0x0B && in[1] == 0xFF) {
    if (in.size() != 4) return request.fail(win_error::invalid_parameter);
    {
      std::lock_guard g(m_);
      settings_.emplace_back(in[2], in[3]);
    }
    return request.complete();
  }
  GenericUsbDevice::driver_request(request);
}

void SimulatedFx2Device::push_message(std::vector<std::uint8_t> message, std::optional<std::int64_t> ticks) {
  if (message.empty() || message.size() > fx2_max_message)
    throw std::invalid_argument("an FX2 message holds 1 to 1008 bytes");
  stream_.push(MessageStream::Message{std::move(message), ticks ? *ticks : query_performance_counter()});
}

// Unlike push_message(), this takes a reply of any size, empty ones too.
void SimulatedFx2Device::push_raw_reply(std::vector<std::uint8_t> reply) { stream_.push_raw(std::move(reply)); }

bool SimulatedFx2Device::streaming() const { return streaming::is_streaming(m_, streaming_); }

std::vector<std::vector<std::uint8_t>> SimulatedFx2Device::control_data() const {
  std::lock_guard g(m_);
  return control_;
}

std::vector<std::pair<std::uint8_t, std::int32_t>> SimulatedFx2Device::channel_values() const {
  std::lock_guard g(m_);
  return channels_;
}

std::vector<std::pair<std::uint8_t, std::uint8_t>> SimulatedFx2Device::settings() const {
  std::lock_guard g(m_);
  return settings_;
}

}  // namespace platform
