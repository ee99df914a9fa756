// Fuzz target: any byte stream through the MIDI parser. Byte 0 picks the
// filter mask (its bits spread over the sixteen system bytes). Fed whole and
// in the pieces the next bytes choose, the parser must report the same; every
// reported system-exclusive message must stay within the cap and serialize
// back into bytes that parse to itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "yq/ember2/MIDIParser.hpp"

namespace {

using namespace YQ::Ember2;

void check(bool ok) {
  if (!ok) std::abort();
}

struct Report {
  std::vector<std::uint32_t> events;
  std::vector<MIDI::SysEx> sysExes;
};

void listen(MIDIParser& parser, Report& r) {
  parser.setCallbacks([&r](const MIDI::Event& e) { r.events.push_back(e.word()); },
                      [&r](const MIDI::SysEx& s) { r.sysExes.push_back(s); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint32_t mask = std::uint32_t(data[0]) * 0x0101u;
  ++data;
  --size;

  Report whole, pieces;
  MIDIParser a(mask), b(mask);
  listen(a, whole);
  listen(b, pieces);
  a.parse(data, size, true);
  for (std::size_t at = 0; at < size;) {
    const std::size_t n = std::min<std::size_t>(1 + data[at] % 7, size - at);
    b.parse(data + at, n, true);
    at += n;
  }
  check(whole.events == pieces.events);
  check(whole.sysExes == pieces.sysExes);

  for (const auto& s : whole.sysExes) {
    check(s.data.size() <= MIDIParser::kMaxSysExBytes);
    if (s.manufacturerId == 0) continue;
    std::vector<std::uint8_t> bytes(s.serializedSize());
    std::size_t position = 0;
    check(s.serialize(bytes.data(), bytes.size(), position) == MIDI::SysEx::Done);
    Report again;
    MIDIParser c(0);
    listen(c, again);
    c.parse(bytes.data(), bytes.size(), true);
    // Data bytes only: status bytes in the data cannot travel inside a message.
    bool plain = true;
    for (auto x : s.data) plain = plain && x < 0x80;
    if (plain) check(again.sysExes.size() == 1 && again.sysExes[0] == s);
  }
  return 0;
}
