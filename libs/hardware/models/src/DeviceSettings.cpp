// The settings of the direct models' classes: each hands its settings a
// view of itself (reports, user-data cache and mutex, input status, display
// backlight, LED store) and keeps its base's answer for the codes its
// settings do not know.
#include <mutex>

#include "yq/ember2/Log.hpp"
#include "yq/ember2/models/Ostra.hpp"
#include "yq/ember2/models/Pulsa.hpp"
#include "yq/ember2/models/Settings.hpp"
#include "yq/ember2/models/Veltra.hpp"

namespace YQ::Ember2 {

namespace {

// The device id rule of the four models that keep one: 0 to 3 and 255 are
// taken when they differ from the stored id; the change is logged with the
// device's serial number and written with the user data. The mutex guards
// the compare and store only, as the write takes it itself.
void changeDeviceId(ControllerDevice& device, std::mutex& mutex, Models::ModelSettings& settings, std::uint8_t id,
                    const char* line) {
  // Ids 4 to 254 end here with no log line and no write: 7 is dropped, 255 goes on.
  if (id > 3 && id != 255) return;
  std::uint8_t old = 0;
  {
    // Makes the compare and the store one step, so two threads changing the id cannot both compare
    // against the same old value.
    std::lock_guard lock(mutex);
    old = settings.deviceId.load(std::memory_order_relaxed);
    // The guard releases the lock on this return as well. Setting 2 over a stored 2 neither logs
    // nor writes.
    if (old == id) return;
    // The id is atomic although the mutex is held here, because the getDeviceID methods load it
    // without the lock.
    settings.deviceId.store(id, std::memory_order_relaxed);
  }
  // The line uses the local old and id, so it needs no lock and shows the change made by this call
  // even if another thread has set a further id since. A format passed as line must take two
  // strings and then two ints, in that order.
  YQ_EMBER_LOG_INFO(line, "Device", device.getDeviceInfo().serialNumber.c_str(), int(old), int(id));
  // Comes after the store, so that the new id is in place for the write, and after the guard's
  // block: std::mutex is not recursive, and locking it again on the same thread is undefined
  // behaviour.
  device.writeUserData();
}

}  // namespace

// ---- Ostra::DuctorU

bool Ostra::DuctorU::Device::getUnsignedValue(std::uint32_t code, std::uint32_t& out) {
  // The view is a local of this one call. Settings code that kept a pointer to it would be left
  // with a dangling one.
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  // The || stops at the first true, so the base is asked only after the settings returned false,
  // and the settings win for a code that both know.
  return settings_.getUnsignedValue(view, code, out) || Direct::getUnsignedValue(code, out);
}

// A true from the settings ends the call and the base does not see the value. A false, whatever
// its cause, passes code and value on, so the result is false only when both return false.
bool Ostra::DuctorU::Device::setUnsignedValue(std::uint32_t code, std::uint32_t value) {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  return settings_.setUnsignedValue(view, code, value) || Direct::setUnsignedValue(code, value);
}

// There is no fallback as in the value methods: the settings do the whole read, and the base's
// version is not called.
void Ostra::DuctorU::Device::readUserData() {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.readUserData(view);
}

void Ostra::DuctorU::Device::writeUserData() {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.writeUserData(view);
}

// The base goes first, so the settings start from handlers that are already reset, and nothing
// they set is undone by the base afterwards.
void Ostra::DuctorU::Device::resetHandlers() {
  Direct::resetHandlers();
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.reset(view);
}

// ---- Ostra::DuctorHV

bool Ostra::DuctorHV::Device::getUnsignedValue(std::uint32_t code, std::uint32_t& out) {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  return settings_.getUnsignedValue(view, code, out) || Direct::getUnsignedValue(code, out);
}

// Swapping the two operands would let the base take a code that the settings also know, so the
// settings have to stay on the left.
bool Ostra::DuctorHV::Device::setUnsignedValue(std::uint32_t code, std::uint32_t value) {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  return settings_.setUnsignedValue(view, code, value) || Direct::setUnsignedValue(code, value);
}

void Ostra::DuctorHV::Device::readUserData() {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.readUserData(view);
}

// Replaces the base's write rather than adding to it; whatever is to be saved for this model has
// to go through the settings.
void Ostra::DuctorHV::Device::writeUserData() {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.writeUserData(view);
}

void Ostra::DuctorHV::Device::resetHandlers() {
  // The qualified name matters: a plain resetHandlers() would call this method again without end.
  Direct::resetHandlers();
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.reset(view);
}

// ---- Ostra::DuctorTQ5

bool Ostra::DuctorTQ5::Device::getUnsignedValue(std::uint32_t code, std::uint32_t& out) {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  return settings_.getUnsignedValue(view, code, out) || Direct::getUnsignedValue(code, out);
}

// The result tells whether either side took the value, not which of them did.
bool Ostra::DuctorTQ5::Device::setUnsignedValue(std::uint32_t code, std::uint32_t value) {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  return settings_.setUnsignedValue(view, code, value) || Direct::setUnsignedValue(code, value);
}

void Ostra::DuctorTQ5::Device::readUserData() {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.readUserData(view);
}

// setDeviceID gets here through changeDeviceId, which has released deviceMutex() by then. A new
// caller must not hold it either, since it is locked during the write.
void Ostra::DuctorTQ5::Device::writeUserData() {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.writeUserData(view);
}

void Ostra::DuctorTQ5::Device::resetHandlers() {
  Direct::resetHandlers();
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.reset(view);
}

// Does not fail: it returns true with whatever id is stored. One atomic byte cannot be read half
// written, so no lock is needed, but the relaxed load orders no other data.
bool Ostra::DuctorTQ5::Device::getDeviceID(std::uint8_t& out) {
  out = settings_.deviceId.load(std::memory_order_relaxed);
  return true;
}

// The range check and the compare are in changeDeviceId. Nothing is returned, so a caller learns
// whether the id was taken by asking getDeviceID.
void Ostra::DuctorTQ5::Device::setDeviceID(std::uint8_t id) {
  changeDeviceId(*this, deviceMutex(), settings_, id, "%s: Changing DeviceID of Ostra Ductor TQ5 (%s) from %d to %d\n");
}

// ---- Ostra::DuctorTQ6

bool Ostra::DuctorTQ6::Device::getUnsignedValue(std::uint32_t code, std::uint32_t& out) {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  // When the settings return false, the same out goes to the base, which may then fill it.
  return settings_.getUnsignedValue(view, code, out) || Direct::getUnsignedValue(code, out);
}

bool Ostra::DuctorTQ6::Device::setUnsignedValue(std::uint32_t code, std::uint32_t value) {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  return settings_.setUnsignedValue(view, code, value) || Direct::setUnsignedValue(code, value);
}

void Ostra::DuctorTQ6::Device::readUserData() {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.readUserData(view);
}

// Also the last step of an id change, so it can run on whatever thread calls setDeviceID, with
// deviceMutex() free at that point.
void Ostra::DuctorTQ6::Device::writeUserData() {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.writeUserData(view);
}

// Same order as in the other models: base handlers first, then the settings on top of them.
void Ostra::DuctorTQ6::Device::resetHandlers() {
  Direct::resetHandlers();
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.reset(view);
}

bool Ostra::DuctorTQ6::Device::getDeviceID(std::uint8_t& out) {
  out = settings_.deviceId.load(std::memory_order_relaxed);
  return true;
}

// The helper sees the device and the settings only through their common types, so the model's name
// has to come in with the format text.
void Ostra::DuctorTQ6::Device::setDeviceID(std::uint8_t id) {
  changeDeviceId(*this, deviceMutex(), settings_, id, "%s: Changing DeviceID of Ostra Ductor TQ6 (%s) from %d to %d\n");
}

// ---- Veltra::DuctorN6MK3

void Veltra::DuctorN6MK3::Device::readUserData() {
  // This model hands over no input flags, so its settings must work with a null pointer there. The
  // write and the reset below pass null as well.
  Models::DeviceSettingsView view(*this, deviceMutex(), nullptr);
  settings_.readUserData(view);
}

void Veltra::DuctorN6MK3::Device::writeUserData() {
  Models::DeviceSettingsView view(*this, deviceMutex(), nullptr);
  settings_.writeUserData(view);
}

// The view is built after the base's reset, so the settings are given the device as the base left
// it.
void Veltra::DuctorN6MK3::Device::resetHandlers() {
  Direct::resetHandlers();
  Models::DeviceSettingsView view(*this, deviceMutex(), nullptr);
  settings_.reset(view);
}

// May run while setDeviceID is storing; the caller then gets either the old or the new id.
bool Veltra::DuctorN6MK3::Device::getDeviceID(std::uint8_t& out) {
  out = settings_.deviceId.load(std::memory_order_relaxed);
  return true;
}

// An id that differs from the stored one is both logged and written before this returns, so the
// call lasts as long as the user data write.
void Veltra::DuctorN6MK3::Device::setDeviceID(std::uint8_t id) {
  changeDeviceId(*this, deviceMutex(), settings_, id, "%s: Changing DeviceID of Veltra N6 MK3 (%s) from %d to %d\n");
}

// ---- Veltra::DuctorR19

bool Veltra::DuctorR19::Device::getUnsignedValue(std::uint32_t code, std::uint32_t& out) {
  // Passes the address of inputFlags_, not a copy, so the settings work on the device's live
  // flags.
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  return settings_.getUnsignedValue(view, code, out) || Direct::getUnsignedValue(code, out);
}

// As with the getter, the base is the second choice; a value the settings accept does not reach
// it.
bool Veltra::DuctorR19::Device::setUnsignedValue(std::uint32_t code, std::uint32_t value) {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  return settings_.setUnsignedValue(view, code, value) || Direct::setUnsignedValue(code, value);
}

// ---- Veltra::DuctorR60MK3

bool Veltra::DuctorR60MK3::Device::getUnsignedValue(std::uint32_t code, std::uint32_t& out) {
  // Here the view gets a fourth argument, the address of jogLevel_, which the other models do not
  // pass. Getter and setter both hand it over, so the settings work on the same level whether a
  // code is read or set.
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_, &jogLevel_);
  return settings_.getUnsignedValue(view, code, out) || Direct::getUnsignedValue(code, out);
}

