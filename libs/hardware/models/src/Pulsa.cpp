/*
 * Defines the constructors, destructors and ModelImpl instantiations of the Pulsa models. Every
 * Controller hands its traits' product id to Client. PulsaJam, PulsaMK3, PulsaMintaMK3 and
 * PulsaPlus also get a Device here, which builds its input handlers from the matching InputModel
 * and the listener and closes itself on destruction.
 */
#include "yq/ember2/models/Pulsa.hpp"

namespace YQ::Ember2 {

PulsaJam::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

// The handlers get no inputFlags_ here, unlike those of PulsaMK3 and PulsaPlus.
PulsaJam::Device::Device(DeviceEventListener listener)
    : Direct(Models::modelHandlers(Models::InputModel::PulsaJam, listener), listener) {}
// Closing in the body means the device is shut while its members and bases are still alive.
PulsaJam::Device::~Device() { close(); }

template class Models::ModelImpl<Controller, PulsaJam::kTraits>;
template class Models::ModelImpl<ControllerDevice, PulsaJam::kTraits>;

PulsaMK1::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

// Just the Controller form is instantiated, as no Device is defined here for this model; PulsaMK2,
// the first two PulsaMinta models and PulsaStudio follow the same pattern.
template class Models::ModelImpl<Controller, PulsaMK1::kTraits>;

PulsaMK2::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

template class Models::ModelImpl<Controller, PulsaMK2::kTraits>;

PulsaMK3::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

// The address of inputFlags_ goes to the handlers, so it has to stay valid as long as they may use
// it.
PulsaMK3::Device::Device(DeviceEventListener listener)
    : Direct(Models::modelHandlers(Models::InputModel::PulsaMK3, listener, &inputFlags_), listener) {}
PulsaMK3::Device::~Device() { close(); }

template class Models::ModelImpl<Controller, PulsaMK3::kTraits>;
template class Models::ModelImpl<ControllerDevice, PulsaMK3::kTraits>;

PulsaMintaMK1::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

template class Models::ModelImpl<Controller, PulsaMintaMK1::kTraits>;

PulsaMintaMK2::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

template class Models::ModelImpl<Controller, PulsaMintaMK2::kTraits>;

PulsaMintaMK3::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

PulsaMintaMK3::Device::Device(DeviceEventListener listener)
    : Direct(Models::modelHandlers(Models::InputModel::PulsaMintaMK3, listener), listener) {}
PulsaMintaMK3::Device::~Device() { close(); }

template class Models::ModelImpl<Controller, PulsaMintaMK3::kTraits>;
template class Models::ModelImpl<ControllerDevice, PulsaMintaMK3::kTraits>;

PulsaPlus::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

PulsaPlus::Device::Device(DeviceEventListener listener)
    : Direct(Models::modelHandlers(Models::InputModel::PulsaPlus, listener, &inputFlags_), listener) {}
PulsaPlus::Device::~Device() { close(); }

template class Models::ModelImpl<Controller, PulsaPlus::kTraits>;
template class Models::ModelImpl<ControllerDevice, PulsaPlus::kTraits>;

PulsaStudio::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

template class Models::ModelImpl<Controller, PulsaStudio::kTraits>;

}  // namespace YQ::Ember2
