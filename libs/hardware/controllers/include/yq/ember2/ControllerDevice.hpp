#pragma once
// The controller flavour that drives a controller's HID interface itself,
// without the hardware service. It is a ControllerBase, so that users reach
// it through the same operations as a service-side Controller, and a
// HIDDevice, so that it is opened, read and written like any HID device.
//
// Input: every input report is cut into the byte ranges that the model's
// control handlers parse; their events, framed by report-begin and
// report-end events that carry the report id, reach one listener. Output:
// HID input, feature and output reports are forwarded, device commands go
// out as report 0xF4. LEDs, modes, user data and displays belong to the
// per-model drivers, which derive from this class.
//
// Threads: the input path, the handlers and the listener run on the HID
// input thread. setEventCallback, resetHandlers and requestCurrentValues
// take turns with the input path: a listener change takes effect between
// reports, and handlers are never reset or asked for their values in the
// middle of one. The listener may call these operations itself; a listener
// it installs receives the events from the next report on.
#include <cstdint>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "yq/ember2/ControlHandler.hpp"
#include "yq/ember2/ControllerBase.hpp"
#include "yq/ember2/DeferredChange.hpp"
#include "yq/ember2/DeviceEvent.hpp"
#include "yq/ember2/HIDDevice.hpp"
#include "yq/ember2/HIDReport.hpp"
#include "yq/ember2/USBDeviceInfo.hpp"
#include "yq/ember2/USBDeviceOSHandle.hpp"

namespace YQ::Ember2 {

class ControllerDevice : public ControllerBase, public HIDDevice {
 public:
  // One handler of a report: the byte offset of its data, counted from the
  // byte after the report id, and the handler.
  using HandlerSlot = std::pair<std::uint32_t, std::shared_ptr<ControlHandler>>;
  // The handlers of a model by report id, each list in the driver's order.
  using HandlerMap = std::map<std::uint32_t, std::vector<HandlerSlot>>;

  // The device-command report: its id and payload length.
  static constexpr std::uint8_t kCommandReportId = 0xF4;
  static constexpr std::size_t kCommandPayloadLength = 32;

  // Stops the input thread before the listener and the handlers go. Until
  // then the input thread may still run the input path (the driver's own
  // processInputReport among it), so every driver's destructor calls
  // stopReading() first, before its own parts go; debug builds check that
  // it did.
  ~ControllerDevice() override;

  // ---- ControllerBase. No properties, versions or MIDI on the direct side.
  bool getUnsignedValue(std::uint32_t id, std::uint32_t& out) override;
  // "FUsr": writeUserData when `value` is not 0, and true; any other id false.
  bool setUnsignedValue(std::uint32_t id, std::uint32_t value) override;
  bool getFloatValue(std::uint32_t id, float& out) override;
  bool setFloatValue(std::uint32_t id, float value) override;
  // writeUserData.
  void commitUserData() override;
  bool sendMIDIEvent(const MIDI::Event& event, std::uint8_t port, std::uint32_t parameter) override;
  void sendMIDIEvents(const std::vector<std::uint32_t>& events, std::uint8_t port, std::uint32_t parameter) override;
  void sendSysEx(const MIDI::SysEx& message, std::uint8_t port, std::uint32_t parameter) override;
  bool sendMuWord(std::uint32_t value) override;
  bool getIgtFlag() override;
  bool setIstFlag(bool on) override;
  bool getServiceVersion(std::uint32_t& out) override;
  // 0 and true, open or not.
  bool getCgRWord(std::uint32_t& out) override;
  // The device's bcdDevice; false when closed.
  bool getFirmwareVersion(std::uint32_t& out) override;
  bool getDgDText(std::string& out) override;
  // The device's serial-number string; false when closed.
  bool getSerialNumber(std::string& out) override;
  // Every analog handler sends the values it knows again, between its
  // report brackets.
  void requestCurrentValues() override;

  // ---- The device.
  // Opens the HID interface; a successful open runs onOpened.
  virtual bool open(const USBDeviceOSHandle& handle);
  virtual bool isOpen() const;
  virtual std::u16string getDevicePath() const;
  virtual const USBDeviceInfo& getDeviceInfo() const;

