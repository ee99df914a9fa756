/*
 * Supplies the per-model steps run around opening, switching mode and closing a device, plus extra
 * commands for two Ostra models. The onOpened overrides set a key count where the model comes in
 * several sizes, open the displays, and then hand over to the Direct base. The afterOpen overrides
 * fetch the current input reports and feed them through processInputReport, so the stored state
 * matches the controls before anything is moved. Mode changes turn a mode number into two bytes,
 * and unknown modes send nothing. The small Models helpers at the top carry the shared work.
 */
#include "yq/ember2/models/OpenHooks.hpp"

#include <algorithm>
#include <string>

#include "yq/ember2/HIDDisplay.hpp"
#include "yq/ember2/HIDReport.hpp"
#include "yq/ember2/Message.hpp"
#include "yq/ember2/SegmentPanelFrame.hpp"
#include "yq/ember2/models/Ostra.hpp"
#include "yq/ember2/models/Pulsa.hpp"
#include "yq/ember2/models/Veltra.hpp"

namespace YQ::Ember2::Models {

// Reports are fetched in list order, and one that cannot be read is skipped without stopping the
// others. Each entry holds the report id first and its size second.
void readCurrentReports(ControllerDevice& device, std::initializer_list<CurrentReport> reports) {
  for (const CurrentReport& r : reports) {
    HIDReport report(r.size, r.id);
    if (device.getInputReport(report)) device.processInputReport(report);
  }
}

// Leaves out untouched for an unknown mode, so callers must check the result before sending the
// bytes.
bool modeReportBytes(std::uint32_t mode, const ModeBytes& bytes, std::array<std::uint8_t, 2>& out) {
  if (mode == kModeApp) {
    out = bytes.app;
  } else if (mode == kModeMIDI) {
    out = bytes.midi;
  } else {
    return false;
  }
  return true;
}

void writeModeReport(ControllerDevice& device, std::uint32_t mode, const ModeBytes& bytes) {
  std::array<std::uint8_t, 2> two{};
  if (!modeReportBytes(mode, bytes, two)) return;
  device.writeOutputReport(HIDReport(kModeReportId, two.data(), two.size()));
}

// The first matching product id wins; an id missing from the table counts as 49 keys. A new size
// therefore needs its own entry.
std::uint32_t keyCountOf(std::uint16_t productId, KeyCounts table) {
  for (const auto& [id, keys] : table)
    if (id == productId) return keys;
  return 49;
}

// Refuses a span shorter than size, since the report would otherwise read past its end. A longer
// span is accepted and only its first size bytes are sent.
bool writeRawReport(ControllerDevice& device, std::uint8_t id, std::size_t size, std::span<const std::uint8_t> bytes) {
  if (bytes.size() < size) return false;
  return device.writeOutputReport(HIDReport(id, bytes.data(), size));
}

}  // namespace YQ::Ember2::Models

// ---- The models' hooks and commands.

