#pragma once
// The range's USB audio interfaces, driven without the controller framework.
//
// AudioDevice is a hot-plug binder: it keeps one device object bound to one
// interface record, opens the device when the interface arrives, closes it
// when it leaves and tells its owner through one change callback.
// AudioControlDevice adds a version byte and the vendor requests of the
// control side; AudioDJDevice the switch state of the two DJ interfaces
// (Dexel6DJ, Dexel12DJ), which report it in input data and take it back,
// with per-deck channel factors, as driver commands.
//
// Threads: arrivals and removals come on the thread that delivers the device
// notifications, input data on the FX2 device's reading thread, requests
// and setters on the owner's. One mutex of the binder guards opening,
// closing, every request and the fields; joining the reading thread happens
// outside it, and the change callback always runs outside it. The scanner
// keeps its own rule: start and stopAndClose run on the notification thread
// or while it delivers nothing. On the reading thread the change callback
// may stop and restart the reading (the thread is not joined: its input is
// ignored until the next close) but must not close, re-filter or destroy the
// device.
#include <yq/ember2/FX2Device.hpp>
#include <yq/ember2/Timestamp.hpp>
#include <yq/ember2/USBDevice.hpp>
#include <yq/ember2/USBDeviceFactory.hpp>
#include <yq/ember2/USBDeviceFilter.hpp>
#include <yq/ember2/USBDeviceInfo.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace YQ::Ember2 {

class AudioDevice {
 public:
  using ChangeCallback = std::function<void()>;

  /// No device object, a zeroed filter, no change callback; arrivals are
  /// opened and proved with the audio driver's probe.
  AudioDevice();
  /// Stops the scanner, closes and deletes the device object.
  ~AudioDevice();
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;

  /// Copies the record and creates the device object for its interface kind
  /// (an earlier object is closed and replaced); true when one was created.
  bool setFilter(const USBDeviceFilter& filter);
  /// False, and the callback dropped, without a device object; else keeps
  /// the callback, scans for the record's present interfaces with arrival
  /// and removal notifications on, and gives whether the device is open.
  bool start(ChangeCallback callback);
  bool isOpen() const;
  /// Notifications off, interfaces forgotten, the device closed.
  void stopAndClose();

  /// A copy of the bound device's identity; an empty record before
  /// setFilter.
  USBDeviceInfo getDeviceInfo() const;
  /// The driver version as "major.minor.patch", or "n/a" when it cannot be
  /// read.
  std::string driverVersionText() const;

 protected:
  /// Opens an arrived interface, then (with `probe`) proves it with the
  /// audio driver's probe and closes it again when that fails; with
  /// `reading` starts the input reading of an FX2 device after the change
  /// callback when the owner asked for it.
  void arrive(const USBDeviceOSHandle& handle, bool probe, bool reading);
  /// Stops the reading and closes the device when the removed interface is
  /// the open one, then calls the change callback.
  void remove(const USBDeviceOSHandle& handle);
  /// The change callback, outside the mutex.
  void notifyChange();
  /// Stops the input reading (joining its thread) and closes the device.
  /// With lifecycle_ held and mutex_ not.
  void closeDevice();
  /// Whether the device object exists and is open. With mutex_ held.
  bool openLocked() const { return device_ && device_->isOpen(); }
  FX2Device* fx2() const { return dynamic_cast<FX2Device*>(device_.get()); }

  /// Serialises what opens, closes, starts or stops the reading; never
  /// taken on the reading thread. Taken before mutex_.
  mutable std::mutex lifecycle_;
  /// Guards the device's open state, every request and the fields.
  mutable std::mutex mutex_;
  std::unique_ptr<USBDevice> device_;
  USBDeviceFilter filter_;
  USBDeviceFactory scanner_;
  ChangeCallback change_;
  bool wantReading_ = false;    ///< the owner's wish to read input (DJ devices)
  bool readingActive_ = false;  ///< the device's input reading was started
  bool inputMuted_ = false;     ///< stopped from the reading thread: input ignored until the next close
};

