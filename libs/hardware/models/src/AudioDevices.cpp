/*
 * Ties USB arrivals and removals to one device object, then builds two layers on it: one-byte
 * vendor requests for a control device, and a state block with channel factors for two DJ models.
 * The scanner drives arrive and remove, which open or close the device and then run the change
 * callback. For DJ devices arrive can also start the reading thread, whose blocks come back
 * through onInput. lifecycle_ serialises opening, closing and the start and stop of reading, while
 * mutex_ guards the fields. Where both are held, lifecycle_ is taken first, and mutex_ is released
 * before the reading thread is joined, because onInput takes it.
 */
#include "yq/ember2/models/AudioDevices.hpp"

#include <yq/ember2/DeviceClass.hpp>
#include <yq/ember2/DeviceModel.hpp>
#include <yq/ember2/USBDeviceCreate.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/usb_driver.hpp"
#include "platform/win_error.hpp"

namespace YQ::Ember2 {

namespace {

constexpr std::uint8_t kVendorIn = 0xC0;   // device-to-host, vendor, device
constexpr std::uint8_t kVendorOut = 0x40;  // host-to-device, vendor, device
constexpr std::uint32_t kProbeReplySize = 32;
constexpr std::uint16_t kYqVendorId = 0x2E5C;

// Packs two bytes into wIndex, high byte first: high 1 and low 2 give 0x0102.
std::uint16_t indexOf(std::uint8_t high, std::uint8_t low) { return static_cast<std::uint16_t>(high << 8 | low); }

// Codes 1 to 3 give two to the power of the code; 0 and unknown codes fall back to a neutral 1.
std::uint32_t factorOf(std::uint32_t code) {
  switch (code) {
    case 1:
      return 2;
    case 2:
      return 4;
    case 3:
      return 8;
    default:
      return 1;
  }
}

// The DJ device whose input handler runs on this thread, if any: its
// reading thread, which it must never join.
thread_local const AudioDevice* tlsInputOwner = nullptr;

// Restores the previous owner on exit, so a nested handler on the same thread leaves the outer
// mark intact.
struct InputOwnerScope {
  explicit InputOwnerScope(const AudioDevice* owner) : previous(tlsInputOwner) { tlsInputOwner = owner; }
  ~InputOwnerScope() { tlsInputOwner = previous; }
  const AudioDevice* previous;
};

// Throws instead of returning null, so a DJ object is never constructed without a table record.
const USBDeviceFilter& recordOf(std::uint16_t productId) {
  const USBDeviceFilter* record = findModelInterface(kYqVendorId, productId, DeviceClass::FX2);
  if (!record) throw std::logic_error("the device-model table has no FX2 interface for this audio device");
  return *record;
}

}  // namespace

// ---------------------------------------------------------------------------
// AudioDevice

AudioDevice::AudioDevice() {
  scanner_.setCallbacks([this](const USBDeviceOSHandle& h, const USBDeviceFilter&) { arrive(h, true, false); },
                        [this](const USBDeviceOSHandle& h, const USBDeviceFilter&) { remove(h); });
}

AudioDevice::~AudioDevice() {
  stopAndClose();
  std::lock_guard lock(mutex_);
  device_.reset();
  change_ = nullptr;
}

// The old device is closed and replaced even when creation yields null; the result then is false
// and start refuses to run.
bool AudioDevice::setFilter(const USBDeviceFilter& filter) {
  std::unique_ptr<USBDevice> created = createDevice(filter);
  std::lock_guard life(lifecycle_);
  if (device_) closeDevice();
  std::lock_guard lock(mutex_);
  filter_ = filter;
  device_ = std::move(created);
  readingActive_ = false;
  return device_ != nullptr;
}

bool AudioDevice::start(ChangeCallback callback) {
  USBDeviceFilter filter;
  {
    std::lock_guard lock(mutex_);
    if (!device_) return false;  // the callback goes with the argument
    change_ = std::move(callback);
    filter = filter_;
  }
  // Called without mutex_, since the arrival handler takes both locks itself.
  scanner_.enumerate(filter, true);
  return isOpen();
}

bool AudioDevice::isOpen() const {
  std::lock_guard lock(mutex_);
  return openLocked();
}

void AudioDevice::stopAndClose() {
  // Scanning ends before the close, because an arrival handled afterwards would open the device
  // again. lifecycle_ is not yet held here, as the scanner's handlers need it.
  scanner_.stop();
  std::lock_guard life(lifecycle_);
  closeDevice();
}

USBDeviceInfo AudioDevice::getDeviceInfo() const {
  std::lock_guard lock(mutex_);
  return device_ ? device_->info() : USBDeviceInfo{};
}

std::string AudioDevice::driverVersionText() const {
  std::lock_guard lock(mutex_);
  std::string text;
  if (device_ && device_->driverVersionString(text)) return text;
  return "n/a";
}

// The caller must hold lifecycle_. wantReading_ is left alone, so a DJ device that was reading
// resumes when it arrives again.
void AudioDevice::closeDevice() {
  if (FX2Device* device = fx2()) device->stopReading();  // joins the reading thread: outside mutex_
  readingActive_ = false;
  std::lock_guard lock(mutex_);
  inputMuted_ = false;
  if (openLocked()) device_->close();
}

// Calls a copy with mutex_ released, so the callback may use methods that lock it, and replacing
// change_ meanwhile does not disturb the running call.
void AudioDevice::notifyChange() {
  ChangeCallback callback;
  {
    std::lock_guard lock(mutex_);
    callback = change_;
  }
  if (callback) callback();
}

void AudioDevice::arrive(const USBDeviceOSHandle& handle, bool probe, bool reading) {
  {
    std::lock_guard life(lifecycle_);
    std::lock_guard lock(mutex_);
    // One device is served at a time: further arrivals are ignored while one is open.
    if (!device_ || device_->isOpen()) return;
    if (!device_->open(handle)) return;
    if (probe) {
      // The reply is not used: the probe only proves that the maker's audio
      // driver serves the device.
      std::uint8_t reply[kProbeReplySize] = {};
      std::uint32_t got = 0;
      if (device_->deviceIoControl(platform::driver_ioctl::audio_driver_values, nullptr, 0, reply, sizeof reply,
                                   &got) != platform::win_error::success) {
        device_->close();
        return;
      }
    }
  }
  // Neither lock is held here, so the callback may itself start or stop reading or close the
  // device. That is why the conditions are checked afresh below.
  notifyChange();
  if (!reading) return;
  std::lock_guard life(lifecycle_);
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    start = wantReading_ && openLocked() && !readingActive_;
  }
  // Stores the actual result, so a failed start leaves the flag false and a later startReading
  // tries again.
  if (start) readingActive_ = fx2() && fx2()->startReading();
}

