// LED palettes: the base palette and the model palettes by their derivation
// rules, each model's table, and colours set on RGB LEDs through them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "yq/ember2/models/AudioDuctorV5.hpp"
#include "yq/ember2/models/EvalBoards.hpp"
#include "yq/ember2/models/Fretline.hpp"
#include "yq/ember2/models/LEDOutput.hpp"
#include "yq/ember2/models/Ostra.hpp"
#include "yq/ember2/models/Pulsa.hpp"
#include "yq/ember2/models/Tessel.hpp"
#include "yq/ember2/models/Veltra.hpp"

namespace YQ::Ember2 {
namespace {

using Interfaces::LEDPalette;
namespace LEDType = Interfaces::LEDType;

// Checks the tables that turn a colour number and a level into the bytes of an RGB LED. A palette
// entry holds three words, bright, dim and reference, each read as 0xFFrrggbb, and channel()
// shifts one colour byte out of such a word (0 red, 1 green, 2 blue). The first tests compare the
// tables as data, against rules, against literal words and against each other. The later ones
// build a new controller from each ModelCase, check which table it returns, set colours on its
// first RGB LED and read the stored bytes back.
std::uint32_t channel(std::uint32_t word, int c) { return (word >> (16 - 8 * c)) & 0xFF; }

// The name serves the failure messages; the pointer refers to a palette defined elsewhere and owns
// nothing.
struct NamedPalette {
  const char* name;
  const LEDPalette* palette;
};
// The base palette is left out on purpose: the grey test below runs over this list, and the base's
// bright grey is 0x404040, not the 0x232828 expected there. A test that wants the base as well has
// to add it itself.
const NamedPalette kModelPalettes[] = {
    {"N6", &Models::kN6LEDPalette},         {"R16", &Models::kR16LEDPalette}, {"Pulsa", &Models::kPulsaLEDPalette},
    {"Studio", &Models::kStudioLEDPalette}, {"TQ5", &Models::kTQ5LEDPalette}, {"L5", &Models::kL5LEDPalette},
    {"R69", &Models::kR69LEDPalette},
};

// A bright channel of 0x7F gives 127 x 0.2 = 25.4, so the dim channel is 25 (0x19). A fifth of a
// whole number never ends in exactly one half, so the result does not depend on how ties round.
TEST(LEDPalettesTest, BaseDimIsBrightTimesAFifthRounded) {
  for (std::size_t e = 0; e < baseLEDPalette.size(); ++e)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(channel(baseLEDPalette[e].dim, c), std::lround(channel(baseLEDPalette[e].bright, c) * 0.2))
          << "entry " << e << " channel " << c;
}

TEST(LEDPalettesTest, DriveValuesFitSevenBitsAndEveryWordIsOpaque) {
  std::vector<NamedPalette> all(std::begin(kModelPalettes), std::end(kModelPalettes));
  all.push_back({"base", &baseLEDPalette});
  for (const auto& [name, palette] : all) {
    for (std::size_t e = 0; e < palette->size(); ++e) {
      const auto& entry = (*palette)[e];
      SCOPED_TRACE(testing::Message() << name << " entry " << e);
      // The shift leaves the top byte alone, which must be 0xFF in all three words. The limit of
      // 0x7F below covers bright and dim but not reference, whose channels go up to 0xFF, as in
      // 0xFFFF00 for entry 4 of N6.
      for (std::uint32_t word : {entry.bright, entry.dim, entry.reference}) EXPECT_EQ(word >> 24, 0xFFu);
      for (int c = 0; c < 3; ++c) {
        EXPECT_LE(channel(entry.bright, c), 0x7Fu);
        EXPECT_LE(channel(entry.dim, c), 0x7Fu);
      }
    }
    // Entry 16 has to stay black in all three words: colour 17 reads it, and the colour tests
    // expect that to store three zero bytes.
    const auto& black = (*palette)[16];
    EXPECT_EQ(black.bright & 0xFFFFFF, 0u) << name;
    EXPECT_EQ(black.dim & 0xFFFFFF, 0u) << name;
    EXPECT_EQ(black.reference & 0xFFFFFF, 0u) << name;
  }
}

// The dim grey here is a word of its own, not a fifth of the bright one: 0x23 is 35, a fifth of
// which is 7, while the dim red channel is 0x0B, or 11. The base rule can't be used to recompute
// it.
TEST(LEDPalettesTest, ModelPalettesShareTheDarkerGrey) {
  for (const auto& [name, palette] : kModelPalettes) {
    EXPECT_EQ((*palette)[17].bright, 0xFF232828u) << name;
    EXPECT_EQ((*palette)[17].dim, 0xFF0B0E0Bu) << name;
    EXPECT_EQ((*palette)[17].reference, 0xFF5A5A5Au) << name;
  }
}

// Studio and R69 need no run of their own. Studio differs from Pulsa in reference words alone, and
// R69 from L5 in one bright word, 0x7C7F22, which is still above the dim 0x0E1005 in each channel.
TEST(LEDPalettesTest, OwnPalettesNeverDimAboveBright) {
  for (const LEDPalette* palette :
       {&Models::kN6LEDPalette, &Models::kPulsaLEDPalette, &Models::kTQ5LEDPalette, &Models::kL5LEDPalette})
    for (std::size_t e = 0; e < palette->size(); ++e)
      for (int c = 0; c < 3; ++c)
        EXPECT_LE(channel((*palette)[e].dim, c), channel((*palette)[e].bright, c)) << "entry " << e;
}

// The words in which a derived palette differs from its source.
std::set<std::pair<std::size_t, int>> differences(const LEDPalette& a, const LEDPalette& b) {
  // Each difference is a pair of entry and word, with 0 for bright, 1 for dim and 2 for reference.
  // The loop runs to a's size and indexes b without a check, so b must be at least as long.
  std::set<std::pair<std::size_t, int>> out;
  for (std::size_t e = 0; e < a.size(); ++e) {
    if (a[e].bright != b[e].bright) out.insert({e, 0});
    if (a[e].dim != b[e].dim) out.insert({e, 1});
    if (a[e].reference != b[e].reference) out.insert({e, 2});
  }
  return out;
}

TEST(LEDPalettesTest, DerivedPalettesDifferOnlyInTheirOwnWords) {
  using D = std::set<std::pair<std::size_t, int>>;
  // The sets are compared whole, so a missing difference fails as well as an extra one. The
  // parentheses around the braced set are needed because the preprocessor would otherwise split
  // the macro's arguments at its commas.
  EXPECT_EQ(differences(Models::kN6LEDPalette, Models::kR16LEDPalette), (D{{1, 0}, {2, 0}, {3, 0}, {11, 0}}));
  EXPECT_EQ(Models::kR16LEDPalette[1].bright, 0xFF7F0700u);
  EXPECT_EQ(Models::kR16LEDPalette[2].bright, 0xFF7F1000u);
  EXPECT_EQ(Models::kR16LEDPalette[3].bright, 0xFF7F3A00u);
  EXPECT_EQ(Models::kR16LEDPalette[11].bright, 0xFF0A007Fu);
  D references;
  // Leaves 15 of the 19 entries, each expected to differ in its reference word. Bright and dim
  // must then be equal throughout, so a change to a Pulsa drive value has to be made in Studio
  // too.
  for (std::size_t e = 0; e < 19; ++e)
    if (e != 4 && e != 16 && e != 17 && e != 18) references.insert({e, 2});
  EXPECT_EQ(differences(Models::kPulsaLEDPalette, Models::kStudioLEDPalette), references)
      << "Studio: its own screen colours (Yellow, Black, Grey and White as the base's)";
  EXPECT_EQ(differences(Models::kL5LEDPalette, Models::kR69LEDPalette), (D{{18, 0}}));
  EXPECT_EQ(Models::kR69LEDPalette[18].bright, 0xFF7C7F22u);
  EXPECT_EQ(Models::kL5LEDPalette[18].bright, 0xFF6B7F30u);
  // N6 and Pulsa show the base palette's screen colours.
  for (std::size_t e = 0; e < 19; ++e) {
    EXPECT_EQ(Models::kN6LEDPalette[e].reference, baseLEDPalette[e].reference);
    EXPECT_EQ(Models::kPulsaLEDPalette[e].reference, baseLEDPalette[e].reference);
  }
}

TEST(LEDPalettesTest, SampledWords) {
  // The words are written without their top byte; the loop below adds 0xFF000000 before it
  // compares.
  struct Case {
    const LEDPalette* palette;
    std::size_t entry;
    std::uint32_t bright, dim, reference;
  };
  const Case cases[] = {
      {&Models::kN6LEDPalette, 4, 0x5A4B00, 0x090800, 0xFFFF00},
      {&Models::kN6LEDPalette, 8, 0x006252, 0x000706, 0x00FFFF},
      {&Models::kN6LEDPalette, 18, 0x7F7F7F, 0x0B0B0B, 0xFFFFFF},
      {&Models::kPulsaLEDPalette, 13, 0x7F003E, 0x200014, 0xD232F5},
      {&Models::kStudioLEDPalette, 0, 0x7F0000, 0x200000, 0xFF130F},
      {&Models::kStudioLEDPalette, 15, 0x7F000A, 0x200004, 0xF7073E},
      {&Models::kTQ5LEDPalette, 0, 0x7F0100, 0x200100, 0xFF4844},
      {&Models::kTQ5LEDPalette, 10, 0x0F0F7F, 0x020220, 0x3A88FF},
      {&Models::kTQ5LEDPalette, 15, 0x7F0007, 0x200002, 0xFF5187},
      {&Models::kL5LEDPalette, 13, 0x44007F, 0x0A000A, 0xF000C8},
      {&Models::kL5LEDPalette, 18, 0x6B7F30, 0x0E1005, 0xFFFFFF},
  };
  for (const Case& c : cases) {
    const auto& e = (*c.palette)[c.entry];
    EXPECT_EQ(e.bright, 0xFF000000 | c.bright) << "entry " << c.entry;
    EXPECT_EQ(e.dim, 0xFF000000 | c.dim) << "entry " << c.entry;
    EXPECT_EQ(e.reference, 0xFF000000 | c.reference) << "entry " << c.entry;
  }
}

// ---- Per model.

struct ModelCase {
  // The name is more than a label: the colour test compares it with "G3" to pick the byte order,
  // so renaming that row would break the test.
  std::string name;
  // Makes a new controller on each call, so no LED state passes from one test to the next.
  std::function<std::unique_ptr<ControllerBase>()> make;
  // Compared by address in one test and read for its expected words in another.
  const LEDPalette* palette;
};

// The arguments are captured by value, since the function runs long after maker() has returned.
// Each call passes the stored copies to the constructor again.
template <class C, class... A>
std::function<std::unique_ptr<ControllerBase>()> maker(A... args) {
  return [=] { return std::unique_ptr<ControllerBase>(std::make_unique<C>(args...)); };
}

// PulsaJam and TQ5 appear twice, as Controller and as Device, because both classes must return the
// same table. Some tables serve two models: R16 also R60MK2, Pulsa also PulsaMintaMK2, and L5 also
// R90.
std::vector<ModelCase> modelCases() {
  const LEDPalette* base = &baseLEDPalette;
  return {
      {"R60MK1", maker<Veltra::DuctorR60MK1::Controller>(), base},
      {"N6MK1", maker<Veltra::DuctorN6MK1::Controller>(), base},
      {"W9", maker<Veltra::DuctorW9::Controller>(), base},
      {"W6", maker<Veltra::DuctorW6::Controller>(), base},
      {"G3", maker<Veltra::DuctorG3::Controller>(), base},
      {"R16MK1", maker<Veltra::DuctorR16MK1::Controller>(), base},
      {"SmartFusion2Eval", maker<SmartFusion2Eval::Controller>(), base},
      {"DisplayEvalBoard", maker<DisplayEvalBoard::Controller>(), base},
      {"AudioDuctorV5", maker<AudioDuctorV5>(), base},
      {"TESSEL", maker<Tessel5Ductor>(), base},
      {"Fretline", maker<Fretline::Controller>(0x1900, 0), base},
      {"PulsaJam", maker<PulsaJam::Controller>(), base},
      {"PulsaJam device", maker<PulsaJam::Device>(DeviceEventListener{}), base},
      {"PulsaMK1", maker<PulsaMK1::Controller>(), base},
      {"PulsaMintaMK1", maker<PulsaMintaMK1::Controller>(), base},
      {"N6MK2", maker<Veltra::DuctorN6MK2::Controller>(), &Models::kN6LEDPalette},
      {"R16MK2", maker<Veltra::DuctorR16MK2::Controller>(), &Models::kR16LEDPalette},
      {"R60MK2", maker<Veltra::DuctorR60MK2::Controller>(), &Models::kR16LEDPalette},
      {"PulsaMK2", maker<PulsaMK2::Controller>(), &Models::kPulsaLEDPalette},
      {"PulsaMintaMK2", maker<PulsaMintaMK2::Controller>(), &Models::kPulsaLEDPalette},
      {"PulsaStudio", maker<PulsaStudio::Controller>(), &Models::kStudioLEDPalette},
      {"TQ5", maker<Ostra::DuctorTQ5::Controller>(), &Models::kTQ5LEDPalette},
      {"TQ5 device", maker<Ostra::DuctorTQ5::Device>(DeviceEventListener{}), &Models::kTQ5LEDPalette},
      {"L5", maker<Veltra::DuctorL5::Controller>(), &Models::kL5LEDPalette},
      {"R90", maker<Veltra::DuctorR90::Controller>(), &Models::kL5LEDPalette},
      {"R69", maker<Veltra::DuctorR69::Controller>(), &Models::kR69LEDPalette},
  };
}

TEST(LEDPalettesTest, EachModelReturnsItsPalette) {
  for (const ModelCase& m : modelCases()) {
    auto c = m.make();
    Interfaces::LEDsV1* leds = c->getLEDsV1();
    ASSERT_NE(leds, nullptr) << m.name;
    // Compares addresses, not contents: a copy of the right table with equal words would fail.
    EXPECT_EQ(leds->colorTable(), m.palette) << m.name;
  }
}

// The first byte of the first RGB LED of a model (by its description);
// false without one.
bool firstRGB(Interfaces::LEDsV1& leds, std::uint32_t& index) {
  // The index is written only on success, so the caller has to check the result before using it.
  // The type is looked at only after describeLED has accepted the index.
  for (std::uint32_t i = 0; i < leds.numLEDs(); ++i) {
    Interfaces::LEDAddress a;
    a.index = i;
    if (leds.describeLED(a) && a.type == LEDType::RGB) {
      index = i;
      return true;
    }
  }
  return false;
}

// The three bytes of an RGB LED as red, green, blue (G3 stores blue first).
std::uint32_t rgbAt(Interfaces::LEDsV1& leds, std::uint32_t first, bool blueFirst) {
  // The index must be the first byte of a triple. Stored bytes 0x10, 0x20, 0x30 read as 0x102030,
  // or as 0x302010 with blue first.
  const std::uint32_t a = leds.raw(first), b = leds.raw(first + 1), c = leds.raw(first + 2);
  return blueFirst ? (b << 16 | c << 8 | a) : (a << 16 | b << 8 | c);
}

TEST(LEDPalettesTest, ColoursOnRGBLEDsComeFromThePalette) {
  // Counts the models that were really tested, so that the loop can't pass by skipping them all.
  int tested = 0;
  for (const ModelCase& m : modelCases()) {
    auto c = m.make();
    Interfaces::LEDsV1& leds = *c->getLEDsV1();
    std::uint32_t i = 0;
    if (!firstRGB(leds, i)) continue;
    ++tested;
    SCOPED_TRACE(m.name);
    const bool blueFirst = m.name == "G3";
    const LEDPalette& p = *m.palette;
    struct Case {
      std::uint32_t colour, level, word;
    };
    // Colour 1 reads entry 0, so the numbers run one above the entries, up to 19 for entry 18.
    // Beyond that, 20 and 25 read entry 18 and 30 reads entry 17. Levels 0 and 1 take the dim
    // word, 2 and 3 the bright one, and colour 0 stores black.
    const Case cases[] = {
        {1, 3, p[0].bright},
        {1, 2, p[0].bright},
        {1, 1, p[0].dim},
        {1, 0, p[0].dim},
        {19, 3, p[18].bright},
        {30, 3, p[17].bright},
        {30, 0, p[17].dim},
        {25, 3, p[18].bright},
        {20, 1, p[18].dim},
        {17, 3, 0},
        {17, 1, 0},
        {0, 3, 0},
    };
    for (const Case& k : cases) {
      // Puts a value in the LED that no case expects. Without it the black cases at the end would
      // pass on the zeros left by the case before, even if setColor wrote nothing.
      leds.setRGB(i, 1, 2, 3);
      leds.setColor(i, k.colour, k.level);
      EXPECT_EQ(rgbAt(leds, i, blueFirst), k.word & 0xFFFFFF) << "colour " << k.colour << " level " << k.level;
    }
  }
  EXPECT_GE(tested, 5) << "models with RGB LEDs";
}

// Uses literal words instead of the table, so a wrong value in the base palette shows up here
// although the test above would follow it.
TEST(LEDPalettesTest, BasePaletteColoursOnAnRGBLED) {
  Veltra::DuctorW6::Controller c;
  Interfaces::LEDsV1& leds = *c.getLEDsV1();
  std::uint32_t i = 0;
  ASSERT_TRUE(firstRGB(leds, i));
  leds.setColor(i, 1, 3);
  EXPECT_EQ(rgbAt(leds, i, false), 0x7F0000u);
  leds.setColor(i, 1, 1);
  EXPECT_EQ(rgbAt(leds, i, false), 0x190000u);
  leds.setColor(i, 30, 3);
  EXPECT_EQ(rgbAt(leds, i, false), 0x404040u);
  leds.setColor(i, 25, 3);
  EXPECT_EQ(rgbAt(leds, i, false), 0x7F7F7Fu);
  // Runs right after white, so the zeros must come from this call.
  leds.setColor(i, 17, 3);
  EXPECT_EQ(rgbAt(leds, i, false), 0u);
}

}  // namespace
}  // namespace YQ::Ember2
