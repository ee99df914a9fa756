// Every model class of both flavours: LED stores, counts, displays, meters,
// digits and ports against what the LED, display and device-model
// statements give, the two flavours of a model against each other, fresh
// objects, and the interface queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/model_classes.hpp"
#include "support/model_kit.hpp"
#include "yq/ember2/DeviceModel.hpp"
#include "yq/ember2/IPCConnection.hpp"
#include "yq/ember2/LEDs.hpp"
#include "yq/ember2/models/Fretline.hpp"
#include "yq/ember2/models/Ostra.hpp"
#include "yq/ember2/models/Veltra.hpp"
#include "yq/ember2/models/Tessel.hpp"

namespace YQ::Ember2 {
namespace {

using model_kit::ModelClass;
using model_kit::modelClass;
using model_kit::modelClasses;

// The cast asks the object's own type instead of calling getLEDs(), because three models hold a
// store but answer null there (see InterfaceQueriesAnswerExactlyThePartsAModelHas). It gives null
// for an object without an LED part. shapeOf and several tests dereference the result unchecked,
// so a class added to modelClasses() needs an Interfaces::LEDs base.
Interfaces::LEDs* storeOf(ControllerBase& c) { return dynamic_cast<Interfaces::LEDs*>(&c); }
bool isV1(ControllerBase& c) { return dynamic_cast<Interfaces::LEDsV1*>(&c) != nullptr; }

// The model name of a class name: "Veltra::DuctorN6MK3::Device" and
// "Veltra::DuctorN6MK3::Controller" give "Veltra::DuctorN6MK3".
std::string modelOf(const std::string& name) {
  for (const char* suffix : {"::Controller", "::Device"}) {
    // The size must exceed the suffix, so a name that is nothing but a suffix stays whole.
    // "Veltra::HB6::Device" loses its last 8 characters and gives "Veltra::HB6". A name with
    // neither suffix comes back unchanged.
    const std::size_t n = std::strlen(suffix);
    if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) return name.substr(0, name.size() - n);
  }
  return name;
}

TEST(ModelClasses, FiftyOneClassesThirtySixOfThemServiceClients) {
  const auto& all = modelClasses();
  EXPECT_EQ(all.size(), 51u);
  // The remaining 15 classes are the direct flavour. The 36 is also the number of rows in
  // kClientLEDs, so a new service client changes both places.
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const ModelClass& c) { return !c.direct; }), 36);
  // The set drops duplicates, so equal sizes mean that no class name occurs twice. The other tests
  // look classes up by name and key their maps with it, and a second entry of the same name would
  // be hidden there.
  std::set<std::string> names;
  for (const auto& c : all) names.insert(c.name);
  EXPECT_EQ(names.size(), all.size());
}

