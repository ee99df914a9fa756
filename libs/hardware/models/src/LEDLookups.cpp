// The lookup tables of every model with a map: per control kind the rules
// {kind, first number, last number, first LED, step}, turned at compile time
// into flat tables of described LEDs, which lookupControlLED (LEDMaps.hpp)
// reads.
#include "LEDDescriptionTables.hpp"

namespace YQ::Ember2 {

using Interfaces::LEDDescription;
namespace L = LEDMapTables;

namespace {

using L::Rule;
// Numbers count separately for each kind: in kPulsaMK2 button 0 has LED 112 while pad 0 has LED 0.
// Within a rule, number n gets first LED + (n - first number) x step, and a rule without a step
// advances by 1.
constexpr std::uint8_t Bt = LEDControlKind::Button, An = LEDControlKind::Analog, En = LEDControlKind::Encoder,
                       Pd = LEDControlKind::Pad, Jg = LEDControlKind::Jogwheel, Ts = LEDControlKind::Touchstrip,
                       Ky = LEDControlKind::Key;

// A one-part map: all buttons in one table.
#define YQ_EMBER2_LOOKUP(name, described, ...)  \
  constexpr Rule name##Rules[] = {__VA_ARGS__}; \
  constexpr auto name = L::lookup<L::lookupSize(name##Rules)>(L::described, name##Rules)

// A two-part map: single-colour buttons first, then the RGB buttons.
#define YQ_EMBER2_LOOKUP2(name, described, first, second, deck) \
  constexpr auto name = L::lookup<L::lookupSize(first, second, deck)>(L::described, first, second, deck)

// ---- DJ controllers and mixers ----

// Bounded map: the telling rows, then the other numbers 9-23 and 26-41 in
// ascending order on the free single LEDs from 28 up, in ascending order.
YQ_EMBER2_LOOKUP(kR60MK1, kR60MK1,                                                //
                 {Bt, 0, 0, 22}, {Bt, 2, 2, 20}, {Bt, 4, 4, 18}, {Bt, 6, 6, 16},  //
                 {Bt, 56, 56, 78}, {Bt, 58, 58, 76}, {Bt, 60, 60, 74}, {Bt, 62, 62, 72}, {Bt, 1, 1, 24}, {Bt, 3, 3, 27},
                 {Bt, 5, 5, 26}, {Bt, 7, 7, 25}, {Bt, 8, 8, 36}, {Bt, 24, 24, 119}, {Bt, 25, 25, 118},
                 {Bt, 48, 48, 188}, {Bt, 49, 49, 71}, {Bt, 65, 69, 153}, {Bt, 72, 79, 151, -1}, {Bt, 89, 93, 129},
                 // filled
                 {Bt, 9, 15, 28}, {Bt, 16, 16, 35}, {Bt, 17, 19, 37}, {Bt, 20, 23, 44}, {Bt, 26, 32, 64},
                 {Bt, 33, 38, 112}, {Bt, 39, 41, 120},  //
                 {An, 0, 3, 81, 8});

// A negative step runs the LEDs backwards: {Bt, 20, 23, 87, -1} gives button 20 LED 87 and button
// 23 LED 84. Buttons 28-31 and 36-39 are left to the RGB part. The analog controls 24-27 name the
// first LEDs of the four rows of seven, and not in ascending order: 26 has row 0, 24 row 8, 25 row
// 16 and 27 row 24.
constexpr Rule kR60MK2Buttons[] = {
    {Bt, 8, 8, 50},       {Bt, 9, 11, 46},       {Bt, 12, 12, 134},    {Bt, 13, 13, 135}, {Bt, 14, 14, 138},
    {Bt, 15, 15, 139},    {Bt, 16, 16, 111},     {Bt, 17, 17, 110},    {Bt, 18, 18, 94},  {Bt, 19, 19, 95},
    {Bt, 20, 23, 87, -1}, {Bt, 24, 27, 91, -1},  {Bt, 32, 35, 83, -1}, {Bt, 40, 40, 109}, {Bt, 41, 41, 108},
    {Bt, 42, 42, 92},     {Bt, 43, 43, 93},      {Bt, 44, 47, 79, -1}, {Bt, 48, 48, 112}, {Bt, 49, 49, 113},
    {Bt, 50, 50, 51},     {Bt, 51, 51, 49},      {Bt, 52, 52, 133},    {Bt, 53, 53, 132}, {Bt, 54, 54, 137},
    {Bt, 55, 55, 136},    {Bt, 56, 63, 129, -1}, {Bt, 66, 66, 131},    {Bt, 67, 67, 130}, {Bt, 72, 79, 121, -1},
    {An, 24, 24, 8},      {An, 25, 25, 16},      {An, 26, 26, 0},      {An, 27, 27, 24}};
// The step of -3 moves back one whole RGB LED. Buttons 28-31 get 73, 70, 67, 64 and 36-39 get 61,
// 58, 55, 52, which together are all eight RGB LEDs of 52-75. Each value has to be the first of an
// LED's three indices.
constexpr Rule kR60MK2RGB[] = {{Bt, 28, 31, 73, -3}, {Bt, 36, 39, 61, -3}};
// The two parts take the same LED descriptions, and the empty Deck adds no shifted copy of the
// rules as kR90 has.
YQ_EMBER2_LOOKUP2(kR60MK2, kR60MK2, kR60MK2Buttons, kR60MK2RGB, L::Deck{});

// Bounded map: the telling rows, then the numbers 1-3, 6-7, 10-23, 32-75 and
// 80-86 in ascending order on the LEDs 0-93 no telling row names (but 11 and
// 34), in ascending order.
YQ_EMBER2_LOOKUP(kR60MK3, kR60MK3,  //
                 {Bt, 0, 0, 15}, {Bt, 4, 4, 21}, {Bt, 5, 5, 22}, {Bt, 8, 8, 19}, {Bt, 9, 9, 20}, {Bt, 24, 27, 7, -1},
                 {Bt, 28, 28, 1}, {Bt, 29, 29, 0}, {Bt, 30, 30, 3}, {Bt, 31, 31, 2}, {Bt, 76, 79, 73},
                 {Bt, 104, 107, 30, -1}, {Bt, 119, 119, 41},
                 // filled
                 {Bt, 1, 3, 8}, {Bt, 6, 7, 12}, {Bt, 10, 10, 14}, {Bt, 11, 13, 16}, {Bt, 14, 17, 23}, {Bt, 18, 20, 31},
                 {Bt, 21, 23, 35}, {Bt, 32, 34, 38}, {Bt, 35, 65, 42}, {Bt, 66, 75, 77}, {Bt, 80, 86, 87});

// First part bounded: the telling rows, then the other numbers 12-17, 20-23,
// 25-30, 32-39, 42, 44, 45, 48 and 56-60 in ascending order on the single
// LEDs of 24-226 no telling row names, in ascending order.
constexpr Rule kR69Buttons[] = {{Bt, 8, 8, 212},
                                {Bt, 9, 11, 210, -1},
                                {Bt, 18, 18, 24},
                                {Bt, 19, 19, 26},
                                {Bt, 72, 75, 214},
                                {Bt, 76, 79, 132},
                                {Bt, 80, 83, 128},  //
                                {Bt, 24, 24, 36},
                                {Bt, 31, 31, 38},
                                {Bt, 43, 43, 50},
                                {Bt, 49, 49, 44},
                                {Bt, 54, 54, 42},
                                {Bt, 55, 55, 46},
                                {Bt, 65, 65, 154},
                                {Bt, 89, 89, 140},
                                {Bt, 90, 90, 142},
                                {Bt, 103, 103, 150},
                                {Bt, 104, 104, 146},
                                {Bt, 111, 111, 148},
                                // filled
                                {Bt, 12, 12, 25},
                                {Bt, 13, 17, 27},
                                {Bt, 20, 23, 32},
                                {Bt, 25, 26, 48},
                                {Bt, 27, 28, 52},
                                {Bt, 29, 30, 136},
                                {Bt, 32, 33, 138},
                                {Bt, 34, 35, 152},
                                {Bt, 36, 37, 156},
                                {Bt, 38, 38, 211},
                                {Bt, 39, 39, 213},
                                {Bt, 42, 42, 218},
                                {Bt, 44, 45, 219},
                                {Bt, 48, 48, 221},
                                {Bt, 56, 60, 222},
                                //
                                {Ts, 0, 0, 54},
                                {Ts, 1, 1, 158}};
// The first eight rules cover the RGB LEDs of 0-23 once each and the last eight those of 104-127.
// The LEDs follow no order of button numbers, so each has a rule of its own, and each lies a
// multiple of 3 from the start of its range: button 97 has 110 = 104 + 2 x 3.
constexpr Rule kR69RGB[] = {{Bt, 40, 40, 21},    {Bt, 41, 41, 15},    {Bt, 46, 46, 12},    {Bt, 47, 47, 18},
                            {Bt, 50, 50, 9},     {Bt, 51, 51, 3},     {Bt, 52, 52, 0},     {Bt, 53, 53, 6},
                            {Bt, 97, 97, 110},   {Bt, 98, 98, 119},   {Bt, 99, 99, 104},   {Bt, 100, 100, 116},
                            {Bt, 101, 101, 107}, {Bt, 102, 102, 122}, {Bt, 107, 107, 125}, {Bt, 108, 108, 113}};
// Both decks are written out in the rules, since their button numbers are not a constant distance
// apart: LED 0 has button 52 and LED 104 has button 99, but LED 3 has 51 and LED 107 has 101. The
// Deck therefore stays empty.
YQ_EMBER2_LOOKUP2(kR69, kR69, kR69Buttons, kR69RGB, L::Deck{});

// The left deck (buttons 0-47); the right deck repeats it 64 numbers and 118
// LEDs further up.
constexpr Rule kR90Buttons[] = {{Bt, 0, 0, 31},
                                {Bt, 4, 4, 30},
                                {Bt, 5, 5, 29},
                                {Bt, 6, 6, 24},
                                {Bt, 7, 7, 25},
                                {Bt, 8, 10, 28, -1},
                                {Bt, 11, 14, 33},
                                {Bt, 16, 16, 39},
                                {Bt, 17, 20, 43, -1},
                                {Bt, 21, 21, 38},
                                {Bt, 22, 22, 32},
                                {Bt, 23, 23, 37},
                                {Bt, 34, 34, 53},
                                {Bt, 36, 36, 52},
                                {Bt, 40, 40, 50},
                                {Bt, 41, 41, 48},
                                {Bt, 42, 42, 46},
                                {Bt, 43, 43, 44},
                                {Bt, 44, 44, 59},
                                {Bt, 45, 45, 58},
                                {Bt, 46, 46, 56},
                                {Bt, 47, 47, 55},
                                // mixer
                                {Bt, 128, 128, 290},
                                {Bt, 129, 129, 291},
                                {Bt, 130, 130, 294},
                                {Bt, 131, 131, 295},
                                {Bt, 144, 144, 300},
                                {Bt, 145, 145, 302},
                                {Bt, 146, 146, 298},
                                {Bt, 147, 151, 280},
                                {Bt, 155, 155, 292},
                                {Bt, 156, 156, 293},
                                {Bt, 157, 157, 296},
                                {Bt, 158, 158, 297},
                                {Bt, 168, 168, 299},
                                {Bt, 169, 169, 304},
                                {Bt, 170, 170, 306},
                                {Bt, 171, 175, 285},
                                //
                                {An, 16, 16, 247},
                                {An, 17, 17, 258},
                                {An, 18, 18, 236},
                                {An, 19, 19, 269},  //
                                {En, 0, 0, 60},
                                {En, 2, 2, 178},  //
                                {Ts, 0, 0, 68},
                                {Ts, 1, 1, 186}};
// Only the left deck is listed, and its eight buttons cover the RGB LEDs 0, 3 and so on to 21 once
// each. The right deck's come from the shift in the Deck below.
constexpr Rule kR90RGB[] = {{Bt, 24, 24, 6}, {Bt, 25, 25, 9},  {Bt, 32, 32, 3},  {Bt, 33, 33, 21},
                            {Bt, 35, 35, 0}, {Bt, 37, 37, 12}, {Bt, 38, 38, 15}, {Bt, 39, 39, 18}};
// For the numbers up to 47 the Deck adds 64 to the number and 118 to the LED: button 0 on LED 31
// also gives button 64 on LED 149, and button 35 on LED 0 gives 99 on 118. The mixer's buttons
// start at 128 and are not repeated. The right encoder and touchstrip have rules of their own, 178
// = 60 + 118 and 186 = 68 + 118. The parentheses are needed: the preprocessor does not treat
// braces as grouping and would split the Deck at its commas.
YQ_EMBER2_LOOKUP2(kR90, kR90, kR90Buttons, kR90RGB, (L::Deck{47, 64, 118}));

YQ_EMBER2_LOOKUP(kR16MK1, kR16MK1,  //
                 {Bt, 0, 3, 24}, {Bt, 4, 4, 5}, {Bt, 5, 5, 4}, {Bt, 6, 6, 1}, {Bt, 7, 7, 31}, {Bt, 8, 8, 59},
                 {Bt, 9, 9, 60}, {Bt, 10, 10, 57}, {Bt, 11, 11, 58}, {Bt, 12, 15, 53}, {Bt, 16, 16, 51},
                 {Bt, 17, 17, 52}, {Bt, 18, 18, 29}, {Bt, 19, 19, 30}, {Bt, 20, 20, 37}, {Bt, 21, 21, 32},
                 {Bt, 22, 22, 33}, {Bt, 23, 23, 28}, {Bt, 24, 27, 40}, {Bt, 28, 28, 34}, {Bt, 29, 29, 38},
                 {Bt, 30, 30, 35}, {Bt, 31, 31, 39}, {Bt, 32, 35, 8}, {Bt, 36, 36, 2}, {Bt, 37, 37, 6}, {Bt, 38, 38, 3},
                 {Bt, 39, 39, 7},  //
                 {An, 19, 19, 20}, {An, 20, 20, 16});

// One table holds the single-colour and the RGB buttons. Those with step -3 are RGB: 4-7 get 58,
// 55, 52, 49 and 20-23 get 46, 43, 40, 37, all eight LEDs of 37-60. Analog 7 and 8 name the first
// LEDs of the two rows of five, 0 and 5.
YQ_EMBER2_LOOKUP(kR16MK2, kR16MK2,  //
                 {Bt, 0, 3, 68, -1}, {Bt, 4, 7, 58, -3}, {Bt, 12, 12, 30}, {Bt, 13, 13, 36}, {Bt, 14, 14, 34},
                 {Bt, 15, 15, 35}, {Bt, 16, 19, 64, -1}, {Bt, 20, 23, 46, -3}, {Bt, 24, 24, 23}, {Bt, 25, 25, 22},
                 {Bt, 26, 26, 25}, {Bt, 27, 27, 24}, {Bt, 28, 28, 26}, {Bt, 29, 31, 31}, {Bt, 34, 34, 18},
                 {Bt, 35, 37, 21, -1}, {Bt, 40, 43, 17, -1}, {Bt, 44, 44, 10}, {Bt, 45, 47, 13, -1},  //
                 {An, 7, 7, 0}, {An, 8, 8, 5});

// The numbers run on without a gap while the LEDs skip: button 19 has LED 19 but button 20 has 21,
// and button 25 has 26 but button 26 has 39, past the two rows of six at 27-38. The last button,
// 47, ends at LED 60.
YQ_EMBER2_LOOKUP(kR16MK3, kR16MK3, {Bt, 0, 19, 0}, {Bt, 20, 25, 21}, {Bt, 26, 47, 39});

// Button number and LED index are equal here. The jog wheels name the first LED of their blocks of
// eight, so the rest of a ring is reached by walking the group.
YQ_EMBER2_LOOKUP(kR19, kR19, {Bt, 0, 63, 0}, {Jg, 0, 0, 66}, {Jg, 1, 1, 74});

// Rules with steps 2 and -2 interlock. LEDs 8-13 belong in turn to buttons 15, 16, 14, 17, 13 and
// 18, and LEDs 18-23 to 21, 2, 22, 1, 23 and 0. Changing the start of one such rule by one would
// put two buttons on the same LED. Button 39 gets 29, the first LED of the model's only pair.
YQ_EMBER2_LOOKUP(kN6MK1, kN6MK1,  //
                 {Bt, 0, 2, 23, -2}, {Bt, 3, 3, 16}, {Bt, 8, 8, 25}, {Bt, 9, 9, 24}, {Bt, 12, 12, 15},
                 {Bt, 13, 15, 12, -2}, {Bt, 16, 18, 9, 2}, {Bt, 19, 19, 14}, {Bt, 20, 20, 17}, {Bt, 21, 23, 18, 2},
                 {Bt, 28, 35, 7, -1}, {Bt, 36, 38, 28, -1}, {Bt, 39, 39, 29});

// The RGB buttons 20-23 and 28-31 answer within the one table.
YQ_EMBER2_LOOKUP(kN6MK2, kN6MK2,  //
                 {Bt, 0, 7, 7, -1}, {Bt, 9, 13, 18, -1}, {Bt, 14, 14, 9}, {Bt, 15, 15, 8}, {Bt, 16, 16, 50},
                 {Bt, 17, 17, 49}, {Bt, 18, 18, 46}, {Bt, 19, 19, 45}, {Bt, 20, 20, 40}, {Bt, 21, 21, 37},
                 {Bt, 22, 22, 28}, {Bt, 23, 23, 25}, {Bt, 24, 24, 48}, {Bt, 25, 25, 47}, {Bt, 26, 26, 44},
                 {Bt, 27, 27, 43}, {Bt, 28, 28, 34}, {Bt, 29, 29, 31}, {Bt, 30, 30, 22}, {Bt, 31, 31, 19},
                 {Ts, 0, 0, 99});

// LEDs 1 and 2 have no button. From button 1 on, the LED is the number plus 2, up to 35 for button
// 33, all of them indexed LEDs; button 0 has a single Mono LED.
YQ_EMBER2_LOOKUP(kN6MK3, kN6MK3, {Bt, 0, 0, 0}, {Bt, 1, 33, 3});

// Buttons 2 and 3 name the first LEDs of the pairs 16-17 and 19-20; the second LED is reached by
// walking the group. Analog 11 and 12 likewise name the first LEDs of the two rows of seven.
YQ_EMBER2_LOOKUP(kW9, kW9,  //
                 {Bt, 0, 0, 15}, {Bt, 1, 1, 18}, {Bt, 2, 2, 16}, {Bt, 3, 3, 19}, {Bt, 4, 4, 14}, {An, 11, 11, 0},
                 {An, 12, 12, 7});

// The buttons take 20-33, the start of the indexed run; the two rows of ten at 0-19 belong to no
// control in this map.
YQ_EMBER2_LOOKUP(kW9MK2, kW9MK2, {Bt, 0, 13, 20});

// Buttons 26-29 and 35-38 step by 3 and cover the eight RGB LEDs of 28-51, from 28 to 37 and from
// 40 to 49. Buttons 32-34 get 5, 7 and 9, with 25 and 24 on the LEDs between them, 6 and 8.
// Buttons 12 and 13 name the first LEDs of the pairs 17-18 and 25-26.
YQ_EMBER2_LOOKUP(kW6, kW6,  //
                 {Bt, 0, 0, 130}, {Bt, 1, 1, 131}, {Bt, 2, 2, 2}, {Bt, 3, 3, 4}, {Bt, 4, 4, 3}, {Bt, 8, 8, 16},
                 {Bt, 9, 9, 24}, {Bt, 10, 10, 128}, {Bt, 11, 11, 129}, {Bt, 12, 12, 17}, {Bt, 13, 13, 25},
                 {Bt, 14, 14, 19}, {Bt, 15, 15, 27}, {Bt, 16, 16, 127}, {Bt, 17, 17, 12}, {Bt, 18, 18, 14},
                 {Bt, 19, 19, 15}, {Bt, 24, 24, 8}, {Bt, 25, 25, 6}, {Bt, 26, 29, 28, 3}, {Bt, 30, 30, 13},
                 {Bt, 32, 34, 5, 2}, {Bt, 35, 38, 40, 3}, {Bt, 39, 39, 21}, {Bt, 40, 40, 20}, {Bt, 41, 41, 22},
                 {Bt, 42, 42, 23});

// Buttons 0-23 have the same LEDs as in kR90Buttons, so the two lists can be checked against each
// other; above that the numbers differ. Buttons 24-27 use 118-121, directly after the strip of 50
// LEDs that starts at 68. Buttons 48-51 step by -2 through 50, 48, 46, 44, the first LEDs of the
// four pairs in 44-51.
constexpr Rule kL5Buttons[] = {{Bt, 0, 0, 31},       {Bt, 4, 4, 30},      {Bt, 5, 5, 29},   {Bt, 6, 6, 24},
                               {Bt, 7, 7, 25},       {Bt, 8, 10, 28, -1}, {Bt, 11, 14, 33}, {Bt, 16, 16, 39},
                               {Bt, 17, 20, 43, -1}, {Bt, 21, 21, 38},    {Bt, 22, 22, 32}, {Bt, 23, 23, 37},
                               {Bt, 24, 27, 118},    {Bt, 42, 42, 53},    {Bt, 44, 44, 52}, {Bt, 48, 51, 50, -2},
                               {Bt, 52, 52, 59},     {Bt, 53, 53, 58},    {Bt, 54, 54, 56}, {Bt, 55, 55, 55},
                               {En, 0, 0, 60},       {Ts, 0, 0, 68}};
// The LEDs of kR90RGB with each button number 8 higher: LED 0 has button 43 here and 35 there.
// {Bt, 45, 47, 12, 3} stands for three RGB LEDs, 12, 15 and 18.
constexpr Rule kL5RGB[] = {{Bt, 32, 32, 6},  {Bt, 33, 33, 9}, {Bt, 40, 40, 3},
                           {Bt, 41, 41, 21}, {Bt, 43, 43, 0}, {Bt, 45, 47, 12, 3}};
YQ_EMBER2_LOOKUP2(kL5, kL5, kL5Buttons, kL5RGB, L::Deck{});

// Two runs of eight RGB buttons, each counted downwards: 0-7 go from 45 to 24 and 8-15 from 69 to
// 48, which uses up all 16 RGB LEDs of 24-71. Buttons 28-31 step by 2 over the four pairs from 72
// to 79 and so name the first LED of each. The numbers 16-18 and 24 have no rule.
YQ_EMBER2_LOOKUP(kG3, kG3,  //
                 {Bt, 0, 7, 45, -3}, {Bt, 8, 15, 69, -3}, {Bt, 19, 23, 16}, {Bt, 25, 27, 21}, {Bt, 28, 31, 72, 2});

// Number and LED index are equal, and all 74 buttons lie within the indexed run 0-86. The two rows
// of nine after it belong to no control in this map.
YQ_EMBER2_LOOKUP(kHB6, kHB6, {Bt, 0, 73, 0});
// As for HB6, number equals LED index; 0-85 lie within the indexed run 0-107.
YQ_EMBER2_LOOKUP(kHB9, kHB9, {Bt, 0, 85, 0});

// ---- keyboards ----

YQ_EMBER2_LOOKUP(kDuctorU, kDuctorU, {Bt, 0, 20, 0});
// The same single rule as the DuctorU, resolved against this model's own description table; here
// too each LED is a single Mono LED.
YQ_EMBER2_LOOKUP(kDuctorHV, kDuctorHV, {Bt, 0, 20, 0});

// One RGB LED per key: 25 + 3 x key for the keys 0-87 only.
YQ_EMBER2_LOOKUP(kTQ5, kTQ5,  //
                 {Bt, 1, 1, 12}, {Bt, 2, 4, 17, -3}, {Bt, 5, 5, 13}, {Bt, 6, 6, 21}, {Bt, 7, 7, 23}, {Bt, 8, 10, 8, -1},
                 {Bt, 11, 13, 20, -1}, {Bt, 14, 14, 15}, {Bt, 15, 15, 16}, {Bt, 16, 19, 0}, {Bt, 20, 20, 10},
                 {Bt, 21, 21, 9}, {Bt, 22, 22, 4}, {Bt, 23, 23, 5},  //
                 {Ky, 0, 87, 25, 3});

// The button rules use each LED of 0-9 and 14-43 exactly once, so a changed target has to swap
// places with another button. The numbers 31 and 38-55 have no rule. Buttons 32-34 run backwards
// over 37, 36, 35. The 88 keys map one to one onto 69-156, with a step of 1 because each key's LED
// is indexed and takes a single index. The touchstrip names 44, the first of its 25 LEDs.
YQ_EMBER2_LOOKUP(kTQ6, kTQ6,  //
                 {Bt, 0, 3, 6}, {Bt, 4, 7, 2}, {Bt, 8, 8, 20}, {Bt, 9, 9, 19}, {Bt, 10, 10, 16}, {Bt, 11, 11, 15},
                 {Bt, 12, 12, 29}, {Bt, 13, 13, 24}, {Bt, 14, 14, 18}, {Bt, 15, 15, 14}, {Bt, 16, 16, 31},
                 {Bt, 17, 17, 30}, {Bt, 18, 18, 26}, {Bt, 19, 19, 25}, {Bt, 20, 20, 22}, {Bt, 21, 21, 33},
                 {Bt, 22, 22, 27}, {Bt, 23, 23, 32}, {Bt, 24, 24, 0}, {Bt, 25, 25, 1}, {Bt, 26, 26, 17},
                 {Bt, 27, 27, 21}, {Bt, 28, 28, 23}, {Bt, 29, 29, 34}, {Bt, 30, 30, 28}, {Bt, 32, 34, 37, -1},
                 {Bt, 35, 35, 40}, {Bt, 36, 36, 38}, {Bt, 37, 37, 39}, {Bt, 56, 56, 42}, {Bt, 57, 57, 43},
                 {Bt, 58, 58, 41},  //
                 {En, 0, 0, 11}, {Ts, 0, 0, 44}, {Ky, 0, 87, 69});

// ---- groove boxes and the evaluation board ----

YQ_EMBER2_LOOKUP(kPulsaJam, kPulsaJam,  //
                 {Bt, 0, 0, 0}, {Bt, 1, 8, 53}, {Bt, 9, 17, 1}, {Bt, 18, 89, 61}, {Bt, 90, 92, 10}, {Bt, 93, 93, 14},
                 {Bt, 94, 114, 16},  //
                 {Ts, 0, 7, 133, 11});

// Buttons 8 and 11 share LED 24.
YQ_EMBER2_LOOKUP(kPulsaMK1, kPulsaMK1,  //
                 {Bt, 0, 8, 16}, {Bt, 9, 9, 28}, {Bt, 10, 10, 25}, {Bt, 11, 11, 24}, {Bt, 12, 12, 26}, {Bt, 13, 13, 27},
                 {Bt, 14, 14, 30}, {Bt, 15, 15, 31}, {Bt, 16, 16, 37}, {Bt, 17, 17, 36}, {Bt, 18, 18, 33},
                 {Bt, 19, 19, 32}, {Bt, 20, 20, 34}, {Bt, 21, 21, 35}, {Bt, 22, 22, 38}, {Bt, 23, 23, 39},
                 {Bt, 24, 27, 47, -2}, {Bt, 28, 32, 40, 2}, {Bt, 33, 40, 49}, {Bt, 41, 41, 29}, {Pd, 0, 15, 15, -1});

// Buttons 8 and 23 share LED 104.
YQ_EMBER2_LOOKUP(kPulsaMK2, kPulsaMK2,  //
                 {Bt, 0, 7, 112}, {Bt, 8, 15, 104}, {Bt, 16, 22, 128}, {Bt, 23, 23, 104}, {Bt, 24, 31, 48, 6},
                 {Bt, 32, 39, 96}, {Bt, 40, 47, 120},  //
                 {Pd, 0, 15, 0, 3});

// Buttons 2, 5, 3, 4: the four positions of the encoder's cluster.
YQ_EMBER2_LOOKUP(kPulsaMK3, kPulsaMK3,  //
                 {Bt, 2, 2, 58}, {Bt, 3, 3, 60}, {Bt, 4, 4, 61}, {Bt, 5, 5, 59}, {Bt, 6, 6, 44}, {Bt, 7, 7, 19},
                 {Bt, 8, 15, 29}, {Bt, 16, 16, 28}, {Bt, 17, 17, 20}, {Bt, 18, 18, 21}, {Bt, 19, 19, 23},
                 {Bt, 20, 20, 22}, {Bt, 21, 21, 24}, {Bt, 24, 27, 46}, {Bt, 28, 28, 45}, {Bt, 29, 31, 50},
                 {Bt, 33, 37, 53}, {Bt, 38, 40, 25}, {Bt, 41, 47, 37}, {Bt, 48, 53, 11, -2}, {Bt, 56, 61, 0, 2},
                 {Bt, 64, 70, 12},  //
                 {En, 0, 0, 58}, {Pd, 0, 15, 87}, {Ts, 0, 0, 62});

// The pads run backwards in two separate blocks: 0-7 on 51-44 and 8-15 on 27-20. The first block
// is made of clusters whose second LEDs lie in 28-35, so pad 0 has LED 51 and
// PulsaMintaMK1::nextLEDInGroup goes on from there to 33; the second block is single Mono LEDs.
// Buttons 0-7 and 12-15 together use LEDs 0-11 once each.
YQ_EMBER2_LOOKUP(kMintaMK1, kMintaMK1,  //
                 {Bt, 0, 0, 11}, {Bt, 1, 1, 7}, {Bt, 2, 2, 9}, {Bt, 3, 3, 10}, {Bt, 4, 6, 6, -1}, {Bt, 7, 7, 0},
                 {Bt, 12, 12, 1}, {Bt, 13, 13, 8}, {Bt, 14, 14, 2}, {Bt, 15, 15, 3}, {Bt, 16, 19, 43, -1},
                 {Bt, 20, 23, 36}, {Bt, 24, 27, 19, -1}, {Bt, 28, 31, 12},  //
                 {Pd, 0, 7, 51, -1}, {Pd, 8, 15, 27, -1});

// The RGB button 15 answers within the one table.
YQ_EMBER2_LOOKUP(kMintaMK2, kMintaMK2,                                                                 //
                 {Bt, 0, 7, 21, -1}, {Bt, 12, 14, 13, -1}, {Bt, 15, 23, 8, -1}, {Bt, 24, 31, 29, -1},  //
                 {Pd, 0, 15, 30, 3});

// The three kinds follow one another without a gap: buttons on 0-38, pads on the indexed LEDs
// 39-54, and the touchstrip from 55, the first of its 25 LEDs.
YQ_EMBER2_LOOKUP(kMintaMK3, kMintaMK3, {Bt, 0, 38, 0}, {Pd, 0, 15, 39}, {Ts, 0, 0, 55});

// Each pad, and each of the buttons 16-23, names an RGB LED that is paired with a Mono LED in a
// later run. Pad 0 has LED 74, and PulsaStudio::nextLEDInRange leads from it to 90. The four pad
// rules count up by 3 within a rule, but the lower pads have the higher LEDs: pads 0-3 start at
// 74, pads 12-15 at 0. Buttons 0-3 take the odd LEDs 41-47 upwards and 4-7 the even ones 46-40
// downwards, so the two rules interlock without a clash; 65-67 and 68-70 do the same between 34
// and 39.
YQ_EMBER2_LOOKUP(kStudio, kStudio,  //
                 {Bt, 0, 3, 41, 2}, {Bt, 4, 7, 46, -2}, {Bt, 8, 11, 138}, {Bt, 12, 12, 49}, {Bt, 13, 13, 48},
                 {Bt, 16, 16, 106}, {Bt, 17, 17, 118}, {Bt, 18, 18, 121}, {Bt, 19, 19, 109}, {Bt, 20, 20, 112},
                 {Bt, 21, 21, 124}, {Bt, 22, 22, 127}, {Bt, 23, 23, 115}, {Bt, 24, 24, 144}, {Bt, 25, 25, 148},
                 {Bt, 26, 26, 149}, {Bt, 27, 27, 145}, {Bt, 28, 28, 142}, {Bt, 29, 29, 146}, {Bt, 30, 30, 147},
                 {Bt, 31, 31, 143}, {Bt, 32, 35, 153, -1}, {Bt, 36, 39, 157, -1}, {Bt, 40, 40, 95}, {Bt, 41, 41, 99},
                 {Bt, 42, 42, 98}, {Bt, 43, 43, 94}, {Bt, 44, 44, 97}, {Bt, 45, 45, 101}, {Bt, 46, 46, 100},
                 {Bt, 47, 47, 96}, {Bt, 52, 55, 105, -1}, {Bt, 64, 64, 32}, {Bt, 65, 67, 35, 2}, {Bt, 68, 70, 38, -2},
                 {Bt, 71, 71, 33}, {Bt, 72, 75, 54}, {Bt, 76, 79, 61, -1},  //
                 {En, 0, 0, 198},                                           //
                 {Pd, 0, 3, 74, 3}, {Pd, 4, 7, 62, 3}, {Pd, 8, 11, 12, 3}, {Pd, 12, 15, 0, 3});

// The four buttons have single Mono LEDs, and the 16 pads fill the indexed run 4-19 exactly.
YQ_EMBER2_LOOKUP(kSmartFusion2Eval, kSmartFusion2Eval, {Bt, 0, 3, 0}, {Pd, 0, 15, 4});

#undef YQ_EMBER2_LOOKUP
#undef YQ_EMBER2_LOOKUP2

}  // namespace

// constinit turns a table that cannot be built at compile time into a build error, so the tables
// are ready before any code runs, static initialisers in other source files included. The rule
// arrays themselves stay private to this file; other code reaches them only through these members.
constinit const LEDLookupTable Veltra::DuctorR60MK1::lookupTable = L::view(kR60MK1);
// Two-part maps are viewed exactly like one-part maps: single-colour and RGB buttons are already
// merged in the constant, so a reader of lookupTable need not know which kind of map it has.
constinit const LEDLookupTable Veltra::DuctorR60MK2::lookupTable = L::view(kR60MK2);
constinit const LEDLookupTable Veltra::DuctorR60MK3::lookupTable = L::view(kR60MK3);
constinit const LEDLookupTable Veltra::DuctorR69::lookupTable = L::view(kR69);
// This one constant also holds the right deck's buttons, although kR90Buttons and kR90RGB list
// only the left deck and the mixer.
constinit const LEDLookupTable Veltra::DuctorR90::lookupTable = L::view(kR90);
constinit const LEDLookupTable Veltra::DuctorR16MK1::lookupTable = L::view(kR16MK1);
constinit const LEDLookupTable Veltra::DuctorR16MK2::lookupTable = L::view(kR16MK2);
constinit const LEDLookupTable Veltra::DuctorR16MK3::lookupTable = L::view(kR16MK3);
constinit const LEDLookupTable Veltra::DuctorR19::lookupTable = L::view(kR19);
constinit const LEDLookupTable Veltra::DuctorN6MK1::lookupTable = L::view(kN6MK1);
constinit const LEDLookupTable Veltra::DuctorN6MK2::lookupTable = L::view(kN6MK2);
constinit const LEDLookupTable Veltra::DuctorN6MK3::lookupTable = L::view(kN6MK3);
constinit const LEDLookupTable Veltra::DuctorW9::lookupTable = L::view(kW9);
constinit const LEDLookupTable Veltra::DuctorW9MK2::lookupTable = L::view(kW9MK2);
constinit const LEDLookupTable Veltra::DuctorW6::lookupTable = L::view(kW6);
constinit const LEDLookupTable Veltra::DuctorL5::lookupTable = L::view(kL5);
constinit const LEDLookupTable Veltra::DuctorG3::lookupTable = L::view(kG3);
constinit const LEDLookupTable Veltra::HB6::lookupTable = L::view(kHB6);
constinit const LEDLookupTable Veltra::HB9::lookupTable = L::view(kHB9);
constinit const LEDLookupTable Ostra::DuctorU::lookupTable = L::view(kDuctorU);
constinit const LEDLookupTable Ostra::DuctorHV::lookupTable = L::view(kDuctorHV);
constinit const LEDLookupTable Ostra::DuctorTQ5::lookupTable = L::view(kTQ5);
constinit const LEDLookupTable Ostra::DuctorTQ6::lookupTable = L::view(kTQ6);
constinit const LEDLookupTable PulsaJam::lookupTable = L::view(kPulsaJam);
constinit const LEDLookupTable PulsaMK2::lookupTable = L::view(kPulsaMK2);
constinit const LEDLookupTable PulsaMK3::lookupTable = L::view(kPulsaMK3);
// PulsaPlus reads the PulsaMK3 table itself, just as its description is a copy of that model's.
// Any change to the kPulsaMK3 rules therefore affects both; a difference between them would need a
// map of its own here.
constinit const LEDLookupTable PulsaPlus::lookupTable = L::view(kPulsaMK3);
constinit const LEDLookupTable PulsaMintaMK1::lookupTable = L::view(kMintaMK1);
constinit const LEDLookupTable PulsaMintaMK2::lookupTable = L::view(kMintaMK2);
constinit const LEDLookupTable PulsaMintaMK3::lookupTable = L::view(kMintaMK3);
constinit const LEDLookupTable PulsaStudio::lookupTable = L::view(kStudio);
constinit const LEDLookupTable SmartFusion2Eval::lookupTable = L::view(kSmartFusion2Eval);

// PulsaMK1 describes every LED as a single Mono LED: its answers carry that
// description.
constinit const LEDLookupTable PulsaMK1::lookupTable = L::view(kPulsaMK1);

}  // namespace YQ::Ember2
