/*
 * Builds device events and compares them, with the event kind deciding how the shared payload is
 * read. Each constructor ends up in the one taking a kind and a number, which zeroes the payload,
 * and then stores its argument only if the kind can hold it. An argument that does not suit the
 * kind is dropped without an error and the payload stays zero. Equality chooses by kind too, so it
 * reads the payload the way the constructors stored it.
 */
#include "yq/ember2/DeviceEvent.hpp"

#include <cmath>

namespace YQ::Ember2 {

namespace {

// The range test leans on the order of the enumerators: a kind added between ERP and PadHitOn is
// treated as a float kind at once.
bool isFloatKind(std::uint32_t kind) {
  return (kind >= DeviceEvent::ERP && kind <= DeviceEvent::PadHitOn) || kind == DeviceEvent::PadPressure ||
         kind == DeviceEvent::FloatValue;
}

}  // namespace

DeviceEvent::DeviceEvent() : DeviceEvent(None, 0) {}

DeviceEvent::DeviceEvent(std::uint32_t kind) : DeviceEvent(kind, 0) {}

DeviceEvent::DeviceEvent(std::uint32_t kind, std::int32_t number)
    : kind(kind), number(number), value{}, source(0), flag(0) {}

DeviceEvent::DeviceEvent(std::uint32_t kind, std::uint32_t following, std::uint8_t reportId)
    : DeviceEvent(kind, std::int32_t{reportId}) {
  if (kind == ReportBegin || kind == ReportEnd) setIntValue(static_cast<std::int32_t>(following));
}

DeviceEvent::DeviceEvent(std::uint32_t kind, std::int32_t number, std::int32_t v) : DeviceEvent(kind, number) {
  switch (kind) {
    case Button:
      setPressed(v != 0);
      break;
    case Encoder:
    case Jogwheel:
    case IntValue:
      setIntValue(v);
      break;
    case Touchstrip:
      // Only the low 16 bits survive as the first reading: 0x12345 is stored as 0x2345.
      setReadings(static_cast<std::uint16_t>(v), 0);
      break;
    case FloatValue:
      setFloatValue(static_cast<float>(v));
      break;
    default:
      break;
  }
}

DeviceEvent::DeviceEvent(std::uint32_t kind, std::int32_t number, std::uint32_t v)
    : DeviceEvent(kind, number, static_cast<std::int32_t>(v)) {
  // The signed constructor has already stored a float, but from the wrapped value: 3000000000
  // would read as -1294967296. Converting again from the unsigned value corrects that.
  if (kind == FloatValue) setFloatValue(static_cast<float>(v));
}

DeviceEvent::DeviceEvent(std::uint32_t kind, std::int32_t number, float v) : DeviceEvent(kind, number) {
  // NaN compares unequal to zero, so without the extra test it would count as a pressed button.
  if (kind == Button)
    setPressed(!std::isnan(v) && v != 0.0f);
  else if (isFloatKind(kind))
    setFloatValue(v);
}

DeviceEvent::DeviceEvent(std::uint32_t kind, std::int32_t number, bool v) : DeviceEvent(kind, number) {
  if (kind == Button)
    setPressed(v);
  else if (kind == IntValue)
    setIntValue(v ? 1 : 0);
}

DeviceEvent::DeviceEvent(std::uint32_t kind, const HIDReport* report) : DeviceEvent(kind, 0) {
  if (kind == RawReport) setReport(report);
}

bool operator==(const DeviceEvent& a, const DeviceEvent& b) {
  // Kinds numbered above None never compare equal, not even an event with itself.
  if (a.kind != b.kind || a.number != b.number || a.kind > DeviceEvent::None) return false;
  switch (a.kind) {
    case DeviceEvent::RawReport:
      return a.report() == b.report();
    case DeviceEvent::Button:
      return a.pressed() == b.pressed();
    case DeviceEvent::PadSwitchOff:
    case DeviceEvent::PadHitOff:
      return true;
    case DeviceEvent::Jogwheel:
      return a.intValue() == b.intValue() && a.secondWord() == b.secondWord() && a.flag == b.flag &&
             a.source == b.source;
    case DeviceEvent::Touchstrip:
      return a.firstReading() == b.firstReading() && a.secondReading() == b.secondReading() &&
             a.secondWord() == b.secondWord() && a.flag == b.flag && a.source == b.source;
    default:
      // Values closer than 1e-5 are equal, such as 0.5 and 0.500005; a NaN on either side makes
      // the events differ.
      if (isFloatKind(a.kind)) return std::fabs(static_cast<double>(a.floatValue() - b.floatValue())) < 1e-5;
      return a.intValue() == b.intValue();  // 1, 2, 4, 16, 18
  }
}

}  // namespace YQ::Ember2