namespace YQ::Ember2 {
namespace {

using Models::CurrentReport;
using Models::ModeBytes;

constexpr std::uint32_t kOpaqueBlack = 0xFF000000;

// The mode reports of the model groups.
constexpr ModeBytes kVeltraModes{{0x00, 0xFF}, {0xFF, 0x00}};
constexpr ModeBytes kOstraUModes{{0x03, 0x04}, {0x07, 0x00}};
constexpr ModeBytes kTQ5Modes{{0x00, 0x00}, {0xD9, 0x00}};
constexpr ModeBytes kTQ6Modes{{0x00, 0x10}, {0x93, 0x00}};

}  // namespace

// ---- Veltra

void Veltra::DuctorN6MK3::Device::onOpened() {
  openDisplays();
  Direct::onOpened();
}
void Veltra::DuctorN6MK3::Device::afterOpen() { Models::readCurrentReports(*this, {{1, 24}}); }
void Veltra::DuctorN6MK3::Device::setMode(std::uint32_t mode) { Models::writeModeReport(*this, mode, kVeltraModes); }

void Veltra::DuctorR16MK3::Device::afterOpen() { Models::readCurrentReports(*this, {{1, 19}, {2, 38}}); }

void Veltra::DuctorR19::Device::afterOpen() { Models::readCurrentReports(*this, {{1, 21}, {2, 62}}); }

void Veltra::DuctorR60MK3::Device::onOpened() {
  openDisplays();
  Direct::onOpened();
}
void Veltra::DuctorR60MK3::Device::afterOpen() { Models::readCurrentReports(*this, {{1, 22}, {2, 78}}); }
void Veltra::DuctorR60MK3::Device::beforeClose() {
  closeDisplays();
  Direct::beforeClose();
}

void Veltra::DuctorW9MK2::Device::onOpened() {
  openDisplays();
  Direct::onOpened();
}
void Veltra::DuctorW9MK2::Device::afterOpen() { Models::readCurrentReports(*this, {{1, 34}}); }
void Veltra::DuctorW9MK2::Device::setMode(std::uint32_t mode) { Models::writeModeReport(*this, mode, kVeltraModes); }
// Nothing dark reaches the LEDs until the flush, so it has to come after allOff and while the
// device is still open.
void Veltra::DuctorW9MK2::Device::beforeClose() {
  fillDisplays(kOpaqueBlack);
  allOff();
  flush(true);
}

void Veltra::HB6::Device::afterOpen() { Models::readCurrentReports(*this, {{1, 14}, {2, 52}}); }
void Veltra::HB6::Device::setMode(std::uint32_t mode) { Models::writeModeReport(*this, mode, kVeltraModes); }
// No displays are opened for this model, so only the LEDs need clearing.
void Veltra::HB6::Device::beforeClose() {
  allOff();
  flush(true);
}

void Veltra::HB9::Device::onOpened() {
  openDisplays();
  Direct::onOpened();
}
void Veltra::HB9::Device::afterOpen() { Models::readCurrentReports(*this, {{1, 15}, {2, 78}}); }
void Veltra::HB9::Device::setMode(std::uint32_t mode) { Models::writeModeReport(*this, mode, kVeltraModes); }
void Veltra::HB9::Device::beforeClose() {
  fillDisplays(kOpaqueBlack);
  allOff();
  flush(true);
}

// ---- Ostra

void Ostra::DuctorU::Device::onOpened() {
  inputFlags_.keyCount = Models::keyCountOf(getDeviceInfo().productId, {{0x1730, 25}, {0x1740, 49}, {0x1750, 61}});
  openDisplays();
  Direct::onOpened();
}
void Ostra::DuctorU::Device::afterOpen() { Models::readCurrentReports(*this, {{1, 29}}); }
void Ostra::DuctorU::Device::setMode(std::uint32_t mode) { Models::writeModeReport(*this, mode, kOstraUModes); }

void Ostra::DuctorHV::Device::onOpened() {
  openDisplays();
  Direct::onOpened();
}
void Ostra::DuctorHV::Device::afterOpen() { Models::readCurrentReports(*this, {{1, 37}}); }
void Ostra::DuctorHV::Device::setMode(std::uint32_t mode) { Models::writeModeReport(*this, mode, kOstraUModes); }

void Ostra::DuctorTQ5::Device::onOpened() {
  // The count does more than describe the device: the property setter for FS02, FS0P and FS0C lets
  // them be switched on only at 88 or more, which here means product id 0x1410.
  inputFlags_.keyCount =
      Models::keyCountOf(getDeviceInfo().productId, {{0x1340, 25}, {0x1350, 49}, {0x1360, 61}, {0x1410, 88}});
  openDisplays();
  Direct::onOpened();
}
void Ostra::DuctorTQ5::Device::afterOpen() { Models::readCurrentReports(*this, {{1, 37}}); }
void Ostra::DuctorTQ5::Device::setMode(std::uint32_t mode) {
  Models::writeModeReport(*this, mode, kTQ5Modes);
  // Any mode: the next flush writes every LED report again.
  resetShadowCache();
}

// Answers from the stored input flags without asking the device, so it reflects the last revision
// recorded there.
bool Ostra::DuctorTQ5::Device::getCgRWord(std::uint32_t& out) {
  out = inputFlags_.hardwareRevision.load();
  return true;
}

bool Ostra::DuctorTQ5::Device::sendCommand(std::uint8_t kind, std::uint8_t value, std::uint8_t mode) {
  // The arguments are checked before the kind, so a value above 1 or a mode other than 3 sends
  // nothing even for a known kind.
  if (value > 1 || mode != 3) return false;
  std::uint8_t code = 0;
  switch (kind) {
    case 1:
      code = 0x11;
      break;
    case 3:
      code = 0x13;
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
  // The kind goes out as its own code, not as the number passed in: kind 3 with value 1 sends
  // 0x13, 0x01, and kind 21 sends 0x15.
  return writeOutputReport(HIDReport(kCommandReportId, {code, std::uint8_t(value & 0x0F)}));
}

bool Ostra::DuctorTQ5::Device::clearSegmentPanel() {
  // Display 0 serves as the segment panel; without it there is nothing to clear and the result is
  // false.
  Display::GenericHID* panel = display(0);
  if (panel == nullptr) return false;
  // A new frame is all zeros.
  return SegmentPanelFrame().send(*panel);
}

void Ostra::DuctorTQ6::Device::onOpened() {
  inputFlags_.keyCount = Models::keyCountOf(getDeviceInfo().productId, {{0x1610, 49}, {0x1620, 61}, {0x1630, 88}});
  openDisplays();
  Direct::onOpened();
}
void Ostra::DuctorTQ6::Device::afterOpen() { Models::readCurrentReports(*this, {{1, 31}}); }
// Checks the mode itself and sends through sendModeReport, which takes exactly two bytes by its
// span type.
void Ostra::DuctorTQ6::Device::setMode(std::uint32_t mode) {
  std::array<std::uint8_t, 2> two{};
  if (Models::modeReportBytes(mode, kTQ6Modes, two)) sendModeReport(two);
}
void Ostra::DuctorTQ6::Device::beforeClose() {
  closeDisplays();
  Direct::beforeClose();
}

void Ostra::DuctorTQ6::Device::sendModeReport(std::span<const std::uint8_t, 2> bytes) {
  writeOutputReport(HIDReport(Models::kModeReportId, bytes.data(), bytes.size()));
}

// Fetches report 0xAA on request and passes it down the same path as the reports read after
// opening. A failed read changes nothing.
void Ostra::DuctorTQ6::Device::pollReportAA() {
  HIDReport report(50, 0xAA);
  if (getInputReport(report)) processInputReport(report);
}

std::string Ostra::DuctorTQ6::Device::readFeatureD9String() {
  HIDReport report(32, 0xD9);
  // The size check guards the fixed 25-byte copy below. An empty string therefore stands for both
  // a failed read and a short payload.
  if (!getFeature(report) || report.payloadSize() < 25) return {};
  // The length is given explicitly, so zero bytes inside the 25 are kept and do not end the
  // string.
  return std::string(reinterpret_cast<const char*>(report.payload().data()), 25);
}

namespace {
// The command bytes start at index 1, as index 0 belongs to the report id. The two public commands
// differ only in byte 3.
bool sendF4(ControllerDevice& device, std::uint8_t which) {
  HIDReport report(ControllerDevice::kCommandPayloadLength, ControllerDevice::kCommandReportId);
  report[1] = 0x01;
  report[2] = 0x40;
  report[3] = which;
  return device.writeOutputReport(report);
}
}  // namespace

bool Ostra::DuctorTQ6::Device::sendF4Command1() { return sendF4(*this, 0x01); }
bool Ostra::DuctorTQ6::Device::sendF4Command2() { return sendF4(*this, 0x02); }

// Needs at least 203 bytes. writeRawReport's result is dropped here and in the four methods below,
// so a span that is too short sends nothing and gives the caller no sign of it.
void Ostra::DuctorTQ6::Device::sendReportA1(std::span<const std::uint8_t> bytes) {
  Models::writeRawReport(*this, 0xA1, 203, bytes);
}
void Ostra::DuctorTQ6::Device::sendReportA2(std::span<const std::uint8_t> bytes) {
  Models::writeRawReport(*this, 0xA2, 44, bytes);
}
void Ostra::DuctorTQ6::Device::sendReportA3(std::span<const std::uint8_t> bytes) {
  Models::writeRawReport(*this, 0xA3, 72, bytes);
}
void Ostra::DuctorTQ6::Device::sendReportA4(std::span<const std::uint8_t> bytes) {
  Models::writeRawReport(*this, 0xA4, 128, bytes);
}
void Ostra::DuctorTQ6::Device::sendReportAF(std::span<const std::uint8_t> bytes) {
  Models::writeRawReport(*this, 0xAF, 2, bytes);
}

bool Ostra::DuctorTQ6::Device::copyWords(std::size_t index, std::span<const std::uint32_t> words) {
  // Subtracting after the first test avoids index + size, which could wrap for huge values. With 8
  // words stored, index 6 and 3 words fail because 3 > 2. Copying is all or nothing, and an empty
  // span at the very end is allowed.
  if (index > words_.size() || words.size() > words_.size() - index) return false;
  std::copy(words.begin(), words.end(), words_.begin() + std::ptrdiff_t(index));
  return true;
}

// ---- Pulsa

void PulsaJam::Device::afterOpen() { Models::readCurrentReports(*this, {{1, 16}}); }

void PulsaMK3::Device::onOpened() {
  openDisplays();
  Direct::onOpened();
}
void PulsaMK3::Device::afterOpen() { Models::readCurrentReports(*this, {{1, 41}}); }
// Displays are closed before the base class does its own closing work, the reverse of the order in
// onOpened. PulsaPlus and DuctorTQ6 keep the same order.
void PulsaMK3::Device::beforeClose() {
  closeDisplays();
  Direct::beforeClose();
}

void PulsaMintaMK3::Device::onOpened() {
  openDisplays();
  Direct::onOpened();
}
void PulsaMintaMK3::Device::afterOpen() { Models::readCurrentReports(*this, {{1, 13}}); }

void PulsaPlus::Device::onOpened() {
  openDisplays();
  Direct::onOpened();
}
// Reads the same report id and size as PulsaMK3.
void PulsaPlus::Device::afterOpen() { Models::readCurrentReports(*this, {{1, 41}}); }
void PulsaPlus::Device::beforeClose() {
  closeDisplays();
  Direct::beforeClose();
}

}  // namespace YQ::Ember2