void AudioDevice::remove(const USBDeviceOSHandle& handle) {
  {
    // Held from the path comparison through the close, so the device cannot be exchanged between
    // the two.
    std::lock_guard life(lifecycle_);
    {
      std::lock_guard lock(mutex_);
      if (!openLocked()) return;
      // Equal length and equal UTF-16 units, case-sensitive.
      if (handle.path() != device_->path()) return;
    }
    closeDevice();
  }
  notifyChange();
}

// ---------------------------------------------------------------------------
// AudioControlDevice

std::uint32_t AudioControlDevice::send(std::uint8_t request, std::uint16_t index, std::uint8_t value) {
  // The value travels in wValue and there is no data stage. Callers hold mutex_.
  VendorRequest r;
  r.bmRequestType = kVendorOut;
  r.bRequest = request;
  r.wValue = value;
  r.wIndex = index;
  r.wLength = 0;
  r.data = nullptr;
  if (!device_) return platform::win_error::invalid_handle;
  return device_->vendorRequest(r);
}

bool AudioControlDevice::read(std::uint8_t request, std::uint16_t index, std::uint8_t& byte) {
  // A failed read leaves 0 here, so only the return value tells failure from a real zero.
  byte = 0;
  VendorRequest r;
  r.bmRequestType = kVendorIn;
  r.bRequest = request;
  r.wValue = 0;
  r.wIndex = index;
  r.wLength = 1;
  r.data = &byte;
  return device_ && device_->vendorRequest(r) == platform::win_error::success;
}

bool AudioControlDevice::sendVendorRequest2(std::uint8_t high, std::uint8_t low, std::uint8_t value) {
  std::lock_guard lock(mutex_);
  return send(2, indexOf(high, low), value) == platform::win_error::success;
}

// Request 3 goes out only for versions above 1, and its result is dropped. version_ comes from
// readVersion, so call that first for the test to reflect the connected device.
void AudioControlDevice::sendVendorRequest3(std::uint8_t high, std::uint8_t low, std::uint8_t value) {
  std::lock_guard lock(mutex_);
  if (version_ > 1) send(3, indexOf(high, low), value);
}

bool AudioControlDevice::sendVendorRequest16() {
  std::lock_guard lock(mutex_);
  return send(16, 0, 0) == platform::win_error::success;
}

