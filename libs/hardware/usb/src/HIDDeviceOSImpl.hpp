#pragma once

// The platform side of HIDDevice: the HID class driver's preparsed data and
// output report length, the report requests and the input thread.

#include <yq/ember2/HIDDevice.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>

#include "USBDeviceOSImpl.hpp"
#include "platform/hid.hpp"

namespace YQ::Ember2 {

class HIDDevice::OSImpl : public USBDevice::OSImpl {
 public:
  explicit OSImpl(HIDDevice* owner) : USBDevice::OSImpl(owner), hidOwner_(owner) {}
  ~OSImpl() override;

  /// The base open, then the preparsed data; without them the handle is
  /// closed again and the result false.  The output report length comes
  /// from the capabilities.
  bool open(const std::u16string& path) override;
  /// Stops the input thread, frees the preparsed data, closes the handle.
  void close() override;
  /// The HID attributes and strings.
  bool readInfo(USBDeviceInfo& info) override;
  /// HID interfaces have no driver version.
  bool readDriverVersion(std::uint32_t& version) override;

  void startReading();

  bool getInputReport(HIDReport& report);
  bool getFeature(HIDReport& report);
  bool setFeature(HIDReport& report);
  bool writeOutputReport(const HIDReport& report);

  const std::optional<platform::HidPreparsedData>& preparsedData() const noexcept { return preparsed_; }
  std::uint32_t outputReportLength() const noexcept { return outputReportLength_; }

 private:
  using Issue = std::function<platform::WinError(const platform::DeviceHandle&, platform::Overlapped*)>;
  /// One HID class request through the calling thread's write record,
  /// waiting without limit for its end.  The handle is held only while the
  /// request is issued and its result read, so that close() and removal end
  /// a pending request instead of waiting for it.
  std::uint32_t request(const Issue& issue);
  void inputThread(const std::atomic<bool>& released);

  HIDDevice* hidOwner_;
  std::optional<platform::HidPreparsedData> preparsed_;
  std::uint32_t outputReportLength_ = 0;
  /// Guards the handle against close() while report calls of other threads
  /// use it (shared) — never held across a wait.
  std::shared_mutex handleMutex_;
};

}  // namespace YQ::Ember2
