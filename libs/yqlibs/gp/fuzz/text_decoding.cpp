// Fuzz target: bytes from outside decoded and encoded. The first byte picks
// the encoding (any value, the unnamed ones included); the rest is the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "yq/gp/text/TextAppending.hpp"
#include "yq/gp/text/TextConversions.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace YQ::GP;
  if (size < 1) return 0;
  const auto encoding = static_cast<TextEncoding>(static_cast<std::int8_t>(data[0]) % 9);
  // A copy without terminator, so that a read past the view is caught.
  const std::vector<char> bytes(data + 1, data + size);
  const CharSequence<char> view(bytes.data(), bytes.size());

  const std::string decoded = decodeText(view, encoding);
  bool substituted = false;
  const std::string encoded = encodeText(CharSequence<char>(decoded), encoding, &substituted);
  (void)encodeText(view, encoding, &substituted);
  std::string out;
  appendDecoded(out, bytes.data(), bytes.size(), encoding);

  // The sanitising conversions over every unit width.
  (void)toUtf8String(bytes.data(), bytes.size());
  (void)utf8BufferToWide(bytes.data(), bytes.size());
  std::vector<char16_t> units16(bytes.size() / 2);
  for (std::size_t i = 0; i < units16.size(); ++i)
    units16[i] = static_cast<char16_t>(data[1 + 2 * i] | data[2 + 2 * i] << 8);
  (void)wideBufferToUtf8(units16.data(), units16.size());
  std::vector<char32_t> units32(bytes.size() / 4);
  for (std::size_t i = 0; i < units32.size(); ++i)
    units32[i] = static_cast<char32_t>(data[1 + 4 * i] | data[2 + 4 * i] << 8 | data[3 + 4 * i] << 16 |
                                       static_cast<std::uint32_t>(data[4 + 4 * i]) << 24);
  (void)toUtf8(units32.data(), units32.size());
  return 0;
}
