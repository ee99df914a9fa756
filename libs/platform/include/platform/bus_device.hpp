#pragma once
// The device side of the device bus: what a device behind an interface
// implements (BusDevice) and how it sees the requests sent to it (IoRequest,
// PendingIo). The simulated devices (platform/sim/) implement it, and so
// does any backend that puts real devices on the bus.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/guid.hpp"
#include "platform/win_error.hpp"

namespace platform {

// One present device interface: its class and its path as it was plugged.
struct BusInterface {
  Guid interface_class;
  std::u16string path;
};

namespace detail {
struct HandleState;
struct PendingState;
struct InterfaceState;
class DeferTarget;
}  // namespace detail

// A request that a device answers later (IoRequest::defer). Copies share the
// one request; the first end wins and later ones report false.
class PendingIo {
 public:
  PendingIo() noexcept = default;

  // Ends the request with success and `reply` as its data. A reply longer
  // than the caller's output buffer ends it with insufficient_buffer instead,
  // writing nothing.
  bool complete(std::span<const std::uint8_t> reply = {}) { return finish(win_error::success, reply); }
  // Ends the request with any status and reply data (more_data, for example).
  bool finish(WinError status, std::span<const std::uint8_t> reply = {});
  bool fail(WinError error) { return finish(error); }
  // Lets `fill` write the reply straight into the caller's output buffer and
  // ends the request with `status` and the byte count that `fill` returns
  // (clamped to the buffer). `fill` runs only when the request has not ended.
  bool finish_with(WinError status, const std::function<std::uint32_t(std::span<std::uint8_t>)>& fill);

  bool ended() const;
  std::uint32_t code() const;
  std::uint32_t output_size() const;
  explicit operator bool() const noexcept { return state_ != nullptr; }

  // Runs `handler` once when the request ends without the device: cancelled,
  // its handle closed or its device removed (at once when that has happened
  // already). It does not run when the device ends the request itself.
  void set_cancel_handler(std::function<void()> handler);

 private:
  friend class IoRequest;
  friend class detail::DeferTarget;
  explicit PendingIo(std::shared_ptr<detail::PendingState> s) noexcept : state_(std::move(s)) {}
  std::shared_ptr<detail::PendingState> state_;
};

// One request as a device sees it. It lives for the duration of
// BusDevice::io_control; the device answers it there (complete, reply,
// finish, fail) or takes it over with defer() and answers later. The output
// span may be written only before the answer or the deferral.
class IoRequest {
 public:
  std::uint32_t code() const noexcept { return code_; }
  std::span<const std::uint8_t> input() const noexcept { return input_; }
  std::span<std::uint8_t> output() const noexcept { return output_; }
  const BusInterface& target() const noexcept { return *target_; }

  // Success with the first `bytes_written` bytes of output() as the reply;
  // more than output().size() ends it with insufficient_buffer.
  void complete(std::uint32_t bytes_written = 0) { finish(win_error::success, bytes_written); }
  // Copies `data` into the output and succeeds; data longer than the output
  // ends the request with insufficient_buffer and writes nothing.
  void reply(std::span<const std::uint8_t> data);
  void finish(WinError status, std::uint32_t bytes_written);
  void fail(WinError error) { finish(error, 0); }
  // Keeps the request pending after io_control returns.
  PendingIo defer();

  bool answered() const noexcept { return answered_; }
  bool deferred() const noexcept { return deferred_; }
  WinError status() const noexcept { return status_; }
  std::uint32_t bytes() const noexcept { return bytes_; }

  IoRequest(const IoRequest&) = delete;
  IoRequest& operator=(const IoRequest&) = delete;

 private:
  friend struct detail::HandleState;
  friend class detail::DeferTarget;
  IoRequest(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
            const BusInterface& target, detail::DeferTarget& defer_target) noexcept
      : code_(code), input_(in), output_(out), target_(&target), defer_target_(&defer_target) {}

  std::uint32_t code_;
  std::span<const std::uint8_t> input_;
  std::span<std::uint8_t> output_;
  const BusInterface* target_;
  detail::DeferTarget* defer_target_;
  bool answered_ = false;
  bool deferred_ = false;
  WinError status_ = win_error::success;
  std::uint32_t bytes_ = 0;
};

// A device on the bus: a handler for the driver's request codes. One device
// object may stand behind several interfaces (request.target() tells which).
// io_control is called on the requesting thread with no lock of the bus held,
// possibly from several threads at once.
class BusDevice {
 public:
  virtual ~BusDevice() = default;

  // Answers one request (at once or through defer()). A handler that returns
  // without either fails the request with gen_failure.
  virtual void io_control(IoRequest& request) = 0;

  // CreateFileW on one of its interfaces; a nonzero result refuses the open.
  virtual WinError on_open(const BusInterface& interface) { return win_error::success; }
  virtual void on_close(const BusInterface& interface) {}
  // One of its interfaces was plugged in or pulled out.
  virtual void on_plugged(const BusInterface& interface) {}
  virtual void on_unplugged(const BusInterface& interface) {}

  // What requests fail with once the interface is gone (pending ones at the
  // removal, and new ones on handles opened before): the maker's driver
  // reports driver_device_removed.
  virtual WinError removed_error() const { return win_error::driver_device_removed; }

 protected:
  // The maker's driver refusing a request code it does not know.
  static void reject_unknown(IoRequest& request) { request.fail(win_error::driver_invalid_ioctl); }
};

}  // namespace platform
