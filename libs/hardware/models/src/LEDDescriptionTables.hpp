/*
 * Fixes at compile time what each LED index of a model stands for: its type and, for grouped LEDs,
 * the kind, size and rows of the group. Each table starts as a list of index ranges, which
 * describe expands for the model's ledMapCount. The describeLEDIndex functions read the results,
 * and the lookup rules describe their LEDs from the same tables, so a changed range affects both.
 * An RGB LED takes three consecutive indices, and a grouped range covers whole groups unless a
 * Place::Fixed range elsewhere supplies the rest.
 */
#pragma once
// The LED descriptions of every model with a map: ranges of RGB, indexed and
// grouped LEDs; every other index below the model's count is a single Mono LED.
#include "LEDMapTables.hpp"

namespace YQ::Ember2::LEDMapTables {

inline constexpr std::uint8_t M = T::Mono, R = T::RGB, I = T::Indexed;
// A 0 in place of one of these letters means no group; the group walks test groupKind against 0
// and stop there.
inline constexpr std::uint8_t C = G::Cluster, W = G::Row, B = G::Block, D = G::Digits;

// The commas inside the braced ranges make the preprocessor split them into many arguments, and
// __VA_ARGS__ joins them again. The closing semicolon comes from the place of use.
#define YQ_EMBER2_LED_DESCRIPTIONS(name, ns, ...)        \
  inline constexpr Range name##Ranges[] = {__VA_ARGS__}; \
  inline constexpr auto name = describe<ns::ledMapCount>(name##Ranges)

// 136-139 and 140-143 hold only four LEDs each of a row of five. The fifth LEDs, position 4, are
// 158 and 159, so DuctorR60MK1::nextLEDInGroup has to jump there.
YQ_EMBER2_LED_DESCRIPTIONS(kR60MK1, Veltra::DuctorR60MK1,  //
                           {8, 9, M, 0, 0, 0, Place::Hole}, {40, 43, M, 0, 0, 0, Place::Hole},
                           {80, 80, M, 0, 0, 0, Place::Hole}, {88, 88, M, 0, 0, 0, Place::Hole},
                           {96, 96, M, 0, 0, 0, Place::Hole}, {104, 104, M, 0, 0, 0, Place::Hole},
                           {128, 128, M, 0, 0, 0, Place::Hole}, {134, 135, M, 0, 0, 0, Place::Hole},
                           {152, 152, M, 0, 0, 0, Place::Hole}, {176, 179, M, 0, 0, 0, Place::Hole}, {16, 23, M, C, 2},
                           {72, 79, M, C, 2},                             //
                           {48, 63, M, D, 8, 2}, {160, 175, M, D, 8, 2},  //
                           {81, 87, M, W, 7}, {89, 95, M, W, 7}, {97, 103, M, W, 7}, {105, 111, M, W, 7},
                           {136, 139, M, W, 5}, {140, 143, M, W, 5},  //
                           {158, 159, M, W, 5, 0, Place::Fixed, 4});

// The second deck repeats the first 104 indices up: 0 becomes 104, 36 becomes 140, 54 becomes 158.
// Each strip of 50 LEDs is two rows of 25, the first strip's second row starting at 79.
YQ_EMBER2_LED_DESCRIPTIONS(kR69, Veltra::DuctorR69,    //
                           {0, 23, R}, {104, 127, R},  //
                           {36, 47, M, C, 2}, {50, 51, M, C, 2}, {140, 151, M, C, 2}, {154, 155, M, C, 2},
                           {54, 103, M, W, 25, 2}, {158, 207, M, W, 25, 2},  //
                           {227, 270, M, W, 11}, {273, 280, M, W, 4});

// Here the second deck lies 118 indices up, the same distance that the lookup rules use for their
// right deck; the two must stay equal.
YQ_EMBER2_LED_DESCRIPTIONS(kR90, Veltra::DuctorR90,                                        //
                           {0, 23, R}, {118, 141, R},                                      //
                           {44, 51, M, C, 2}, {53, 54, M, C, 2}, {56, 57, M, C, 2},        //
                           {162, 169, M, C, 2}, {171, 172, M, C, 2}, {174, 175, M, C, 2},  //
                           {300, 307, M, C, 2},                                            //
                           {60, 67, M, B, 4, 2}, {178, 185, M, B, 4, 2},                   //
                           {68, 117, M, W, 25, 2}, {186, 235, M, W, 25, 2},                //
                           {236, 279, M, W, 11},                                           //
                           {308, 308, M, 0, 0, 0, Place::Hole});

YQ_EMBER2_LED_DESCRIPTIONS(kN6MK1, Veltra::DuctorN6MK1, {29, 30, M, C, 2});

// 19-42 are 24 indices, thus eight RGB LEDs at 19, 22 and so on to 40. Each digit block of 24 is
// three rows of eight. The 42 strip LEDs are two rows of 21 whose indices alternate.
YQ_EMBER2_LED_DESCRIPTIONS(kN6MK2, Veltra::DuctorN6MK2,  //
                           {19, 42, R}, {51, 74, M, D, 8, 3}, {75, 98, M, D, 8, 3},
                           {99, 140, M, W, 21, 2, Place::Interleaved});

YQ_EMBER2_LED_DESCRIPTIONS(kN6MK3, Veltra::DuctorN6MK3, {3, 48, I});

// 0-13 are two rows of seven, starting at 0 and 7.
YQ_EMBER2_LED_DESCRIPTIONS(kW9, Veltra::DuctorW9, {0, 13, M, W, 7}, {16, 17, M, C, 2}, {19, 20, M, C, 2});

// The rows of seven leave out 102, 110 and 118, which therefore stay single Mono LEDs.
YQ_EMBER2_LED_DESCRIPTIONS(kW6, Veltra::DuctorW6,                              //
                           {17, 18, M, C, 2}, {25, 26, M, C, 2}, {28, 51, R},  //
                           {52, 72, M, D, 7, 3}, {73, 93, M, D, 7, 3},         //
                           {95, 101, M, W, 7}, {103, 109, M, W, 7}, {111, 117, M, W, 7}, {119, 125, M, W, 7});

YQ_EMBER2_LED_DESCRIPTIONS(kSmartFusion2Eval, SmartFusion2Eval, {4, 19, I});

YQ_EMBER2_LED_DESCRIPTIONS(kW9MK2, Veltra::DuctorW9MK2, {0, 19, M, W, 10}, {20, 45, I});

YQ_EMBER2_LED_DESCRIPTIONS(kHB6, Veltra::HB6, {0, 86, I}, {87, 104, M, W, 9});

// 108-171 are four rows of 16 and 172-189 two rows of nine.
YQ_EMBER2_LED_DESCRIPTIONS(kHB9, Veltra::HB9, {0, 107, I}, {108, 171, M, W, 16}, {172, 189, M, W, 9});

// With no ranges at all, each index is a single Mono LED.
inline constexpr auto kDuctorU = describe<Ostra::DuctorU::ledMapCount>({});
inline constexpr auto kDuctorHV = describe<Ostra::DuctorHV::ledMapCount>({});

// The same ranges as the left deck of kR90; this model has no second deck.
YQ_EMBER2_LED_DESCRIPTIONS(kL5, Veltra::DuctorL5,  //
                           {0, 23, R}, {44, 51, M, C, 2}, {53, 54, M, C, 2}, {56, 57, M, C, 2}, {60, 67, M, B, 4, 2},
                           {68, 117, M, W, 25, 2});

// Stored blue, red, green: the first byte of an LED carries blue.
YQ_EMBER2_LED_DESCRIPTIONS(kG3, Veltra::DuctorG3,  //
                           {0, 15, M, D, 8, 2}, {24, 71, R, 0, 0, 0, Place::Offset, 0, 2}, {72, 79, M, C, 2});

// 264 indices from 25 to 288 make 88 RGB LEDs, one for each of the keys 0-87 in the lookup rules.
YQ_EMBER2_LED_DESCRIPTIONS(kTQ5, Ostra::DuctorTQ5, {21, 24, M, C, 2}, {25, 288, R});

// Ranges need not be in index order. 14-43 appear in none of them and stay single Mono LEDs.
YQ_EMBER2_LED_DESCRIPTIONS(kTQ6, Ostra::DuctorTQ6,  //
                           {0, 9, I}, {69, 156, I}, {10, 13, I, C, 4}, {44, 68, I, W, 25});

// The bars 20-23 with 0 and 16-19 with 36; the pairs 8/12 .. 11/15, 40/44 .. 43/47.
YQ_EMBER2_LED_DESCRIPTIONS(kR16MK1, Veltra::DuctorR16MK1,                             //
                           {20, 23, M, W, 5}, {0, 0, M, W, 5, 0, Place::Fixed, 4},    //
                           {16, 19, M, W, 5}, {36, 36, M, W, 5, 0, Place::Fixed, 4},  //
                           {8, 15, M, C, 2, 0, Place::Quads}, {40, 47, M, C, 2, 0, Place::Quads});

YQ_EMBER2_LED_DESCRIPTIONS(kR16MK2, Veltra::DuctorR16MK2, {0, 9, M, W, 5}, {37, 60, R});

YQ_EMBER2_LED_DESCRIPTIONS(kR16MK3, Veltra::DuctorR16MK3, {12, 19, I}, {51, 58, I}, {27, 38, M, W, 6});

// 66-81 are two blocks of eight, starting at 66 and 74, the LEDs that jog wheels 0 and 1 look up.
YQ_EMBER2_LED_DESCRIPTIONS(kR19, Veltra::DuctorR19,  //
                           {7, 10, I}, {15, 24, I}, {32, 35, I}, {40, 49, I}, {51, 54, I}, {59, 63, I},
                           {66, 81, I, B, 8}, {82, 141, M, W, 15}, {142, 159, M, W, 9});

// Each row of seven starts at a multiple of eight, so 7, 15, 23 and 31 lie outside the rows.
YQ_EMBER2_LED_DESCRIPTIONS(kR60MK2, Veltra::DuctorR60MK2,  //
                           {0, 6, M, W, 7}, {8, 14, M, W, 7}, {16, 22, M, W, 7}, {24, 30, M, W, 7}, {52, 75, R},
                           {140, 171, M, D, 8, 2, Place::HalfDigits});

YQ_EMBER2_LED_DESCRIPTIONS(kR60MK3, Veltra::DuctorR60MK3,  //
                           {0, 54, I}, {94, 153, M, W, 15}, {154, 171, M, W, 9});

// The 88 LEDs from 133 are eight rows of 11, one per touchstrip.
YQ_EMBER2_LED_DESCRIPTIONS(kPulsaJam, PulsaJam,  //
                           {37, 52, M, W, 8}, {53, 132, I}, {133, 220, I, W, 11});

// 48-95 hold 16 RGB LEDs in eight pairs, so a pair starts at each sixth index: 48, 54, up to 90.
YQ_EMBER2_LED_DESCRIPTIONS(kPulsaMK2, PulsaMK2, {0, 47, R}, {48, 95, R, C, 2});

// The cluster of four at 58-61 belongs to the encoder, and the strip's 25 LEDs follow it directly.
YQ_EMBER2_LED_DESCRIPTIONS(kPulsaMK3, PulsaMK3,  //
                           {5, 5, I}, {29, 36, I}, {87, 102, I}, {58, 61, I, C, 4}, {62, 86, I, W, 25});

inline constexpr auto kPulsaPlus = kPulsaMK3;
// The copied table has one record per index of PulsaMK3, so it fits PulsaPlus only while both
// counts are equal; the build stops if they part.
static_assert(PulsaPlus::ledMapCount == PulsaMK3::ledMapCount);

// The clusters 44-51 at position 0 have their second LEDs in 28-35.
YQ_EMBER2_LED_DESCRIPTIONS(kMintaMK1, PulsaMintaMK1,  //
                           {44, 51, M, C, 2, 0, Place::Fixed, 0}, {28, 35, M, C, 2, 0, Place::Fixed, 1});

YQ_EMBER2_LED_DESCRIPTIONS(kMintaMK2, PulsaMintaMK2, {8, 10, R}, {30, 77, R});

YQ_EMBER2_LED_DESCRIPTIONS(kMintaMK3, PulsaMintaMK3, {39, 54, I}, {55, 79, I, W, 25});

// Each RGB LED of the three rows of eight pairs with a Mono LED of the run after it.
YQ_EMBER2_LED_DESCRIPTIONS(kStudio, PulsaStudio,  //
                           {0, 23, R, C, 2, 0, Place::Fixed, 0}, {62, 85, R, C, 2, 0, Place::Fixed, 0},
                           {106, 129, R, C, 2, 0, Place::Fixed, 0},  //
                           {24, 31, M, C, 2, 0, Place::Fixed, 1}, {86, 93, M, C, 2, 0, Place::Fixed, 1},
                           {130, 137, M, C, 2, 0, Place::Fixed, 1},  //
                           {158, 189, M, W, 16}, {198, 212, M, B, 15}, {190, 190, M, 0, 0, 0, Place::Hole});

// PulsaMK1 has no map of its own: the plain description.
inline constexpr auto kPulsaMK1 = describe<PulsaMK1::ledMapCount>({});

#undef YQ_EMBER2_LED_DESCRIPTIONS

}  // namespace YQ::Ember2::LEDMapTables
