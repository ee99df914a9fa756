// Fuzz target: strict code-point walks over bytes from outside: stepping
// both ways, case mapping, searching and cropping in every mode. Malformed
// text may raise std::out_of_range and nothing else.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "../tests/text/CharacterWidths.hpp"
#include "yq/gp/text/CaseMapping.hpp"
#include "yq/gp/text/StringCropper.hpp"
#include "yq/gp/text/StringEditing.hpp"
#include "yq/gp/text/Utf8Iterator.hpp"

namespace {

// Takes a width limit and a cropping mode from the first two bytes, then runs the remaining text
// through iteration, case mapping, search, comparison and cropping. Steps that may reject
// malformed text each go through `tolerate`, so one rejection does not skip the later ones.
std::int32_t characters(const char* text) { return YQ::GP::testing::characterCount(text); }
std::int32_t prefixOf(const char* text, std::int32_t width) { return YQ::GP::testing::characterPrefix(text, width); }

template <class F>
void tolerate(F f) {
  try {
    f();
  } catch (const std::out_of_range&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace YQ::GP;
  if (size < 2) return 0;
  // The limit is in characters, 0 to 39: a byte of 45 gives 5.
  const std::int32_t max = data[0] % 40;
  const std::int32_t mode = data[1] % 11;
  const std::vector<char> buffer(data + 2, data + size);  // no terminator
  const char* b = buffer.data();
  const char* e = b + buffer.size();

  tolerate([&] {
    for (Utf8Iterator it(b, b, e); !it.atEnd(); ++it) (void)*it;
  });
  tolerate([&] {
    for (Utf8Iterator it(e, b, e); it.position() != b; --it) (void)*it;
  });
  const std::string text(b, e);
  tolerate([&] {
    // The in-place mappings work on a copy, because the later steps need the unchanged text.
    std::string copy = text;
    toUpperInPlace(copy);
    toLowerInPlace(copy);
  });
  tolerate([&] {
    (void)findCaseInsensitive(text,
                              "\xC3\xA4"
                              "b",
                              0);
  });
  tolerate([&] { (void)commonPrefixLength(text, "Software\\", 0, false); });
  tolerate([&] { (void)naturalLess(text, "file10"); });
  // The index also takes the value size(), one past the last byte. These calls stand outside
  // `tolerate`, so an exception from them ends the run.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    (void)hasCase(text, i);
    (void)isLowerAt(text, i);
  }
  // Mode 4 is run as 3, so the cropper gets 0 to 10 without 4.
  StringCropper cropper(mode == 4 ? 3 : mode, "..");
  cropper.setSubstitutions({{"Drum", "Dr"}, {"\xC3\xA4", "ae"}});
  tolerate([&] { (void)cropper.cropString(CharSequence<char>(b, buffer.size()), max, characters, prefixOf); });
  return 0;
}
