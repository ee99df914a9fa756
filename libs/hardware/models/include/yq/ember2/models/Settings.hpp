#pragma once
// The settings of the direct models: the 32-byte user-data record that nine
// of them keep on the device (feature report 0xD0), the factory data of the
// TQ5 keyboard (0xD8), and the properties by four-character code of eleven
// models, whose setters tell the device with output reports.
//
// ModelSettings holds a model's setting members and runs its rules; the
// model object hands it a SettingsDevice, its view of the device (reports,
// open state, ids, the user-data cache and mutex, the parts of the object a
// setting reaches). The rules are thereby one code for every model and can
// be exercised without a device.
//
// Threads: the user-data read runs on the opening thread, writes on any
// thread that sets a property, sets the device id or commits; both hold the
// device's user-data mutex. The property operations take no lock: every
// member is one relaxed atomic, read and written whole.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <type_traits>

#include "yq/ember2/ControllerBase.hpp"
#include "yq/ember2/HIDReport.hpp"
#include "yq/ember2/MotorJogwheelControl.hpp"
#include "yq/ember2/models/InputHandlers.hpp"

namespace YQ::Ember2::Models {

// The direct models with settings.
enum class SettingsModel : std::uint8_t {
  DuctorN6MK3,
  DuctorU,
  DuctorHV,
  DuctorTQ5,
  DuctorTQ6,
  DuctorR19,
  DuctorR60MK3,
  PulsaJam,
  PulsaMK3,
  PulsaMintaMK3,
  PulsaPlus,
};

// ---- The user-data record.

inline constexpr std::uint8_t kUserDataReportId = 0xD0;
inline constexpr std::uint8_t kFactoryDataReportId = 0xD8;
inline constexpr std::size_t kUserDataSize = 32;

// The id word of a model's record: its product id and format version.
struct UserDataId {
  const char* model;
  std::uint16_t productId;
  std::uint8_t version;
};

// The family's 22 record ids.
inline constexpr UserDataId kUserDataIds[] = {
    {"Ostra Ductor U", 0x1730, 1},
    {"Ostra Ductor HV", 0x1860, 1},
    {"Ostra Ductor TQ5", 0x1350, 1},
    {"Ostra Ductor TQ6", 0x1610, 1},
    {"Veltra Ductor N6 MK2", 0x1220, 0},
    {"Veltra Ductor N6 MK3", 0x2200, 1},
    {"Veltra Ductor L5", 0x1400, 1},
    {"Veltra Ductor R16 MK2", 0x1320, 0},
    {"Veltra Ductor R16 MK3", 0x1710, 1},
    {"Veltra Ductor R19", 0x1900, 1},
    {"Veltra Ductor R60 MK2", 0x1310, 1},
    {"Veltra Ductor R69", 0x1420, 1},
    {"Veltra Ductor R90", 0x1370, 2},
    {"Veltra Ductor W9", 0x1210, 1},
    {"Veltra Ductor W6", 0x1130, 1},
    {"Pulsa Jam", 0x1500, 1},
    {"Pulsa MK2", 0x1140, 0},
    {"Pulsa MK3", 0x1600, 2},
    {"Pulsa Minta MK2", 0x1200, 0},
    {"Pulsa Minta MK3", 0x1700, 1},
    {"Pulsa Plus", 0x1820, 1},
    {"Pulsa Studio", 0x1300, 0},
};

// Whether `word` names a record of `id`: the word with its low byte
// cleared is the product id shifted left by 16 (the version is free).
constexpr bool isUserDataId(std::uint32_t word, const UserDataId& id) {
  return (word & 0xFFFFFF00u) == std::uint32_t(id.productId) << 16;
}

// The word to write: (product id << 16) | version when the word is not the
// model's or its version byte is below the model's; else unchanged.
void normalizeUserDataID(std::uint32_t& word, const UserDataId& id);

// The three fixed id writers: the first two set the whole word to 1; the
// third sets the 16-bit word at the start of a record to 1 and clears
// bytes 3 to 5 (a record shorter than 6 bytes is left as it is).
void setUserDataIDOne(std::uint32_t& word);
void setUserDataIDOneAlt(std::uint32_t& word);
void resetUserDataHeader(std::span<std::uint8_t> record);

// ---- What a model object hands its settings.

class SettingsDevice {
 public:
  virtual bool isOpen() const = 0;
  virtual std::uint16_t productId() const = 0;
  virtual std::uint16_t bcdDevice() const = 0;
  virtual bool getFeature(HIDReport& report) = 0;
  virtual bool setFeature(HIDReport& report) = 0;
  virtual bool writeOutputReport(const HIDReport& report) = 0;
  // The user-data cache (32 bytes) and the mutex of reads and writes.
  virtual std::span<std::uint8_t> userDataCache() = 0;
  virtual std::mutex& userDataMutex() = 0;
  // The status the input reports keep (flags, root key, key count, ERP
  // page, hardware revision); null on a model without.
  virtual InputFlags* inputFlags() { return nullptr; }
  // The display backlight member (stored without being sent).
  virtual std::uint32_t backlight() const { return 0; }
  virtual void storeBacklight(std::uint32_t) {}
  // The brightness-handling LED store (TQ5).
  virtual Interfaces::LEDsV1* ledsV1() { return nullptr; }
  // The LED shadow caches back to all 0xFF and, on PulsaJam, its LED
  // brightness byte back to 100: the first flush after a reset writes
  // every report.
  virtual void resetOutputCaches() {}
  // The motor jog wheels and their 'JOGT' level (R60MK3).
  virtual MotorJogwheelControl* motor() { return nullptr; }
  virtual std::atomic<std::uint32_t>* jogLevel() { return nullptr; }