// The LED part under each service-side flush: the flush's byte count and
// the store (V1: NumLEDsV1), as the LED interface statements list them.
struct ClientLEDs {
  const char* model;
  // This differs from storeBytes in one row: AudioDuctorV5 flushes 9 bytes over a store of 4.
  std::size_t flushBytes;
  bool v1;
  std::size_t storeBytes;
};
// Rows are keyed by what modelOf gives, so the names carry no flavour suffix. The service-client
// test below stops at the first client that has no row here.
constexpr ClientLEDs kClientLEDs[] = {
    {"AudioDuctorV5", 9, true, 4},
    {"DisplayEvalBoard", 80, true, 80},
    {"Fretline", 9, true, 9},
    {"TESSEL", 32, true, 32},
    {"Tessel5Ductor", 32, true, 32},
    {"Tessel8Ductor", 32, true, 32},
    {"Ostra::DuctorU", 21, false, 21},
    {"Ostra::DuctorHV", 21, false, 21},
    {"Ostra::DuctorTQ5", 289, true, 289},
    {"Ostra::DuctorTQ6", 157, false, 157},
    {"PulsaJam", 221, true, 221},
    {"PulsaMK1", 57, true, 57},
    {"PulsaMK2", 135, true, 135},
    {"PulsaMK3", 103, false, 103},
    {"PulsaMintaMK1", 60, true, 60},
    {"PulsaMintaMK2", 78, true, 78},
    {"PulsaMintaMK3", 80, false, 80},
    {"PulsaPlus", 103, false, 103},
    {"PulsaStudio", 213, true, 213},
    {"SmartFusion2Eval", 20, true, 20},
    {"Veltra::DuctorL5", 122, true, 122},
    {"Veltra::DuctorG3", 80, true, 80},
    {"Veltra::DuctorR16MK1", 61, true, 61},
    {"Veltra::DuctorR16MK2", 69, true, 69},
    {"Veltra::DuctorR16MK3", 61, false, 61},
    {"Veltra::DuctorR19", 160, false, 160},
    {"Veltra::DuctorR60MK1", 192, true, 192},
    {"Veltra::DuctorR60MK2", 174, true, 174},
    {"Veltra::DuctorR60MK3", 180, false, 180},
    {"Veltra::DuctorR69", 281, true, 281},
    {"Veltra::DuctorR90", 309, true, 309},
    {"Veltra::DuctorN6MK1", 31, true, 31},
    {"Veltra::DuctorN6MK2", 141, true, 141},
    {"Veltra::DuctorN6MK3", 49, false, 49},
    {"Veltra::DuctorW9", 21, true, 21},
    {"Veltra::DuctorW6", 134, true, 134},
};

TEST(ModelClasses, ServiceClientStoresAndFlushCountsAreTheLEDInterfaceInstances) {
  std::map<std::string, ClientLEDs> stated;
  for (const auto& s : kClientLEDs) stated.emplace(s.model, s);
  std::size_t seen = 0;
  for (const auto& c : modelClasses()) {
    if (c.direct) continue;
    SCOPED_TRACE(c.name);
    auto it = stated.find(modelOf(c.name));
    ASSERT_NE(it, stated.end());
    ++seen;
    auto object = c.make();
    ASSERT_NE(storeOf(*object), nullptr);
    EXPECT_EQ(storeOf(*object)->numLEDs(), it->second.storeBytes);
    EXPECT_EQ(isV1(*object), it->second.v1);
    // The flush count comes from the class's traits and the store count from a live object, so the
    // two are checked separately and may differ, as they do for AudioDuctorV5.
    EXPECT_EQ(c.traits->flushLEDs(), it->second.flushBytes);
  }
  // The lookup in the loop catches a client without a row, and this count catches a row without a
  // client.
  EXPECT_EQ(seen, std::size(kClientLEDs));
}

TEST(ModelClasses, StoreCountsAreExactlyTheListedInstances) {
  // These are sizes, not models: classes with equal stores fall together, and one size may stand
  // in both sets, as 80 does for PulsaMintaMK3 (plain) and DisplayEvalBoard (V1). 46, 105 and 190
  // have no row in kClientLEDs, so they have to come from direct classes.
  const std::set<std::size_t> plain = {21, 46, 49, 61, 80, 103, 105, 157, 160, 180, 190};
  const std::set<std::size_t> v1 = {4,   9,   20,  21,  31,  32,  57,  60,  61,  69,  78, 80,
                                    122, 134, 135, 141, 174, 192, 213, 221, 281, 289, 309};
  std::set<std::size_t> gotPlain, gotV1;
  for (const auto& c : modelClasses()) {
    auto object = c.make();
    auto* store = storeOf(*object);
    ASSERT_NE(store, nullptr) << c.name;
    (isV1(*object) ? gotV1 : gotPlain).insert(store->numLEDs());
  }
  // 9 is the flush count of one client; every other count is a store.
  gotV1.insert(9);
  // Set equality works both ways: a size that is new and a listed size that no class has any more
  // both fail.
  EXPECT_EQ(gotPlain, plain);
  EXPECT_EQ(gotV1, v1);
}

