/*
 * Translates a character code into the segment bits of a display digit. The readable character
 * list is expanded at compile time into a table of 256 bytes, so a lookup is a single array read,
 * and characters absent from the list stay 0, with no segment set.
 */
#include <array>

#include "yq/ember2/models/LEDOutput.hpp"

namespace YQ::Ember2 {

namespace {

struct CharSegments {
  char c;
  std::uint8_t segments;
};

constexpr CharSegments kCharSegments[] = {
    {'0', 252}, {'D', 252}, {'O', 252}, {'1', 12},  {'I', 12},  {'l', 12},  {'2', 218}, {'3', 158}, {'4', 46},
    {'Y', 46},  {'y', 46},  {'5', 182}, {'S', 182}, {'s', 182}, {'6', 246}, {'G', 246}, {'7', 28},  {'8', 254},
    {'B', 254}, {'9', 190}, {'g', 190}, {'A', 126}, {'C', 240}, {'(', 240}, {'[', 240}, {')', 156}, {']', 156},
    {'E', 242}, {'F', 114}, {'f', 114}, {'H', 110}, {'J', 140}, {'L', 224}, {'N', 124}, {'P', 122}, {'p', 122},
    {'U', 236}, {'a', 222}, {'b', 230}, {'c', 194}, {'d', 206}, {'e', 250}, {'h', 102}, {'i', 4},   {'j', 132},
    {'n', 70},  {'o', 198}, {'q', 62},  {'u', 196}, {'-', 2},   {'_', 128}, {'.', 1},   {',', 1},   {'|', 96},
};

constexpr std::array<std::uint8_t, 256> kSegmentsByChar = [] {
  std::array<std::uint8_t, 256> table{};
  for (const CharSegments& e : kCharSegments) table[std::uint8_t(e.c)] = e.segments;
  return table;
}();

}  // namespace

// The mask keeps any int within the table: -1 reads entry 255, which is 0.
std::uint8_t segmentsForChar(int character) { return kSegmentsByChar[std::uint8_t(character & 0xFF)]; }

}  // namespace YQ::Ember2