 protected:
  ~SettingsDevice() = default;
};

// The jog-wheel drive level: stores `level` and hands it, mapped from
// [0, 255] onto [-0.09, 1.1], to both decks, which clamp it.
void applyJogLevel(MotorJogwheelControl& motor, std::atomic<std::uint32_t>& jogLevel, std::uint32_t level);

// The four-character codes of the settings.
namespace Codes {
inline constexpr std::uint32_t Keys = fourCC("Keys"), RKey = fourCC("RKey"), Pdl = fourCC("Pdl "),
                               PdlM = fourCC("PdlM"), PdlI = fourCC("PdlI"), PdlA = fourCC("PdlA"),
                               PdlB = fourCC("PdlB"), PdAM = fourCC("PdAM"), PdAI = fourCC("PdAI"),
                               PdBM = fourCC("PdBM"), PdBI = fourCC("PdBI"), FS01 = fourCC("FS01"),
                               Pdl1 = fourCC("Pdl1"), Pdl2 = fourCC("Pdl2"), PdlP = fourCC("PdlP"),
                               FS02 = fourCC("FS02"), FS0P = fourCC("FS0P"), FS0C = fourCC("FS0C"),
                               PdlV = fourCC("PdlV"), ETSn = fourCC("ETSn"), TSSn = fourCC("TSSn"),
                               CPag = fourCC("CPag"), LED1 = fourCC("LED1"), LED0 = fourCC("LED0"),
                               HPM = fourCC("HPM "), Mic = fourCC("Mic "), DCIn = fourCC("DCIn"), MicD = fourCC("MicD"),
                               PhnA = fourCC("PhnA"), PhnB = fourCC("PhnB"), PhnC = fourCC("PhnC"),
                               PhnD = fourCC("PhnD"), MicR = fourCC("MicR"), MicF = fourCC("MicF"),
                               XFAA = fourCC("XFAA"), XFAB = fourCC("XFAB"), XFAC = fourCC("XFAC"),
                               XFAD = fourCC("XFAD"), XFCV = fourCC("XFCV"), JOGT = fourCC("JOGT"),
                               PadS = fourCC("PadS"), FUsr = fourCC("FUsr"), DiMA = fourCC("DiMA"),
                               DiMC = fourCC("DiMC"), KNTS = fourCC("KNTS");
}  // namespace Codes

// ---- A model's settings.

class ModelSettings {
 public:
  explicit ModelSettings(SettingsModel model);

  SettingsModel model() const { return model_; }
  // The record id of the model; null on the two without user data.
  const UserDataId* userDataId() const { return id_; }
  // The model's log tag.
  const char* tag() const { return tag_; }

