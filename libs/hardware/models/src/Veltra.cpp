/*
 * Defines the constructors, destructors and ModelImpl instantiations of the Veltra models. A
 * Controller passes its traits' product id to Client; a Device builds handlers for its InputModel,
 * passes them with the listener to Direct, and closes itself when destroyed. Most models here have
 * a Controller alone, while DuctorW9MK2, HB6 and HB9 have a Device alone. DuctorR60MK3 differs
 * most, because its Device also drives a motor jogwheel and wires it to its own output reports.
 */
#include "yq/ember2/models/Veltra.hpp"

namespace YQ::Ember2 {

Veltra::DuctorR60MK1::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

template class Models::ModelImpl<Controller, Veltra::DuctorR60MK1::kTraits>;

Veltra::DuctorR69::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

template class Models::ModelImpl<Controller, Veltra::DuctorR69::kTraits>;

Veltra::DuctorR90::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

template class Models::ModelImpl<Controller, Veltra::DuctorR90::kTraits>;

Veltra::DuctorN6MK1::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

template class Models::ModelImpl<Controller, Veltra::DuctorN6MK1::kTraits>;

Veltra::DuctorN6MK2::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

template class Models::ModelImpl<Controller, Veltra::DuctorN6MK2::kTraits>;

Veltra::DuctorN6MK3::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

// No inputFlags_ is passed, so these handlers work from the model and the listener alone.
Veltra::DuctorN6MK3::Device::Device(DeviceEventListener listener)
    : Direct(Models::modelHandlers(Models::InputModel::DuctorN6MK3, listener), listener) {}
// close() runs in the body, before members and bases go, so the device is shut while it is still
// whole.
Veltra::DuctorN6MK3::Device::~Device() { close(); }

template class Models::ModelImpl<Controller, Veltra::DuctorN6MK3::kTraits>;
template class Models::ModelImpl<ControllerDevice, Veltra::DuctorN6MK3::kTraits>;

Veltra::DuctorW9::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

template class Models::ModelImpl<Controller, Veltra::DuctorW9::kTraits>;

Veltra::DuctorW6::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

template class Models::ModelImpl<Controller, Veltra::DuctorW6::kTraits>;

Veltra::DuctorL5::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

template class Models::ModelImpl<Controller, Veltra::DuctorL5::kTraits>;

Veltra::DuctorG3::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

template class Models::ModelImpl<Controller, Veltra::DuctorG3::kTraits>;

Veltra::DuctorR16MK1::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

template class Models::ModelImpl<Controller, Veltra::DuctorR16MK1::kTraits>;

Veltra::DuctorR16MK2::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

template class Models::ModelImpl<Controller, Veltra::DuctorR16MK2::kTraits>;

Veltra::DuctorR16MK3::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

Veltra::DuctorR16MK3::Device::Device(DeviceEventListener listener)
    : Direct(Models::modelHandlers(Models::InputModel::DuctorR16MK3, listener), listener) {}
Veltra::DuctorR16MK3::Device::~Device() { close(); }

template class Models::ModelImpl<Controller, Veltra::DuctorR16MK3::kTraits>;
template class Models::ModelImpl<ControllerDevice, Veltra::DuctorR16MK3::kTraits>;

Veltra::DuctorR19::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

// This model and DuctorR60MK3 pass the address of inputFlags_ to their handlers, which must not
// use it after the device is gone.
Veltra::DuctorR19::Device::Device(DeviceEventListener listener)
    : Direct(Models::modelHandlers(Models::InputModel::DuctorR19, listener, &inputFlags_), listener) {}
Veltra::DuctorR19::Device::~Device() { close(); }

template class Models::ModelImpl<Controller, Veltra::DuctorR19::kTraits>;
template class Models::ModelImpl<ControllerDevice, Veltra::DuctorR19::kTraits>;

Veltra::DuctorR60MK2::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

template class Models::ModelImpl<Controller, Veltra::DuctorR60MK2::kTraits>;

Veltra::DuctorR60MK3::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

Veltra::DuctorR60MK3::Device::Device(DeviceEventListener listener)
    : Direct(Models::modelHandlers(Models::InputModel::DuctorR60MK3, listener, &inputFlags_), listener),
      MotorJogwheelControl(500.0f) {
  // Worked out in the body, since jogDriveLevel takes the device itself and the bases are
  // constructed by now.
  jogLevel_ = static_cast<std::uint32_t>(Models::jogDriveLevel(*this));
  // Jogwheel reports leave through this device's writeOutputReport. The lambda holds a bare this,
  // so it must not be called once the device is destroyed.
  setSendReport([this](const HIDReport& report) { return writeOutputReport(report); });
  // The same listener gets the jogwheel events and the other input. The initialisers copy it
  // rather than move it, which leaves it usable here.
  setJogwheelEventCallback(listener);
}
Veltra::DuctorR60MK3::Device::~Device() { close(); }

template class Models::ModelImpl<Controller, Veltra::DuctorR60MK3::kTraits>;
template class Models::ModelImpl<ControllerDevice, Veltra::DuctorR60MK3::kTraits>;

// No Controller and no ModelImpl instantiation accompany this Device or the two below; the
// InputModel value is what tells the three apart.
Veltra::DuctorW9MK2::Device::Device(DeviceEventListener listener)
    : Direct(Models::modelHandlers(Models::InputModel::DuctorW9MK2, listener), listener) {}
Veltra::DuctorW9MK2::Device::~Device() { close(); }

Veltra::HB6::Device::Device(DeviceEventListener listener)
    : Direct(Models::modelHandlers(Models::InputModel::HB6, listener), listener) {}
Veltra::HB6::Device::~Device() { close(); }

Veltra::HB9::Device::Device(DeviceEventListener listener)
    : Direct(Models::modelHandlers(Models::InputModel::HB9, listener), listener) {}
Veltra::HB9::Device::~Device() { close(); }

}  // namespace YQ::Ember2
