#pragma once
// The templates every model class is composed of, instantiated over the
// model's constant record (ModelTraits.hpp):
//
//   ModelImpl<Base, T>     a model's InterfaceImpl over Controller or
//                          ControllerDevice: the base, then the LED store,
//                          then the LEDDisplay part (digits of LEDs), then
//                          the LevelMeter part; it answers the interface
//                          queries of the parts it holds.
//   ClientOf<Impl, T>      the service-client class: the LED flush
//                          (LEDsImplClient), with screens also the display
//                          client (LCDDisplayImplClient).
//   DeviceOf<Impl, T>      the direct class: the display implementation
//                          (HID or bulk), the user-data cache, the device
//                          closed before its parts go.
//   BareDevice<T>          the direct models without InterfaceImpl level:
//                          ControllerDevice and the LED store only.
//
// Each model namespace names them: `template <class B> using
// InterfaceImpl = Models::ModelImpl<B, kTraits>;` and derives its
// Controller and Device classes. A model with operations of its own (LED
// maps, meters, digits) makes its InterfaceImpl a class template over
// ModelImpl that overrides them, for both flavours at once.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

#include "yq/ember2/BulkDisplay.hpp"
#include "yq/ember2/Controller.hpp"
#include "yq/ember2/ControllerBase.hpp"
#include "yq/ember2/ControllerDevice.hpp"
#include "yq/ember2/DisplayInterfaces.hpp"
#include "yq/ember2/HIDDisplay.hpp"
#include "yq/ember2/IPCConnection.hpp"
#include "yq/ember2/LEDs.hpp"
#include "yq/ember2/models/ModelTraits.hpp"

namespace YQ::Ember2::Models {

// An absent part (distinct per slot, so that a class may lack several).
template <int Slot>
struct NoPart {
  template <class... A>
  constexpr explicit NoPart(A&&...) {}
};

template <const ModelTraits& T>
using LEDStoreOf = std::conditional_t<T.isV1(), Interfaces::NumLEDsV1<T.numLEDs>, Interfaces::NumLEDs<T.numLEDs>>;

// The level meters of a model: their count. Lighting them follows the
// model's meter rules, which the models add; until then a level changes
// nothing (false).
template <const ModelTraits& T>
class MeterPart : public Interfaces::LevelMeter {
 public:
  std::uint32_t getNumMeters() override { return T.meters; }
  bool setLevel(std::uint32_t, float, bool) override { return false; }

 protected:
  ~MeterPart() = default;
};

// The numeric display of a model: its digit count. The digits' segment
// maps are the model's; until they are added a segment change changes
// nothing (false).
template <const ModelTraits& T>
class DigitPart : public Interfaces::LEDDisplay {
 public:
  std::uint32_t getNumDigits() override { return T.digits; }
  bool setSegments(std::uint32_t, std::uint8_t) override { return false; }

 protected:
  ~DigitPart() = default;
};

template <const ModelTraits& T>
inline constexpr bool kHasLEDDigits = T.digitKind == DigitKind::LEDs&& T.digits > 0;

// A model's InterfaceImpl over Controller or ControllerDevice. The
// arguments after the record's config go to the base: the product id for
// Controller, the handler table and the listener for ControllerDevice.
template <class Base, const ModelTraits& T>
class ModelImpl : public Base,
                  public LEDStoreOf<T>,
                  public std::conditional_t<kHasLEDDigits<T>, DigitPart<T>, NoPart<1>>,
                  public std::conditional_t<(T.meters > 0), MeterPart<T>, NoPart<2>> {
 public:
  using Store = LEDStoreOf<T>;
  static constexpr const ModelTraits& traits = T;

  template <class... A>
  explicit ModelImpl(A&&... args) : Base(T.config, std::forward<A>(args)...) {
    if constexpr (T.isV1()) this->setMaxRawLevel(T.maxLevel);
    if constexpr (std::is_base_of_v<Controller, Base>) {
      if (T.port == ServicePort::Host) this->setPortName(hostIntegrationPortName());
    }
  }

  Interfaces::LEDs* getLEDs() override { return static_cast<Store*>(this); }
  Interfaces::LEDsV1* getLEDsV1() override {
    if constexpr (T.isV1()) {
      return static_cast<Store*>(this);
    } else {
      return Base::getLEDsV1();
    }
  }
  Interfaces::LEDDisplay* getLEDDisplay() override {
    if constexpr (kHasLEDDigits<T>) {
      return static_cast<DigitPart<T>*>(this);
    } else {
      return Base::getLEDDisplay();
    }
  }
  Interfaces::LevelMeter* getLevelMeter() override {
    if constexpr (T.meters > 0) {
      return static_cast<MeterPart<T>*>(this);
    } else {
      return Base::getLevelMeter();
    }
  }
};

// The screens of a service-client model: their count and pixel format.
// Drawing follows the model's own drawing rules, which the models add;
// until then a picture is not drawn (false).
template <class Impl, const ModelTraits& T>
class DisplayClient : public Interfaces::LCDDisplayImplClient<Interfaces::LEDsImplClient<Impl, T.flushLEDs()>> {
 public:
  using Base = Interfaces::LCDDisplayImplClient<Interfaces::LEDsImplClient<Impl, T.flushLEDs()>>;
  using Base::Base;

