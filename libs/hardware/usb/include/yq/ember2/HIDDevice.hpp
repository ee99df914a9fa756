#pragma once

// The USB device of a HID interface, reached through the system's HID class
// driver: input reports on a thread of its own, handed with a time stamp to
// a callback; input and feature reports on request; output and feature
// reports written.

#include <yq/ember2/HIDReport.hpp>
#include <yq/ember2/Timestamp.hpp>
#include <yq/ember2/USBDevice.hpp>

#include <functional>
#include <memory>
#include <mutex>

namespace YQ::Ember2 {

class HIDDevice : public USBDevice {
 public:
  class OSImpl;
  using InputReportCallback = std::function<void(const HIDReport&, const Timestamp&)>;

  /// Closed, device class 2, no callback.
  HIDDevice();
  /// Stops the input thread before the callback goes.
  ~HIDDevice() override;

  /// Replaces the callback that the input thread calls with every input
  /// report.  Only while no input thread runs.
  void setInputReportCallback(InputReportCallback callback);

  /// Starts the input thread ("YQ::Ember (<product>)").  Only while none
  /// runs; std::system_error when the thread cannot be created.
  virtual void startReading();
  /// Ends the input thread, cancelling a pending read; once it returns, the
  /// callback is not called any more.  From the callback itself (as closing
  /// or destroying the device from there does) the thread is left to end
  /// when the callback returns.
  virtual void stopReading();

  /// Reads the input report whose id is byte 0 of `report`, into the
  /// report's buffer at its current size.  False when closed or refused.
  virtual bool getInputReport(HIDReport& report);
  /// Reads the feature report whose id is byte 0 of `report` likewise.
  virtual bool getFeature(HIDReport& report);
  /// Writes an output report and waits for the write to end; a report
  /// shorter than the interface's output report length goes out padded
  /// with zeros.  False when closed, refused, or when the device is closed
  /// or removed while the write is pending.
  virtual bool writeOutputReport(const HIDReport& report);
  /// Writes a feature report.
  virtual bool setFeature(HIDReport& report);

 protected:
  OSImpl& hidImpl() const noexcept { return *hidImpl_; }

 private:
  friend class OSImpl;
  OSImpl* hidImpl_;
  std::mutex callbackMutex_;
  std::shared_ptr<const InputReportCallback> callback_;
};

}  // namespace YQ::Ember2