bool Veltra::DuctorR60MK3::Device::setUnsignedValue(std::uint32_t code, std::uint32_t value) {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_, &jogLevel_);
  return settings_.setUnsignedValue(view, code, value) || Direct::setUnsignedValue(code, value);
}

// ---- PulsaJam

void PulsaJam::Device::readUserData() {
  // No input flags for this model, so null is passed in each of its three views.
  Models::DeviceSettingsView view(*this, deviceMutex(), nullptr);
  settings_.readUserData(view);
}

void PulsaJam::Device::writeUserData() {
  Models::DeviceSettingsView view(*this, deviceMutex(), nullptr);
  settings_.writeUserData(view);
}

// The settings' reset has to stay last, or the base's reset could overwrite what it sets up.
void PulsaJam::Device::resetHandlers() {
  Direct::resetHandlers();
  Models::DeviceSettingsView view(*this, deviceMutex(), nullptr);
  settings_.reset(view);
}

// Reads the settings' copy in memory; the device is not asked.
bool PulsaJam::Device::getDeviceID(std::uint8_t& out) {
  out = settings_.deviceId.load(std::memory_order_relaxed);
  return true;
}

// Ids 0 to 3 and 255 can be stored; another value leaves the stored id and the user data as they
// are.
void PulsaJam::Device::setDeviceID(std::uint8_t id) {
  changeDeviceId(*this, deviceMutex(), settings_, id, "%s: Changing DeviceID of Pulsa Jam (%s) from %d to %d\n");
}