  std::uint32_t getNumDisplays() override { return T.displays; }
  std::uint8_t getPixelFormat() override { return T.pixelFormat; }
  bool drawPicture(std::uint32_t, const UIA::Picture&, std::uint32_t, const UIA::Rect*) override { return false; }
};

template <class Impl, const ModelTraits& T>
using ClientOf =
    std::conditional_t<(T.displays > 0), DisplayClient<Impl, T>, Interfaces::LEDsImplClient<Impl, T.flushLEDs()>>;

template <const ModelTraits& T>
using DisplayImplOf = std::conditional_t<
    T.directDisplay == DirectDisplay::HID, HIDDisplayImplementation,
    std::conditional_t<T.directDisplay == DirectDisplay::Bulk, BulkDisplayImplementation, NoPart<3>>>;

// The user-data cache of a direct model: `N` bytes of 0xFF, the marker of
// a value not read yet.
template <std::size_t N>
struct UserDataCache {
  static constexpr std::size_t kSize = N;
  std::array<std::uint8_t, N> bytes = [] {
    std::array<std::uint8_t, N> a{};
    a.fill(0xFF);
    return a;
  }();
};

// The direct models without InterfaceImpl level: ControllerDevice, then the
// LED store, which their own code reaches directly (getLEDs stays null).
template <const ModelTraits& T>
class BareDevice : public ControllerDevice, public LEDStoreOf<T> {
 public:
  using Store = LEDStoreOf<T>;
  static constexpr const ModelTraits& traits = T;

  BareDevice(HandlerMap handlers, DeviceEventListener listener)
      : ControllerDevice(T.config, std::move(handlers), std::move(listener)) {}
};

// The direct class of a model over its InterfaceImpl (or BareDevice): the
// display implementation with the device as owner, then the user-data
// cache. It closes the device in its destructor, before its parts go.
template <class Impl, const ModelTraits& T>
class DeviceOf : public Impl, public DisplayImplOf<T> {
 public:
  static constexpr bool kHasDisplay = T.directDisplay != DirectDisplay::None;
  using DisplayImpl = DisplayImplOf<T>;

  DeviceOf(ControllerDevice::HandlerMap handlers, DeviceEventListener listener)
      : Impl(std::move(handlers), std::move(listener)),
        DisplayImpl(T.displayWidth, T.displayHeight, T.pixelFormat, std::uint8_t(T.displays),
                    static_cast<ControllerDevice*>(this)) {}
  ~DeviceOf() override { this->close(); }

  Interfaces::LCDDisplay* getLCDDisplay() override {
    if constexpr (kHasDisplay) {
      return static_cast<DisplayImpl*>(this);
    } else {
      return Impl::getLCDDisplay();
    }
  }

  // The device's own LED output follows the model's report layout, which
  // the models add; until then a flush sends nothing and leaves the dirty
  // flag.
  void flush(bool) override {}

  // The user-data cache; empty on models without user data.
  std::span<std::uint8_t> userDataCache() {
    if constexpr (T.userData) {
      return userData_.bytes;
    } else {
      return {};
    }
  }

 private:
  [[no_unique_address]] std::conditional_t<T.userData, UserDataCache<32>, NoPart<4>> userData_;
};

}  // namespace YQ::Ember2::Models