// Display count and pixel format of the service-side display parts.
constexpr std::pair<const char*, std::pair<std::uint32_t, std::uint8_t>> kClientDisplays[] = {
    {"DisplayEvalBoard", {1, 24}},  {"Veltra::DuctorR69", {2, 96}},
    {"Veltra::DuctorR90", {2, 96}}, {"Veltra::DuctorN6MK3", {5, 0}},
    {"SmartFusion2Eval", {2, 96}},  {"TESSEL", {1, 255}},
    {"Tessel5Ductor", {1, 255}},    {"Tessel8Ductor", {1, 255}},
    {"Ostra::DuctorU", {1, 0}},     {"Veltra::DuctorL5", {1, 96}},
    {"Ostra::DuctorHV", {1, 0}},    {"Ostra::DuctorTQ5", {1, 9}},
    {"Ostra::DuctorTQ6", {2, 96}},  {"Veltra::DuctorR60MK3", {2, 33}},
    {"PulsaMK1", {2, 255}},         {"PulsaMK2", {2, 1}},
    {"PulsaMK3", {2, 96}},          {"PulsaMintaMK1", {1, 0}},
    {"PulsaMintaMK2", {1, 0}},      {"PulsaMintaMK3", {1, 0}},
    {"PulsaPlus", {2, 96}},         {"PulsaStudio", {2, 96}},
};

TEST(ModelClasses, ServiceClientDisplaysAreTheDisplayClientTable) {
  // The formats are in decimal here, while the drawing tests write them in hex: 96 is 0x60, 33 is
  // 0x21 and 24 is 0x18.
  std::map<std::string, std::pair<std::uint32_t, std::uint8_t>> stated(std::begin(kClientDisplays),
                                                                       std::end(kClientDisplays));
  for (const auto& c : modelClasses()) {
    if (c.direct) continue;
    SCOPED_TRACE(c.name);
    auto object = c.make();
    auto* display = object->getLCDDisplay();
    auto it = stated.find(modelOf(c.name));
    // Having no row is a statement too: such a client must answer null for its display. A client
    // that gains a display therefore fails here until its row is added.
    if (it == stated.end()) {
      EXPECT_EQ(display, nullptr);
      continue;
    }
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->getNumDisplays(), it->second.first);
    EXPECT_EQ(display->getPixelFormat(), it->second.second);
  }
}

// The table's product id for a class's id: 0x1100 is enumerated as 0x1101.
std::uint16_t tableId(std::int32_t productId) { return productId == 0x1100 ? 0x1101 : std::uint16_t(productId); }

// Gives the product ids under which a class is looked up in the layouts and the model table. A
// direct class lists them in its traits, where 0 marks an unused place. A service client is built
// and asked for its one id. The Fretline client gives an empty list, so loops over the ids pass it
// by.
std::vector<std::uint16_t> productIdsOf(const ModelClass& c) {
  std::vector<std::uint16_t> ids;
  if (c.direct) {
    for (auto id : c.traits->productIds)
      if (id != 0) ids.push_back(id);
  } else {
    auto object = c.make();
    // The static_cast checks nothing at run time and holds only because this branch is reached for
    // service clients alone. The test of c.direct has to stay in front of it.
    const std::uint32_t id = static_cast<Controller&>(*object).productId();
    if (c.name != "Fretline::Controller") ids.push_back(tableId(std::int32_t(id)));
  }
  return ids;
}

