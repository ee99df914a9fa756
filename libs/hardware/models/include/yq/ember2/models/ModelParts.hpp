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
//                          (LEDsImplClient, or the model's own with fewer
//                          bytes), with screens also the display client
//                          (LCDDisplayImplClient).
//   DeviceOf<Impl, T>      the direct class: the display implementation
//                          (HID or bulk), the user-data cache, the LED
//                          output reports, the device closed before its
//                          parts go.
//   BareDevice<T>          the direct models without InterfaceImpl level:
//                          ControllerDevice and the LED store only.
//
// Each model namespace names them: `template <class B> using
// InterfaceImpl = Models::ModelImpl<B, kTraits>;` and derives its
// Controller and Device classes. A model with operations of its own makes
// its InterfaceImpl a class template over ModelImpl that overrides them,
// for both flavours at once; palettes, meters, LED digits and LED output
// are data of the record (LEDOutput.hpp).
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "yq/ember2/BulkDisplay.hpp"
#include "yq/ember2/Controller.hpp"
#include "yq/ember2/ControllerBase.hpp"
#include "yq/ember2/ControllerDevice.hpp"
#include "yq/ember2/DisplayInterfaces.hpp"
#include "yq/ember2/HIDDisplay.hpp"
#include "yq/ember2/IPCConnection.hpp"
#include "yq/ember2/LEDs.hpp"
#include "yq/ember2/models/LEDMaps.hpp"
#include "yq/ember2/models/ModelDrawing.hpp"
#include "yq/ember2/models/ModelTraits.hpp"

namespace YQ::Ember2::Models {

// An absent part (distinct per slot, so that a class may lack several).
template <int Slot>
struct NoPart {
  template <class... A>
  constexpr explicit NoPart(A&&...) {}
};

template <const ModelTraits& T>
using PlainLEDStoreOf = std::conditional_t<T.isV1(), Interfaces::NumLEDsV1<T.numLEDs>, Interfaces::NumLEDs<T.numLEDs>>;

// The plain store with the model's palette and RGB order (NumLEDsV1 only).
template <const ModelTraits& T, bool V1 = T.isV1()>
class ColorLEDStore : public PlainLEDStoreOf<T> {};

template <const ModelTraits& T>
class ColorLEDStore<T, true> : public Interfaces::NumLEDsV1<T.numLEDs> {
  using Plain = Interfaces::NumLEDsV1<T.numLEDs>;

 public:
  const Interfaces::LEDPalette* colorTable() const override {
    if (T.leds->palette != nullptr) return T.leds->palette;
    return Plain::colorTable();
  }
  bool setRGB(std::uint32_t index, std::uint8_t r, std::uint8_t g, std::uint8_t b) override {
    if constexpr (T.leds->blueFirstRGB) {
      return setRGBBlueFirst(*this, index, r, g, b);
    } else {
      return Plain::setRGB(index, r, g, b);
    }
  }
};

// The LED store with the model's LED map: descriptions, lookups and walks
// forward to the map's functions, the same for both flavours. (The record's
// entries are constants; a plain `if` on them folds away, and unlike `if
// constexpr` it stays valid where sanitizers make a function's address no
// constant expression.)
template <const ModelTraits& T>
class MappedLEDStore : public ColorLEDStore<T> {
  using Plain = ColorLEDStore<T>;

 public:
  bool describeLED(Interfaces::LEDAddress& address) override {
    if (T.ledMap.describe != nullptr) return T.ledMap.describe(address);
    return Plain::describeLED(address);
  }
  bool lookupLED(std::uint8_t kind, std::uint32_t number, Interfaces::LEDAddress& address) override {
    if (T.ledMap.lookup != nullptr) return T.ledMap.lookup(kind, number, address);
    return Plain::lookupLED(kind, number, address);
  }
  bool nextInGroup(Interfaces::LEDAddress& address) override {
    if (T.ledMap.nextInGroup != nullptr) return T.ledMap.nextInGroup(address);
    return Plain::nextInGroup(address);
  }
  bool nextInRange(Interfaces::LEDAddress& address) override {
    if (T.ledMap.nextInRange != nullptr) return T.ledMap.nextInRange(address);
    return Plain::nextInRange(address);
  }
};

template <const ModelTraits& T>
using LEDStoreOf = MappedLEDStore<T>;

// The level meters of a model: the count it reports, and its meters lit
// through the LEDs of its store by the rules of its meter table.
template <const ModelTraits& T>
class MeterPart : public Interfaces::LevelMeter {
 public:
  explicit MeterPart(Interfaces::LEDs& leds) : leds_(&leds) {}