  // The user-data members back to their reset values and the cache to all
  // 0xFF (with the output caches).
  void reset(SettingsDevice& device);
  // Reads the record into the cache and the members (and on the TQ5 the
  // factory data).
  void readUserData(SettingsDevice& device);
  // Writes the members into a copy of the cache; writes it when it differs.
  // The TQ5's option bytes follow the firmware version found by the read
  // of this open.
  void writeUserData(SettingsDevice& device);

  // The model's codes; false for a code it does not answer (the caller
  // then asks its default).
  bool getUnsignedValue(SettingsDevice& device, std::uint32_t code, std::uint32_t& out);
  bool setUnsignedValue(SettingsDevice& device, std::uint32_t code, std::uint32_t value);
  bool getFloatValue(std::uint32_t code, float& out) const;
  bool setFloatValue(SettingsDevice& device, std::uint32_t code, float value);

  // ---- Model operations of the setters.
  // Report 0xF4 [0x22, index, 0x03, setting]: the single pedal (index 0),
  // on the TQ6 pedal B (0) or A (1); any other index writes nothing.
  void sendPedalSetting(SettingsDevice& device, std::uint8_t index = 0);
  // TQ5: the raw levels from the LED store, stored and written as 0xF3
  // [bright, dim]; nothing while closed.
  void sendLEDLevels(SettingsDevice& device);
  // TQ5: open, bcdDevice at least 0x47 and hardware revision at least 3.
  bool supportsOptionReport(SettingsDevice& device);
  // TQ5: report 0xF5 [pedal options, footswitch options, 0xFF, 0xFF] when
  // supportsOptionReport.
  void sendPedalOptions(SettingsDevice& device);

  // ---- The members (the user-data fields and the settings behind codes).
  std::atomic<std::uint8_t> deviceId{0};
  // DuctorU/HV: the pedal mode byte; MK3/Plus: the pedal setting.
  std::atomic<std::uint8_t> pedalSetting{3};
  // TQ6: the two pedal settings.
  std::atomic<std::uint8_t> pedalB{1};
  std::atomic<std::uint8_t> pedalA{3};
  std::atomic<std::uint8_t> ledLevel{100};
  std::atomic<std::uint8_t> padSensitivity{75};
  std::atomic<std::uint8_t> hpm{1};
  // TQ5.
  std::atomic<std::uint8_t> rawBright{0x7F};
  std::atomic<std::uint8_t> rawDim{0};
  std::atomic<std::uint8_t> etsn{0xFF};
  std::atomic<std::uint8_t> tssn{0xFF};
  std::atomic<std::uint8_t> pedalOptions{0};
  std::atomic<std::uint8_t> footswitchOptions{0};

 private:
  void readFactoryData(SettingsDevice& device);
  void takeFields(SettingsDevice& device, std::span<const std::uint8_t> record);
  void putFields(SettingsDevice& device, std::span<std::uint8_t> record);
  bool writesUserData() const { return id_ != nullptr; }

  SettingsModel model_;
  // The bcdDevice of the device as the last read found it open.
  std::atomic<std::uint16_t> openBcd_{0};
  const UserDataId* id_;
  const char* tag_;
};

// The TQ5's raw LED levels of brightness B and dimming D (0 to 100) at the
// maximum raw level M, rounded with halves away from zero: bright, dim.
std::pair<std::uint8_t, std::uint8_t> rawLEDLevels(std::uint32_t brightness, std::uint32_t dimming,
                                                   std::uint8_t maxRawLevel);
// 'PadS': the percentage of a sensitivity in 0..1 (0 below 0 or not a
// number, 100 from 1, else x x 100 + 0.5 truncated, in single precision).
std::uint8_t padSensitivityPercent(float value);

// ---- The convenience accessors: the object's own property operations with
// a fixed code; the start value when the get fails.
bool getDiMA(ControllerBase& controller);
std::uint32_t getDiMC(ControllerBase& controller);
bool setDiMA(ControllerBase& controller, std::uint8_t value);
bool setDiMC(ControllerBase& controller, std::uint32_t value);
float getKNTS(ControllerBase& controller);
bool setKNTS(ControllerBase& controller, float value);

// The settings view of a model object D (a DeviceOf class): its reports,
// open state and ids, its user-data cache, display backlight and V1 LED
// store, with the mutex, status record and jog level its class holds. A
// model class that keeps LED shadow caches resets them in
// `resetLEDCaches()`, which the view calls when it has one.
template <class D>
class DeviceSettingsView final : public SettingsDevice {
 public:
  DeviceSettingsView(D& device, std::mutex& mutex, InputFlags* flags, std::atomic<std::uint32_t>* jogLevel = nullptr)
      : d_(device), mutex_(mutex), flags_(flags), jogLevel_(jogLevel) {}