TEST(ModelClasses, DirectDisplaysMatchTheirLayoutsAndTheModelTable) {
  for (const auto& c : modelClasses()) {
    if (!c.direct) continue;
    auto object = c.make();
    auto* display = object->getLCDDisplay();
    // A class with several ids is checked against each id's layout, while the display object stays
    // the same, so the layouts of one class must agree on the number of displays.
    for (std::uint16_t id : productIdsOf(c)) {
      SCOPED_TRACE(c.name + " " + std::to_string(id));
      const auto* layouts = model_kit::layoutOf(id);
      ASSERT_NE(layouts, nullptr);
      // Both loops count reports that follow each other without a gap, feature reports from 0xF8
      // and output reports from 0xE0. Layouts with 0xF8 and 0xF9 but no 0xFA give 2. The limit of
      // 8 matters for the first loop, as 0xF8 + 8 would wrap to report 0 in a uint8_t.
      std::uint32_t features = 0, dataReports = 0;
      while (findReport(*layouts, 'F', std::uint8_t(0xF8 + features)) != nullptr && features < 8) ++features;
      while (findReport(*layouts, 'O', std::uint8_t(0xE0 + dataReports)) != nullptr && dataReports < 8) ++dataReports;
      // No display object means that the layout may not offer display reports either. The continue
      // also keeps the null pointer away from the calls below.
      if (display == nullptr) {
        EXPECT_EQ(features, 0u);
        EXPECT_EQ(dataReports, 0u);
        continue;
      }
      EXPECT_EQ(display->getNumDisplays(), features);
      const bool hid = c.traits->directDisplay == Models::DirectDisplay::HID;
      // Only a display of the HID kind gets its data through output reports, one for each display.
      // For the other kinds the layout must have none, and the size loop below then does nothing.
      EXPECT_EQ(dataReports, hid ? features : 0u);
      // These four ids expect data reports of 8 + 240 = 248 bytes, the others 8 + 256 = 264.
      const bool small = id == 0x1340 || id == 0x1350 || id == 0x1360 || id == 0x1410;
      for (std::uint32_t i = 0; i < dataReports; ++i)
        EXPECT_EQ(model_kit::reportSize(id, 'O', std::uint8_t(0xE0 + i)), 8u + (small ? 240u : 256u));
      const DeviceModel* row = findModelByProductId(id);
      ASSERT_NE(row, nullptr);
      // A table row may leave parts open. Without display info nothing is compared, a format of
      // 0xFF skips the format, and a width of 0 skips both width and height.
      if (row->displayInfo.present()) {
        EXPECT_EQ(row->displayInfo.count, display->getNumDisplays());
        if (row->displayInfo.format != 0xFF) {
          EXPECT_EQ(row->displayInfo.format, display->getPixelFormat());
        }
        // Width and height are read from the implementation class, so the cast has to succeed
        // before the sizes can be compared.
        auto* impl = dynamic_cast<HIDDisplayImplementation*>(display);
        ASSERT_NE(impl, nullptr);
        if (row->displayInfo.width != 0) {
          EXPECT_EQ(row->displayInfo.width, impl->width());
          EXPECT_EQ(row->displayInfo.height, impl->height());
        }
      }
    }
  }
}

TEST(ModelClasses, LEDCountIsTheSumOfTheLEDOutputReports) {
  // The 88-key layouts of the keyboards with size variants; TQ5 leaves its
  // report 0x81 unused. Minta MK1 and MK2 state 78 and 87 bytes.
  const std::map<std::string, std::uint16_t> variant = {{"Ostra::DuctorTQ5", 0x1410}, {"Ostra::DuctorTQ6", 0x1630}};
  // For these two ids the report sum is not the store size: the stores of PulsaMintaMK1 and
  // PulsaMintaMK2 hold 60 and 78 bytes. Their sums are therefore held against the figures given
  // here and not against the store.
  const std::map<std::uint16_t, std::uint32_t> stated = {{0x1110, 78}, {0x1200, 87}};
  std::size_t checked = 0;
  for (const auto& c : modelClasses()) {
    auto object = c.make();
    const std::size_t leds = storeOf(*object)->numLEDs();
    std::vector<std::uint16_t> ids = productIdsOf(c);
    // The one variant id replaces the whole list, so both flavours of these models are measured
    // against that layout alone.
    if (auto v = variant.find(modelOf(c.name)); v != variant.end()) ids = {v->second};
    for (std::uint16_t id : ids) {
      if (model_kit::layoutOf(id) == nullptr) continue;
      SCOPED_TRACE(c.name + " " + std::to_string(id));
      std::uint32_t sum = 0;
      for (std::uint8_t r = 0x80; r <= 0x83; ++r) {
        // Leaving 0x81 out is tied to this id, the variant that stands for TQ5. Counting it would
        // add bytes that the store does not hold.
        if (id == 0x1410 && r == 0x81) continue;
        sum += model_kit::reportSize(id, 'O', r);
      }
      if (auto s = stated.find(id); s != stated.end()) {
        EXPECT_EQ(sum, s->second);
      } else {
        EXPECT_EQ(sum, leds);
      }
      ++checked;
    }
  }
  // Ids without a layout are skipped above, so this bound keeps the test from passing when hardly
  // any layout was found.
  EXPECT_GT(checked, 30u);
}

