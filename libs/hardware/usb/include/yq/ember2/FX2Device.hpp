#pragma once

// The USB device of a controller's FX2 microcontroller, reached through the
// maker's driver: typed input messages on a thread of their own, handed
// with the driver's time stamp to one callback per message type; channel
// values, control data and RAM loads.

#include <yq/ember2/Timestamp.hpp>
#include <yq/ember2/USBDevice.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace YQ::Ember2 {

/// What the FX2 firmware reports about itself (read at every open).
struct FX2FirmwareInfo {
  std::uint16_t firmware = 0;  ///< byte 3 of the reply
  std::string name;            ///< not filled by the device
  bool settingAAvailable = false;
  std::uint8_t settingA = 5;
  bool settingBAvailable = false;
  std::uint8_t settingB = 2;
  std::uint8_t extra[2] = {0, 0};       ///< bytes 6 and 7
  std::uint16_t values[3] = {0, 0, 0};  ///< big-endian at bytes 8, 10 and 12
};

class FX2Device : public USBDevice {
 public:
  class OSImpl;
  /// A message's payload (the bytes after its type byte) and its time stamp.
  using MessageCallback = std::function<void(const unsigned char* payload, const Timestamp& time)>;
  /// Types 6 and 7: kind 1 or 2, the payload, the time stamp, and true.
  /// Type 4 (input data): the payload, its length in bytes and the time
  /// stamp.
  using InputDataCallback =
      std::function<void(const unsigned char* payload, std::uint32_t length, const Timestamp& time)>;
  using KindCallback =
      std::function<void(std::uint8_t kind, const unsigned char* payload, const Timestamp& time, bool flag)>;

  /// Closed, device class 1, firmware information at its initial values,
  /// no callbacks.
  FX2Device();
  /// Stops the input thread before the callbacks go.
  ~FX2Device() override;

  /// Starts streaming (with the streaming settings: B and A where the
  /// firmware has them, else 2 and 5) and the input thread.  False when
  /// closed or when the device refuses; std::system_error when the thread
  /// cannot be created.  Only while no input thread runs.
  bool startReading();
  /// Ends the input thread; once it returns no callback runs any more.
  void stopReading();

  /// The value truncated toward zero to a 32-bit integer (NaN gives 0,
  /// values beyond the range the nearest end).
  bool sendChannelValue(std::uint8_t channel, float value);
  /// At most 512 bytes.
  bool sendControlData(const void* data, std::uint32_t length);
  /// Loads RAM through the FX2's vendor request 0xA0; address and length at
  /// most 0xFFFF.
  bool writeRam(std::uint32_t address, const void* data, std::uint32_t length);

  /// The stored settings; their availability stays as the firmware reported.
  void setSettingA(std::uint8_t value) { firmware_.settingA = value; }
  void setSettingB(std::uint8_t value) { firmware_.settingB = value; }

  /// The callbacks by message type.  They may be replaced at any time: the
  /// input thread calls the one that was set when the message arrived.
  void setType3Callback(MessageCallback callback);      ///< type 3
  void setInputDataCallback(MessageCallback callback);  ///< type 4
  /// Type 4 with the payload's length; replaces the form above (and is
  /// replaced by it): one input-data callback is set at a time.
  void setInputDataCallbackWithLength(InputDataCallback callback);
  void setType2Callback(MessageCallback callback);      ///< type 2
  void setTypeE0Callback(MessageCallback callback);     ///< type 0xE0, 69-byte messages only
  void setType6And7Callback(KindCallback callback);     ///< types 6 and 7
  void setAuxiliaryCallback(MessageCallback callback);  ///< kept; no message calls it

  const FX2FirmwareInfo& firmwareInfo() const noexcept { return firmware_; }

 private:
  friend class OSImpl;
  /// Hands one message to its callback.
  void dispatch(const unsigned char* message, std::uint32_t length, std::uint64_t ticks);
  void setMessageCallback(int slot, MessageCallback callback);

  OSImpl* fx2Impl_;
  FX2FirmwareInfo firmware_;
  std::mutex callbackMutex_;
  std::shared_ptr<const MessageCallback> callbacks_[4];         ///< 0 type 3, 1 unused, 2 type 2, 3 type 0xE0
  std::shared_ptr<const InputDataCallback> inputDataCallback_;  ///< type 4, either form
  std::shared_ptr<const KindCallback> kindCallback_;
  std::shared_ptr<const MessageCallback> auxiliaryCallback_;
};

}  // namespace YQ::Ember2