// ---- PulsaMK3

bool PulsaMK3::Device::getUnsignedValue(std::uint32_t code, std::uint32_t& out) {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  return settings_.getUnsignedValue(view, code, out) || Direct::getUnsignedValue(code, out);
}

bool PulsaMK3::Device::setUnsignedValue(std::uint32_t code, std::uint32_t value) {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  return settings_.setUnsignedValue(view, code, value) || Direct::setUnsignedValue(code, value);
}

// No view is built: the settings answer a float read from the code alone, while setting one in
// setFloatValue does take the view.
bool PulsaMK3::Device::getFloatValue(std::uint32_t code, float& out) {
  return settings_.getFloatValue(code, out) || Direct::getFloatValue(code, out);
}

// Same rule as for unsigned values: the base gets the value only if the settings return false.
bool PulsaMK3::Device::setFloatValue(std::uint32_t code, float value) {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  return settings_.setFloatValue(view, code, value) || Direct::setFloatValue(code, value);
}

void PulsaMK3::Device::readUserData() {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.readUserData(view);
}

void PulsaMK3::Device::writeUserData() {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.writeUserData(view);
}

// Resets the base and the settings in one call, so callers need not know that the state is split
// between the two.
void PulsaMK3::Device::resetHandlers() {
  Direct::resetHandlers();
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.reset(view);
}