  std::uint32_t getNumMeters() override { return T.meters; }
  bool setLevel(std::uint32_t meter, float level, bool clip) override {
    return setMeterLEDs(*leds_, T.leds->meters, meter, level, clip);
  }

 protected:
  ~MeterPart() = default;

 private:
  Interfaces::LEDs* leds_;
};

// The numeric display of a model built of LEDs of its store: a segment bit
// lights its LED at level 2 or switches it off.
template <const ModelTraits& T>
class DigitPart : public Interfaces::LEDDisplay {
 public:
  explicit DigitPart(Interfaces::LEDs& leds) : leds_(&leds) {}

  std::uint32_t getNumDigits() override { return T.digits; }
  bool setSegments(std::uint32_t digit, std::uint8_t segments) override {
    if (T.leds->digits == nullptr) return false;
    return Interfaces::setSegmentLEDs(*leds_, *T.leds->digits, digit, segments);
  }

 protected:
  ~DigitPart() = default;

 private:
  Interfaces::LEDs* leds_;
};

template <const ModelTraits& T>
inline constexpr bool kHasLEDDigits = T.digitKind == DigitKind::LEDs&& T.digits > 0;

// A model's InterfaceImpl over Controller or ControllerDevice. The
// arguments after the record's config go to the base: the product id for
// Controller, the handler table and the listener for ControllerDevice.
template <const ModelTraits& T>
using DigitPartOf = std::conditional_t<kHasLEDDigits<T>, DigitPart<T>, NoPart<1>>;
template <const ModelTraits& T>
using MeterPartOf = std::conditional_t<(T.meters > 0), MeterPart<T>, NoPart<2>>;

template <class Base, const ModelTraits& T>
class ModelImpl : public Base, public LEDStoreOf<T>, public DigitPartOf<T>, public MeterPartOf<T> {
 public:
  using Store = LEDStoreOf<T>;
  static constexpr const ModelTraits& traits = T;

