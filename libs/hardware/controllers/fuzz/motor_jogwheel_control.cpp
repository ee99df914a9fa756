// Fuzz target: jog-wheel input reports of any length and content through the
// motor jog-wheel control. Byte 0 sets the decks up (drive mode, motor,
// ticks, nominal speed); the rest is a sequence of payloads, each prefixed
// by its length byte. Every report sent must keep its layout and ranges, and
// every jog-wheel message its count and items.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "yq/ember2/MotorJogwheelControl.hpp"

namespace {

using namespace YQ::Ember2;

void check(bool ok) {
  if (!ok) std::abort();
}

unsigned le16(const HIDReport& r, std::size_t at) { return r[at] | (r[at + 1] << 8); }

bool checkReport(const HIDReport& r) {
  switch (r.reportId()) {
    case 0x30:
      check(r.size() == 28 && r[1] <= 1 && r[2] == 1 && r[3] == 3);
      break;
    case 0x31:
      check(r.size() == 11);
      for (std::size_t at : {1u, 6u}) {
        const unsigned direction = le16(r, at + 1);
        check(direction == 0x0120 || direction == 0xFEE0);
        check(le16(r, at + 3) <= 60000);
      }
      break;
    case 0x32:
      check(r.size() == 41 && r[1] <= 1 && le16(r, 3) < 2880);
      break;
    default:
      check(false);
  }
  return true;
}

void checkMessage(MsgJogwheelsChanged& m) {
  check(m.count() <= 2);
  check(m.length() == 16 + 16 * m.count());
  for (std::uint32_t i = 0; i < m.count(); ++i) {
    const auto item = m.item(i);
    check(item.has_value());
    check(item->deck <= 1 && item->source == 'M' && item->touched <= 1);
    check(item->moved >= -1440 && item->moved <= 1439);
    check(!std::isnan(item->value));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  MotorJogwheelControl control(500.0f);
  control.setSendReport(checkReport);
  control.setJogwheelListener(checkMessage);
  const std::uint8_t setup = data[0];
  for (int deck : {0, 1}) {
    control.setDriveMode(deck, (setup >> (2 * deck)) & 3);
    control.setMotorOn(deck, (setup & 0x10) != 0);
    control.setTickCount(deck, (setup & 0x20) ? 16 : 0);
    control.setNominalSpeed(deck, (setup & 0x40) ? 0.0f : 45.0f);
    control.setMarkers(deck, {{0, 0, 0.0f}, {0, 0, 0.02f}});
    control.setTimelineHaptics(deck, (setup & 0x80) != 0);
  }
  if (setup & 0x80) control.setActiveDeck(setup & 1, true);

  std::size_t at = 1;
  Timestamp now(0);
  while (at < size) {
    const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
    // A copy of exactly the payload's length, so reads past it are caught.
    const std::vector<std::uint8_t> payload(data + at + 1, data + at + 1 + length);
    now = Timestamp(now.nanoseconds() + 2000000);
    if (length % 2)
      control.updateInputsOnly(payload, now);
    else
      control.updateFromReport(payload, now);
    at += 1 + length;
  }
  return 0;
}
