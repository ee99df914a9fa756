// The properties by four-character code of the direct models, the reports
// their setters write, and the convenience accessors.
#include <algorithm>
#include <cmath>

#include "yq/ember2/models/Settings.hpp"

namespace YQ::Ember2::Models {

namespace {

// Relaxed access makes each load and store atomic on its own but orders nothing between fields, so
// a reader must not take one field as a sign that another is already up to date.
constexpr auto kRelaxed = std::memory_order_relaxed;

// The payload length of this report differs by model: two bytes (bright, dim) from sendLEDLevels,
// one byte from the LED1 setters of the other models.
constexpr std::uint8_t kLevelReportId = 0xF3;
// Commands go out with a fixed payload of kCommandPayload bytes, however few of them the caller
// fills.
constexpr std::uint8_t kCommandReportId = 0xF4;
constexpr std::uint8_t kOptionReportId = 0xF5;
constexpr std::size_t kCommandPayload = 32;

// Copies the bytes in behind the report id, which occupies index 0, so the first payload byte
// lands at index 1. The loop does not compare the list with payloadLength: callers must pass no
// more bytes than that.
void writeReport(SettingsDevice& device, std::uint8_t id, std::size_t payloadLength,
                 std::initializer_list<std::uint8_t> bytes) {
  HIDReport report(payloadLength, id);
  std::size_t i = 1;
  for (std::uint8_t b : bytes) report.data()[i++] = b;
  device.writeOutputReport(report);
}

std::uint32_t bit(std::uint8_t byte, unsigned n) { return (byte >> n) & 1u; }

// Sets or clears bit n of an atomic byte; false when it already held `on`.
bool storeBit(std::atomic<std::uint8_t>& byte, unsigned n, bool on) {
  const std::uint8_t old = byte.load(kRelaxed);
  if (bool(bit(old, n)) == on) return false;
  byte.store(on ? std::uint8_t(old | 1u << n) : std::uint8_t(old & ~(1u << n)), kRelaxed);
  return true;
}

// Bits 0-1 of a pedal byte become m & 3; false when m is 0 or unchanged.
bool storeMode(std::atomic<std::uint8_t>& byte, std::uint32_t value) {
  const std::uint8_t m = std::uint8_t(value & 3);
  const std::uint8_t old = byte.load(kRelaxed);
  if (m == 0 || m == (old & 3)) return false;
  byte.store(std::uint8_t((old & ~3u) | m), kRelaxed);
  return true;
}

bool isKeyboard(SettingsModel m) {
  return m == SettingsModel::DuctorU || m == SettingsModel::DuctorHV || m == SettingsModel::DuctorTQ5 ||
         m == SettingsModel::DuctorTQ6;
}
bool isPulsaPedal(SettingsModel m) { return m == SettingsModel::PulsaMK3 || m == SettingsModel::PulsaPlus; }
bool hasPadSensitivity(SettingsModel m) { return isPulsaPedal(m) || m == SettingsModel::PulsaMintaMK3; }

}  // namespace

// Brightness 0 to 100 becomes a scale s of about 0.1 to 1.0, so even 0 leaves a tenth of the
// maximum. Dimming becomes a share d of 0 to 0.4, and dim is that share of the full level. The two
// terms of bright add up to m * s, so dimming moves only the second result. With brightness 100,
// dimming 50 and maximum 255: s = 1, d = 0.2, dim = 51 and bright = 204 + 51 = 255.
std::pair<std::uint8_t, std::uint8_t> rawLEDLevels(std::uint32_t brightness, std::uint32_t dimming,
                                                   std::uint8_t maxRawLevel) {
  const float m = float(maxRawLevel);
  const float s = float(brightness) * 0.009f + 0.1f;
  const float d = float(dimming) * 0.004f;
  const float dim = (m * s) * d;
  const float k = ((1.0f - d) * s) * (m * 0.01f);
  const float bright = k * 100.0f + dim;
  // Rounds to nearest and clamps before narrowing, because a value above 255 would otherwise wrap
  // in the byte.
  const auto toByte = [](float x) { return std::uint8_t(std::clamp(lroundf(x), 0L, 255L)); };
  return {toByte(bright), toByte(dim)};
}

std::uint8_t padSensitivityPercent(float value) {
  // NaN needs its own test: it fails both range comparisons and would reach the conversion to an
  // integer, which is undefined for it.
  if (std::isnan(value) || value < 0.0f) return 0;
  if (value >= 1.0f) return 100;
  // Adding 0.5 before truncation rounds to nearest: 0.126 becomes 13.1 and then 13.
  return std::uint8_t(value * 100.0f + 0.5f);
}

// The level is stored as given, so reading JOGT returns the number that was set, while the motor
// control receives it rescaled from 0..255 to -0.09..1.1.
void applyJogLevel(MotorJogwheelControl& motor, std::atomic<std::uint32_t>& jogLevel, std::uint32_t level) {
  jogLevel.store(level, kRelaxed);
  motor.setBothDecks(mapRange(float(level), 0.0f, 255.0f, -0.09f, 1.1f));
}

// Sends the whole stored byte, mode in bits 0-1 and flag in bit 2, so the caller must update the
// atomic first. On DuctorTQ6 index 0 is pedalB and 1 is pedalA, and a higher index sends nothing.
// Other models have one pedal byte, so their index is forced to 0.
void ModelSettings::sendPedalSetting(SettingsDevice& device, std::uint8_t index) {
  std::uint8_t setting;
  if (model_ == SettingsModel::DuctorTQ6) {
    if (index > 1) return;
    setting = (index == 0 ? pedalB : pedalA).load(kRelaxed);
  } else {
    index = 0;
    setting = pedalSetting.load(kRelaxed);
  }
  writeReport(device, kCommandReportId, kCommandPayload, {0x22, index, 0x03, setting});
}

// Reads the levels back from the LED interface, so new brightness or dimming must be set there
// before the call. When the device is closed or has no such interface, rawBright and rawDim keep
// their old values too.
void ModelSettings::sendLEDLevels(SettingsDevice& device) {
  Interfaces::LEDsV1* leds = device.ledsV1();
  if (!device.isOpen() || leds == nullptr) return;
  const auto [bright, dim] = rawLEDLevels(leds->brightness(), leds->dimming(), leds->maxRawLevel());
  rawBright.store(bright, kRelaxed);
  rawDim.store(dim, kRelaxed);
  writeReport(device, kLevelReportId, 2, {bright, dim});
}

// All three conditions must hold: an open device, a bcdDevice of at least 0x47 and a reported
// hardware revision of at least 3. The revision comes from the input flags, so without them the
// answer is false.
bool ModelSettings::supportsOptionReport(SettingsDevice& device) {
  const InputFlags* f = device.inputFlags();
  return device.isOpen() && device.bcdDevice() >= 0x47 && f != nullptr && f->hardwareRevision.load(kRelaxed) >= 3;
}

// Does nothing when the option report is unsupported; the stored option bytes still hold the new
// state. Both bytes go out together, so changing one option resends the others as they stand.
void ModelSettings::sendPedalOptions(SettingsDevice& device) {
  if (!supportsOptionReport(device)) return;
  writeReport(device, kOptionReportId, 4, {pedalOptions.load(kRelaxed), footswitchOptions.load(kRelaxed), 0xFF, 0xFF});
}

// Codes shared by several models are tested first, then one branch per model handles the rest. A
// code the model does not have returns false and leaves out untouched, since v is copied only at
// the end.
bool ModelSettings::getUnsignedValue(SettingsDevice& device, std::uint32_t code, std::uint32_t& out) {
  using namespace Codes;
  // Stands in for a device without input flags, so the branches below can read through f without
  // null checks and get the default values.
  const InputFlags none;
  const InputFlags* f = device.inputFlags() != nullptr ? device.inputFlags() : &none;
  const std::uint8_t flags = f->flags.load(kRelaxed);
  std::uint32_t v;
  if (isKeyboard(model_) && code == Keys) {
    v = f->keyCount.load(kRelaxed);
  } else if (isKeyboard(model_) && code == RKey) {
    v = std::uint32_t(f->rootKey.load(kRelaxed));
  } else if ((model_ == SettingsModel::DuctorTQ5 || model_ == SettingsModel::DuctorTQ6) && code == CPag) {
    v = f->erpPage.load(kRelaxed);
  } else if (model_ == SettingsModel::DuctorU || model_ == SettingsModel::DuctorHV) {
    if (code == Pdl)
      v = bit(flags, 2);
    else if (code == PdlM)
      v = pedalSetting.load(kRelaxed) & 3u;
    else
      return false;
  } else if (model_ == SettingsModel::DuctorTQ5) {
    // A null LED interface does not end the branch: LED1 and LED0 then fail their conditions and
    // fall through to the final return false.
    Interfaces::LEDsV1* leds = device.ledsV1();
    const std::uint8_t options = pedalOptions.load(kRelaxed), fs = footswitchOptions.load(kRelaxed);
    if (code == FS01)
      v = bit(flags, 3);
    else if (code == Pdl1)
      v = bit(flags, 4);
    else if (code == Pdl2)
      v = bit(options, 0);
    else if (code == PdlP)
      v = bit(options, 1);
    else if (code == FS02)
      v = bit(fs, 0);
    else if (code == FS0P)
      v = bit(fs, 1);
    else if (code == FS0C)
      v = bit(fs, 2);
    else if (code == ETSn || code == TSSn) {
      const std::uint8_t b = (code == ETSn ? etsn : tssn).load(kRelaxed);
      // 0xFF marks a byte that holds no chosen value and reads as 5. The setter relies on the same
      // rule when it decides whether 5 is a change.
      v = b == 0xFF ? 5 : b;
    } else if (code == LED1 && leds != nullptr)
      v = leds->brightness();
    else if (code == LED0 && leds != nullptr)
      v = leds->dimming();
    else if (code == PdlV) {
      // Yields 1 for a closed device or a bcdDevice below 0x44, 3 when the option report is
      // supported, and 2 for what lies between. An open device at 0x47 with hardware revision 2
      // therefore reads 2.
      if (!device.isOpen() || device.bcdDevice() < 0x44)
        v = 1;
      else
        v = supportsOptionReport(device) ? 3 : 2;
    } else
      return false;
  } else if (model_ == SettingsModel::DuctorTQ6) {
    if (code == PdlA)
      v = bit(flags, 0);
    else if (code == PdlB)
      v = bit(flags, 3);
    else if (code == LED1)
      v = ledLevel.load(kRelaxed);
    else if (code == PdAM)
      v = pedalA.load(kRelaxed) & 3u;
    else if (code == PdAI)
      v = bit(pedalA.load(kRelaxed), 2);
    else if (code == PdBM)
      v = pedalB.load(kRelaxed) & 3u;
    else if (code == PdBI)
      v = bit(pedalB.load(kRelaxed), 2);
    else
      return false;
  } else if (model_ == SettingsModel::DuctorR19) {
    if (code != MicD) return false;
    v = bit(flags, 6);
  } else if (model_ == SettingsModel::DuctorR60MK3) {
    const std::uint16_t sel = f->selector.load(kRelaxed);
    const std::atomic<std::uint32_t>* jog = device.jogLevel();
    if (code == PhnA || code == PhnB || code == PhnC || code == PhnD)
      v = bit(flags, code - PhnA);
    else if (code == MicR)
      v = bit(flags, 6);
    else if (code == MicF)
      v = bit(flags, 7);
    else if (code == XFAA)
      v = (sel >> 4) & 3u;
    else if (code == XFAB)
      v = (sel >> 2) & 3u;
    else if (code == XFAC)
      v = (sel >> 6) & 3u;
    else if (code == XFAD)
      v = sel & 3u;
    else if (code == XFCV)
      v = (sel >> 8) & 3u;
    else if (code == JOGT && jog != nullptr)
      v = jog->load(kRelaxed);
    else
      return false;
  } else if (isPulsaPedal(model_)) {
    if (code == Pdl)
      v = f->present[0].load(kRelaxed) != 0;
    else if (code == Mic)
      v = f->present[1].load(kRelaxed) != 0;
    else if (code == DCIn && model_ == SettingsModel::PulsaPlus)
      v = f->present[2].load(kRelaxed) != 0;
    else if (code == HPM)
      v = hpm.load(kRelaxed) != 0;
    else if (code == LED1)
      v = ledLevel.load(kRelaxed);
    else if (code == PdlM)
      v = pedalSetting.load(kRelaxed) & 3u;
    else if (code == PdlI)
      v = bit(pedalSetting.load(kRelaxed), 2);
    else
      return false;
  } else if (model_ == SettingsModel::PulsaMintaMK3 && code == LED1) {
    v = ledLevel.load(kRelaxed);
  } else {
    return false;
  }
  out = v;
  return true;
}

// True means the model accepts the code, not that anything changed: read-only codes and unchanged
// values return true as well. False means an unknown code or a missing LED, motor or jog
// interface. Most setters compare with the stored value first, so repeating a set causes no device
// traffic.
bool ModelSettings::setUnsignedValue(SettingsDevice& device, std::uint32_t code, std::uint32_t value) {
  using namespace Codes;
  InputFlags none;
  InputFlags* f = device.inputFlags() != nullptr ? device.inputFlags() : &none;
  const bool on = value != 0;
  // Read-only codes: accepted, nothing changes.
  if (isKeyboard(model_) && (code == Keys || code == RKey)) return true;
  if ((model_ == SettingsModel::DuctorTQ5 || model_ == SettingsModel::DuctorTQ6) && code == CPag) return true;

  if (model_ == SettingsModel::DuctorU || model_ == SettingsModel::DuctorHV) {
    if (code == Pdl) return true;
    if (code != PdlM) return false;
    if (storeMode(pedalSetting, value)) sendPedalSetting(device);
    return true;
  }
  if (model_ == SettingsModel::DuctorTQ5) {
    if (code == FS01 || code == Pdl1 || code == PdlV) return true;
    if (code == Pdl2) {
      if (storeBit(pedalOptions, 0, on)) {
        // The new bit is already stored here; this only picks how it leaves. A closed device, or
        // one below 0x47, gets writeUserData instead of the option report.
        if (device.isOpen() && device.bcdDevice() >= 0x47)
          sendPedalOptions(device);
        else
          writeUserData(device);
      }
      return true;
    }
    if (code == PdlP) {
      if (storeBit(pedalOptions, 1, on)) sendPedalOptions(device);
      return true;
    }
    if (code == FS02 || code == FS0P || code == FS0C) {
      // The three footswitch options can be on only with 88 keys or more. On a 61-key device a
      // request for 1 is turned into 0, which clears the bit if it was set and still returns true.
      const bool b = f->keyCount.load(kRelaxed) >= 88 && on;
      if (storeBit(footswitchOptions, code == FS02 ? 0 : code == FS0P ? 1 : 2, b)) sendPedalOptions(device);
      return true;
    }
    if (code == ETSn || code == TSSn) {
      auto& byte = code == ETSn ? etsn : tssn;
      // Out-of-range values are pulled in, not refused: 0 is stored as 1 and 50 as 10.
      const std::uint8_t v = std::uint8_t(std::clamp<std::uint32_t>(value, 1, 10));
      const std::uint8_t old = byte.load(kRelaxed);
      // A byte of 0xFF already reads as 5, so setting 5 on it counts as unchanged and writes no
      // user data.
      if (v == old || (old == 0xFF && v == 5)) return true;
      byte.store(v, kRelaxed);
      writeUserData(device);
      return true;
    }
    if (code == LED1 || code == LED0) {
      Interfaces::LEDsV1* leds = device.ledsV1();
      if (leds == nullptr) return false;
      const std::uint32_t v = std::min<std::uint32_t>(value, 100);
      // Compares after the cap at 100, so a request for 150 while the level is 100 is no change.
      if (v == (code == LED1 ? leds->brightness() : leds->dimming())) return true;
      if (code == LED1)
        leds->setBrightness(v);
      else
        leds->setDimming(v);
      // The setter above must run first, because sendLEDLevels computes both raw levels from what
      // the interface now holds.
      sendLEDLevels(device);
      leds->flush(true);
      return true;
    }
    return false;
  }
  if (model_ == SettingsModel::DuctorTQ6) {
    if (code == PdlA || code == PdlB) return true;
    if (code == LED1) {
      const std::uint8_t v = std::uint8_t(std::min<std::uint32_t>(value, 100));
      if (v != ledLevel.load(kRelaxed)) {
        ledLevel.store(v, kRelaxed);
        writeReport(device, kLevelReportId, 1, {v});
      }
      return true;
    }
    if (code == PdAM || code == PdBM) {
      // The index follows the numbering in sendPedalSetting, 1 for pedalA and 0 for pedalB; the
      // two must be changed together.
      const std::uint8_t index = code == PdAM ? 1 : 0;
      if (storeMode(index == 1 ? pedalA : pedalB, value)) sendPedalSetting(device, index);
      return true;
    }
    if (code == PdAI || code == PdBI) {
      const std::uint8_t index = code == PdAI ? 1 : 0;
      if (storeBit(index == 1 ? pedalA : pedalB, 2, on)) sendPedalSetting(device, index);
      return true;
    }
    return false;
  }
  if (model_ == SettingsModel::DuctorR19) {
    if (code != MicD) return false;
    // Values of 2 and above are accepted without effect. For 0 and 1, the comparison uses bit 6,
    // the same bit the getter reports for MicD.
    if (value >= 2 || value == bit(f->flags.load(kRelaxed), 6)) return true;
    f->flags.store(std::uint8_t(value << 6), kRelaxed);
    writeReport(device, kCommandReportId, kCommandPayload, {0x20, std::uint8_t(value != 0 ? 0x08 : 0x00)});
    return true;
  }
  if (model_ == SettingsModel::DuctorR60MK3) {
    if (code == PhnA || code == PhnB || code == PhnC || code == PhnD || code == MicR || code == MicF || code == XFAA ||
        code == XFAB || code == XFAC || code == XFAD || code == XFCV)
      return true;
    if (code != JOGT) return false;
    MotorJogwheelControl* motor = device.motor();
    std::atomic<std::uint32_t>* jog = device.jogLevel();
    // Both parts are needed: the motor takes the rescaled level and the atomic keeps the original
    // for the getter.
    if (motor == nullptr || jog == nullptr) return false;
    applyJogLevel(*motor, *jog, value);
    return true;
  }
  if (isPulsaPedal(model_)) {
    if (code == Pdl || code == Mic || (code == DCIn && model_ == SettingsModel::PulsaPlus)) return true;
    if (code == HPM) {
      if (value != (hpm.load(kRelaxed) != 0 ? 1u : 0u)) {
        hpm.store(on ? 1 : 0, kRelaxed);
        writeReport(device, kCommandReportId, kCommandPayload, {0x23, 0x4D, 0x01, hpm.load(kRelaxed)});
      }
      return true;
    }
    if (code == PdlM) {
      if (storeMode(pedalSetting, value)) sendPedalSetting(device);
      return true;
    }
    if (code == PdlI) {
      if (storeBit(pedalSetting, 2, on)) sendPedalSetting(device);
      return true;
    }
  }
  // Reached by the Pulsa pedal models for codes not handled above, LED1 among them, so the three
  // models share one LED path.
  if (isPulsaPedal(model_) || model_ == SettingsModel::PulsaMintaMK3) {
    if (code != LED1) return false;
    const std::uint8_t v = std::uint8_t(std::min<std::uint32_t>(value, 100));
    if (v != ledLevel.load(kRelaxed)) {
      ledLevel.store(v, kRelaxed);
      // PulsaMintaMK3 takes steps of ten, rounded to nearest: 44 sends 4, 45 sends 5 and 100 sends
      // 10. ledLevel keeps the unrounded 0 to 100 value, which is what LED1 reads back.
      writeReport(device, kLevelReportId, 1, {model_ == SettingsModel::PulsaMintaMK3 ? std::uint8_t((v + 5) / 10) : v});
    }
    return true;
  }
  return false;
}

bool ModelSettings::getFloatValue(std::uint32_t code, float& out) const {
  if (!hasPadSensitivity(model_) || code != Codes::PadS) return false;
  out = float(padSensitivity.load(kRelaxed)) * 0.01f;
  return true;
}

// The value is reduced to a whole percent before the comparison, so 0.126 is stored as 13 and
// reads back as about 0.13. Small moves within the same percent send no report.
bool ModelSettings::setFloatValue(SettingsDevice& device, std::uint32_t code, float value) {
  if (!hasPadSensitivity(model_) || code != Codes::PadS) return false;
  const std::uint8_t p = padSensitivityPercent(value);
  if (p != padSensitivity.load(kRelaxed)) {
    padSensitivity.store(p, kRelaxed);
    writeReport(device, kCommandReportId, kCommandPayload, {0x22, 0xFF, 0x05, 0x01, p});
  }
  return true;
}

// The call's result is dropped and v starts at 0, so a failed read that leaves v alone looks the
// same as a stored 0. getDiMC and getKNTS work the same way.
bool getDiMA(ControllerBase& controller) {
  std::uint32_t v = 0;
  controller.getUnsignedValue(Codes::DiMA, v);
  return v != 0;
}

std::uint32_t getDiMC(ControllerBase& controller) {
  std::uint32_t v = 0;
  controller.getUnsignedValue(Codes::DiMC, v);
  return v;
}

bool setDiMA(ControllerBase& controller, std::uint8_t value) { return controller.setUnsignedValue(Codes::DiMA, value); }

bool setDiMC(ControllerBase& controller, std::uint32_t value) {
  return controller.setUnsignedValue(Codes::DiMC, value);
}

float getKNTS(ControllerBase& controller) {
  float v = 0.0f;
  controller.getFloatValue(Codes::KNTS, v);
  return v;
}

bool setKNTS(ControllerBase& controller, float value) { return controller.setFloatValue(Codes::KNTS, value); }

}  // namespace YQ::Ember2::Models