  // Stores the listener and gives every handler a copy; an empty one
  // silences them. From the listener itself, the change takes effect when
  // the report (or the value request) it was called from has ended.
  virtual void setEventCallback(DeviceEventListener listener);
  // Every handler back to its state after construction.
  virtual void resetHandlers();

  bool getInputReport(HIDReport& report) override;
  bool getFeature(HIDReport& report) override;
  bool writeOutputReport(const HIDReport& report) override;
  bool setFeature(HIDReport& report) override;
  void startReading() override;
  // Ends the input thread (see HIDDevice::stopReading). The first call of
  // every driver's destructor.
  void stopReading() override;

  // Sends device command report 0xF4 (33 bytes): byte 1 the command code
  // (1 -> 0x11, 2 -> 0x12, 3 -> 0x13, 16 -> 0x10, or 0x14 when `second` is
  // 0, 21 -> 0x15, 22 -> 0x16), bytes 2 and 3 `first` and `second`, the
  // rest zero. False without sending for any other command, and when the
  // write fails.
  virtual bool sendCommand(std::uint8_t command, std::uint8_t first, std::uint8_t second);

  // Hooks of the per-model drivers; they do nothing here.
  virtual void readUserData();
  virtual void writeUserData();
  virtual void beforeClose();
  virtual void afterOpen();

  // The input path of one report: ReportBegin (number = report id, value
  // 0), RawReport (the report, valid during the call), the handlers of the
  // report id in their order (reportBegins, parse, reportEnds; a handler
  // whose offset is not inside the payload is skipped), ReportEnd. Reports
  // of the input thread and reports a caller passes in take the same path.
  virtual void processInputReport(const HIDReport& report);

  // ---- The HID part.
  // When open: beforeClose, then the device closes (its input thread ends).
  void close() override;

 protected:
  // The handler map is taken in its order; a listener that is not empty
  // goes to the device and to every handler (an empty one leaves the
  // handlers' own listeners).
  ControllerDevice(const ControllerUIConfig& config, HandlerMap handlers, DeviceEventListener listener);

  // resetHandlers, readUserData, startReading, afterOpen.
  void onOpened() override;

  // Not locked by this class: the drivers guard their user data and device
  // id with it.
  std::mutex& deviceMutex() { return deviceMutex_; }

  // A driver that handles some reports itself holds this scope around such
  // a report, so that it takes turns with the input path, value requests,
  // resets and listener changes exactly as the input path does: a listener
  // change made from the listener waits until the outermost scope ends.
  class Dispatch {
   public:
    explicit Dispatch(ControllerDevice& device);
    Dispatch(const Dispatch&) = delete;
    Dispatch& operator=(const Dispatch&) = delete;

   private:
    std::lock_guard<std::recursive_mutex> lock_;
    // Ends before the lock is released: a listener change kept during the
    // outermost scope is applied under the lock.
    DeferredChange<DeviceEventListener>::Call call_;
  };

  // Sends one event to the device's listener (nothing when it is empty);
  // a driver calls it inside a Dispatch scope.
  void emitEvent(const DeviceEvent& event) const { sendEvent(event); }

 private:
  struct Entry {
    std::uint32_t reportId;
    std::vector<HandlerSlot> slots;
  };

  void sendEvent(const DeviceEvent& event) const;
  void applyListener(DeviceEventListener listener);

  std::mutex deviceMutex_;
  // Whether stopReading() ran since the input thread last started (or, never
  // started, at all): what the destructor checks in debug builds.
  std::atomic<bool> readingStopped_{false};
  std::vector<Entry> handlers_;  // sorted by report id
  DeviceEventListener listener_;

  // Taken by the input path, value requests, resets and listener changes;
  // recursive so that a listener may call them. Each of these calls on the
  // lock holder's stack is a call of `listenerChange_`: a listener change
  // made inside one is applied when the outermost ends.
  std::recursive_mutex dispatchMutex_;
  DeferredChange<DeviceEventListener> listenerChange_{
      [this](DeviceEventListener listener) { applyListener(std::move(listener)); }};
};

}  // namespace YQ::Ember2