TEST(ModelClasses, EveryProductIdNamesAModelTableRow) {
  for (const auto& c : modelClasses()) {
    for (std::uint16_t id : productIdsOf(c)) {
      if (id == 0xBABE) continue;  // the evaluation board is no product
      // The returned row is read without a null check, so the lookup is expected to give a row for
      // each id, and a product id of 0 in it counts as no match.
      EXPECT_NE(findModelByProductId(id)->productId, 0) << c.name << " " << std::hex << id;
    }
  }
  // Two fixed answers show that productIdsOf does not just return empty lists, which the loop
  // above would accept. The second one also pins the step in tableId from 0x1100 to 0x1101.
  EXPECT_EQ(productIdsOf(modelClass("DisplayEvalBoard::Controller")), std::vector<std::uint16_t>{0xBABE});
  EXPECT_EQ(productIdsOf(modelClass("Veltra::DuctorR16MK1::Controller")), std::vector<std::uint16_t>{0x1101});
}

// Gathers what both flavours of a model must have in common, so that one comparison covers it and
// a failure prints both sides in full.
struct Shape {
  std::size_t leds;
  bool v1;
  ControllerUIConfig config;
  std::uint32_t meters;
  std::uint32_t displays;
  std::uint8_t format;
  // The defaulted comparison takes in a new member by itself, but shapeOf and PrintTo have to be
  // extended by hand. It needs ControllerUIConfig to be comparable as well.
  friend bool operator==(const Shape&, const Shape&) = default;
};
// GoogleTest finds this through the argument's namespace, so it must stay in the same namespace as
// Shape. Without it a mismatch would not print as readable fields.
void PrintTo(const Shape& s, std::ostream* os) {
  *os << s.leds << (s.v1 ? " V1" : "") << " meters " << s.meters << " displays " << s.displays << " format "
      << int(s.format) << " config " << s.config.numLEDs << "," << s.config.numButtons << "," << s.config.numPedals
      << "," << s.config.numEndlessKnobs << "," << s.config.numAnalogControls << "," << s.config.numEncoders << ","
      << s.config.numPads << "," << s.config.numTouchStrips;
}
Shape shapeOf(ControllerBase& c) {
  // The zeros stay when a model has no meter or no display, so a missing part and a part with a
  // count of 0 look the same here. InterfaceQueriesAnswerExactlyThePartsAModelHas tells them
  // apart.
  Shape s{storeOf(c)->numLEDs(), isV1(c), c.uiConfig(), 0, 0, 0};
  if (auto* m = c.getLevelMeter()) s.meters = m->getNumMeters();
  if (auto* d = c.getLCDDisplay()) {
    s.displays = d->getNumDisplays();
    s.format = d->getPixelFormat();
  }
  return s;
}

TEST(ModelClasses, BothFlavoursOfAModelAgreeAndTheFirstCountIsTheLEDCount) {
  // The first pass fills this map with the service clients and the second compares the direct
  // classes with it. Two passes are needed because a direct class may come before its client in
  // modelClasses().
  std::map<std::string, Shape> clients;
  for (const auto& c : modelClasses()) {
    auto object = c.make();
    const Shape s = shapeOf(*object);
    EXPECT_EQ(s.config.numLEDs, s.leds) << c.name;
    if (!c.direct) clients.emplace(modelOf(c.name), s);
  }
  std::size_t pairs = 0;
  for (const auto& c : modelClasses()) {
    if (!c.direct) continue;
    auto it = clients.find(modelOf(c.name));
    // A direct class without a client has nothing to be compared with. With 15 direct classes and
    // 12 pairs this leaves three: Veltra::DuctorW9MK2, Veltra::HB6 and Veltra::HB9.
    if (it == clients.end()) continue;
    ++pairs;
    auto object = c.make();
    EXPECT_EQ(shapeOf(*object), it->second) << c.name;
  }
  EXPECT_EQ(pairs, 12u);
}

