#pragma once
// Builders of the constant LED tables: the description ranges and lookup
// rules of each model are written as short lists and turned into flat arrays
// at compile time, so that a description or a lookup is a bound check and one
// array read. A rule that names an LED the model does not describe stops the
// build.
#include <array>
#include <cstdint>
#include <span>

#include "yq/ember2/ControllerBase.hpp"
#include "yq/ember2/models/LEDMaps.hpp"

namespace YQ::Ember2::LEDMapTables {

namespace T = Interfaces::LEDType;
namespace G = Interfaces::LEDGroupKind;

// How a range places its LEDs in their groups.
enum class Place : std::uint8_t {
  Offset,       // position = LED offset mod size, row = LED offset div size
  Fixed,        // every LED of the range at position `fixed`
  Quads,        // pairs four apart: the first four LEDs position 0, the next four 1
  Interleaved,  // two rows interleaved: position = offset div 2, row = offset mod 2
  HalfDigits,   // digits of 8: position = offset mod 8, row 0 for 0-3, 1 for 4-7
  Hole,         // no LED: refused
};

// Indices first..last (inclusive). For RGB ranges an LED is three bytes and
// the component is the offset mod 3, rotated by `rotate` (blue-red-green
// storage is a rotation of 2).
struct Range {
  std::uint16_t first, last;
  std::uint8_t type = T::Mono;
  std::uint8_t kind = 0, size = 0, rows = 0;
  Place place = Place::Offset;
  std::uint8_t fixed = 0;
  std::uint8_t rotate = 0;
};

using Entry = LEDMapEntry;

template <std::size_t N>
using Descriptions = std::array<Entry, N>;

// Every index below N a single Mono LED unless a range says otherwise.
template <std::size_t N>
constexpr Descriptions<N> describe(std::span<const Range> ranges) {
  Descriptions<N> out{};
  for (std::uint32_t i = 0; i < N; ++i) {
    out[i].valid = true;
    out[i].d.index = i;
  }
  for (const Range& r : ranges) {
    if (r.first > r.last || r.last >= N) throw "range outside the LEDs";
    for (std::uint32_t i = r.first; i <= r.last; ++i) {
      Entry& e = out[i];
      if (r.place == Place::Hole) {
        e.valid = false;
        continue;
      }
      const std::uint32_t off = i - r.first;
      const std::uint32_t led = r.type == T::RGB ? off / 3 : off;
      e.d.type = r.type;
      e.d.component = r.type == T::RGB ? std::uint8_t((off % 3 + r.rotate) % 3) : 0;
      e.d.groupKind = r.kind;
      e.d.groupSize = r.size;
      e.d.groupRows = r.rows;
      switch (r.place) {
        case Place::Offset:
          e.d.position = r.size ? std::uint8_t(led % r.size) : 0;
          e.d.row = r.rows ? std::uint8_t(led / r.size % r.rows) : 0;
          break;
        case Place::Fixed:
          e.d.position = r.fixed;
          break;
        case Place::Quads:
          e.d.position = std::uint8_t(off / 4);
          break;
        case Place::Interleaved:
          e.d.position = std::uint8_t(off / 2);
          e.d.row = std::uint8_t(off % 2);
          break;
        case Place::HalfDigits:
          e.d.position = std::uint8_t(off % 8);
          e.d.row = std::uint8_t(off % 8 / 4);
          break;
        case Place::Hole:
          break;
      }
    }
  }
  return out;
}

template <std::size_t N>
bool describeFrom(const Descriptions<N>& table, Interfaces::LEDDescription& led) {
  if (led.index >= N || !table[led.index].valid) return false;
  led = table[led.index].d;
  return true;
}

// A lookup rule in the maps' own notation: numbers first..last of `kind` to
// LED indices from `index` on, `step` apart.
struct Rule {
  std::uint8_t kind;
  std::uint16_t first, last;
  std::uint16_t index;
  std::int16_t step = 1;
};

// A deck repeated further up: every button entry numbered up to `last` has a
// partner `numberShift` and `indexShift` higher.
struct Deck {
  std::uint16_t last = 0, numberShift = 0, indexShift = 0;
};

inline constexpr std::uint8_t kKinds = kLEDControlKinds;

// Per kind a slice of `answer`: slot `number` holds the described LED, or
// an invalid entry.
template <std::size_t S>
struct Lookup {
  std::array<std::uint16_t, kKinds> offset{}, span{};
  std::array<Entry, S> answer{};
};

constexpr void forEachEntry(std::span<const Rule> first, std::span<const Rule> second, Deck deck, auto&& f) {
  for (auto part : {first, second})
    for (const Rule& r : part)
      for (std::uint32_t n = r.first; n <= r.last; ++n) {
        const auto i = std::uint32_t(std::int32_t(r.index) + std::int32_t(n - r.first) * r.step);
        f(r.kind, n, i);
        if (deck.numberShift && r.kind == LEDControlKind::Button && n <= deck.last)
          f(r.kind, n + deck.numberShift, i + deck.indexShift);
      }
}

constexpr std::size_t lookupSize(std::span<const Rule> first, std::span<const Rule> second = {}, Deck deck = {}) {
  std::array<std::uint32_t, kKinds> span{};
  forEachEntry(first, second, deck, [&](std::uint8_t k, std::uint32_t n, std::uint32_t) {
    if (k >= kKinds || k == 2) throw "no such control kind";
    if (n + 1 > span[k]) span[k] = n + 1;
  });
  std::size_t s = 0;
  for (auto v : span) s += v;
  return s;
}

// The first part of a two-part table wins over the second (asked with
// component 0, so an RGB button answers its first byte).
template <std::size_t S, std::size_t N>
constexpr Lookup<S> lookup(const Descriptions<N>& described, std::span<const Rule> first,
                           std::span<const Rule> second = {}, Deck deck = {}) {
  Lookup<S> out{};
  forEachEntry(first, second, deck, [&](std::uint8_t k, std::uint32_t n, std::uint32_t) {
    if (n + 1 > out.span[k]) out.span[k] = std::uint16_t(n + 1);
  });
  std::uint16_t at = 0;
  for (std::uint8_t k = 0; k < kKinds; ++k) {
    out.offset[k] = at;
    at = std::uint16_t(at + out.span[k]);
  }
  forEachEntry(first, second, deck, [&](std::uint8_t k, std::uint32_t n, std::uint32_t i) {
    if (i >= N || !described[i].valid) throw "a control names an LED the model does not describe";
    Entry& slot = out.answer[out.offset[k] + n];
    if (!slot.valid) slot = described[i];
  });
  return out;
}

// The public view of a lookup table.
template <std::size_t S>
constexpr LEDLookupTable view(const Lookup<S>& map) {
  return {map.offset, map.span, map.answer.data()};
}

}  // namespace YQ::Ember2::LEDMapTables