// ---- PulsaMintaMK3

bool PulsaMintaMK3::Device::getUnsignedValue(std::uint32_t code, std::uint32_t& out) {
  // This model answers value codes without input flags: the view gets null in each of its methods
  // that builds one.
  Models::DeviceSettingsView view(*this, deviceMutex(), nullptr);
  return settings_.getUnsignedValue(view, code, out) || Direct::getUnsignedValue(code, out);
}

bool PulsaMintaMK3::Device::setUnsignedValue(std::uint32_t code, std::uint32_t value) {
  Models::DeviceSettingsView view(*this, deviceMutex(), nullptr);
  return settings_.setUnsignedValue(view, code, value) || Direct::setUnsignedValue(code, value);
}

// Settings first, then the base, as for unsigned codes; only the view is left out.
bool PulsaMintaMK3::Device::getFloatValue(std::uint32_t code, float& out) {
  return settings_.getFloatValue(code, out) || Direct::getFloatValue(code, out);
}

bool PulsaMintaMK3::Device::setFloatValue(std::uint32_t code, float value) {
  // The setter needs the view although the getter does without, so the two are not symmetric.
  Models::DeviceSettingsView view(*this, deviceMutex(), nullptr);
  return settings_.setFloatValue(view, code, value) || Direct::setFloatValue(code, value);
}

void PulsaMintaMK3::Device::readUserData() {
  Models::DeviceSettingsView view(*this, deviceMutex(), nullptr);
  settings_.readUserData(view);
}

void PulsaMintaMK3::Device::writeUserData() {
  Models::DeviceSettingsView view(*this, deviceMutex(), nullptr);
  settings_.writeUserData(view);
}

// Keep the base call in front: the settings are meant to have the last word on the state after a
// reset.
void PulsaMintaMK3::Device::resetHandlers() {
  Direct::resetHandlers();
  Models::DeviceSettingsView view(*this, deviceMutex(), nullptr);
  settings_.reset(view);
}

// ---- PulsaPlus

bool PulsaPlus::Device::getUnsignedValue(std::uint32_t code, std::uint32_t& out) {
  // Unlike PulsaMintaMK3, this model passes its input flags, and does so in each view it builds.
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  return settings_.getUnsignedValue(view, code, out) || Direct::getUnsignedValue(code, out);
}

bool PulsaPlus::Device::setUnsignedValue(std::uint32_t code, std::uint32_t value) {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  return settings_.setUnsignedValue(view, code, value) || Direct::setUnsignedValue(code, value);
}

bool PulsaPlus::Device::getFloatValue(std::uint32_t code, float& out) {
  return settings_.getFloatValue(code, out) || Direct::getFloatValue(code, out);
}

// Unsigned and float codes take separate paths, so a code handled in setUnsignedValue is not
// handled here by that alone.
bool PulsaPlus::Device::setFloatValue(std::uint32_t code, float value) {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  return settings_.setFloatValue(view, code, value) || Direct::setFloatValue(code, value);
}

void PulsaPlus::Device::readUserData() {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.readUserData(view);
}

// Must be called without deviceMutex() held if the settings lock it for the write, as they do on
// an id change in other models.
void PulsaPlus::Device::writeUserData() {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.writeUserData(view);
}

// Base first, settings second; the view is a fresh local, so nothing of it survives the reset.
void PulsaPlus::Device::resetHandlers() {
  Direct::resetHandlers();
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.reset(view);
}

}  // namespace YQ::Ember2
