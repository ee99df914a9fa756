#pragma once
// The maker's USB kernel driver as the device classes see it: open a
// device-interface path (CreateFileW), send device I/O control requests
// (DeviceIoControl, synchronously or overlapped), wait for them, cancel them
// (CancelIo). Behind a handle sits a device (platform/bus_device.hpp) on the
// process-wide device bus (platform/usb_bus.hpp) that answers each request
// code the way the driver does.
//
// Buffers follow METHOD_BUFFERED: the input is read while the request is
// issued; the output buffer is written only while the request is pending and
// never after it has ended. A request ends exactly once: completed by the
// device, cancelled (CancelIo, the primitive's time-out or cancel event),
// aborted by closing its handle, or failed by the removal of its device.
// Whoever ends it first wins; a device's late answer is dropped.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "platform/bus_device.hpp"
#include "platform/event.hpp"
#include "platform/guid.hpp"
#include "platform/win_error.hpp"

namespace platform {

// Device I/O control codes of the maker's driver (METHOD_BUFFERED,
// FILE_ANY_ACCESS).
namespace driver_ioctl {
constexpr std::uint32_t ctl_code(std::uint32_t device_type, std::uint32_t function) {
  return (device_type << 16) | (function << 2);
}
// Device type 0x8089: USB requests.
inline constexpr std::uint32_t get_descriptor = ctl_code(0x8089, 0x801);            // 0x80892004
inline constexpr std::uint32_t start_streaming = ctl_code(0x8089, 0x802);           // 0x80892008
inline constexpr std::uint32_t read_message = ctl_code(0x8089, 0x803);              // 0x8089200C
inline constexpr std::uint32_t stop_streaming = ctl_code(0x8089, 0x804);            // 0x80892010
inline constexpr std::uint32_t vendor_request = ctl_code(0x8089, 0x805);            // 0x80892014
inline constexpr std::uint32_t driver_request = ctl_code(0x8089, 0x806);            // 0x80892018
inline constexpr std::uint32_t channel_value = ctl_code(0x8089, 0x808);             // 0x80892020
inline constexpr std::uint32_t display_request = ctl_code(0x8089, 0x810);           // 0x80892040
inline constexpr std::uint32_t read_queued_messages = ctl_code(0x8089, 0x811);      // 0x80892044
inline constexpr std::uint32_t read_framed_messages = ctl_code(0x8089, 0x812);      // 0x80892048
inline constexpr std::uint32_t driver_version = ctl_code(0x8089, 0xA01);            // 0x80892804
inline constexpr std::uint32_t pipe_write = ctl_code(0x8089, 0xA20);                // 0x80892880
inline constexpr std::uint32_t driver_interface_version = ctl_code(0x8089, 0xA21);  // 0x80892884
// Device type 0x8086: firmware update.
inline constexpr std::uint32_t dfu_driver_info = ctl_code(0x8086, 0x900);        // 0x80862400
inline constexpr std::uint32_t dfu_detach = ctl_code(0x8086, 0x901);             // 0x80862404
inline constexpr std::uint32_t dfu_download = ctl_code(0x8086, 0x902);           // 0x80862408
inline constexpr std::uint32_t dfu_upload = ctl_code(0x8086, 0x903);             // 0x8086240C
inline constexpr std::uint32_t dfu_get_status = ctl_code(0x8086, 0x904);         // 0x80862410
inline constexpr std::uint32_t dfu_clear_status = ctl_code(0x8086, 0x905);       // 0x80862414
inline constexpr std::uint32_t dfu_get_state = ctl_code(0x8086, 0x906);          // 0x80862418
inline constexpr std::uint32_t dfu_abort = ctl_code(0x8086, 0x907);              // 0x8086241C
inline constexpr std::uint32_t dfu_return_to_runtime = ctl_code(0x8086, 0x908);  // 0x80862420
inline constexpr std::uint32_t dfu_request_909 = ctl_code(0x8086, 0x909);        // 0x80862424
inline constexpr std::uint32_t dfu_request_90a = ctl_code(0x8086, 0x90A);        // 0x80862428
// Device type 0x8087: audio.
inline constexpr std::uint32_t audio_driver_values = ctl_code(0x8087, 0x903);  // 0x8087240C
}  // namespace driver_ioctl

// The primitive's default time-out, and the value that means "no limit".
inline constexpr std::uint32_t default_io_timeout_ms = 500;
inline constexpr std::uint32_t infinite_timeout_ms = 0xFFFFFFFF;

namespace detail {
struct OverlappedAccess;

// Where a pending request ends. io_done runs once, with the request's lock held.
class IoSink {
 public:
  virtual void io_done(WinError status, std::uint32_t bytes) = 0;