TEST(ModelClasses, FreshStoresAndMaximumLevels) {
  const std::map<std::string, std::uint8_t> lowered = {{"Fretline", 63},
                                                       {"TESSEL", 63},
                                                       {"Tessel5Ductor", 63},
                                                       {"Tessel8Ductor", 63},
                                                       {"Veltra::DuctorR60MK1", 31},
                                                       {"Veltra::DuctorR16MK1", 31},
                                                       {"PulsaMintaMK1", 31}};
  for (const auto& c : modelClasses()) {
    SCOPED_TRACE(c.name);
    auto object = c.make();
    auto* store = storeOf(*object);
    // A store is dirty before anything has been written to it, so its starting bytes count as not
    // yet sent.
    EXPECT_TRUE(store->isDirty());
    std::vector<std::uint8_t> bytes(store->numLEDs());
    store->copyBytes(bytes);
    if (auto* v1 = dynamic_cast<Interfaces::LEDsV1*>(store)) {
      auto it = lowered.find(modelOf(c.name));
      // A V1 model that is not in the map above has to report the full 127.
      EXPECT_EQ(v1->maxRawLevel(), it == lowered.end() ? 127 : it->second);
      // The search is case-sensitive, so "Tessel" finds the two Ductors but not TESSEL, which
      // needs its own condition. These three do not start at zero; the next test checks their
      // bytes.
      if (modelOf(c.name).find("Tessel") == std::string::npos && c.name != "TESSEL::Controller") {
        EXPECT_EQ(bytes, std::vector<std::uint8_t>(bytes.size(), 0));
      }
    } else {
      // The starting value depends on the kind of store: plain stores hold 0x7C in each byte, V1
      // stores 0.
      EXPECT_EQ(bytes, std::vector<std::uint8_t>(bytes.size(), 0x7C));
    }
  }
}

TEST(ModelClasses, TesselStartsWithLED30AtItsMaximumAndItsDuctorsDifferOnlyInProductId) {
  Tessel5Ductor five;
  Tessel8Ductor eight;
  // An id that belongs to neither Ductor shows that the constructor argument is kept as given and
  // has no influence on the LEDs.
  TESSEL::Controller plain(0x4242);
  for (Controller* c :
       {static_cast<Controller*>(&five), static_cast<Controller*>(&eight), static_cast<Controller*>(&plain)}) {
    std::vector<std::uint8_t> expected(32, 0);
    expected[30] = 63;
    std::vector<std::uint8_t> bytes(32);
    c->getLEDs()->copyBytes(bytes);
    EXPECT_EQ(bytes, expected);
    EXPECT_TRUE(c->getLEDs()->isDirty());
  }
  EXPECT_EQ(five.productId(), 0x4711u);
  EXPECT_EQ(eight.productId(), 0x4712u);
  EXPECT_EQ(plain.productId(), 0x4242u);
  EXPECT_EQ(shapeOf(five), shapeOf(eight));
  // portName() gives a const char*, so this compares pointers and not text. Both are null, as
  // HostModelsTalkToTheHostIntegrationPort demands for models outside its list.
  EXPECT_EQ(five.portName(), eight.portName());
}