  template <class... A>
  explicit ModelImpl(A&&... args)
      : Base(T.config, std::forward<A>(args)...),
        DigitPartOf<T>(static_cast<Interfaces::LEDs&>(static_cast<Store&>(*this))),
        MeterPartOf<T>(static_cast<Interfaces::LEDs&>(static_cast<Store&>(*this))) {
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

// The screens of a service-client model: their count and pixel format,
// and the drawing of the model's rule (ModelDrawing.hpp). The colour
// models draw the changes against a previous picture as well; the others
// keep LCDDisplay's drawChangedPicture.
template <class Impl, const ModelTraits& T>
class DisplayClient : public Interfaces::LCDDisplayImplClient<Interfaces::LEDsImplClient<Impl, T.flushLEDs()>> {
 public:
  using Base = Interfaces::LCDDisplayImplClient<Interfaces::LEDsImplClient<Impl, T.flushLEDs()>>;
  using Base::Base;
  static constexpr DrawingRule kDrawing = drawingRuleOf(T.name);
  static_assert(kDrawing.kind != Drawing::Unknown, "a model with screens needs its drawing rule");

  std::uint32_t getNumDisplays() override { return T.displays; }
  std::uint8_t getPixelFormat() override { return T.pixelFormat; }
  bool drawPicture(std::uint32_t display, const UIA::Picture& picture, std::uint32_t channel,
                   const UIA::Rect* region) override {
    if constexpr (kDrawing.kind == Drawing::ColourStream) {
      return this->drawChangedPicture(display, picture, region, nullptr);
    } else {
      return drawModelPicture(*this, kDrawing, getPixelFormat(), display, picture, channel, region);
    }
  }
  bool drawChangedPicture(std::uint32_t display, const UIA::Picture& picture, const UIA::Rect* region,
                          const UIA::Picture* previous) override {
    if constexpr (kDrawing.kind == Drawing::ColourStream) {
      return drawColourStream(*this, kDrawing, getPixelFormat(), display, picture, region, previous);
    } else {
      return Base::drawChangedPicture(display, picture, region, previous);
    }
  }
};

// The service flush of the models that send fewer LED bytes than the
// client template: the first `clientFlushLEDs` bytes in one 'lu' request,
// when connected, the claim flag set and the store dirty or the flush
// forced; otherwise the dirty flag stays as it was.
template <class Client, const ModelTraits& T>
class OwnFlushClient : public Client {
 public:
  using Client::Client;

  void flush(bool force) override {
    constexpr std::size_t kCount = T.leds->clientFlushLEDs;
    static_assert(kCount <= T.numLEDs);
    if (!this->isConnected() || !this->deviceAvailable()) return;
    if (!force && !this->isDirty()) return;
    this->takeDirty();
    std::array<std::uint8_t, kCount> bytes{};
    this->copyBytes(bytes);
    Message message(20 + kCount);
    initLedState(message, bytes);
    this->send(message);
  }
};

template <class Impl, const ModelTraits& T>
using TemplateClientOf =
    std::conditional_t<(T.displays > 0), DisplayClient<Impl, T>, Interfaces::LEDsImplClient<Impl, T.flushLEDs()>>;

template <class Impl, const ModelTraits& T>
using ClientOf = std::conditional_t<(T.leds->clientFlushLEDs > 0), OwnFlushClient<TemplateClientOf<Impl, T>, T>,
                                    TemplateClientOf<Impl, T>>;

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
  ~DeviceOf() override {
    this->stopReading();
    this->close();
  }

  Interfaces::LCDDisplay* getLCDDisplay() override {
    if constexpr (kHasDisplay) {
      return static_cast<DisplayImpl*>(this);
    } else {
      return Impl::getLCDDisplay();
    }
  }

  // The LED output reports of the model, when the device is open and the
  // store dirty or the flush forced (the dirty flag is cleared first). The
  // bytes of a report with a level conversion are converted on the way.
  void flush(bool force) override {
    if constexpr (kHasOutput) {
      if (!this->isOpen()) return;
      if (!force && !this->isDirty()) return;
      this->takeDirty();
      std::vector<std::uint8_t> bytes(T.numLEDs);
      this->copyBytes(bytes);
      convertLevels(bytes);
      writeLEDReports(*this, T.leds->reports, bytes, keyCount(), output_.shadow, force && T.leds->forceRewrites);
    }
  }

  // The key count the keyboards' LED reports follow: the model's own key
  // count (the one opening sets from the product id) once the model class
  // has bound it; 49 on the models without one.
  std::uint32_t keyCount() const {
    return keys_ != nullptr ? keys_->load(std::memory_order_relaxed) : kDefaultKeyCount;
  }
  void setKeyCount(std::uint32_t keys) {
    if (keys_ != nullptr) keys_->store(keys, std::memory_order_relaxed);
  }
  // Every shadow-cache byte back to 0xFF: the next flush writes every
  // report.
  void resetShadowCache() { std::fill(output_.shadow.begin(), output_.shadow.end(), std::uint8_t(0xFF)); }
  // TQ5 and TQ6: the key count becomes the model's own one (the one its
  // open hook sets and its properties read).
  void bindKeyCount(std::atomic<std::uint32_t>& keys) { keys_ = &keys; }
  // The LED brightness byte of the brightness mapping (100 until set).
  std::uint8_t ledBrightness() const { return output_.brightness; }
  void setLEDBrightness(std::uint8_t level) { output_.brightness = level; }

  // The user-data cache; empty on models without user data.
  std::span<std::uint8_t> userDataCache() {
    if constexpr (T.userData) {
      return userData_.bytes;
    } else {
      return {};
    }
  }

 private:
  static constexpr bool kHasOutput = !T.leds->reports.empty();

  void convertLevels(std::vector<std::uint8_t>& bytes) const {
    float offset = 0.0f, scale = 0.0f;
    if constexpr (T.isV1()) this->brightnessFactors(offset, scale);
    for (const OutputReport& report : T.leds->reports) {
      if (report.conversion == LevelConversion::None) continue;
      const std::size_t end = std::min<std::size_t>(bytes.size(), report.first + report.bytes(keyCount()));
      for (std::size_t i = report.first; i < end; ++i) {
        if (report.conversion == LevelConversion::Brightness) {
          bytes[i] = mapBrightnessByte(bytes[i], output_.brightness);
        } else if constexpr (T.isV1()) {
          bytes[i] = std::uint8_t(this->mapLevel(bytes[i], offset, scale));
        }
      }
    }
  }

  struct OutputState {
    std::uint8_t brightness = 100;
    std::vector<std::uint8_t> shadow = std::vector<std::uint8_t>(T.leds->shadowCache ? T.numLEDs : 0, 0xFF);
  };

  [[no_unique_address]] std::conditional_t<T.userData, UserDataCache<32>, NoPart<4>> userData_;
  OutputState output_;
  std::atomic<std::uint32_t>* keys_ = nullptr;
};

}  // namespace YQ::Ember2::Models
