/*
 * Turns HID input reports into device events and answers a controller's value, command and
 * information calls over USB. The input thread hands each report to processInputReport, which
 * looks up the handlers for its id and lets them parse the payload between a begin and an end
 * event. Reports, value requests and handler resets share the dispatch lock, so handlers and
 * listener stay put while one of them runs. Opening prepares the handlers before the input thread
 * starts, and closing runs its hook while the device is still open.
 */
#include "yq/ember2/ControllerDevice.hpp"

#include <algorithm>
#include <cassert>

#include "yq/ember2/ControlHandlers.hpp"

namespace YQ::Ember2 {

// One call that may reach listeners (a report, a value request, a reset):
// holds the dispatch lock, and when the outermost such call on the lock
// holder's stack ends, installs a listener that was set during it.
ControllerDevice::Dispatch::Dispatch(ControllerDevice& device)
    : lock_(device.dispatchMutex_), call_(device.listenerChange_) {}

ControllerDevice::ControllerDevice(const ControllerUIConfig& config, HandlerMap handlers, DeviceEventListener listener)
    : ControllerBase(config) {
  // processInputReport finds entries by binary search, so this vector must stay in ascending
  // report id. Nothing sorts it here: the order is the one in which the map is walked.
  handlers_.reserve(handlers.size());
  for (auto& [reportId, slots] : handlers) handlers_.push_back(Entry{reportId, std::move(slots)});
  if (listener) {
    listener_ = listener;
    setEventCallback(std::move(listener));
  }
  setInputReportCallback([this](const HIDReport& report, const Timestamp&) { processInputReport(report); });
}

ControllerDevice::~ControllerDevice() {
  // The driver's parts went before this runs: its destructor stopped the
  // input thread first, or the thread may have run the driver's input path
  // on a partly destroyed object.
  assert(readingStopped_.load() && "a driver's destructor calls stopReading() first");
  // The input thread reads the handlers and the listener: it ends before
  // they go.
  HIDDevice::stopReading();
}

// ---- ControllerBase

bool ControllerDevice::getUnsignedValue(std::uint32_t, std::uint32_t&) { return false; }

bool ControllerDevice::setUnsignedValue(std::uint32_t id, std::uint32_t value) {
  if (id != kValueCommitUserData) return false;
  // Zero is accepted for the commit id but writes nothing; other ids are refused.
  if (value != 0) writeUserData();
  return true;
}

bool ControllerDevice::getFloatValue(std::uint32_t, float&) { return false; }

bool ControllerDevice::setFloatValue(std::uint32_t, float) { return false; }

void ControllerDevice::commitUserData() { writeUserData(); }

bool ControllerDevice::sendMIDIEvent(const MIDI::Event&, std::uint8_t, std::uint32_t) { return false; }

void ControllerDevice::sendMIDIEvents(const std::vector<std::uint32_t>&, std::uint8_t, std::uint32_t) {}

void ControllerDevice::sendSysEx(const MIDI::SysEx&, std::uint8_t, std::uint32_t) {}

bool ControllerDevice::sendMuWord(std::uint32_t) { return false; }

bool ControllerDevice::getIgtFlag() { return false; }

bool ControllerDevice::setIstFlag(bool) { return false; }

bool ControllerDevice::getServiceVersion(std::uint32_t&) { return false; }

bool ControllerDevice::getCgRWord(std::uint32_t& out) {
  out = 0;
  return true;
}

bool ControllerDevice::getFirmwareVersion(std::uint32_t& out) {
  if (!USBDevice::isOpen()) return false;
  // The USB release number is binary-coded decimal, 0x0210 for 2.10, and is passed on unconverted.
  out = info().bcdDevice;
  return true;
}

bool ControllerDevice::getDgDText(std::string&) { return false; }

bool ControllerDevice::getSerialNumber(std::string& out) {
  if (!USBDevice::isOpen()) return false;
  out = info().serialNumber;
  return true;
}

void ControllerDevice::requestCurrentValues() {
  Dispatch dispatch(*this);
  for (const Entry& entry : handlers_) {
    for (const auto& [offset, handler] : entry.slots) {
      // The cast gives null both for an empty slot and for a handler that is not analog, so one
      // test skips both.
      if (auto* analog = dynamic_cast<AnalogControlHandler*>(handler.get())) analog->emitCurrentValues();
    }
  }
}

// ---- The device

bool ControllerDevice::open(const USBDeviceOSHandle& handle) { return USBDevice::open(handle); }

bool ControllerDevice::isOpen() const { return USBDevice::isOpen(); }

std::u16string ControllerDevice::getDevicePath() const { return path(); }

const USBDeviceInfo& ControllerDevice::getDeviceInfo() const { return info(); }

void ControllerDevice::setEventCallback(DeviceEventListener listener) {
  std::lock_guard lock(dispatchMutex_);
  // Called from a listener: the running listeners stay until the call that
  // reached them has ended.
  listenerChange_.request(std::move(listener));
}

void ControllerDevice::applyListener(DeviceEventListener listener) {
  // Each handler keeps its own listener beside listener_, so all of them are updated together. The
  // move comes last because the handlers are given the listener before it is emptied.
  for (Entry& entry : handlers_) {
    for (auto& [offset, handler] : entry.slots) {
      if (handler) handler->setListener(listener);
    }
  }
  listener_ = std::move(listener);
}

void ControllerDevice::resetHandlers() {
  // Holding the lock keeps the input thread from parsing a report into handlers that are only
  // partly reset.
  Dispatch dispatch(*this);
  for (Entry& entry : handlers_) {
    for (auto& [offset, handler] : entry.slots) {
      if (handler) handler->reset();
    }
  }
}

bool ControllerDevice::getInputReport(HIDReport& report) { return HIDDevice::getInputReport(report); }

bool ControllerDevice::getFeature(HIDReport& report) { return HIDDevice::getFeature(report); }

bool ControllerDevice::writeOutputReport(const HIDReport& report) { return HIDDevice::writeOutputReport(report); }

bool ControllerDevice::setFeature(HIDReport& report) { return HIDDevice::setFeature(report); }

void ControllerDevice::startReading() {
  readingStopped_.store(false);
  HIDDevice::startReading();
}

void ControllerDevice::stopReading() {
  HIDDevice::stopReading();
  // Set only after the input thread has been stopped, since the destructor's assertion takes this
  // flag as proof that reading is over.
  readingStopped_.store(true);
}

bool ControllerDevice::sendCommand(std::uint8_t command, std::uint8_t first, std::uint8_t second) {
  std::uint8_t code = 0;
  switch (command) {
    case 1:
      code = 0x11;
      break;
    case 2:
      code = 0x12;
      break;
    case 3:
      code = 0x13;
      break;
    case 16:
      // Only this command picks its code by the second argument, which is still sent as well: (16,
      // 5, 0) writes 0x14, 5, 0 and (16, 5, 1) writes 0x10, 5, 1.
      code = second != 0 ? 0x10 : 0x14;
      break;
    case 21:
      code = 0x15;
      break;
    case 22:
      code = 0x16;
      break;
    default:
      return false;
  }
  HIDReport report(kCommandPayloadLength, kCommandReportId);
  report[1] = code;
  report[2] = first;
  report[3] = second;
  return writeOutputReport(report);
}

void ControllerDevice::readUserData() {}

void ControllerDevice::writeUserData() {}

void ControllerDevice::beforeClose() {}

void ControllerDevice::afterOpen() {}

void ControllerDevice::sendEvent(const DeviceEvent& event) const {
  if (listener_) listener_(event);
}

void ControllerDevice::processInputReport(const HIDReport& report) {
  // A report that was moved from holds no byte, not even its id.
  if (report.size() == 0) return;
  Dispatch dispatch(*this);
  const std::uint8_t reportId = report.reportId();
  sendEvent(DeviceEvent(DeviceEvent::ReportBegin, 0u, reportId));
  // The event carries a pointer to the caller's report, so a listener that needs the bytes after
  // it returns has to copy them.
  sendEvent(DeviceEvent(DeviceEvent::RawReport, &report));

  // The search gives the first entry whose id is not below the wanted one, which may be a higher
  // id, hence the equality test that follows. An id without handlers still produces the begin, raw
  // and end events.
  const auto entry = std::lower_bound(handlers_.begin(), handlers_.end(), std::uint32_t{reportId},
                                      [](const Entry& e, std::uint32_t id) { return e.reportId < id; });
  if (entry != handlers_.end() && entry->reportId == reportId) {
    const std::span<const std::uint8_t> payload = report.payload();
    for (const auto& [offset, handler] : entry->slots) {
      // A report may be shorter than the handlers expect: with 4 payload bytes, offsets 0 to 3 are
      // parsed and offset 4 is skipped. Only the first byte is checked here, so a handler that
      // reads more must check the span's length itself.
      if (offset >= payload.size() || !handler) continue;
      handler->reportBegins();
      handler->parse(payload, offset);
      handler->reportEnds();
    }
  }

  sendEvent(DeviceEvent(DeviceEvent::ReportEnd, 0u, reportId));
}

// ---- The HID part

void ControllerDevice::close() {
  if (!USBDevice::isOpen()) return;
  // Runs while the device is still open, so an override can still write to it; a second close
  // returns before reaching it.
  beforeClose();
  HIDDevice::close();
}

void ControllerDevice::onOpened() {
  // Handlers are reset and user data is read before the input thread starts, so the first report
  // meets fresh state. By the time afterOpen runs, reports may already be arriving on that thread.
  resetHandlers();
  readUserData();
  startReading();
  afterOpen();
}

}  // namespace YQ::Ember2