TEST(ModelClasses, FretlineKeepsItsProductIdAndSecondValue) {
  Fretline::Controller f(0x1969, -5);
  EXPECT_EQ(f.productId(), 0x1969u);
  // A negative number shows that the second value is kept with its sign.
  EXPECT_EQ(f.secondValue(), -5);
  ASSERT_NE(f.getLEDDisplay(), nullptr);
  EXPECT_EQ(f.getLEDDisplay()->getNumDigits(), 4u);
  EXPECT_EQ(std::vector<std::uint8_t>(f.digitBytes(), f.digitBytes() + 4), std::vector<std::uint8_t>(4, 0));
}

TEST(ModelClasses, InterfaceQueriesAnswerExactlyThePartsAModelHas) {
  // These models do have an LED store, which storeOf finds, but their interface queries must
  // answer null for it.
  const std::set<std::string> bare = {"Veltra::DuctorW9MK2", "Veltra::HB6", "Veltra::HB9"};
  // Digits: the LED-built displays and the foot controller's; meters as
  // the level-meter statements count them.
  const std::map<std::string, std::uint32_t> digits = {{"Veltra::DuctorR60MK1", 4}, {"Veltra::DuctorN6MK2", 6},
                                                       {"Veltra::DuctorW6", 6},     {"Veltra::DuctorG3", 2},
                                                       {"Veltra::DuctorR60MK2", 4}, {"Fretline", 4}};
  const std::map<std::string, std::uint32_t> meters = {{"Veltra::DuctorR60MK1", 4}, {"Veltra::DuctorR69", 8},
                                                       {"Veltra::DuctorR90", 8},    {"Veltra::DuctorN6MK2", 2},
                                                       {"Veltra::DuctorW9", 2},     {"Veltra::DuctorW6", 4},
                                                       {"Veltra::DuctorL5", 2},     {"Veltra::DuctorR16MK1", 2},
                                                       {"Veltra::DuctorR16MK2", 2}, {"Veltra::DuctorR16MK3", 2},
                                                       {"Veltra::DuctorR19", 6},    {"Veltra::DuctorR60MK2", 4},
                                                       {"Veltra::DuctorR60MK3", 4}, {"PulsaJam", 2},
                                                       {"PulsaStudio", 2}};
  for (const auto& c : modelClasses()) {
    SCOPED_TRACE(c.name);
    auto object = c.make();
    const std::string model = modelOf(c.name);
    auto* store = storeOf(*object);
    if (bare.count(model)) {
      EXPECT_EQ(object->getLEDs(), nullptr);
      EXPECT_EQ(object->getLEDsV1(), nullptr);
    } else {
      EXPECT_EQ(object->getLEDs(), store);
      // For a plain store the V1 query must give null. For a V1 store it must give the very same
      // object, not merely some V1 store.
      EXPECT_EQ(object->getLEDsV1(), isV1(*object) ? dynamic_cast<Interfaces::LEDsV1*>(store) : nullptr);
    }
    auto d = digits.find(model);
    // A model missing from the map must answer null, and the meters below follow the same rule.
    // Both maps are keyed by model, so the two flavours have to give the same count.
    if (d == digits.end()) {
      EXPECT_EQ(object->getLEDDisplay(), nullptr);
    } else {
      ASSERT_NE(object->getLEDDisplay(), nullptr);
      EXPECT_EQ(object->getLEDDisplay()->getNumDigits(), d->second);
    }
    auto m = meters.find(model);
    if (m == meters.end()) {
      EXPECT_EQ(object->getLevelMeter(), nullptr);
    } else {
      ASSERT_NE(object->getLevelMeter(), nullptr);
      EXPECT_EQ(object->getLevelMeter()->getNumMeters(), m->second);
    }
  }
  EXPECT_EQ(modelClass("Veltra::HB6::Device").make()->getLCDDisplay(), nullptr);
  EXPECT_NE(modelClass("Veltra::HB9::Device").make()->getLCDDisplay(), nullptr);
  EXPECT_NE(modelClass("Veltra::DuctorW9MK2::Device").make()->getLCDDisplay(), nullptr);
}

