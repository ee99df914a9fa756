// Fuzz target: arbitrary user-data (0xD0) and factory-data (0xD8) answers
// to the reads of every model with settings, then a write, and the model's
// codes read and set. Byte 0 picks the model, byte 1 the bcdDevice's low
// byte, byte 2 whether the reads fail; then the 0xD0 answer (up to 32
// bytes), the 0xD8 answer (up to 32 bytes), and pairs of code index and
// value. The members must stay in their ranges and the record written must
// carry the model's id.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "yq/ember2/ControllerBase.hpp"
#include "yq/ember2/models/Settings.hpp"

namespace {

using namespace YQ::Ember2;
using namespace YQ::Ember2::Models;

void check(bool ok) {
  if (!ok) std::abort();
}

// A V1 LED store of the TQ5's size that sends nothing.
class Store : public Interfaces::LEDsV1 {
 public:
  Store() : LEDsV1(289) {}
  void flush(bool) override {}
};

class FakeDevice : public SettingsDevice {
 public:
  bool isOpen() const override { return true; }
  std::uint16_t productId() const override { return 0x1350; }
  std::uint16_t bcdDevice() const override { return bcd; }
  bool getFeature(HIDReport& report) override {
    if (fail) return false;
    const auto& answer = report.reportId() == 0xD0 ? userData : factoryData;
    std::copy(answer.begin(), answer.end(), report.data() + 1);
    return true;
  }
  bool setFeature(HIDReport& report) override {
    written = report.bytes();
    return true;
  }
  bool writeOutputReport(const HIDReport& report) override {
    check(report.size() >= 2 && report.size() <= 33);
    return true;
  }
  std::span<std::uint8_t> userDataCache() override { return cache; }
  std::mutex& userDataMutex() override { return mutex; }
  InputFlags* inputFlags() override { return &flags; }
  std::uint32_t backlight() const override { return light; }
  void storeBacklight(std::uint32_t value) override { light = value; }
  Interfaces::LEDsV1* ledsV1() override { return &store; }

  std::uint16_t bcd = 0;
  bool fail = false;
  std::array<std::uint8_t, 32> userData{}, factoryData{}, cache{};
  std::vector<std::uint8_t> written;
  std::mutex mutex;
  InputFlags flags;
  std::uint32_t light = 80;
  Store store;
};

constexpr SettingsModel kModels[] = {
    SettingsModel::DuctorN6MK3,   SettingsModel::DuctorU,   SettingsModel::DuctorHV, SettingsModel::DuctorTQ5,
    SettingsModel::DuctorTQ6,     SettingsModel::DuctorR19, SettingsModel::PulsaJam, SettingsModel::PulsaMK3,
    SettingsModel::PulsaMintaMK3, SettingsModel::PulsaPlus,
};

constexpr std::uint32_t kCodes[] = {Codes::Keys, Codes::RKey, Codes::Pdl,  Codes::PdlM, Codes::PdlI, Codes::PdlA,
                                    Codes::PdlB, Codes::PdAM, Codes::PdAI, Codes::PdBM, Codes::PdBI, Codes::FS01,
                                    Codes::Pdl1, Codes::Pdl2, Codes::PdlP, Codes::FS02, Codes::FS0P, Codes::FS0C,
                                    Codes::PdlV, Codes::ETSn, Codes::TSSn, Codes::CPag, Codes::LED1, Codes::LED0,
                                    Codes::HPM,  Codes::Mic,  Codes::DCIn, Codes::MicD, Codes::FUsr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  FakeDevice device;
  device.cache.fill(0xFF);
  ModelSettings settings(kModels[data[0] % std::size(kModels)]);
  device.bcd = data[1];
  device.fail = (data[2] & 1) != 0;
  std::size_t at = 3;
  const std::size_t n1 = std::min<std::size_t>(32, size - at);
  std::copy_n(data + at, n1, device.userData.begin());
  at += n1;
  const std::size_t n2 = std::min<std::size_t>(32, size - at);
  std::copy_n(data + at, n2, device.factoryData.begin());
  at += n2;

  settings.reset(device);
  settings.readUserData(device);
  check(settings.deviceId.load() <= 3);
  check(settings.ledLevel.load() <= 100);
  check(settings.padSensitivity.load() <= 100);
  check(device.light <= 100);
  check(device.store.brightness() <= 100 && device.store.dimming() <= 100);
  check(settings.etsn.load() == 0xFF || (settings.etsn.load() >= 1 && settings.etsn.load() <= 10));
  for (; at + 1 < size; at += 2) {
    const std::uint32_t code = kCodes[data[at] % std::size(kCodes)];
    std::uint32_t value = 0;
    settings.getUnsignedValue(device, code, value);
    settings.setUnsignedValue(device, code, data[at + 1]);
    settings.setFloatValue(device, Codes::PadS, float(data[at + 1]) / 200.0f);
  }
  settings.writeUserData(device);
  if (!device.written.empty() && settings.userDataId() != nullptr) {
    check(device.written.size() == 33 && device.written[0] == 0xD0);
    const std::uint32_t word = std::uint32_t(device.written[1]) | std::uint32_t(device.written[2]) << 8 |
                               std::uint32_t(device.written[3]) << 16 | std::uint32_t(device.written[4]) << 24;
    check(isUserDataId(word, *settings.userDataId()) && (word & 0xFF) >= settings.userDataId()->version);
  }
  return 0;
}
