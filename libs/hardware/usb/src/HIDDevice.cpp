/*
 * Exchanges reports with a HID device through overlapped I/O. Feature, input and output report
 * calls go through request, which issues the operation with a per-thread record and waits for it
 * to finish. A separate thread reads input reports continuously with its own record and gives them
 * to the callback. handleMutex_ guards the handle: requests share it, while opening and closing
 * hold it alone. The reading thread does not take it, so it has to be stopped before the handle is
 * closed.
 */
#include <yq/ember2/HIDDevice.hpp>
#include <yq/ember2/USBDeviceIdentity.hpp>

#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "DeviceThread.hpp"
#include "HIDDeviceOSImpl.hpp"
#include "platform/event.hpp"
#include "platform/win_error.hpp"

namespace YQ::Ember2 {

namespace {

namespace we = platform::win_error;

}  // namespace

// ---------------------------------------------------------------------------
// HIDDevice::OSImpl

HIDDevice::OSImpl::~OSImpl() { stopReading(); }

bool HIDDevice::OSImpl::open(const std::u16string& path) {
  // Cleared first, so that a failed open or capability query leaves 0, which turns padding off in
  // writeOutputReport, and not the length of an earlier device.
  outputReportLength_ = 0;
  {
    std::unique_lock lock(handleMutex_);
    if (!USBDevice::OSImpl::open(path)) return false;
  }
  platform::HidPreparsedData data;
  if (platform::hidd_get_preparsed_data(handle_, data) != we::success) {
    preparsed_.reset();
    // The handle is already open here, so it is closed again before reporting failure; the caller
    // does not get a half-open device.
    std::unique_lock lock(handleMutex_);
    USBDevice::OSImpl::close();
    return false;
  }
  preparsed_ = std::move(data);
  platform::HidCaps caps;
  // A failure here does not fail the open; output reports then go out at their own size.
  if (platform::hidp_get_caps(*preparsed_, caps) == platform::hidp_status_success)
    outputReportLength_ = caps.output_report_byte_length;
  return true;
}

// The order matters: the thread uses the handle and starts from preparsed_, so it stops first. The
// exclusive lock then waits until no request is in the middle of using the handle.
void HIDDevice::OSImpl::close() {
  stopReading();
  preparsed_.reset();
  std::unique_lock lock(handleMutex_);
  USBDevice::OSImpl::close();
}

bool HIDDevice::OSImpl::readInfo(USBDeviceInfo& info) { return readHidInfo(handle_, info, true); }

bool HIDDevice::OSImpl::readDriverVersion(std::uint32_t&) { return false; }

// Issues one operation and blocks until it ends, returning its final result. Several threads can
// wait at once because records are kept by thread id.
std::uint32_t HIDDevice::OSImpl::request(const Issue& issue) {
  OverlappedPair& pair = overlapped_.get(ThreadOverlappedMap::currentThreadId());
  // A thread re-entering while its own record carries a request gets a
  // record of its own, as the driver primitive does.
  std::optional<platform::Event> ownEvent;
  std::optional<platform::Overlapped> ownRecord;
  platform::Overlapped* record = &pair.write();
  platform::Event* done = pair.writeEvent();
  // A record can carry one operation at a time. Reusing a busy one would overwrite the state of
  // the request still in progress, so a local event and record serve the inner call.
  const bool own = pair.writeBusy || !done;
  if (own) {
    done = &ownEvent.emplace(platform::Event::Reset::manual, false);
    record = &ownRecord.emplace(done);
  } else {
    pair.writeBusy = true;
  }
  // Clears the busy mark on every way out, including the early returns and an exception from
  // issue. It holds null when a local record is used, so an inner request does not free the outer
  // one's record.
  struct Release {
    bool* busy;
    ~Release() {
      if (busy) *busy = false;
    }
  } release{own ? nullptr : &pair.writeBusy};

  // The event is manual-reset and can still be set from the previous request, which would end the
  // wait below too early.
  done->reset();
  platform::WinError result;
  {
    // Held while issuing, then released before the wait. Keeping it through the wait would block
    // close, whose closing of the handle is one of the things that can end the wait.
    std::shared_lock lock(handleMutex_);
    if (!handle_.valid()) return we::invalid_handle;
    result = issue(handle_, record);
  }
  // A result other than pending is already final, so there is nothing to wait for.
  if (result != we::io_pending) return result;

  // Closing the handle or removing the device ends the request and sets the
  // event as its completion does.
  done->wait_for(platform::infinite_wait);
  // The handle may have been closed during the wait, so it is checked again under the lock before
  // the result is fetched; a closed one counts as aborted.
  std::shared_lock lock(handleMutex_);
  if (!handle_.valid()) return we::operation_aborted;
  return handle_.overlapped_result(*record, nullptr, true);
}

bool HIDDevice::OSImpl::getInputReport(HIDReport& report) {
  return request([&](const platform::DeviceHandle& h, platform::Overlapped* o) {
           return platform::hidd_get_input_report(h, std::span<std::uint8_t>(report.data(), report.size()), o);
         }) == we::success;
}

bool HIDDevice::OSImpl::getFeature(HIDReport& report) {
  return request([&](const platform::DeviceHandle& h, platform::Overlapped* o) {
           return platform::hidd_get_feature(h, std::span<std::uint8_t>(report.data(), report.size()), o);
         }) == we::success;
}

bool HIDDevice::OSImpl::setFeature(HIDReport& report) {
  return request([&](const platform::DeviceHandle& h, platform::Overlapped* o) {
           return platform::hidd_set_feature(h, std::span<const std::uint8_t>(report.data(), report.size()), o);
         }) == we::success;
}

bool HIDDevice::OSImpl::writeOutputReport(const HIDReport& report) {
  // A report shorter than the output report length goes out padded.
  std::vector<std::uint8_t> padded;
  std::span<const std::uint8_t> bytes(report.data(), report.size());
  // With an output report length of 65, a 3-byte report is sent as those 3 bytes and 62 zeros.
  // Longer reports are passed on unchanged.
  if (report.size() < outputReportLength_) {
    padded.assign(outputReportLength_, 0);
    std::memcpy(padded.data(), report.data(), report.size());
    bytes = padded;
  }
  return request([&](const platform::DeviceHandle& h, platform::Overlapped* o) {
           return platform::write_file(h, bytes, nullptr, o);
         }) == we::success;
}

void HIDDevice::OSImpl::startReading() {
  USBDevice::OSImpl::startReading([this](const std::atomic<bool>& released) { inputThread(released); });
}

void HIDDevice::OSImpl::inputThread(const std::atomic<bool>& released) {
  enterDeviceThread(inputThreadName(*hidOwner_));
  platform::HidCaps caps;
  // Without the input report length there is no read size to ask for, so the thread ends at once.
  if (!preparsed_ || platform::hidp_get_caps(*preparsed_, caps) != platform::hidp_status_success) return;
  const std::uint32_t length = caps.input_report_byte_length;
  if (length == 0) return;

  HIDReport report(length, 0);
  // Declared before the record that points to it, so it is destroyed after it.
  platform::Event readDone(platform::Event::Reset::manual, false);
  platform::Overlapped record(&readDone);

  // The release flag comes first: a callback may have destroyed the device.
  while (!released.load() && !stopFlag_.load()) {
    readDone.reset();
    // The previous round shrank the report to what had arrived, and the callback may have used it
    // too. Full size is restored so the next read has room.
    report.resizePayload(length);
    std::uint32_t got = 0;
    const platform::WinError issued =
        platform::read_file(handle_, std::span<std::uint8_t>(report.data(), length), &got, &record);
    // A read that succeeds at once has already filled got and skips the waiting below.
    if (issued != we::success) {
      if (issued != we::io_pending && issued != we::device_not_connected) {
        // A device that keeps failing must not keep this thread spinning.
        pauseInputThread(stopEvent_, kReadRetryPauseMs);
        continue;
      }
      // The result is an index into this list: 0 means the read finished, 1 means a stop was
      // requested.
      const auto hit = platform::wait_any({&readDone, &stopEvent_}, platform::infinite_wait);
      if (!hit || *hit == 1) {
        // The read ends before the cancel returns; the stop flag ends the loop.
        handle_.cancel_io();
        continue;
      }
      if (issued == we::device_not_connected) {
        pauseInputThread(stopEvent_, kReadRetryPauseMs);
        continue;
      }
      if (handle_.overlapped_result(record, &got, true) != we::success) {
        pauseInputThread(stopEvent_, kReadRetryPauseMs);
        continue;
      }
    }
    // An empty read has no report ID byte; got - 1 would wrap round to 4294967295.
    if (got == 0) continue;
    // A copy: the callback may replace itself or destroy the device.
    std::shared_ptr<const InputReportCallback> callback;
    {
      std::lock_guard lock(hidOwner_->callbackMutex_);
      callback = hidOwner_->callback_;
    }
    if (!callback) continue;
    // The first byte is the report ID and does not count as payload: 65 bytes read give a payload
    // of 64.
    report.resizePayload(got - 1);
    const Timestamp now = Timestamp::now();
    (*callback)(report, now);
  }
}

// ---------------------------------------------------------------------------
// HIDDevice

HIDDevice::HIDDevice()
    : USBDevice(std::make_unique<OSImpl>(this), DeviceClass::HID), hidImpl_(static_cast<OSImpl*>(&osImpl())) {}

// The thread uses callback_ and callbackMutex_, which are destroyed before the base class, so it
// must stop while they still exist.
HIDDevice::~HIDDevice() { hidImpl_->stopReading(); }

void HIDDevice::setInputReportCallback(InputReportCallback callback) {
  // An empty callback becomes a null pointer, which makes the input thread discard reports while
  // it keeps reading.
  auto shared = callback ? std::make_shared<const InputReportCallback>(std::move(callback)) : nullptr;
  std::lock_guard lock(callbackMutex_);
  callback_ = std::move(shared);
}

void HIDDevice::startReading() { hidImpl_->startReading(); }

void HIDDevice::stopReading() { hidImpl_->stopReading(); }

bool HIDDevice::getInputReport(HIDReport& report) { return hidImpl_->getInputReport(report); }

bool HIDDevice::getFeature(HIDReport& report) { return hidImpl_->getFeature(report); }

bool HIDDevice::writeOutputReport(const HIDReport& report) { return hidImpl_->writeOutputReport(report); }

bool HIDDevice::setFeature(HIDReport& report) { return hidImpl_->setFeature(report); }

}  // namespace YQ::Ember2