  bool isOpen() const override { return d_.isOpen(); }
  std::uint16_t productId() const override { return d_.getDeviceInfo().productId; }
  std::uint16_t bcdDevice() const override { return d_.getDeviceInfo().bcdDevice; }
  bool getFeature(HIDReport& report) override { return d_.getFeature(report); }
  bool setFeature(HIDReport& report) override { return d_.setFeature(report); }
  bool writeOutputReport(const HIDReport& report) override { return d_.writeOutputReport(report); }
  std::span<std::uint8_t> userDataCache() override { return d_.userDataCache(); }
  std::mutex& userDataMutex() override { return mutex_; }
  InputFlags* inputFlags() override { return flags_; }
  std::uint32_t backlight() const override {
    if constexpr (D::kHasDisplay) {
      return d_.getBacklight(0);
    } else {
      return 0;
    }
  }
  void storeBacklight(std::uint32_t value) override {
    if constexpr (D::kHasDisplay) d_.storeBacklight(value);
  }
  Interfaces::LEDsV1* ledsV1() override {
    if constexpr (std::is_base_of_v<Interfaces::LEDsV1, D>) {
      return static_cast<Interfaces::LEDsV1*>(&d_);
    } else {
      return nullptr;
    }
  }
  void resetOutputCaches() override {
    if constexpr (requires { d_.resetLEDCaches(); }) d_.resetLEDCaches();
  }
  MotorJogwheelControl* motor() override {
    if constexpr (std::is_base_of_v<MotorJogwheelControl, D>) {
      return static_cast<MotorJogwheelControl*>(&d_);
    } else {
      return nullptr;
    }
  }
  std::atomic<std::uint32_t>* jogLevel() override { return jogLevel_; }

 private:
  D& d_;
  std::mutex& mutex_;
  InputFlags* flags_;
  std::atomic<std::uint32_t>* jogLevel_;
};

}  // namespace YQ::Ember2::Models