bool AudioControlDevice::sendVendorRequest1(std::uint8_t high, std::uint8_t low, std::uint8_t value) {
  std::lock_guard lock(mutex_);
  return send(1, indexOf(high, low), value) == platform::win_error::success;
}

void AudioControlDevice::readVersion(std::uint8_t& version) {
  std::lock_guard lock(mutex_);
  std::uint8_t byte = 0;
  // A failed read counts as version 1, which turns request 3 off in both directions.
  version_ = read(0xB3, 2, byte) ? byte : 1;
  version = version_;
}

bool AudioControlDevice::readVendorRequest1(std::uint8_t high, std::uint8_t low, bool& value) {
  std::lock_guard lock(mutex_);
  std::uint8_t byte = 0;
  // A failed read and a zero byte both give false; callers cannot tell them apart.
  value = read(1, indexOf(high, low), byte) && byte != 0;
  return value;
}

bool AudioControlDevice::readVendorRequest2(std::uint8_t high, std::uint8_t low, std::int32_t& value) {
  std::lock_guard lock(mutex_);
  std::uint8_t byte = 0;
  // Only bit 0 counts: a byte of 3 gives 1, a byte of 2 gives 0.
  value = read(2, indexOf(high, low), byte) ? (byte & 1) : 0;
  return value != 0;
}

void AudioControlDevice::readVendorRequest3(std::uint8_t high, std::uint8_t low, bool& value) {
  std::lock_guard lock(mutex_);
  std::uint8_t byte = 0;
  value = version_ > 1 && read(3, indexOf(high, low), byte) && byte != 0;
}

std::uint8_t AudioControlDevice::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

// ---------------------------------------------------------------------------
// AudioDJDevice

AudioDJDevice::AudioDJDevice(bool autoApply, std::size_t stateSize, const USBDeviceFilter& record)
    : autoApply_(autoApply), state_(stateSize, 0) {
  // Replaces the handlers set by the base constructor: no driver probe on arrival, but reading
  // starts if it is wanted.
  scanner_.setCallbacks([this](const USBDeviceOSHandle& h, const USBDeviceFilter&) { arrive(h, false, true); },
                        [this](const USBDeviceOSHandle& h, const USBDeviceFilter&) { remove(h); });
  // Creates the device now, because the derived constructors attach their input handler through
  // fx2().
  setFilter(record);
}

AudioDJDevice::~AudioDJDevice() {
  // Must happen here as well as in the base destructor: the input handler uses state_, which is
  // already gone when the base destructor runs.
  stopAndClose();
  if (FX2Device* device = fx2()) device->setInputDataCallbackWithLength(nullptr);
}

void AudioDJDevice::startReading() {
  if (tlsInputOwner == this) {
    // On the reading thread, which reads already.
    std::lock_guard lock(mutex_);
    wantReading_ = true;
    inputMuted_ = false;
    return;
  }
  std::lock_guard life(lifecycle_);
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    // The wish is kept even with no device open; arrive acts on it later.
    wantReading_ = true;
    inputMuted_ = false;
    // After a stopReading made on the reading thread, that thread still runs and readingActive_ is
    // still true, so lifting the mute is enough.
    start = openLocked() && !readingActive_;
  }
  if (start) readingActive_ = fx2() && fx2()->startReading();
}

void AudioDJDevice::stopReading() {
  if (tlsInputOwner == this) {
    // On the reading thread, which cannot join itself: its input is ignored
    // from now on, and the thread ends at the next close.
    std::lock_guard lock(mutex_);
    wantReading_ = false;
    inputMuted_ = true;
    return;
  }
  std::lock_guard life(lifecycle_);
  {
    std::lock_guard lock(mutex_);
    wantReading_ = false;
  }
  // mutex_ is released by now: a handler waiting for it in onInput could otherwise never finish,
  // and the join would hang.
  if (FX2Device* device = fx2()) device->stopReading();
  readingActive_ = false;
}

void AudioDJDevice::applyChannelFactors() {
  std::lock_guard lock(mutex_);
  FX2Device* device = fx2();
  if (!device || !device->isOpen()) return;
  const bool perDeck = mode_ == 2;
  for (std::uint8_t channel = 0; channel < 4; ++channel) {
    // Channels 0 and 1 belong to deck 0, channels 2 and 3 to deck 1. In mode 2, codes 1 and 3 send
    // 2, 2, 8, 8; in other modes all four get 1.
    const std::uint32_t factor = perDeck ? factorOf(channelFactors_[channel / 2]) : 1;
    device->sendChannelValue(channel, static_cast<float>(factor));
  }
}