TEST(ModelClasses, GrooveBoxClientsWithPadsCarryThePadBase) {
  const std::set<std::string> pads = {"PulsaMK1::Controller", "PulsaMK2::Controller", "PulsaMintaMK1::Controller",
                                      "PulsaMintaMK2::Controller", "PulsaStudio::Controller"};
  for (const auto& c : modelClasses()) {
    auto object = c.make();
    // The comparison works both ways. The set holds full class names, so the direct flavours of
    // these models must not have the pad base.
    EXPECT_EQ(dynamic_cast<Interfaces::PadControl*>(object.get()) != nullptr, pads.count(c.name) == 1) << c.name;
  }
}

TEST(ModelClasses, TQ5DeviceHasOneSegmentPanelScreen) {
  auto object = modelClass("Ostra::DuctorTQ5::Device").make();
  auto* impl = dynamic_cast<HIDDisplayImplementation*>(object->getLCDDisplay());
  ASSERT_NE(impl, nullptr);
  EXPECT_EQ(impl->getNumDisplays(), 1u);
  // This is the 9 that kClientDisplays gives for the TQ5 client, since both flavours must have
  // equal shapes.
  EXPECT_EQ(impl->getPixelFormat(), PixelFormats::Custom);
  EXPECT_EQ(impl->width(), 72);
  EXPECT_EQ(impl->height(), 3);
  // The display has to point back to the device that holds it. The cast brings the object to the
  // owner's pointer type, so that the two addresses can be compared.
  EXPECT_EQ(impl->owner(), dynamic_cast<ControllerDevice*>(object.get()));
}

TEST(ModelClasses, HostModelsTalkToTheHostIntegrationPort) {
  const std::set<std::string> host = {"Ostra::DuctorU", "Ostra::DuctorHV", "Ostra::DuctorTQ5", "Ostra::DuctorTQ6",
                                      "PulsaMK3",       "PulsaMintaMK3",   "PulsaPlus"};
  std::size_t seen = 0;
  for (const auto& c : modelClasses()) {
    if (c.direct) continue;
    auto object = c.make();
    const char* port = static_cast<Controller&>(*object).portName();
    if (host.count(modelOf(c.name))) {
      ++seen;
      // The null check comes first because EXPECT_STREQ would only report a mismatch, while this
      // stops the test and names the class.
      ASSERT_NE(port, nullptr) << c.name;
      EXPECT_STREQ(port, hostIntegrationPortName()) << c.name;
    } else {
      EXPECT_EQ(port, nullptr) << c.name;
    }
  }
  EXPECT_EQ(seen, 7u);
}

TEST(ModelClasses, UserDataCachesStartUnread) {
  const std::set<std::string> withUserData = {"Veltra::DuctorN6MK3",
                                              "Ostra::DuctorU",
                                              "Ostra::DuctorHV",
                                              "Ostra::DuctorTQ5",
                                              "Ostra::DuctorTQ6",
                                              "PulsaJam",
                                              "PulsaMK3",
                                              "PulsaMintaMK3",
                                              "PulsaPlus"};
  std::size_t seen = 0;
  for (const auto& c : modelClasses()) {
    if (!c.direct) continue;
    EXPECT_EQ(c.traits->userData, withUserData.count(modelOf(c.name)) == 1) << c.name;
    // The flag adds 0 or 1. The check above covers the classes that exist, and the total below
    // catches a listed model without a direct class.
    seen += c.traits->userData;
  }
  EXPECT_EQ(seen, withUserData.size());
  Ostra::DuctorU::Device u{DeviceEventListener{}};
  ASSERT_EQ(u.userDataCache().size(), 32u);
  // 0xFF in all 32 bytes stands for a cache that has not been read yet. A model without user data
  // has an empty cache instead, as R19 shows below.
  EXPECT_TRUE(std::all_of(u.userDataCache().begin(), u.userDataCache().end(), [](auto b) { return b == 0xFF; }));
  Veltra::DuctorR19::Device r19{DeviceEventListener{}};
  EXPECT_TRUE(r19.userDataCache().empty());
}

}  // namespace
}  // namespace YQ::Ember2
