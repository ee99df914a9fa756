#pragma once
// The LED data of a model beyond its map: the palette of its RGB LEDs, its
// level meters, its digits built from LEDs, the output reports of its
// direct flush and the service flush of the models that send fewer bytes
// than they store. Every model record points to one `LEDModelData`
// (ModelTraits::leds); the templates of ModelParts.hpp read it.
//
// The meters, the level conversions and the palette derivations compute in
// single precision as written.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "yq/ember2/ControllerBase.hpp"
#include "yq/ember2/DisplayInterfaces.hpp"
#include "yq/ember2/LEDs.hpp"

namespace YQ::Ember2 {

class ControllerDevice;

// A character (its low byte) as a segment byte of the LED digits (bit 0 the
// decimal point, 1 g, 2 c, 3 b, 4 a, 5 f, 6 e, 7 d); 0 for a character
// without a shape.
std::uint8_t segmentsForChar(int character);

namespace Models {

// ---- Palettes.

namespace detail {
constexpr Interfaces::LEDPaletteEntry rgb(std::uint32_t bright, std::uint32_t dim, std::uint32_t reference) {
  return {0xFF000000u | bright, 0xFF000000u | dim, 0xFF000000u | reference};
}
// A palette from its entries' bright, dim and reference words, in order.
constexpr Interfaces::LEDPalette fromWords(const std::array<std::uint32_t, 57>& words) {
  Interfaces::LEDPalette p{};
  for (std::size_t e = 0; e < p.size(); ++e) p[e] = rgb(words[3 * e], words[3 * e + 1], words[3 * e + 2]);
  return p;
}
}  // namespace detail

// Base references: the base palette's.
inline constexpr Interfaces::LEDPalette kN6LEDPalette = [] {
  constexpr std::array<std::uint32_t, 38> words = {
      0x7F0000, 0x0C0000, 0x7F0500, 0x0C0100, 0x7F0D00, 0x0B0300, 0x7F2A00, 0x0C0600, 0x5A4B00, 0x090800,
      0x2B6800, 0x020600, 0x007F03, 0x000600, 0x007F12, 0x000802, 0x006252, 0x000706, 0x00197F, 0x000207,
      0x00007F, 0x000005, 0x080A7F, 0x020109, 0x11007F, 0x010005, 0x1E007F, 0x020004, 0x64005C, 0x060004,
      0x73000E, 0x070001, 0x000000, 0x000000, 0x232828, 0x0B0E0B, 0x7F7F7F, 0x0B0B0B};
  Interfaces::LEDPalette p{};
  for (std::size_t e = 0; e < p.size(); ++e)
    p[e] = detail::rgb(words[2 * e], words[2 * e + 1], baseLEDPalette[e].reference);
  return p;
}();

// N6 with the bright words of Orange, Light Orange, Warm Yellow and Plum of
// its own.
inline constexpr Interfaces::LEDPalette kR16LEDPalette = [] {
  Interfaces::LEDPalette p = kN6LEDPalette;
  p[1].bright = 0xFF7F0700;
  p[2].bright = 0xFF7F1000;
  p[3].bright = 0xFF7F3A00;
  p[11].bright = 0xFF0A007F;
  return p;
}();

inline constexpr Interfaces::LEDPalette kPulsaLEDPalette = [] {
  constexpr std::array<std::uint32_t, 38> words = {
      0x7F0000, 0x200000, 0x7F0C00, 0x200800, 0x7F3000, 0x201000, 0x7F4A00, 0x201800, 0x7F6E00, 0x202000,
      0x267F00, 0x102000, 0x007F00, 0x002000, 0x007F20, 0x002010, 0x007F78, 0x00201C, 0x003C7F, 0x001020,
      0x00007F, 0x000020, 0x26007F, 0x0C0020, 0x56007F, 0x160020, 0x7F003E, 0x200014, 0x7F001E, 0x20000A,
      0x7F000A, 0x200004, 0x000000, 0x000000, 0x232828, 0x0B0E0B, 0x7F7F7F, 0x0B0B0B};
  Interfaces::LEDPalette p{};
  for (std::size_t e = 0; e < p.size(); ++e)
    p[e] = detail::rgb(words[2 * e], words[2 * e + 1], baseLEDPalette[e].reference);
  return p;
}();

// Pulsa with screen colours of its own.
inline constexpr Interfaces::LEDPalette kStudioLEDPalette = [] {
  constexpr std::array<std::uint32_t, 19> references = {
      0xFF130F, 0xFF3C14, 0xFF7800, 0xFFB900, 0xFFFF00, 0x92FF00, 0x26FF26, 0x00D181, 0x00B4E9, 0x0078FF,
      0x0048FF, 0x8200FF, 0xA200C8, 0xF500C8, 0xFF0078, 0xF7073E, 0x000000, 0x5A5A5A, 0xFFFFFF};
  Interfaces::LEDPalette p = kPulsaLEDPalette;
  for (std::size_t e = 0; e < p.size(); ++e) p[e].reference = 0xFF000000u | references[e];
  return p;
}();

inline constexpr Interfaces::LEDPalette kTQ5LEDPalette = [] {
  constexpr std::array<std::uint32_t, 57> words = {
      0x7F0100, 0x200100, 0xFF4844, 0x7F0C00, 0x200600, 0xFF652E, 0x7F2800, 0x2C0E00, 0xFC8D0D, 0x7F4000,
      0x281400, 0xFFD900, 0x7F6B00, 0x221E00, 0xFFFF00, 0x267F00, 0x102000, 0x99FF00, 0x007F00, 0x002000,
      0x40FF40, 0x007F20, 0x002009, 0x00D78E, 0x007F76, 0x00201A, 0x00E8E9, 0x00477F, 0x000E22, 0x00C9FF,
      0x0F0F7F, 0x020220, 0x3A88FF, 0x32007F, 0x0D0020, 0x7763FF, 0x5F007F, 0x170020, 0xAE5EFF, 0x7F003E,
      0x200014, 0xDB4EFF, 0x7F0012, 0x220008, 0xFF33EE, 0x7F0007, 0x200002, 0xFF5187, 0x000000, 0x000000,
      0x000000, 0x232828, 0x0B0E0B, 0x5A5A5A, 0x7F7F7F, 0x0B0B0B, 0xFFFFFF};
  return detail::fromWords(words);
}();

inline constexpr Interfaces::LEDPalette kL5LEDPalette = [] {
  constexpr std::array<std::uint32_t, 57> words = {
      0x7F0000, 0x100000, 0xFF0000, 0x7F0A00, 0x100200, 0xFF1010, 0x7F1800, 0x100400, 0xFC7800, 0x7F3000,
      0x100800, 0xFFB800, 0x7F5A00, 0x0F0E00, 0xFFFF00, 0x4A7F00, 0x081000, 0x90FF00, 0x007F00, 0x001000,
      0x28FF28, 0x007F26, 0x001008, 0x00D080, 0x007F78, 0x00100E, 0x00B8E8, 0x00347F, 0x000810, 0x0078FF,
      0x00007F, 0x000010, 0x0048FF, 0x0E007F, 0x020010, 0x8000FF, 0x1E007F, 0x040010, 0xA000C8, 0x44007F,
      0x0A000A, 0xF000C8, 0x7F0036, 0x100005, 0xFF0078, 0x7F000C, 0x100002, 0xF80840, 0x000000, 0x000000,
      0x000000, 0x232828, 0x0B0E0B, 0x5A5A5A, 0x6B7F30, 0x0E1005, 0xFFFFFF};
  return detail::fromWords(words);
}();

// L5 with a White bright word of its own.
inline constexpr Interfaces::LEDPalette kR69LEDPalette = [] {
  Interfaces::LEDPalette p = kL5LEDPalette;
  p[18].bright = 0xFF7C7F22;
  return p;
}();

// ---- RGB order.

// The RGB write of the models whose RGB LEDs are stored blue, red, green in
// triples from LED 24: an index of 24 to 71 names its triple (first byte 24
// + 3 x ((index - 24) div 3)); blue, red and green go to its three bytes.
// Other indices: false, nothing written. True when a byte changed.
bool setRGBBlueFirst(Interfaces::LEDs& leds, std::uint32_t index, std::uint8_t r, std::uint8_t g, std::uint8_t b);

// ---- Level meters.

enum class MeterRule : std::uint8_t {
  // LED i on when level > thresholds[i]; then, with clip, the top LED on.
  Threshold,
  // Threshold LEDs, then the separate top LED on when level > 1 or clip,
  // otherwise off.
  ThresholdTopLED,
  // count = level x n + 0.5 truncated (0 to n) LEDs on, the rest off; clip
  // ignored.
  Bar,
  // count = level x (n - 1) + 0.5 truncated (0 to n - 1) LEDs on, the rest
  // off; then the top LED on when level > 1 or clip.
  BarTopLED,
  // A bar of n and, after it, one LED on when level > 1 or clip, otherwise
  // off.
  BarOverLED,
};

// One meter: LED k is first + k x stride (k < count).
struct MeterSpec {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::uint32_t stride = 1;
  MeterRule rule = MeterRule::Bar;
  // Threshold rules: the table (count entries).
  const float* thresholds = nullptr;
  // ThresholdTopLED: the top LED.
  std::uint32_t top = 0;
};

inline constexpr float kMeterT4[] = {0.0f, 0.25f, 0.5f, 0.75f};
inline constexpr float kMeterT5[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
inline constexpr float kMeterT6[] = {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
inline constexpr float kMeterT7[] = {0.0f, 0.25f, 0.4f, 0.55f, 0.7f, 0.85f, 1.0f};
inline constexpr float kMeterT11[] = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f};

// Lights meter `meter` of the table for `level` and `clip`; true when an LED
// write changed a byte. A meter outside the table: false, nothing written. A
// level that is not a number counts as 0 for the bar counts.
bool setMeterLEDs(Interfaces::LEDs& leds, std::span<const MeterSpec> meters, std::uint32_t meter, float level,
                  bool clip);

// ---- Direct LED output.

enum class LevelConversion : std::uint8_t {
  None,
  // The V1 level mapping of the store (brightness, dimming, maximum level).
  V1Levels,
  // The brightness mapping of the device's LED brightness byte.
  Brightness,
};

// One output report: its id and its slice of LED bytes, `length` bytes or,
// when `perKey` is set, perKey x the key count.
struct OutputReport {
  std::uint8_t id = 0x80;
  std::uint32_t first = 0;
  std::uint32_t length = 0;
  std::uint32_t perKey = 0;
  LevelConversion conversion = LevelConversion::None;

  constexpr std::uint32_t bytes(std::uint32_t keys) const { return perKey != 0 ? perKey * keys : length; }
};

// The key count of the keyboards before the device tells it.
inline constexpr std::uint32_t kDefaultKeyCount = 49;

// A level byte through the brightness mapping with LED brightness `l`:
// below 0x80 min(byte, 127); otherwise p = min(byte, 228) - 128 and
// roundf(p x (l x 0.010515599 + 0.11684) + (l x 0.09144 + 1.0159999)),
// at most 255 (which brightness 213 and above pass at the top levels).
std::uint8_t mapBrightnessByte(std::uint8_t byte, std::uint8_t l);

// Writes the reports of `reports` from `bytes` (converted already), in
// order. With a shadow cache (not empty) a report goes out only when its
// bytes differ from the cache's, or when `rewrite` is set; a successful
// write copies them into the cache. Returns the number of reports written.
std::size_t writeLEDReports(ControllerDevice& device, std::span<const OutputReport> reports,
                            std::span<const std::uint8_t> bytes, std::uint32_t keys, std::span<std::uint8_t> shadow,
                            bool rewrite);

// ---- The record.

struct LEDModelData {
  // The palette of the RGB LEDs (NumLEDsV1 models); null: the base palette.
  const Interfaces::LEDPalette* palette = nullptr;
  // The meters by index; the count the model reports is its record's.
  std::span<const MeterSpec> meters{};
  // The digits built of LEDs.
  const Interfaces::LEDDigitLayout* digits = nullptr;
  // The direct flush: the reports in id order, the shadow cache of split
  // models, and whether a forced flush writes every report nonetheless.
  std::span<const OutputReport> reports{};
  bool shadowCache = false;
  bool forceRewrites = false;
  // The service flush of its own: the LED bytes sent (0: the client
  // template's flush). It sends when connected and the claim flag is set.
  std::uint32_t clientFlushLEDs = 0;
  // RGB LEDs stored blue, red, green, triples from LED 24 to 71.
  bool blueFirstRGB = false;
};

inline constexpr LEDModelData kNoLEDData{};

// ---- Per model.

namespace detail {
using R = OutputReport;
using M = MeterSpec;
constexpr auto V1 = LevelConversion::V1Levels;
constexpr auto T = MeterRule::Threshold;
constexpr auto Bar = MeterRule::Bar;
constexpr auto BarTop = MeterRule::BarTopLED;

constexpr M threshold(std::uint32_t first, std::span<const float> table) {
  return {first, std::uint32_t(table.size()), 1, T, table.data()};
}
constexpr M bar(std::uint32_t first, std::uint32_t n, MeterRule rule = Bar, std::uint32_t stride = 1) {
  return {first, n, stride, rule};
}

inline constexpr M kMetersR60MK1[] = {threshold(97, kMeterT7), threshold(89, kMeterT7), threshold(105, kMeterT7),
                                      threshold(81, kMeterT7)};
inline constexpr M kMetersR69[] = {threshold(238, kMeterT11),
                                   threshold(249, kMeterT11),
                                   threshold(227, kMeterT11),
                                   threshold(260, kMeterT11),
                                   bar(54, 25),
                                   bar(79, 25),
                                   bar(158, 25),
                                   bar(183, 25)};
inline constexpr M kMetersR90[] = {threshold(247, kMeterT11),
                                   threshold(258, kMeterT11),
                                   threshold(236, kMeterT11),
                                   threshold(269, kMeterT11),
                                   bar(68, 25),
                                   bar(93, 25),
                                   bar(186, 25),
                                   bar(211, 25)};
inline constexpr M kMetersN6MK2[] = {bar(99, 21, Bar, 2), bar(100, 21, Bar, 2)};
inline constexpr M kMetersW9[] = {threshold(0, kMeterT7), threshold(7, kMeterT7)};
inline constexpr M kMetersW6[] = {threshold(95, kMeterT7), threshold(103, kMeterT7), threshold(111, kMeterT7),
                                  threshold(119, kMeterT7)};
inline constexpr M kMetersL5[] = {bar(68, 25), bar(93, 25)};
inline constexpr M kMetersR16MK1[] = {{20, 4, 1, MeterRule::ThresholdTopLED, kMeterT4, 0},
                                      {16, 4, 1, MeterRule::ThresholdTopLED, kMeterT4, 36}};
inline constexpr M kMetersR16MK2[] = {threshold(0, kMeterT5), threshold(5, kMeterT5)};
inline constexpr M kMetersR16MK3[] = {threshold(27, kMeterT6), threshold(33, kMeterT6)};
inline constexpr M kMetersR19[] = {bar(97, 15, BarTop),  bar(112, 15, BarTop), bar(82, 15, BarTop),
                                   bar(127, 15, BarTop), bar(142, 9, BarTop),  bar(151, 9, BarTop)};
inline constexpr M kMetersR60MK2[] = {threshold(8, kMeterT7), threshold(16, kMeterT7), threshold(0, kMeterT7),
                                      threshold(24, kMeterT7)};
inline constexpr M kMetersR60MK3[] = {bar(94, 15, BarTop),  bar(109, 15, BarTop), bar(124, 15, BarTop),
                                      bar(139, 15, BarTop), bar(154, 9, BarTop),  bar(163, 9, BarTop)};
inline constexpr M kMetersPulsaJam[] = {bar(37, 8), bar(45, 8)};
inline constexpr M kMetersPulsaStudio[] = {bar(158, 15, MeterRule::BarOverLED), bar(174, 15, MeterRule::BarOverLED)};

inline constexpr std::uint32_t kDigitsR60MK1[] = {48, 56, 168, 160};
inline constexpr std::uint32_t kDigitsN6MK2[] = {51, 59, 67, 75, 83, 91};
inline constexpr std::uint32_t kDigitsW6[] = {52, 59, 66, 73, 80, 87};
inline constexpr std::uint32_t kDigitsG3[] = {8, 0};
inline constexpr std::uint32_t kDigitsR60MK2[] = {140, 148, 156, 164};
inline constexpr Interfaces::LEDDigitLayout kDigitLayoutR60MK1{kDigitsR60MK1, 0};
inline constexpr Interfaces::LEDDigitLayout kDigitLayoutN6MK2{kDigitsN6MK2, 0};
inline constexpr Interfaces::LEDDigitLayout kDigitLayoutW6{kDigitsW6, 1};
inline constexpr Interfaces::LEDDigitLayout kDigitLayoutG3{kDigitsG3, 0};
inline constexpr Interfaces::LEDDigitLayout kDigitLayoutR60MK2{kDigitsR60MK2, 0};

inline constexpr R kReport21[] = {{0x80, 0, 21}};
inline constexpr R kReport46[] = {{0x80, 0, 46}};
inline constexpr R kReport49[] = {{0x80, 0, 49}};
inline constexpr R kReport61[] = {{0x80, 0, 61}};
inline constexpr R kReport80[] = {{0x80, 0, 80}};
inline constexpr R kReport105[] = {{0x80, 0, 105}};
inline constexpr R kReport190[] = {{0x80, 0, 190}};
inline constexpr R kReportsTQ5[] = {{0x80, 0, 25, 0, V1}, {0x82, 25, 0, 3, V1}};
inline constexpr R kReportsTQ6[] = {{0x80, 0, 69}, {0x81, 69, 0, 1}};
inline constexpr R kReportsR19[] = {{0x80, 0, 82}, {0x81, 82, 78}};
inline constexpr R kReportsR60MK3[] = {{0x80, 0, 94}, {0x81, 94, 78}};
inline constexpr R kReportsPulsaMK3[] = {{0x80, 0, 62}, {0x81, 62, 41}};
inline constexpr R kReportsPulsaJam[] = {
    {0x80, 0, 53, 0, LevelConversion::Brightness}, {0x81, 53, 80}, {0x82, 133, 88}};
}  // namespace detail

// Service clients.
inline constexpr LEDModelData kLEDsR60MK1{.meters = detail::kMetersR60MK1, .digits = &detail::kDigitLayoutR60MK1};
inline constexpr LEDModelData kLEDsR69{.palette = &kR69LEDPalette, .meters = detail::kMetersR69};
inline constexpr LEDModelData kLEDsR90{.palette = &kL5LEDPalette, .meters = detail::kMetersR90};
inline constexpr LEDModelData kLEDsN6MK2{
    .palette = &kN6LEDPalette, .meters = detail::kMetersN6MK2, .digits = &detail::kDigitLayoutN6MK2};
inline constexpr LEDModelData kLEDsW9{.meters = detail::kMetersW9};
inline constexpr LEDModelData kLEDsW6{.meters = detail::kMetersW6, .digits = &detail::kDigitLayoutW6};
inline constexpr LEDModelData kLEDsL5{.palette = &kL5LEDPalette, .meters = detail::kMetersL5};
inline constexpr LEDModelData kLEDsG3{.digits = &detail::kDigitLayoutG3, .blueFirstRGB = true};
inline constexpr LEDModelData kLEDsR16MK1{.meters = detail::kMetersR16MK1};
inline constexpr LEDModelData kLEDsR16MK2{.palette = &kR16LEDPalette, .meters = detail::kMetersR16MK2};
inline constexpr LEDModelData kLEDsR60MK2{
    .palette = &kR16LEDPalette, .meters = detail::kMetersR60MK2, .digits = &detail::kDigitLayoutR60MK2};
inline constexpr LEDModelData kLEDsPulsaMK2{.palette = &kPulsaLEDPalette};
inline constexpr LEDModelData kLEDsPulsaStudio{.palette = &kStudioLEDPalette, .meters = detail::kMetersPulsaStudio};
inline constexpr LEDModelData kLEDsDisplayEvalBoard{.clientFlushLEDs = 8};
inline constexpr LEDModelData kLEDsAudioDuctorV5{.clientFlushLEDs = 4};

// Both flavours.
inline constexpr LEDModelData kLEDsN6MK3{.reports = detail::kReport49};
inline constexpr LEDModelData kLEDsW9MK2{.reports = detail::kReport46};
inline constexpr LEDModelData kLEDsHB6{.reports = detail::kReport105};
inline constexpr LEDModelData kLEDsHB9{.reports = detail::kReport190};
inline constexpr LEDModelData kLEDsDuctorU{.reports = detail::kReport21};
inline constexpr LEDModelData kLEDsDuctorHV{.reports = detail::kReport21};
inline constexpr LEDModelData kLEDsR16MK3{.meters = detail::kMetersR16MK3, .reports = detail::kReport61};
inline constexpr LEDModelData kLEDsPulsaMintaMK3{.reports = detail::kReport80};
inline constexpr LEDModelData kLEDsTQ5{.palette = &kTQ5LEDPalette, .reports = detail::kReportsTQ5, .shadowCache = true};
inline constexpr LEDModelData kLEDsTQ6{.reports = detail::kReportsTQ6, .shadowCache = true, .forceRewrites = true};
inline constexpr LEDModelData kLEDsR19{
    .meters = detail::kMetersR19, .reports = detail::kReportsR19, .shadowCache = true};
inline constexpr LEDModelData kLEDsR60MK3{
    .meters = detail::kMetersR60MK3, .reports = detail::kReportsR60MK3, .shadowCache = true};
inline constexpr LEDModelData kLEDsPulsaMK3{.reports = detail::kReportsPulsaMK3, .shadowCache = true};
inline constexpr LEDModelData kLEDsPulsaPlus{.reports = detail::kReportsPulsaMK3, .shadowCache = true};
inline constexpr LEDModelData kLEDsPulsaJam{
    .meters = detail::kMetersPulsaJam, .reports = detail::kReportsPulsaJam, .shadowCache = true};

}  // namespace Models
}  // namespace YQ::Ember2