 protected:
  ~IoSink() = default;
};
}  // namespace detail

// An OVERLAPPED: the record of one request in flight, with an optional event
// that is set when the request ends. One request at a time per record.
// Destroying a record whose request is still pending cancels that request
// first, so the driver never writes through a dead record or buffer.
class Overlapped final : private detail::IoSink {
 public:
  explicit Overlapped(Event* event = nullptr) noexcept : event_(event) {}
  ~Overlapped();
  Overlapped(const Overlapped&) = delete;
  Overlapped& operator=(const Overlapped&) = delete;

  Event* event() const noexcept { return event_; }
  // Only while no request is pending on the record.
  void set_event(Event* event) noexcept { event_ = event; }

  // HasOverlappedIoCompleted: no request pending.
  bool completed() const;

 private:
  friend class DeviceHandle;
  friend struct detail::OverlappedAccess;
  void io_done(WinError status, std::uint32_t bytes) override;

  Event* event_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool pending_ = false;
  WinError status_ = win_error::success;
  std::uint32_t bytes_ = 0;
  std::shared_ptr<detail::PendingState> request_;
};

// An open device interface (the HANDLE of CreateFileW). Move-only; closing
// or destroying it aborts its pending requests. Its operations may be called
// from any number of threads at once; close() and moves belong to the owner.
class DeviceHandle {
 public:
  DeviceHandle() noexcept = default;
  DeviceHandle(DeviceHandle&& other) noexcept = default;
  DeviceHandle& operator=(DeviceHandle&& other) noexcept;
  ~DeviceHandle() { close(); }

  bool valid() const noexcept { return state_ != nullptr; }
  explicit operator bool() const noexcept { return valid(); }

  // CloseHandle: every request still pending on the handle ends with
  // operation_aborted before this returns.
  void close() noexcept;

  // The interface behind the handle; null when the handle is not valid.
  const BusInterface* interface() const noexcept;

  // DeviceIoControl. Without an Overlapped the call returns when the request
  // has ended, however long the device takes. With one: success (bytes
  // returned set, the record's event set) when the device answered at once,
  // io_pending when it answers later (the record then tells the end), any
  // other number when the request failed at once. Errors: invalid_handle for a
  // closed handle, the device's removed_error() once its interface is gone,
  // invalid_parameter when the Overlapped already carries a pending request.
  WinError io_control(std::uint32_t code, const void* in, std::uint32_t in_size, void* out, std::uint32_t out_size,
                      std::uint32_t* bytes_returned, Overlapped* overlapped = nullptr) const;

  // GetOverlappedResult: the end of the record's request, waiting for it when
  // `wait` is set (io_incomplete when it has not ended and `wait` is clear).
  WinError overlapped_result(Overlapped& overlapped, std::uint32_t* bytes_returned, bool wait) const;

  // CancelIo: cancels every request that the calling thread has pending on
  // this handle; each ends with operation_aborted before this returns.
  WinError cancel_io() const;
  // CancelIoEx for one record: not_found when nothing is pending on it.
  WinError cancel_io(Overlapped& overlapped) const;

 private:
  friend DeviceHandle open_device(std::u16string_view path, WinError* error);
  explicit DeviceHandle(std::shared_ptr<detail::HandleState> state) noexcept : state_(std::move(state)) {}
  std::shared_ptr<detail::HandleState> state_;
};

// CreateFileW (read/write, shared, OPEN_EXISTING, overlapped) on a
// device-interface path, compared without regard to ASCII case. An absent
// path gives an invalid handle and file_not_found; a device that refuses the
// open gives its own error.
DeviceHandle open_device(std::u16string_view path, WinError* error = nullptr);

// The driver I/O primitive of the device classes: one request through the
// given per-thread Overlapped (whose event is reset first), waiting up to
// `timeout_ms` (0 means 500 ms, infinite_timeout_ms no limit) for the end,
// and for `cancel` when given. Results: 0, the request's own error, 258
// (wait_timeout) after the time-out, 1223 (cancelled) when `cancel` was set
// first. After a time-out or cancel the request is cancelled and has ended
// before the call returns, so nothing is written into `out` afterwards; bytes
// returned is then 0. An Overlapped without event gives invalid_parameter.
WinError device_io_control(const DeviceHandle& handle, std::uint32_t code, const void* in, std::uint32_t in_size,
                           void* out, std::uint32_t out_size, std::uint32_t* bytes_returned, Overlapped& overlapped,
                           std::uint32_t timeout_ms = 0, Event* cancel = nullptr);
// The same through the calling thread's own Overlapped and event, made on
// its first request and reused afterwards.
WinError device_io_control(const DeviceHandle& handle, std::uint32_t code, const void* in, std::uint32_t in_size,
                           void* out, std::uint32_t out_size, std::uint32_t* bytes_returned,
                           std::uint32_t timeout_ms = 0, Event* cancel = nullptr);

}  // namespace platform
