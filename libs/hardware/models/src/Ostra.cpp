/*
 * Builds and tears down the controllers and direct devices of four Ostra models and instantiates
 * their ModelImpl templates. A Controller passes the product id of its traits to Client, while a
 * Device passes Direct the handlers made from its InputModel, the listener and the address of
 * inputFlags_. Each Device destructor ends the reading before it closes.
 */
#include "yq/ember2/models/Ostra.hpp"

namespace YQ::Ember2 {

Ostra::DuctorU::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

Ostra::DuctorU::Device::Device(DeviceEventListener listener)
    : Direct(Models::modelHandlers(Models::InputModel::DuctorU, listener, &inputFlags_), listener) {}
// The body runs before members and bases are destroyed, so the reading ends while inputFlags_
// still exists.
Ostra::DuctorU::Device::~Device() {
  stopReading();
  close();
}

template class Models::ModelImpl<Controller, Ostra::DuctorU::kTraits>;
template class Models::ModelImpl<ControllerDevice, Ostra::DuctorU::kTraits>;

Ostra::DuctorHV::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

Ostra::DuctorHV::Device::Device(DeviceEventListener listener)
    : Direct(Models::modelHandlers(Models::InputModel::DuctorHV, listener, &inputFlags_), listener) {
  // Set in the body, after the base initialiser has passed on the address of inputFlags_.
  inputFlags_.keyCount = 32;
}
Ostra::DuctorHV::Device::~Device() {
  stopReading();
  close();
}

template class Models::ModelImpl<Controller, Ostra::DuctorHV::kTraits>;
template class Models::ModelImpl<ControllerDevice, Ostra::DuctorHV::kTraits>;

Ostra::DuctorTQ5::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

Ostra::DuctorTQ5::Device::Device(DeviceEventListener listener)
    : Direct(Models::modelHandlers(Models::InputModel::DuctorTQ5, listener, &inputFlags_), listener) {
  // ModelSettings::putFields compares this count with 88 before it stores the footswitch options.
  bindKeyCount(inputFlags_.keyCount);
  // The screen starts brighter than the display implementation's 80.
  HIDDisplayImplementation::setBacklight(0, 100);
  // 127 equals the 0x7F that ModelSettings::reset gives rawBright.
  setBrightnessLevels(127, 20);
}
Ostra::DuctorTQ5::Device::~Device() {
  stopReading();
  close();
}

template class Models::ModelImpl<Controller, Ostra::DuctorTQ5::kTraits>;
template class Models::ModelImpl<ControllerDevice, Ostra::DuctorTQ5::kTraits>;

Ostra::DuctorTQ6::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

Ostra::DuctorTQ6::Device::Device(DeviceEventListener listener)
    : Direct(Models::modelHandlers(Models::InputModel::DuctorTQ6, listener, &inputFlags_), listener) {
  bindKeyCount(inputFlags_.keyCount);
}
Ostra::DuctorTQ6::Device::~Device() {
  stopReading();
  close();
}

template class Models::ModelImpl<Controller, Ostra::DuctorTQ6::kTraits>;
template class Models::ModelImpl<ControllerDevice, Ostra::DuctorTQ6::kTraits>;

}  // namespace YQ::Ember2
