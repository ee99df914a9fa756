// The settings of the direct models' classes: each hands its settings a
// view of itself (reports, user-data cache and mutex, input status, display
// backlight, LED store) and keeps its base's answer for the codes its
// settings do not know.
#include "yq/ember2/models/Ostra.hpp"
#include "yq/ember2/models/Pulsa.hpp"
#include "yq/ember2/models/Settings.hpp"
#include "yq/ember2/models/Veltra.hpp"

namespace YQ::Ember2 {

// ---- Ostra::DuctorU

bool Ostra::DuctorU::Device::getUnsignedValue(std::uint32_t code, std::uint32_t& out) {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  return settings_.getUnsignedValue(view, code, out) || Direct::getUnsignedValue(code, out);
}

bool Ostra::DuctorU::Device::setUnsignedValue(std::uint32_t code, std::uint32_t value) {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  return settings_.setUnsignedValue(view, code, value) || Direct::setUnsignedValue(code, value);
}

void Ostra::DuctorU::Device::readUserData() {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.readUserData(view);
}

void Ostra::DuctorU::Device::writeUserData() {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.writeUserData(view);
}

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

bool Ostra::DuctorHV::Device::setUnsignedValue(std::uint32_t code, std::uint32_t value) {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  return settings_.setUnsignedValue(view, code, value) || Direct::setUnsignedValue(code, value);
}

void Ostra::DuctorHV::Device::readUserData() {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.readUserData(view);
}

void Ostra::DuctorHV::Device::writeUserData() {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.writeUserData(view);
}

void Ostra::DuctorHV::Device::resetHandlers() {
  Direct::resetHandlers();
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.reset(view);
}

// ---- Ostra::DuctorTQ5

bool Ostra::DuctorTQ5::Device::getUnsignedValue(std::uint32_t code, std::uint32_t& out) {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  return settings_.getUnsignedValue(view, code, out) || Direct::getUnsignedValue(code, out);
}

bool Ostra::DuctorTQ5::Device::setUnsignedValue(std::uint32_t code, std::uint32_t value) {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  return settings_.setUnsignedValue(view, code, value) || Direct::setUnsignedValue(code, value);
}

void Ostra::DuctorTQ5::Device::readUserData() {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.readUserData(view);
}

void Ostra::DuctorTQ5::Device::writeUserData() {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.writeUserData(view);
}

void Ostra::DuctorTQ5::Device::resetHandlers() {
  Direct::resetHandlers();
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.reset(view);
}

// ---- Ostra::DuctorTQ6

bool Ostra::DuctorTQ6::Device::getUnsignedValue(std::uint32_t code, std::uint32_t& out) {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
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

void Ostra::DuctorTQ6::Device::writeUserData() {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.writeUserData(view);
}

void Ostra::DuctorTQ6::Device::resetHandlers() {
  Direct::resetHandlers();
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.reset(view);
}

// ---- Veltra::DuctorN6MK3

void Veltra::DuctorN6MK3::Device::readUserData() {
  Models::DeviceSettingsView view(*this, deviceMutex(), nullptr);
  settings_.readUserData(view);
}

void Veltra::DuctorN6MK3::Device::writeUserData() {
  Models::DeviceSettingsView view(*this, deviceMutex(), nullptr);
  settings_.writeUserData(view);
}

void Veltra::DuctorN6MK3::Device::resetHandlers() {
  Direct::resetHandlers();
  Models::DeviceSettingsView view(*this, deviceMutex(), nullptr);
  settings_.reset(view);
}

// ---- Veltra::DuctorR19

bool Veltra::DuctorR19::Device::getUnsignedValue(std::uint32_t code, std::uint32_t& out) {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  return settings_.getUnsignedValue(view, code, out) || Direct::getUnsignedValue(code, out);
}

bool Veltra::DuctorR19::Device::setUnsignedValue(std::uint32_t code, std::uint32_t value) {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  return settings_.setUnsignedValue(view, code, value) || Direct::setUnsignedValue(code, value);
}

// ---- Veltra::DuctorR60MK3

bool Veltra::DuctorR60MK3::Device::getUnsignedValue(std::uint32_t code, std::uint32_t& out) {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_, &jogLevel_);
  return settings_.getUnsignedValue(view, code, out) || Direct::getUnsignedValue(code, out);
}

bool Veltra::DuctorR60MK3::Device::setUnsignedValue(std::uint32_t code, std::uint32_t value) {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_, &jogLevel_);
  return settings_.setUnsignedValue(view, code, value) || Direct::setUnsignedValue(code, value);
}

// ---- PulsaJam

void PulsaJam::Device::readUserData() {
  Models::DeviceSettingsView view(*this, deviceMutex(), nullptr);
  settings_.readUserData(view);
}

void PulsaJam::Device::writeUserData() {
  Models::DeviceSettingsView view(*this, deviceMutex(), nullptr);
  settings_.writeUserData(view);
}

void PulsaJam::Device::resetHandlers() {
  Direct::resetHandlers();
  Models::DeviceSettingsView view(*this, deviceMutex(), nullptr);
  settings_.reset(view);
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

bool PulsaMK3::Device::getFloatValue(std::uint32_t code, float& out) {
  return settings_.getFloatValue(code, out) || Direct::getFloatValue(code, out);
}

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

void PulsaMK3::Device::resetHandlers() {
  Direct::resetHandlers();
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.reset(view);
}

// ---- PulsaMintaMK3

bool PulsaMintaMK3::Device::getUnsignedValue(std::uint32_t code, std::uint32_t& out) {
  Models::DeviceSettingsView view(*this, deviceMutex(), nullptr);
  return settings_.getUnsignedValue(view, code, out) || Direct::getUnsignedValue(code, out);
}

bool PulsaMintaMK3::Device::setUnsignedValue(std::uint32_t code, std::uint32_t value) {
  Models::DeviceSettingsView view(*this, deviceMutex(), nullptr);
  return settings_.setUnsignedValue(view, code, value) || Direct::setUnsignedValue(code, value);
}

bool PulsaMintaMK3::Device::getFloatValue(std::uint32_t code, float& out) {
  return settings_.getFloatValue(code, out) || Direct::getFloatValue(code, out);
}

bool PulsaMintaMK3::Device::setFloatValue(std::uint32_t code, float value) {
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

void PulsaMintaMK3::Device::resetHandlers() {
  Direct::resetHandlers();
  Models::DeviceSettingsView view(*this, deviceMutex(), nullptr);
  settings_.reset(view);
}

// ---- PulsaPlus

bool PulsaPlus::Device::getUnsignedValue(std::uint32_t code, std::uint32_t& out) {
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

bool PulsaPlus::Device::setFloatValue(std::uint32_t code, float value) {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  return settings_.setFloatValue(view, code, value) || Direct::setFloatValue(code, value);
}

void PulsaPlus::Device::readUserData() {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.readUserData(view);
}

void PulsaPlus::Device::writeUserData() {
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.writeUserData(view);
}

void PulsaPlus::Device::resetHandlers() {
  Direct::resetHandlers();
  Models::DeviceSettingsView view(*this, deviceMutex(), &inputFlags_);
  settings_.reset(view);
}

}  // namespace YQ::Ember2