/// An AudioDevice with a version byte and the vendor requests of the
/// control side.  Reads use request type 0xC0, wValue 0 and one byte; writes
/// request type 0x40, wValue the value byte and no data; wIndex is
/// high << 8 | low.
class AudioControlDevice : public AudioDevice {
 public:
  bool sendVendorRequest2(std::uint8_t high, std::uint8_t low, std::uint8_t value);
  /// Sent only while the version byte is above 1.
  void sendVendorRequest3(std::uint8_t high, std::uint8_t low, std::uint8_t value);
  bool sendVendorRequest16();

  /// Request 0xB3 with wIndex 2 into the version byte (1 when it fails).
  void readVersion(std::uint8_t& version);
  /// Received byte != 0; false on failure.
  bool readVendorRequest1(std::uint8_t high, std::uint8_t low, bool& value);
  /// Bit 0 of the received byte; 0 and false on failure.
  bool readVendorRequest2(std::uint8_t high, std::uint8_t low, std::int32_t& value);
  /// False without any traffic while the version byte is 1 or less.
  void readVendorRequest3(std::uint8_t high, std::uint8_t low, bool& value);
  bool sendVendorRequest1(std::uint8_t high, std::uint8_t low, std::uint8_t value);

  std::uint8_t version() const;

 private:
  std::uint32_t send(std::uint8_t request, std::uint16_t index, std::uint8_t value);
  bool read(std::uint8_t request, std::uint16_t index, std::uint8_t& byte);

  std::uint8_t version_ = 1;
};

/// The state of the DJ audio interfaces.
class AudioDJDevice : public AudioDevice {
 public:
  /// Stops the scanner and the reading before the state goes.
  virtual ~AudioDJDevice();

  virtual void reset() = 0;
  virtual void sendState() = 0;
  /// Mode 2: deck 0's factor to channels 0 and 1, deck 1's to 2 and 3;
  /// any other mode: 1 to all four. Nothing while closed.
  virtual void applyChannelFactors();

  void startReading();
  void stopReading();

  /// Codes: 1 factor 2, 2 factor 4, 3 factor 8, anything else 1.
  void setChannelFactor(int deck, std::uint32_t code);
  void setChannelFactors(std::uint32_t code0, std::uint32_t code1);
  void setMode(std::uint32_t mode);
  void setModeAndFlag(std::uint32_t mode, bool flag);
  void setFlag(bool flag);

  std::uint32_t mode() const;
  bool flag() const;
  std::vector<std::uint8_t> state() const;

 protected:
  AudioDJDevice(bool autoApply, std::size_t stateSize, const USBDeviceFilter& record);

  /// Input data: ignored when shorter than the state; otherwise the state
  /// bytes, then `take` (mode or flag), the change callback and, with
  /// autoApply, the channel factors.
  void onInput(const unsigned char* data, std::uint32_t length, const std::function<void(const unsigned char*)>& take);
  /// State bytes 0 and 3 (and `flagByte` when it is one) from the fields,
  /// then the state command. Nothing while closed.
  void sendStateWith(int flagByte);

  const bool autoApply_;
  std::uint32_t mode_ = 0;
  std::uint32_t channelFactors_[2] = {0, 0};
  bool flag_ = false;
  std::vector<std::uint8_t> state_;
};

/// 7 state bytes; input byte 0 is the mode.
class Dexel6DJ : public AudioDJDevice {
 public:
  explicit Dexel6DJ(bool autoApply);
  void reset() override;
  void sendState() override;
};

/// 6 state bytes; input byte 5 (nonzero) is the flag, sent back in state
/// byte 5.
class Dexel12DJ : public AudioDJDevice {
 public:
  explicit Dexel12DJ(bool autoApply);
  void reset() override;
  void sendState() override;
};

}  // namespace YQ::Ember2