// The normaliser of each model of the family, in the order of kUserDataIds.
namespace YQ::Ember2::Ostra::DuctorU {
inline void normalizeUserDataID(std::uint32_t& word) { Models::normalizeUserDataID(word, Models::kUserDataIds[0]); }
}  // namespace YQ::Ember2::Ostra::DuctorU
namespace YQ::Ember2::Ostra::DuctorHV {
inline void normalizeUserDataID(std::uint32_t& word) { Models::normalizeUserDataID(word, Models::kUserDataIds[1]); }
}  // namespace YQ::Ember2::Ostra::DuctorHV
namespace YQ::Ember2::Ostra::DuctorTQ5 {
inline void normalizeUserDataID(std::uint32_t& word) { Models::normalizeUserDataID(word, Models::kUserDataIds[2]); }
}  // namespace YQ::Ember2::Ostra::DuctorTQ5
namespace YQ::Ember2::Ostra::DuctorTQ6 {
inline void normalizeUserDataID(std::uint32_t& word) { Models::normalizeUserDataID(word, Models::kUserDataIds[3]); }
}  // namespace YQ::Ember2::Ostra::DuctorTQ6
namespace YQ::Ember2::Veltra::DuctorN6MK2 {
inline void normalizeUserDataID(std::uint32_t& word) { Models::normalizeUserDataID(word, Models::kUserDataIds[4]); }
}  // namespace YQ::Ember2::Veltra::DuctorN6MK2
namespace YQ::Ember2::Veltra::DuctorN6MK3 {
inline void normalizeUserDataID(std::uint32_t& word) { Models::normalizeUserDataID(word, Models::kUserDataIds[5]); }
}  // namespace YQ::Ember2::Veltra::DuctorN6MK3
namespace YQ::Ember2::Veltra::DuctorL5 {
inline void normalizeUserDataID(std::uint32_t& word) { Models::normalizeUserDataID(word, Models::kUserDataIds[6]); }
}  // namespace YQ::Ember2::Veltra::DuctorL5
namespace YQ::Ember2::Veltra::DuctorR16MK2 {
inline void normalizeUserDataID(std::uint32_t& word) { Models::normalizeUserDataID(word, Models::kUserDataIds[7]); }
}  // namespace YQ::Ember2::Veltra::DuctorR16MK2
namespace YQ::Ember2::Veltra::DuctorR16MK3 {
inline void normalizeUserDataID(std::uint32_t& word) { Models::normalizeUserDataID(word, Models::kUserDataIds[8]); }
}  // namespace YQ::Ember2::Veltra::DuctorR16MK3
namespace YQ::Ember2::Veltra::DuctorR19 {
inline void normalizeUserDataID(std::uint32_t& word) { Models::normalizeUserDataID(word, Models::kUserDataIds[9]); }
}  // namespace YQ::Ember2::Veltra::DuctorR19
namespace YQ::Ember2::Veltra::DuctorR60MK2 {
inline void normalizeUserDataID(std::uint32_t& word) { Models::normalizeUserDataID(word, Models::kUserDataIds[10]); }
}  // namespace YQ::Ember2::Veltra::DuctorR60MK2
namespace YQ::Ember2::Veltra::DuctorR69 {
inline void normalizeUserDataID(std::uint32_t& word) { Models::normalizeUserDataID(word, Models::kUserDataIds[11]); }
}  // namespace YQ::Ember2::Veltra::DuctorR69
namespace YQ::Ember2::Veltra::DuctorR90 {
inline void normalizeUserDataID(std::uint32_t& word) { Models::normalizeUserDataID(word, Models::kUserDataIds[12]); }
}  // namespace YQ::Ember2::Veltra::DuctorR90
namespace YQ::Ember2::Veltra::DuctorW9 {
inline void normalizeUserDataID(std::uint32_t& word) { Models::normalizeUserDataID(word, Models::kUserDataIds[13]); }
}  // namespace YQ::Ember2::Veltra::DuctorW9
namespace YQ::Ember2::Veltra::DuctorW6 {
inline void normalizeUserDataID(std::uint32_t& word) { Models::normalizeUserDataID(word, Models::kUserDataIds[14]); }
}  // namespace YQ::Ember2::Veltra::DuctorW6
namespace YQ::Ember2::PulsaJam {
inline void normalizeUserDataID(std::uint32_t& word) { Models::normalizeUserDataID(word, Models::kUserDataIds[15]); }
}  // namespace YQ::Ember2::PulsaJam
namespace YQ::Ember2::PulsaMK2 {
inline void normalizeUserDataID(std::uint32_t& word) { Models::normalizeUserDataID(word, Models::kUserDataIds[16]); }
}  // namespace YQ::Ember2::PulsaMK2
namespace YQ::Ember2::PulsaMK3 {
inline void normalizeUserDataID(std::uint32_t& word) { Models::normalizeUserDataID(word, Models::kUserDataIds[17]); }
}  // namespace YQ::Ember2::PulsaMK3
namespace YQ::Ember2::PulsaMintaMK2 {
inline void normalizeUserDataID(std::uint32_t& word) { Models::normalizeUserDataID(word, Models::kUserDataIds[18]); }
}  // namespace YQ::Ember2::PulsaMintaMK2
namespace YQ::Ember2::PulsaMintaMK3 {
inline void normalizeUserDataID(std::uint32_t& word) { Models::normalizeUserDataID(word, Models::kUserDataIds[19]); }
}  // namespace YQ::Ember2::PulsaMintaMK3
namespace YQ::Ember2::PulsaPlus {
inline void normalizeUserDataID(std::uint32_t& word) { Models::normalizeUserDataID(word, Models::kUserDataIds[20]); }
}  // namespace YQ::Ember2::PulsaPlus
namespace YQ::Ember2::PulsaStudio {
inline void normalizeUserDataID(std::uint32_t& word) { Models::normalizeUserDataID(word, Models::kUserDataIds[21]); }
}  // namespace YQ::Ember2::PulsaStudio
