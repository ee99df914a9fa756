#pragma once
// Control handlers turn the bytes of one group of controls in a HID input
// report into device events. A direct-USB controller keeps, per report id, a
// list of (byte offset, handler); for every input report it calls, for each
// handler whose offset lies inside the payload, reportBegins, parse with the
// payload (the bytes after the report id) and the offset, then reportEnds.
//
// parse, reportBegins and reportEnds run on the device's input thread; reset
// (and emitCurrentValues of the analog handlers) on the caller's thread of
// the device operations, which keeps them from running while reports
// arrive: the states carry no lock.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "yq/ember2/DeviceEvent.hpp"

namespace YQ::Ember2 {

class ControlHandler {
 public:
  explicit ControlHandler(DeviceEventListener listener) : listener_(std::move(listener)) {}
  virtual ~ControlHandler() = default;

  // Back to the state after construction.
  virtual void reset() = 0;
  virtual void reportBegins() = 0;
  // `payload` starts behind the report id; the handler's data begins at
  // `offset`.
  virtual void parse(std::span<const std::uint8_t> payload, unsigned offset) = 0;
  virtual void reportEnds() = 0;

  // The listener the events go to; an empty one receives nothing.
  void setListener(DeviceEventListener listener) { listener_ = std::move(listener); }
  const DeviceEventListener& listener() const { return listener_; }

 protected:
  void send(const DeviceEvent& event) const {
    if (listener_) listener_(event);
  }

  // Whether `width` bytes from `at` lie inside the payload.
  static bool fits(std::span<const std::uint8_t> payload, std::size_t at, std::size_t width) {
    return at <= payload.size() && width <= payload.size() - at;
  }
  static std::uint16_t readLE16(std::span<const std::uint8_t> payload, std::size_t at) {
    return static_cast<std::uint16_t>(payload[at] | (payload[at + 1] << 8));
  }

 private:
  DeviceEventListener listener_;
};

// A handler that remembers the last value of each of its controls: `count`
// states of type T, all `initialValue` after construction and after reset.
// Its report brackets carry number 0 and its event kind as value.
//
// A control whose bytes do not all lie inside the payload keeps its state
// and sends nothing; the controls that fit are parsed.
template <typename T>
class ControlHandlerWithState : public ControlHandler {
 public:
  ControlHandlerWithState(unsigned count, std::uint32_t eventKind, T initialValue, DeviceEventListener listener,
                          std::uint32_t firstNumber)
      : ControlHandler(std::move(listener)),
        initialValue_(initialValue),
        firstNumber_(firstNumber),
        eventKind_(eventKind),
        states_(count, initialValue) {}

  void reset() override { states_.assign(states_.size(), initialValue_); }
  void reportBegins() override { send(DeviceEvent(DeviceEvent::ReportBegin, eventKind_, std::uint8_t{0})); }
  void reportEnds() override { send(DeviceEvent(DeviceEvent::ReportEnd, eventKind_, std::uint8_t{0})); }

  std::size_t count() const { return states_.size(); }
  T state(std::size_t index) const { return states_[index]; }
  T initialValue() const { return initialValue_; }
  std::uint32_t firstNumber() const { return firstNumber_; }
  std::uint32_t eventKind() const { return eventKind_; }

 protected:
  // The event number (and the number in the log) of control `index`.
  int numberOf(std::size_t index) const { return static_cast<int>(firstNumber_ + index); }

  T initialValue_;
  std::uint32_t firstNumber_;
  std::uint32_t eventKind_;
  std::vector<T> states_;
};

extern template class ControlHandlerWithState<bool>;
extern template class ControlHandlerWithState<int>;
extern template class ControlHandlerWithState<unsigned int>;
extern template class ControlHandlerWithState<std::pair<std::uint16_t, std::uint16_t>>;

}  // namespace YQ::Ember2
