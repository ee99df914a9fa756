#pragma once
// The input messages of a simulated streaming device and the read requests
// that wait for them: a read takes what is queued at once, or pends until a
// message is pushed. Each device packs messages into replies its own way.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/bus_device.hpp"

namespace platform {

class MessageStream {
 public:
  struct Message {
    std::vector<std::uint8_t> bytes;
    std::int64_t ticks = 0;  // performance-counter ticks when the driver received it
  };
  // Takes messages off the front of the queue (at least one) into one reply
  // of at most `capacity` bytes; no value when the first does not fit.
  using Packer =
      std::function<std::optional<std::vector<std::uint8_t>>(std::deque<Message>& queue, std::size_t capacity)>;

  // A read request: a raw reply or packed messages at once when there are
  // any, else it pends (insufficient_buffer when the first message cannot
  // fit its buffer).
  void read(IoRequest& request, Packer packer);
  // Queues a message and answers the oldest pending read.
  void push(Message message);
  // The next read (pending or not) gets exactly these bytes, whatever their
  // layout: for malformed replies.
  void push_raw(std::vector<std::uint8_t> reply);
  // Ends every pending read with `error`.
  void fail_reads(WinError error);

  std::size_t pending_reads() const;
  std::size_t queued() const;

 private:
  struct Read {
    PendingIo io;
    Packer packer;
  };
  void serve_locked();

  mutable std::mutex m_;
  std::deque<Message> queue_;
  std::deque<std::vector<std::uint8_t>> raw_;
  std::deque<Read> reads_;
};

}  // namespace platform
