// Fuzz target: input reports of any length and content through every
// control handler. Byte 0 picks the offset, byte 1 the control count; the
// rest is a sequence of payloads, each prefixed by its length byte. Every
// handler must stay inside the payload and keep the ranges its bit widths
// give (an endless knob's 16-bit reading may lie outside its turn).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "yq/ember2/ControlHandlers.hpp"

namespace {

using namespace YQ::Ember2;

void check(bool ok) {
  if (!ok) std::abort();
}

void checkEvent(const DeviceEvent& e) {
  switch (e.kind) {
    case DeviceEvent::Encoder:
      check(e.intValue() >= -7 && e.intValue() <= 8);
      break;
    case DeviceEvent::Jogwheel:
      check(e.intValue() >= -512 && e.intValue() <= 512);
      break;
    case DeviceEvent::Poti:
    case DeviceEvent::Fader:
    case DeviceEvent::Pedal:
    case DeviceEvent::PadSwitchOn:
    case DeviceEvent::PadHitOn:
    case DeviceEvent::PadPressure:
      check(e.floatValue() >= 0.0f && e.floatValue() <= 1.0f);
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned offset = data[0];
  const unsigned count = data[1] % 64;
  const DeviceEventListener listener = checkEvent;
  std::vector<std::unique_ptr<ControlHandler>> handlers;
  handlers.push_back(std::make_unique<ButtonHandler>(count, listener, 0));
  handlers.push_back(std::make_unique<EncoderHandler>(count, listener, 0));
  handlers.push_back(std::make_unique<ERPHandler>(count, listener, 0));
  handlers.push_back(std::make_unique<JogwheelHandler>(count, listener, 0));
  handlers.push_back(std::make_unique<FaderHandler>(count, 4096, listener, 0));
  handlers.push_back(std::make_unique<TouchstripHandler>(count, listener, 0));
  handlers.push_back(std::make_unique<PadHandler>(listener, count));

  std::size_t at = 2;
  while (at < size) {
    const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
    // A copy of exactly the payload's length, so reads past it are caught.
    const std::vector<std::uint8_t> payload(data + at + 1, data + at + 1 + length);
    for (auto& h : handlers) {
      h->reportBegins();
      h->parse(std::span<const std::uint8_t>(payload.data(), payload.size()), offset);
      h->reportEnds();
    }
    at += 1 + length;
  }
  static_cast<FaderHandler&>(*handlers[4]).emitCurrentValues();
  return 0;
}
