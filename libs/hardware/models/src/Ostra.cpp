#include "yq/ember2/models/Ostra.hpp"

namespace YQ::Ember2 {

Ostra::DuctorU::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

Ostra::DuctorU::Device::Device(DeviceEventListener listener) : Direct({}, std::move(listener)) {}
Ostra::DuctorU::Device::~Device() { close(); }

template class Models::ModelImpl<Controller, Ostra::DuctorU::kTraits>;
template class Models::ModelImpl<ControllerDevice, Ostra::DuctorU::kTraits>;

Ostra::DuctorHV::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

Ostra::DuctorHV::Device::Device(DeviceEventListener listener) : Direct({}, std::move(listener)) {}
Ostra::DuctorHV::Device::~Device() { close(); }

template class Models::ModelImpl<Controller, Ostra::DuctorHV::kTraits>;
template class Models::ModelImpl<ControllerDevice, Ostra::DuctorHV::kTraits>;

Ostra::DuctorTQ5::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

Ostra::DuctorTQ5::Device::Device(DeviceEventListener listener) : Direct({}, std::move(listener)) {
  setBrightnessLevels(127, 20);
}
Ostra::DuctorTQ5::Device::~Device() { close(); }

template class Models::ModelImpl<Controller, Ostra::DuctorTQ5::kTraits>;
template class Models::ModelImpl<ControllerDevice, Ostra::DuctorTQ5::kTraits>;

Ostra::DuctorTQ6::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

Ostra::DuctorTQ6::Device::Device(DeviceEventListener listener) : Direct({}, std::move(listener)) {}
Ostra::DuctorTQ6::Device::~Device() { close(); }

template class Models::ModelImpl<Controller, Ostra::DuctorTQ6::kTraits>;
template class Models::ModelImpl<ControllerDevice, Ostra::DuctorTQ6::kTraits>;

}  // namespace YQ::Ember2
