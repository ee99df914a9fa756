#pragma once
// Shared inner records of the device bus and the driver requests.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/usb_bus.hpp"
#include "platform/usb_driver.hpp"

namespace platform::detail {

struct HandleState;

// One request that went pending. Its output buffer is written only under
// `m` and only while `sink` is set; ending it clears `sink` and `out`.
struct PendingState {
  std::mutex m;
  IoSink* sink = nullptr;
  std::uint8_t* out = nullptr;
  std::uint32_t out_size = 0;
  std::uint32_t code = 0;
  std::thread::id issuer;
  const HandleState* handle = nullptr;  // the handle it was issued on (identity only)
  std::atomic<bool> ended{false};
  bool abandoned = false;
  std::function<void()> cancel_handler;
  std::shared_ptr<void> keep_alive;  // the owner of an internal sink
};

// Ends `p` once: copies `reply` (when it fits the output buffer, otherwise
// the status becomes insufficient_buffer) and tells the sink. `abandon` marks
// an end without the device and runs its cancel handler. False when the
// request had ended already.
bool end_pending(const std::shared_ptr<PendingState>& p, WinError status, std::span<const std::uint8_t> reply,
                 bool abandon);
bool end_pending_with(const std::shared_ptr<PendingState>& p, WinError status,
                      const std::function<std::uint32_t(std::span<std::uint8_t>)>& fill);

// Makes the pending record when a device defers a request.
class DeferTarget {
 public:
  virtual std::shared_ptr<PendingState> make_pending(const IoRequest& request) = 0;

 protected:
  ~DeferTarget() = default;
  static PendingIo wrap(std::shared_ptr<PendingState> s) { return PendingIo(std::move(s)); }
  static std::span<std::uint8_t> output_of(const IoRequest& r) { return r.output_; }
  // A request for a caller that reaches a device without the bus
  // (platform/device_call.hpp).
  static IoRequest make_request(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                const BusInterface& target, DeferTarget& defer_target) {
    return IoRequest(code, in, out, target, defer_target);
  }
  friend class platform::IoRequest;
};

// The bus's access to an Overlapped record.
struct OverlappedAccess {
  // The record now carries the pending request `p`.
  static void begin(Overlapped& o, std::shared_ptr<PendingState> p) {
    std::lock_guard g(o.m_);
    o.pending_ = true;
    o.request_ = std::move(p);
  }
  // The request ended at once.
  static void record(Overlapped& o, WinError status, std::uint32_t bytes) {
    std::lock_guard g(o.m_);
    o.request_.reset();
    o.status_ = status;
    o.bytes_ = bytes;
  }
  static detail::IoSink* sink(Overlapped& o) { return &o; }
};

struct InterfaceState {
  BusInterface info;
  std::u16string key;  // the path lower-cased
  std::shared_ptr<BusDevice> device;
  std::atomic<bool> removed{false};
  std::atomic<bool> has_faults{false};
  std::mutex m;  // guards faults and handles
  std::vector<IoFault> faults;
  std::vector<std::weak_ptr<HandleState>> handles;

  std::optional<IoFault> take_fault(std::uint32_t code);
};

struct HandleState : std::enable_shared_from_this<HandleState> {
  std::shared_ptr<InterfaceState> iface;
  std::atomic<bool> closed{false};
  std::mutex m;  // guards pending
  std::vector<std::shared_ptr<PendingState>> pending;

  WinError io_control(std::uint32_t code, const void* in, std::uint32_t in_size, void* out, std::uint32_t out_size,
                      std::uint32_t* bytes_returned, Overlapped* overlapped);
  void add_pending(std::shared_ptr<PendingState> p);
  // Ends, as abandoned with `status`, every pending request that `match`
  // selects. Returns how many it ended.
  std::size_t abandon(WinError status, const std::function<bool(const PendingState&)>& match);
  void close();

 private:
  WinError run_with_fault(const IoFault& fault, std::uint32_t code, std::span<const std::uint8_t> in,
                          std::span<std::uint8_t> out, std::uint32_t* bytes_returned, Overlapped* overlapped);
};

// Pulls `iface` out of the process-wide bus, if it is still the one plugged
// under its path.
void unplug_interface(const std::shared_ptr<InterfaceState>& iface);

}  // namespace platform::detail
