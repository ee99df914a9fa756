// The user-data record of the direct models and the TQ5's factory data.
#include <algorithm>
#include <array>
#include <cstring>

#include "yq/ember2/Log.hpp"
#include "yq/ember2/models/Settings.hpp"

namespace YQ::Ember2::Models {

namespace {

// Each setting is an atomic of its own and relaxed order ties none of them together: a reader
// without the mutex may see a new rawBright beside an old rawDim.
constexpr auto kRelaxed = std::memory_order_relaxed;

// Returns a reference into kUserDataIds, so infoOf can keep its address. A product id without an
// entry gets the first entry, which means a new model needs its own row to be recognised by its
// own id.
const UserDataId& idOf(std::uint16_t productId) {
  for (const auto& id : kUserDataIds)
    if (id.productId == productId) return id;
  return kUserDataIds[0];
}

// id is null for DuctorR19 and DuctorR60MK3, which have no user-data record; tag is the prefix of
// the log lines.
struct ModelInfo {
  const char* tag;
  const UserDataId* id;
};

ModelInfo infoOf(SettingsModel model) {
  switch (model) {
    case SettingsModel::DuctorN6MK3:
      return {"VeltraN6MK3", &idOf(0x2200)};
    case SettingsModel::DuctorU:
      return {"OstraDuctorU", &idOf(0x1730)};
    case SettingsModel::DuctorHV:
      return {"OstraDuctorHV", &idOf(0x1860)};
    case SettingsModel::DuctorTQ5:
      return {"OstraDuctorTQ5", &idOf(0x1350)};
    case SettingsModel::DuctorTQ6:
      return {"OstraDuctorTQ6", &idOf(0x1610)};
    case SettingsModel::DuctorR19:
      return {"VeltraR19", nullptr};
    case SettingsModel::DuctorR60MK3:
      return {"VeltraR60MK3", nullptr};
    case SettingsModel::PulsaJam:
      return {"PulsaJam", &idOf(0x1500)};
    case SettingsModel::PulsaMK3:
      return {"PulsaMK3", &idOf(0x1600)};
    case SettingsModel::PulsaMintaMK3:
      return {"PulsaMintaMK3", &idOf(0x1700)};
    case SettingsModel::PulsaPlus:
      return {"Pulsa Plus", &idOf(0x1820)};
  }
  // Reached for a value outside the enumerators, since the switch has no default.
  return {"", nullptr};
}

// Lowest byte first: 01 00 30 17 gives 0x17300001, with the product id 0x1730 in the upper half.
// The casts come before the shifts so that b[3] << 24 cannot run into the sign bit of an int.
std::uint32_t readLE32(const std::uint8_t* b) {
  return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

void writeLE32(std::uint8_t* b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = std::uint8_t(v >> (8 * i));
}

// Record bytes are counted as in the report: byte 1 is the record's first.
std::uint8_t at(std::span<const std::uint8_t> record, std::size_t reportByte) { return record[reportByte - 1]; }
// Byte 5 is record[4]. There is no range check, and byte 0 would wrap to a huge index.
std::uint8_t& at(std::span<std::uint8_t> record, std::size_t reportByte) { return record[reportByte - 1]; }

// A pedal byte from the record: its low three bits, mode 0 replaced.
std::uint8_t pedalFromRecord(std::uint8_t byte, std::uint8_t modeForZero) {
  // Bit 2 survives and only the two mode bits are tested: with modeForZero 3, 0x04 becomes 7,
  // while 0x05 stays 5.
  std::uint8_t v = byte & 7;
  if ((v & 3) == 0) v |= modeForZero;
  return v;
}

// Ids 0 to 3 are kept; anything else, such as the 0xFF of an unwritten byte, becomes 0.
std::uint8_t deviceIdFromRecord(std::uint8_t byte) { return byte <= 3 ? byte : 0; }

// A stored pedal mode byte (DuctorU, HV): byte AND 3, 3 for 0.
std::uint8_t pedalModeFromRecord(std::uint8_t byte) {
  // Unlike pedalFromRecord this drops bit 2: 0x06 gives 2 and 0x04 gives 3.
  const std::uint8_t m = byte & 3;
  return m == 0 ? 3 : m;
}

}  // namespace

// Keeps a matching word whose low byte is at least the table's version, so a record with a higher
// version is not marked down. For an entry with product 0x1730 and version 2, a low byte of 1
// gives 0x17300002, and a low byte of 5 is left alone.
void normalizeUserDataID(std::uint32_t& word, const UserDataId& id) {
  if (!isUserDataId(word, id) || (word & 0xFF) < id.version) word = std::uint32_t(id.productId) << 16 | id.version;
}

void setUserDataIDOne(std::uint32_t& word) { word = 1; }
void setUserDataIDOneAlt(std::uint32_t& word) { word = 1; }
void resetUserDataHeader(std::span<std::uint8_t> record) {
  // A shorter record is left untouched, because the last write goes to index 5. Byte 2 keeps its
  // value in either case.
  if (record.size() < 6) return;
  record[0] = 1;
  record[1] = 0;
  record[3] = record[4] = record[5] = 0;
}

// id_ points into the shared table and is not owned.
ModelSettings::ModelSettings(SettingsModel model) : model_(model) {
  const ModelInfo info = infoOf(model);
  id_ = info.id;
  tag_ = info.tag;
}

// Puts the model's fields back to their defaults, then drops the output caches and fills the
// cached record with 0xFF. A record with a proper ID differs from that fill, so the next
// writeUserData sends instead of finding no change.
void ModelSettings::reset(SettingsDevice& device) {
  // With the user-data mutex: a write from another thread never sees half a
  // reset.
  std::lock_guard lock(device.userDataMutex());
  switch (model_) {
    case SettingsModel::DuctorN6MK3:
      break;  // the device id keeps its value
    case SettingsModel::DuctorU:
    case SettingsModel::DuctorHV:
      pedalSetting.store(3, kRelaxed);
      break;
    case SettingsModel::DuctorTQ5:
      deviceId.store(0, kRelaxed);
      rawBright.store(0x7F, kRelaxed);
      rawDim.store(0, kRelaxed);
      // 0xFF lies outside the 1 to 10 that takeFields accepts, so it stays, and is written back,
      // until a record supplies a value in range.
      etsn.store(0xFF, kRelaxed);
      tssn.store(0xFF, kRelaxed);
      pedalOptions.store(0, kRelaxed);
      footswitchOptions.store(0, kRelaxed);
      if (InputFlags* f = device.inputFlags()) {
        f->flags.store(0, kRelaxed);
        f->hardwareRevision.store(0, kRelaxed);
        f->erpPage.store(0, kRelaxed);
      }
      break;
    case SettingsModel::DuctorTQ6:
      deviceId.store(0, kRelaxed);
      ledLevel.store(100, kRelaxed);
      // The same modes that takeFields puts in for a stored mode of 0: 1 for pedalB, 3 for pedalA.
      pedalB.store(1, kRelaxed);
      pedalA.store(3, kRelaxed);
      if (InputFlags* f = device.inputFlags()) f->erpPage.store(0, kRelaxed);
      break;
    case SettingsModel::PulsaJam:
      deviceId.store(0, kRelaxed);
      break;
    case SettingsModel::PulsaMK3:
    case SettingsModel::PulsaPlus:
      pedalSetting.store(3, kRelaxed);
      hpm.store(1, kRelaxed);
      padSensitivity.store(75, kRelaxed);
      ledLevel.store(100, kRelaxed);
      break;
    case SettingsModel::PulsaMintaMK3:
      padSensitivity.store(75, kRelaxed);
      ledLevel.store(100, kRelaxed);
      break;
    case SettingsModel::DuctorR19:
    case SettingsModel::DuctorR60MK3:
      // Returns rather than breaks: these models have no record, and their output caches are left
      // alone too.
      return;
  }
  // DuctorHV shares its case with DuctorU above, so the step that is its own comes here.
  if (model_ == SettingsModel::DuctorHV)
    if (InputFlags* f = device.inputFlags()) f->flags.store(0, kRelaxed);
  device.resetOutputCaches();
  const std::span<std::uint8_t> cache = device.userDataCache();
  std::fill(cache.begin(), cache.end(), std::uint8_t(0xFF));
}

// Reads the record under the mutex, checks its ID, caches it and hands it to takeFields. After a
// failed read or a wrong ID the fields and the cache keep what they held, apart from the backlight
// set below.
void ModelSettings::readUserData(SettingsDevice& device) {
  if (!writesUserData()) return;
  std::lock_guard lock(device.userDataMutex());
  if ((model_ == SettingsModel::DuctorHV || model_ == SettingsModel::DuctorTQ5) && !device.isOpen()) return;
  // The firmware version of this open, for the writes (which may run on
  // other threads while the device opens again).
  openBcd_.store(device.bcdDevice(), kRelaxed);
  // Stored before the read, so these models have a backlight of 100 even when no usable record
  // arrives; takeFields may replace it.
  if (model_ == SettingsModel::DuctorTQ6 || model_ == SettingsModel::PulsaMK3 || model_ == SettingsModel::PulsaPlus)
    device.storeBacklight(100);

  HIDReport report(kUserDataSize, kUserDataReportId);
  // The report id takes one byte ahead of the record, so a shorter answer counts as a failed read.
  const bool read = device.getFeature(report) && report.size() >= kUserDataSize + 1;
  if (!read) {
    if (model_ != SettingsModel::PulsaJam) YQ_EMBER_LOG_INFO("%s: Error reading user data from device\n", tag_);
  } else {
    const std::span<const std::uint8_t> record(report.data() + 1, kUserDataSize);
    const bool unwritten = record[0] == 0xFF && record[1] == 0xFF;
    if (model_ == SettingsModel::PulsaJam && unwritten) {
      // an unwritten record: nothing to take
    } else if (isUserDataId(readLE32(record.data()), *id_)) {
      // The cache keeps the whole record, including bytes no field covers; writeUserData starts
      // from it, so those bytes go back unchanged.
      const std::span<std::uint8_t> cache = device.userDataCache();
      std::copy_n(record.begin(), std::min(cache.size(), record.size()), cache.begin());
      takeFields(device, record);
    } else {
      // For the models listed an unwritten record is normal and not logged. The three other Pulsa
      // models that reach this log it, and a wrong ID in a written record is logged for every
      // model.
      const bool silent = unwritten && (model_ == SettingsModel::DuctorN6MK3 || model_ == SettingsModel::DuctorU ||
                                        model_ == SettingsModel::DuctorHV || model_ == SettingsModel::DuctorTQ5 ||
                                        model_ == SettingsModel::DuctorTQ6);
      if (!silent) YQ_EMBER_LOG_INFO("%s: Invalid user data ID\n", tag_);
    }
  }
  // Done whatever became of the user data; the hardware revision it finds decides in putFields
  // which options are stored.
  if (model_ == SettingsModel::DuctorTQ5) readFactoryData(device);
}

// Runs with the user-data mutex already held by readUserData. On failure or a foreign product id
// the revision keeps its earlier value, 0 after a reset.
void ModelSettings::readFactoryData(SettingsDevice& device) {
  HIDReport report(kUserDataSize, kFactoryDataReportId);
  if (!device.getFeature(report) || report.size() < kUserDataSize + 1) {
    YQ_EMBER_LOG_INFO("%s: Error reading factory data from device\n", tag_);
    return;
  }
  if (readLE32(report.data() + 1) >> 16 == device.productId()) {
    if (InputFlags* f = device.inputFlags()) f->hardwareRevision.store(report[17], kRelaxed);
  } else {
    YQ_EMBER_LOG_INFO("%s: Invalid factory data ID\n", tag_);
  }
}

// Bytes that fail their range check leave the current setting in place, so an unwritten 0xFF
// mostly means no change. The device id is the exception and falls to 0.
void ModelSettings::takeFields(SettingsDevice& device, std::span<const std::uint8_t> r) {
  switch (model_) {
    case SettingsModel::DuctorN6MK3:
    case SettingsModel::PulsaJam:
      deviceId.store(deviceIdFromRecord(at(r, 5)), kRelaxed);
      break;
    case SettingsModel::DuctorU:
    case SettingsModel::DuctorHV:
      // Without this check 0xFF AND 3 would give 3 and overwrite the current setting.
      if (at(r, 5) != 0xFF) pedalSetting.store(pedalModeFromRecord(at(r, 5)), kRelaxed);
      break;
    case SettingsModel::DuctorTQ5: {
      deviceId.store(deviceIdFromRecord(at(r, 5)), kRelaxed);
      const std::uint8_t bright = at(r, 6), dim = at(r, 7);
      rawBright.store(bright, kRelaxed);
      rawDim.store(dim, kRelaxed);
      // A raw bright level of 0 says nothing about the LEDs' brightness.
      if (Interfaces::LEDsV1* leds = device.ledsV1(); leds != nullptr && bright != 0)
        leds->setBrightnessFromRaw(bright, dim);
      if (at(r, 10) >= 1 && at(r, 10) <= 10) tssn.store(at(r, 10), kRelaxed);
      if (at(r, 11) >= 1 && at(r, 11) <= 10) etsn.store(at(r, 11), kRelaxed);
      // Byte 1 is the low byte of the ID word, its version; at version 0 the two option bytes are
      // not taken.
      if (at(r, 1) != 0) {
        pedalOptions.store(at(r, 12), kRelaxed);
        footswitchOptions.store(at(r, 13), kRelaxed);
      }
      break;
    }
    case SettingsModel::DuctorTQ6:
      deviceId.store(deviceIdFromRecord(at(r, 5)), kRelaxed);
      // First 100, then the stored level if it is in range: a byte of 40 ends as 40, 0xFF as 100.
      device.storeBacklight(100);
      if (at(r, 6) <= 100) device.storeBacklight(at(r, 6));
      if (at(r, 7) <= 100) ledLevel.store(at(r, 7), kRelaxed);
      if (at(r, 15) != 0xFF) pedalB.store(pedalFromRecord(at(r, 15), 1), kRelaxed);
      if (at(r, 16) != 0xFF) pedalA.store(pedalFromRecord(at(r, 16), 3), kRelaxed);
      break;
    case SettingsModel::PulsaMK3:
    case SettingsModel::PulsaPlus:
      if (at(r, 5) <= 100) device.storeBacklight(at(r, 5));
      if (at(r, 6) <= 100) ledLevel.store(at(r, 6), kRelaxed);
      if (at(r, 7) <= 100) padSensitivity.store(at(r, 7), kRelaxed);
      if (at(r, 8) != 0xFF) pedalSetting.store(pedalFromRecord(at(r, 8), 3), kRelaxed);
      // PulsaMK3 takes this byte only from version 2 on, PulsaPlus at any version.
      if (model_ == SettingsModel::PulsaPlus || at(r, 1) > 1) hpm.store(at(r, 9), kRelaxed);
      break;
    case SettingsModel::PulsaMintaMK3:
      // The record holds tenths: 7 becomes 70, and 11 or more is ignored.
      if (at(r, 5) <= 10) ledLevel.store(std::uint8_t(at(r, 5) * 10), kRelaxed);
      if (at(r, 6) <= 100) padSensitivity.store(at(r, 6), kRelaxed);
      break;
    case SettingsModel::DuctorR19:
    case SettingsModel::DuctorR60MK3:
      break;
  }
}

// Writes each field to the byte takeFields reads it from. Bytes not named here keep the cached
// values the caller filled in.
void ModelSettings::putFields(SettingsDevice& device, std::span<std::uint8_t> r) {
  switch (model_) {
    case SettingsModel::DuctorN6MK3:
    case SettingsModel::PulsaJam:
      at(r, 5) = deviceId.load(kRelaxed);
      break;
    case SettingsModel::DuctorU:
    case SettingsModel::DuctorHV:
      at(r, 5) = pedalSetting.load(kRelaxed);
      break;
    case SettingsModel::DuctorTQ5: {
      at(r, 5) = deviceId.load(kRelaxed);
      at(r, 6) = rawBright.load(kRelaxed);
      at(r, 7) = rawDim.load(kRelaxed);
      at(r, 8) = 100;
      at(r, 10) = tssn.load(kRelaxed);
      at(r, 11) = etsn.load(kRelaxed);
      const InputFlags* revision = device.inputFlags();
      // Both conditions are needed for the full options. Otherwise just bit 0 of pedalOptions is
      // stored, so 0x07 goes out as 0x01, and the footswitch byte is 0; the latter also needs 88
      // keys.
      const bool options =
          openBcd_.load(kRelaxed) >= 0x47 && revision != nullptr && revision->hardwareRevision.load(kRelaxed) >= 3;
      const InputFlags* f = device.inputFlags();
      const bool eightyEight = f != nullptr && f->keyCount.load(kRelaxed) == 88;
      at(r, 12) = options ? pedalOptions.load(kRelaxed) : std::uint8_t(pedalOptions.load(kRelaxed) & 1);
      at(r, 13) = options && eightyEight ? footswitchOptions.load(kRelaxed) : std::uint8_t(0);
      break;
    }
    case SettingsModel::DuctorTQ6:
      at(r, 5) = deviceId.load(kRelaxed);
      at(r, 6) = std::uint8_t(device.backlight());
      at(r, 7) = ledLevel.load(kRelaxed);
      at(r, 15) = pedalB.load(kRelaxed);
      at(r, 16) = pedalA.load(kRelaxed);
      break;
    case SettingsModel::PulsaMK3:
    case SettingsModel::PulsaPlus:
      at(r, 5) = std::uint8_t(device.backlight());
      at(r, 6) = ledLevel.load(kRelaxed);
      at(r, 7) = padSensitivity.load(kRelaxed);
      at(r, 8) = pedalSetting.load(kRelaxed);
      at(r, 9) = hpm.load(kRelaxed);
      break;
    case SettingsModel::PulsaMintaMK3:
      // Rounds to the nearest tenth: 74 gives 7 and 75 gives 8, which reads back as 80.
      at(r, 5) = std::uint8_t((ledLevel.load(kRelaxed) + 5) / 10);
      at(r, 6) = padSensitivity.load(kRelaxed);
      break;
    case SettingsModel::DuctorR19:
    case SettingsModel::DuctorR60MK3:
      break;
  }
}

// Lays the current fields over the cached record and sends the result if it differs from the
// cache. Holding the mutex keeps a reset or a read from changing the cache in between.
void ModelSettings::writeUserData(SettingsDevice& device) {
  if (!writesUserData() || !device.isOpen()) return;
  std::lock_guard lock(device.userDataMutex());
  const std::span<std::uint8_t> cache = device.userDataCache();
  if (cache.size() < kUserDataSize) return;
  HIDReport report(kUserDataReportId, cache.data(), kUserDataSize);
  const std::span<std::uint8_t> record(report.data() + 1, kUserDataSize);
  std::uint32_t word = readLE32(record.data());
  // Done before the comparison, so a corrected ID alone is enough to cause a write.
  normalizeUserDataID(word, *id_);
  writeLE32(record.data(), word);
  putFields(device, record);
  if (std::equal(record.begin(), record.end(), cache.begin())) {
    YQ_EMBER_LOG_INFO("%s: User data not written because there weren't any changes\n", tag_);
    return;
  }
  // The cache must match what was sent, so the bytes are copied before setFeature gets the report.
  std::array<std::uint8_t, kUserDataSize> written;
  std::copy(record.begin(), record.end(), written.begin());
  if (device.setFeature(report)) {
    // Updated on success only: after a failure the difference remains and the next call tries
    // again.
    std::copy(written.begin(), written.end(), cache.begin());
  } else {
    YQ_EMBER_LOG_WARNING("%s: Error writing to device\n", tag_);
  }
}

}  // namespace YQ::Ember2::Models