void AudioDJDevice::setChannelFactor(int deck, std::uint32_t code) {
  {
    std::lock_guard lock(mutex_);
    // Any other deck number is ignored and nothing is sent.
    if (deck != 0 && deck != 1) return;
    channelFactors_[deck] = code;
  }
  applyChannelFactors();
}

void AudioDJDevice::setChannelFactors(std::uint32_t code0, std::uint32_t code1) {
  {
    std::lock_guard lock(mutex_);
    channelFactors_[0] = code0;
    channelFactors_[1] = code1;
  }
  applyChannelFactors();
}

void AudioDJDevice::setMode(std::uint32_t mode) {
  {
    std::lock_guard lock(mutex_);
    mode_ = mode;
  }
  // Sends the state block only. Channel values that depend on mode_ follow at the next
  // applyChannelFactors.
  sendState();
}

// Both fields change under one lock and go out in a single block.
void AudioDJDevice::setModeAndFlag(std::uint32_t mode, bool flag) {
  {
    std::lock_guard lock(mutex_);
    mode_ = mode;
    flag_ = flag;
  }
  sendState();
}

void AudioDJDevice::setFlag(bool flag) {
  {
    std::lock_guard lock(mutex_);
    flag_ = flag;
  }
  sendState();
}

std::uint32_t AudioDJDevice::mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

bool AudioDJDevice::flag() const {
  std::lock_guard lock(mutex_);
  return flag_;
}

// Returns the block last received or sent. Setter changes made while the device is closed are not
// in it yet.
std::vector<std::uint8_t> AudioDJDevice::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void AudioDJDevice::onInput(const unsigned char* data, std::uint32_t length,
                            const std::function<void(const unsigned char*)>& take) {
  {
    std::lock_guard lock(mutex_);
    if (inputMuted_) return;
    if (!data || length < state_.size()) return;  // a short block carries no whole state
    // A longer block is accepted, but only its first state_.size() bytes are kept. take then runs
    // under mutex_, so it may write fields but must not lock.
    std::copy_n(data, state_.size(), state_.begin());
    take(data);
  }
  // Marks this thread during the callback and the factor update, so that startReading and
  // stopReading called from there avoid the join.
  const InputOwnerScope onReadingThread(this);
  notifyChange();
  if (autoApply_) applyChannelFactors();
}

// flagByte is the position of the flag in the block, or negative for a model without one. Bytes
// not written here keep their last received or sent values.
void AudioDJDevice::sendStateWith(int flagByte) {
  std::lock_guard lock(mutex_);
  FX2Device* device = fx2();
  if (!device || !device->isOpen()) return;
  // Only the low eight bits of the mode are sent.
  state_[0] = static_cast<std::uint8_t>(mode_);
  state_[3] = 0;
  if (flagByte >= 0) state_[static_cast<std::size_t>(flagByte)] = flag_ ? 1 : 0;
  device->sendControlData(state_.data(), static_cast<std::uint32_t>(state_.size()));
}

// ---------------------------------------------------------------------------
// Dexel6DJ, Dexel12DJ

Dexel6DJ::Dexel6DJ(bool autoApply) : AudioDJDevice(autoApply, 7, recordOf(0x0839)) {
  fx2()->setInputDataCallbackWithLength([this](const unsigned char* data, std::uint32_t length, const Timestamp&) {
    // This model takes its mode from input, so with autoApply_ a mode change on the device also
    // updates the channel values.
    onInput(data, length, [this](const unsigned char* d) { mode_ = d[0]; });
  });
}

void Dexel6DJ::reset() {
  {
    std::lock_guard lock(mutex_);
    mode_ = 0;
    channelFactors_[0] = channelFactors_[1] = 0;
  }
  sendState();
  // With mode_ now 0, this sends factor 1 to all four channels.
  applyChannelFactors();
}

void Dexel6DJ::sendState() { sendStateWith(-1); }

Dexel12DJ::Dexel12DJ(bool autoApply) : AudioDJDevice(autoApply, 6, recordOf(0x1978)) {
  fx2()->setInputDataCallbackWithLength([this](const unsigned char* data, std::uint32_t length, const Timestamp&) {
    // Byte 5 is the last of the six-byte block. Only the flag is taken from input; mode_ keeps
    // what the host set.
    onInput(data, length, [this](const unsigned char* d) { flag_ = d[5] != 0; });
  });
}

void Dexel12DJ::reset() {
  {
    std::lock_guard lock(mutex_);
    mode_ = 0;
    channelFactors_[0] = channelFactors_[1] = 0;
    flag_ = false;
  }
  sendState();
  applyChannelFactors();
}

void Dexel12DJ::sendState() { sendStateWith(5); }

}  // namespace YQ::Ember2
