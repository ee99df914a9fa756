/*
 * Sends one control request to a device and reports the result through a callback, whether the
 * device answers at once or later. The call object owns the output buffer and serves as the target
 * for deferred completion. An immediate answer, a deferred one and an abandonment can compete, and
 * an atomic flag lets just one end the call.
 */
#include "platform/device_call.hpp"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "usb_internal.hpp"

namespace platform {

namespace {

class Call final : public DeviceCall,
                   public detail::IoSink,
                   public detail::DeferTarget,
                   public std::enable_shared_from_this<Call> {
 public:
  Call(std::uint32_t output_size, Done done) : output_(output_size), done_(std::move(done)) {}

  void io_done(WinError status, std::uint32_t bytes) override { end(status, bytes); }

  std::shared_ptr<detail::PendingState> make_pending(const IoRequest& r) override {
    auto p = std::make_shared<detail::PendingState>();
    p->sink = this;
    p->out = output_.data();
    p->out_size = static_cast<std::uint32_t>(output_.size());
    p->code = r.code();
    p->issuer = std::this_thread::get_id();
    // sink and out point into this call, so the pending state shares ownership to keep them valid.
    p->keep_alive = shared_from_this();
    std::lock_guard g(m_);
    pending_ = p;
    return p;
  }

  bool abandon(WinError status) override {
    std::shared_ptr<detail::PendingState> p;
    {
      std::lock_guard g(m_);
      p = pending_;
    }
    // Runs without m_ held; the local shared pointer keeps the state alive.
    return p && detail::end_pending(p, status, {}, true);
  }

  bool ended() const override { return ended_.load(std::memory_order_acquire); }

  void end(WinError status, std::uint32_t bytes) {
    if (ended_.exchange(true)) return;
    Done done = std::move(done_);
    // A byte count above the buffer size is clamped: 20 reported for a 16-byte buffer gives a span
    // of 16.
    if (done) done(status, std::span<const std::uint8_t>(output_.data(), std::min<std::size_t>(bytes, output_.size())));
  }

  void start(BusDevice& device, const BusInterface& target, std::uint32_t code, std::span<const std::uint8_t> input) {
    IoRequest request = make_request(code, input, output_, target, *this);
    device.io_control(request);
    if (request.deferred()) return;
    if (request.answered())
      end(request.status(), request.bytes());
    else
      end(win_error::gen_failure, 0);
  }

 private:
  std::vector<std::uint8_t> output_;
  Done done_;
  std::mutex m_;
  std::shared_ptr<detail::PendingState> pending_;
  std::atomic<bool> ended_{false};
};

}  // namespace

std::shared_ptr<DeviceCall> call_device(BusDevice& device, const BusInterface& target, std::uint32_t code,
                                        std::span<const std::uint8_t> input, std::uint32_t output_size,
                                        DeviceCall::Done done) {
  // Must be owned by a shared_ptr before start, because make_pending calls shared_from_this. done
  // may run before this function returns.
  auto call = std::make_shared<Call>(output_size, std::move(done));
  call->start(device, target, code, input);
  return call;
}

}  // namespace platform
