/*
 * Decodes pad reports made of three-byte records and sends a device event for each record of a
 * known type. The begin and end events let a listener group the events of one report.
 */
#include <algorithm>

#include "yq/ember2/ControlHandlers.hpp"
#include "yq/ember2/Log.hpp"

namespace YQ::Ember2 {

PadHandler::PadHandler(DeviceEventListener listener, std::uint32_t maxRecords)
    : ControlHandler(std::move(listener)), maxRecords_(maxRecords) {}

void PadHandler::reportBegins() {
  send(DeviceEvent(DeviceEvent::ReportBegin, std::uint32_t{DeviceEvent::PadPressure}, std::uint8_t{0}));
}

void PadHandler::reportEnds() {
  send(DeviceEvent(DeviceEvent::ReportEnd, std::uint32_t{DeviceEvent::PadPressure}, std::uint8_t{0}));
}

void PadHandler::parse(std::span<const std::uint8_t> payload, unsigned offset) {
  if (offset >= payload.size()) return;
  // Bytes left over after the last whole record are ignored, and no more than maxRecords_ are
  // read.
  const std::size_t records = std::min<std::size_t>((payload.size() - offset) / 3, maxRecords_);
  for (std::size_t r = 0; r < records; ++r) {
    const std::uint8_t* record = payload.data() + offset + 3 * r;
    // An all-zero record ends the list, so a switch-on of pad 0 with value 0 cannot be told from
    // the end.
    if (record[0] == 0 && record[1] == 0 && record[2] == 0) break;
    const int pad = record[0];
    const int type = record[1] >> 4;
    // The high nibble of byte 1 is the type; its low nibble and byte 2 form a 12-bit value scaled
    // to 0..1. Bytes 0x18 0x00 give type 1 and 2048 / 4095, about 0.5.
    const float value = static_cast<float>(((record[1] & 0x0F) << 8) | record[2]) * (1.0f / 4095);
    switch (type) {
      case 0:
        YQ_EMBER_LOG_INFO("%s: %2i ON: %f\n", "Pad.Switch.Event", pad, static_cast<double>(value));
        send(DeviceEvent(DeviceEvent::PadSwitchOn, pad, value));
        break;
      case 1:
        YQ_EMBER_LOG_INFO("%s:    %2i ON: %f\n", "Pad.Hit.Event", pad, static_cast<double>(value));
        send(DeviceEvent(DeviceEvent::PadHitOn, pad, value));
        break;
      case 2:
        YQ_EMBER_LOG_INFO("%s: %2i OFF\n", "Pad.Switch.Event", pad);
        send(DeviceEvent(DeviceEvent::PadSwitchOff, pad));
        break;
      case 3:
        YQ_EMBER_LOG_INFO("%s:    %2i OFF\n", "Pad.Hit.Event", pad);
        send(DeviceEvent(DeviceEvent::PadHitOff, pad));
        break;
      case 4:
        YQ_EMBER_LOG_INFO("%s: %2i: %f\n", "Pad.Pressure.Event", pad, static_cast<double>(value));
        send(DeviceEvent(DeviceEvent::PadPressure, pad, value));
        break;
      default:
        break;
    }
  }
}

}  // namespace YQ::Ember2
