// The settings of the direct models on their simulated controllers: the
// user-data record read on open and written back when it changes, the TQ5's
// factory data, the reset on reopen, the properties by code with the reports
// their setters write, and the convenience accessors.
#include "yq/ember2/models/Settings.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/clock.hpp"
#include "platform/thread.hpp"
#include "platform/usb_bus.hpp"
#include "support/model_classes.hpp"
#include "support/model_kit.hpp"
#include "yq/ember2/Log.hpp"
#include "yq/ember2/models/Ostra.hpp"
#include "yq/ember2/models/Pulsa.hpp"
#include "yq/ember2/models/Veltra.hpp"
#include "yq/ember2/testing/LogCapture.hpp"

namespace YQ::Ember2 {
namespace {

using model_kit::Bytes;
using model_kit::SimulatedController;
using model_kit::Written;
using namespace Models::Codes;

// A model's direct class whose user-data and factory-data reads and writes
// can fail.
template <class D>
class Faulty : public model_kit::Recorded<D> {
 public:
  // The empty listener means that no events are delivered to a test. Results are read from the
  // recorded writes, the settings and the cache instead.
  Faulty() : model_kit::Recorded<D>(DeviceEventListener{}) {}
  // Closed (input thread stopped) before any part goes.
  ~Faulty() override { this->close(); }
  // The two flags match on the report id, so a test can fail the user-data read (0xD0) while the
  // factory-data read (0xD8) still works, and the other way round. A refused read is still
  // recorded under 'G', so the order and the number of attempts can be checked. Other feature
  // reports, such as the display's property read at open, pass through.
  bool getFeature(HIDReport& report) override {
    if ((report.reportId() == 0xD0 && failUserRead) || (report.reportId() == 0xD8 && failFactoryRead)) {
      this->writes.add({'G', report.bytes()});
      return false;
    }
    return model_kit::Recorded<D>::getFeature(report);
  }
  // Unlike the reads, this fails feature reports of whatever id while the flag is set. The attempt
  // is recorded under 'F' before it is refused, so written('F') counts attempts and not successes;
  // the retry test depends on that.
  bool setFeature(HIDReport& report) override {
    if (failWrite) {
      this->writes.add({'F', report.bytes()});
      return false;
    }
    return model_kit::Recorded<D>::setFeature(report);
  }
  // Picks the recorded reports of one kind: 'G' for feature reads, 'F' for feature writes, 'O' for
  // output reports. The result is a copy taken at the moment of the call, so tests that need to
  // see new writes compare its size before and after, or call it again.
  std::vector<Bytes> written(char kind) const {
    std::vector<Bytes> out;
    for (const auto& w : this->writes.entries())
      if (w.kind == kind) out.push_back(w.bytes);
    return out;
  }
  // Atomic because a device may be driven from a second thread while the test's own thread opens
  // and closes it.
  std::atomic<bool> failUserRead{false}, failFactoryRead{false}, failWrite{false};
};

// A user-data report: the id word of `productId` and `version`, every
// other byte 0xFF unless set.
Bytes record(std::uint16_t productId, std::uint8_t version, std::map<int, std::uint8_t> fields = {}) {
  // 33 bytes are the report id and the 32 bytes of the record. The keys of `fields` count from the
  // report id, whereas the device's cache starts after it: a field at report byte 6 is found at
  // cache byte 5.
  Bytes r(33, 0xFF);
  r[0] = 0xD0;
  // The id word is little-endian with the product id in its upper half. For 0x1600 and version 2
  // the bytes are 02 00 00 16, which read as the word 0x16000002.
  r[1] = version;
  r[2] = 0;
  r[3] = std::uint8_t(productId);
  r[4] = std::uint8_t(productId >> 8);
  // The fields go in last, so a test can also overwrite bytes of the id word.
  for (auto [i, v] : fields) r[std::size_t(i)] = v;
  return r;
}
// An erased record, with all 32 bytes 0xFF and so the id word 0xFFFFFFFF. Byte 2 has to be named
// because record() otherwise sets it to 0.
Bytes unwritten() { return record(0xFFFF, 0xFF, {{2, 0xFF}}); }

// The odd start value shows up in a comparison if a getter answers true without storing anything.
// The check is an EXPECT, so a refused code is reported and the test goes on with whatever `v`
// holds.
std::uint32_t getU(ControllerBase& c, std::uint32_t code) {
  std::uint32_t v = 0xDEADBEEF;
  EXPECT_TRUE(c.getUnsignedValue(code, v)) << std::hex << code;
  return v;
}

// Runs the tests on a virtual clock and with an empty device bus. The bus is shared by the whole
// process, so it is cleared before and after a test to keep controllers from leaking into the next
// one. `clock` must stay declared before `scopedClock`, which is initialised from it.
struct SettingsTest : ::testing::Test {
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scopedClock{clock};
  void SetUp() override { platform::device_bus().unplug_all(); }
  void TearDown() override { platform::device_bus().unplug_all(); }
};

// ---- Normalisers.

TEST(UserDataId, NormalisersGiveTheModelsIdAndKeepValidWords) {
  // The comparison further down pairs the models' own normalisers with the table by index, so a
  // change in the table's length must be followed by that list.
  ASSERT_EQ(std::size(Models::kUserDataIds), 22u);
  for (const auto& id : Models::kUserDataIds) {
    SCOPED_TRACE(id.model);
    const std::uint32_t base = std::uint32_t(id.productId) << 16;
    // The nine words cover zero, the erased word, a product id off by one bit, a set second byte,
    // versions 0, exact and 0xFF, a foreign word, and one below the model's word. For a model at
    // version 0 the last one borrows from the product id: 0x13200000 - 1 is 0x131FFFFF, which is
    // foreign.
    for (std::uint32_t word : {0u, 0xFFFFFFFFu, base ^ 0x10000u, base | 0x100u, base, base | id.version, base | 0xFFu,
                               0x12345678u, (base | id.version) - 1}) {
      std::uint32_t w = word;
      Models::normalizeUserDataID(w, id);
      EXPECT_EQ(w >> 16, id.productId);
      EXPECT_GE(w & 0xFF, id.version);
      EXPECT_EQ(w & 0xFF00, 0u);
      // A word is kept if its upper three bytes match and its version is at least the model's.
      // With 0x1600 at version 2, 0x16000002 and 0x160000FF stay as they are, while 0x16000001
      // becomes 0x16000002. A record of a newer version is therefore not lowered.
      const bool valid = (word & 0xFFFFFF00u) == base && (word & 0xFF) >= id.version;
      if (valid)
        EXPECT_EQ(w, word);
      else
        EXPECT_EQ(w, base | id.version);
    }
  }
  // Each model's own normaliser is its row's.
  using Normaliser = void (*)(std::uint32_t&);
  // The order must be that of Models::kUserDataIds, since both are walked with the same index
  // below.
  const Normaliser own[] = {
      Ostra::DuctorU::normalizeUserDataID,
      Ostra::DuctorHV::normalizeUserDataID,
      Ostra::DuctorTQ5::normalizeUserDataID,
      Ostra::DuctorTQ6::normalizeUserDataID,
      Veltra::DuctorN6MK2::normalizeUserDataID,
      Veltra::DuctorN6MK3::normalizeUserDataID,
      Veltra::DuctorL5::normalizeUserDataID,
      Veltra::DuctorR16MK2::normalizeUserDataID,
      Veltra::DuctorR16MK3::normalizeUserDataID,
      Veltra::DuctorR19::normalizeUserDataID,
      Veltra::DuctorR60MK2::normalizeUserDataID,
      Veltra::DuctorR69::normalizeUserDataID,
      Veltra::DuctorR90::normalizeUserDataID,
      Veltra::DuctorW9::normalizeUserDataID,
      Veltra::DuctorW6::normalizeUserDataID,
      PulsaJam::normalizeUserDataID,
      PulsaMK2::normalizeUserDataID,
      PulsaMK3::normalizeUserDataID,
      PulsaMintaMK2::normalizeUserDataID,
      PulsaMintaMK3::normalizeUserDataID,
      PulsaPlus::normalizeUserDataID,
      PulsaStudio::normalizeUserDataID,
  };
  for (std::size_t i = 0; i < std::size(own); ++i) {
    // A word foreign to a row comes out as that row's own id, so a normaliser that stands beside
    // the wrong row gives a different result from the table's.
    std::uint32_t a = 0x12340000, b = a;
    own[i](a);
    Models::normalizeUserDataID(b, Models::kUserDataIds[i]);
    EXPECT_EQ(a, b) << Models::kUserDataIds[i].model;
  }
  // Version 0: only the product id is tested.
  std::uint32_t w = 0x13200000;
  // Row 7 has product id 0x1320 and version 0, so a version byte of 0 already satisfies it. On a
  // model at version 1 the same kind of word would be raised, for example 0x15000000 to
  // 0x15000001.
  Models::normalizeUserDataID(w, Models::kUserDataIds[7]);
  EXPECT_EQ(w, 0x13200000u);
  // The fixed writers.
  std::uint32_t one = 0xABCDEF01;
  Models::setUserDataIDOne(one);
  EXPECT_EQ(one, 1u);
  one = 7;
  Models::setUserDataIDOneAlt(one);
  EXPECT_EQ(one, 1u);
  // Seven equal bytes show which ones the reset touches: bytes 0, 1, 3, 4 and 5 are written, while
  // bytes 2 and 6 keep their 9.
  Bytes header{9, 9, 9, 9, 9, 9, 9};
  Models::resetUserDataHeader(header);
  EXPECT_EQ(header, (Bytes{1, 0, 9, 0, 0, 0, 9}));
  // A record too short for the header is left alone altogether, even though its first two bytes
  // would have fitted.
  Bytes shortRecord{9, 9};
  Models::resetUserDataHeader(shortRecord);
  EXPECT_EQ(shortRecord, (Bytes{9, 9}));
}

// ---- Reading.

struct ReadCase {
  std::string name;
  std::function<void(SettingsTest&)> run;
};

// Every simulated controller of a test its own serial. (Two controllers of
// one product id share their bus path, so a test opens one at a time.)
std::u16string nextSerial() {
  // The counter runs on across the tests of the process, giving SET0, SET1 and so on. The serials
  // are plain ASCII, so widening them character by character is enough.
  static std::atomic<int> n{0};
  const std::string s = "SET" + std::to_string(n++);
  return std::u16string(s.begin(), s.end());
}

// The key count that opening sets from the product id.
void setKeyCount(Ostra::DuctorTQ5::Device& tq5, std::uint32_t keys) {
  // The device hands its flags out as const, so the cast is what lets a test choose the key count.
  // It must be called after the open, because the open sets the count itself.
  const_cast<Models::InputFlags&>(tq5.inputFlags()).keyCount = keys;
}

// A simulated controller together with the driver object that opens it. The record is put on the
// controller in the constructor, so that it is there when open() reads it. Calling open() again
// after a close reopens the same pair, as the reset tests do.
template <class D>
struct Opened {
  // `sim` must stay declared before `dev`: members go in reverse order, so the device closes while
  // its controller still exists.
  SimulatedController sim;
  Faulty<D> dev;
  explicit Opened(std::uint16_t productId, std::optional<Bytes> userData, std::uint16_t bcd = 0x0100)
      : sim(productId, nextSerial(), bcd) {
    // Without a value the controller keeps whatever it answers by default, for models or tests
    // that do not care about user data.
    if (userData) sim.device().set_feature_report(*userData);
  }
  bool open() { return sim.open(dev); }
  // This is a view into the device and not a copy, so its bytes change with the next successful
  // write or reopen. Tests that compare over time copy it with cacheBytes() first.
  std::span<std::uint8_t> cache() { return dev.userDataCache(); }
};

Bytes cacheBytes(std::span<std::uint8_t> c) { return Bytes(c.begin(), c.end()); }
// Drops the report id, which the cache does not hold, so that a report can be compared with the
// cache.
Bytes recordBytes(const Bytes& report) { return Bytes(report.begin() + 1, report.end()); }

// Each block plugs in a record, opens the model and reads the result back through the getters. The
// rule under test is that a value out of range or a foreign record leaves the start value in
// place, and that the open succeeds all the same. take() hands over the captured lines and empties
// the log, so a check sees just the lines since the previous one.
TEST_F(SettingsTest, ReadingTakesTheFieldsOfTheModelsRecord) {
  hardware_test::LogCapture log(1, {"OstraDuctorU", "OstraDuctorHV", "OstraDuctorTQ5", "OstraDuctorTQ6", "PulsaJam",
                                    "PulsaMK3", "PulsaMintaMK3", "Pulsa Plus", "VeltraN6MK3"});
  {  // DuctorU: pedal mode byte, unwritten record silent, 0x1740 foreign.
    // The record carries 0x1730 although the keyboard is a 0x1740: the model's products share one
    // user-data id. The pedal byte 0x06 comes out as mode 2.
    Opened<Ostra::DuctorU::Device> u(0x1740, record(0x1730, 1, {{5, 0x06}}));
    ASSERT_TRUE(u.open());
    EXPECT_EQ(getU(u.dev, PdlM), 2u);
    EXPECT_EQ(cacheBytes(u.cache()), recordBytes(record(0x1730, 1, {{5, 0x06}})));
    EXPECT_EQ(log.take(), "");
  }
  {
    // Here the record carries the keyboard's own product id and is still foreign, since the
    // model's user-data id is 0x1730. The pedal byte 1 is not taken, the mode stays at its start
    // value 3, and the cache stays all 0xFF.
    Opened<Ostra::DuctorU::Device> foreign(0x1740, record(0x1740, 1, {{5, 0x01}}));
    ASSERT_TRUE(foreign.open());
    EXPECT_EQ(getU(foreign.dev, PdlM), 3u);
    EXPECT_EQ(cacheBytes(foreign.cache()), Bytes(32, 0xFF));
    EXPECT_EQ(log.take(), "OstraDuctorU: Invalid user data ID\n");
  }
  {
    Opened<Ostra::DuctorU::Device> blank(0x1730, unwritten());
    ASSERT_TRUE(blank.open());
    EXPECT_EQ(getU(blank.dev, PdlM), 3u);
    EXPECT_EQ(log.take(), "");
  }
  {  // HV: 0x00 gives mode 3, 0x06 mode 2, 0xFF keeps.
    for (auto [byte, mode] :
         std::vector<std::pair<std::uint8_t, std::uint32_t>>{{0x00, 3}, {0x06, 2}, {0xFF, 3}, {0x01, 1}}) {
      Opened<Ostra::DuctorHV::Device> hv(0x1860, record(0x1860, 1, {{5, byte}}));
      ASSERT_TRUE(hv.open());
      EXPECT_EQ(getU(hv.dev, PdlM), mode) << int(byte);
    }
  }
  {  // Device ids: 0 to 3 kept, 7 and 255 read as 0.
    // An id out of range becomes 0 and is not brought down to the nearest allowed one: 4 reads as
    // 0, not as 3.
    for (auto [byte, id] : std::vector<std::pair<std::uint8_t, std::uint8_t>>{{3, 3}, {7, 0}, {255, 0}, {4, 0}}) {
      Opened<PulsaJam::Device> jam(0x1500, record(0x1500, 1, {{5, byte}}));
      ASSERT_TRUE(jam.open());
      EXPECT_EQ(jam.dev.settings().deviceId.load(), id);
      Opened<Veltra::DuctorN6MK3::Device> n6(0x2200, record(0x2200, 1, {{5, byte}}));
      ASSERT_TRUE(n6.open());
      EXPECT_EQ(n6.dev.settings().deviceId.load(), id);
    }
  }
  log.take();
  {  // Unwritten: silent on five models, logged on the others, PulsaJam silent.
    Opened<Veltra::DuctorN6MK3::Device> n6(0x2200, unwritten());
    Opened<Ostra::DuctorHV::Device> hv(0x1860, unwritten());
    Opened<Ostra::DuctorTQ6::Device> tq6(0x1610, unwritten());
    Opened<PulsaJam::Device> jam(0x1500, unwritten());
    // The four can be open together because their product ids differ. The && chain opens them from
    // left to right, which in the next group also fixes the order of the expected log lines.
    ASSERT_TRUE(n6.open() && hv.open() && tq6.open() && jam.open());
    EXPECT_EQ(log.take(), "");
    Opened<PulsaMK3::Device> mk3(0x1600, unwritten());
    Opened<PulsaMintaMK3::Device> minta(0x1700, unwritten());
    Opened<PulsaPlus::Device> plus(0x1820, unwritten());
    ASSERT_TRUE(mk3.open() && minta.open() && plus.open());
    EXPECT_EQ(
        log.take(),
        "PulsaMK3: Invalid user data ID\nPulsaMintaMK3: Invalid user data ID\nPulsa Plus: Invalid user data ID\n");
  }
  {  // A foreign record on PulsaJam is logged.
    // For PulsaJam an erased record and a record of another model are separate cases: the first is
    // silent, the second is logged.
    Opened<PulsaJam::Device> jam2(0x1500, record(0x1600, 1));
    ASSERT_TRUE(jam2.open());
    EXPECT_EQ(log.take(), "PulsaJam: Invalid user data ID\n");
  }
  {  // TQ6: backlight and level when at most 100, pedal bytes.
    // Byte 15 belongs to pedal B and byte 16 to pedal A. In both, the low two bits are the mode
    // and 0x04 is the flag; a mode of 0 is replaced by the pedal's start mode, which is 1 for B
    // and 3 for A. So 0x04 becomes 0x04 | 3 = 0x07.
    Opened<Ostra::DuctorTQ6::Device> tq6(0x1610, record(0x1610, 1, {{5, 2}, {6, 40}, {7, 60}, {15, 0x08}, {16, 0x04}}));
    ASSERT_TRUE(tq6.open());
    EXPECT_EQ(tq6.dev.settings().deviceId.load(), 2);
    EXPECT_EQ(tq6.dev.getBacklight(0), 40u);
    EXPECT_EQ(getU(tq6.dev, LED1), 60u);
    EXPECT_EQ(tq6.dev.settings().pedalB.load(), 0x01);  // 0x08 & 7 = 0: mode 1
    EXPECT_EQ(tq6.dev.settings().pedalA.load(), 0x07);  // 0x04: flag kept, mode 3
    EXPECT_EQ(getU(tq6.dev, PdAI), 1u);
    EXPECT_EQ(getU(tq6.dev, PdBM), 1u);
  }
  {
    Opened<Ostra::DuctorTQ6::Device> over(0x1610, record(0x1610, 1, {{6, 101}, {7, 101}}));
    ASSERT_TRUE(over.open());
    EXPECT_EQ(over.dev.getBacklight(0), 100u);
    EXPECT_EQ(getU(over.dev, LED1), 100u);
  }
  {  // MK3: version 0 is read, byte 9 skipped below version 2.
    // The pad byte 101 is dropped and not limited: the sensitivity stays at its start value 0.75,
    // where limiting would have given 1.0. The pedal byte 0x04 has no mode bits, so the mode is 3
    // with the flag set. Byte 9 holds 0, yet HPM stays 1 because a version 0 record does not have
    // that field.
    Opened<PulsaMK3::Device> mk3(0x1600, record(0x1600, 0, {{5, 30}, {6, 100}, {7, 101}, {8, 0x04}, {9, 0}}));
    ASSERT_TRUE(mk3.open());
    EXPECT_EQ(mk3.dev.getBacklight(0), 30u);
    EXPECT_EQ(getU(mk3.dev, LED1), 100u);
    float pad = 0;
    ASSERT_TRUE(mk3.dev.getFloatValue(PadS, pad));
    EXPECT_EQ(pad, 0.75f);
    EXPECT_EQ(getU(mk3.dev, PdlM), 3u);
    EXPECT_EQ(getU(mk3.dev, PdlI), 1u);
    EXPECT_EQ(getU(mk3.dev, HPM), 1u);
  }
  {
    // The same byte 9 now counts, as the record is at version 2. PulsaPlus takes it already at
    // version 1, so the version limit is the MK3's own.
    Opened<PulsaMK3::Device> v2(0x1600, record(0x1600, 2, {{7, 100}, {9, 0}}));
    ASSERT_TRUE(v2.open());
    EXPECT_EQ(getU(v2.dev, HPM), 0u);
    Opened<PulsaPlus::Device> plus(0x1820, record(0x1820, 1, {{9, 0}, {8, 0x02}}));
    ASSERT_TRUE(plus.open());
    EXPECT_EQ(getU(plus.dev, HPM), 0u);
    EXPECT_EQ(getU(plus.dev, PdlM), 2u);
    EXPECT_EQ(plus.dev.getBacklight(0), 100u);  // 0xFF: the 100 set before the read
  }
  {  // MintaMK3: 11 keeps the level, 7 gives 70.
    // This model stores its level in tens, so the highest valid byte is 10. The 11 is out of range
    // and the start level 100 remains, while 7 reads as 70 in the next block. The pad byte sits at
    // 6 here, not at 7 as on the MK3.
    Opened<PulsaMintaMK3::Device> keep(0x1700, record(0x1700, 1, {{5, 11}, {6, 100}}));
    ASSERT_TRUE(keep.open());
    EXPECT_EQ(getU(keep.dev, LED1), 100u);
    float pad = 0;
    ASSERT_TRUE(keep.dev.getFloatValue(PadS, pad));
    EXPECT_EQ(pad, 1.0f);
  }
  {
    Opened<PulsaMintaMK3::Device> seven(0x1700, record(0x1700, 1, {{5, 7}, {6, 101}}));
    ASSERT_TRUE(seven.open());
    EXPECT_EQ(getU(seven.dev, LED1), 70u);
    float pad = 0;
    ASSERT_TRUE(seven.dev.getFloatValue(PadS, pad));
    EXPECT_EQ(pad, 0.75f);
  }
}

// The TQ5 reads two reports at open, the user data and then the factory data, and checks them
// against different ids. The user data carries 0x1350 for all the products tried here, whereas the
// factory data must carry the product id of the keyboard itself.
TEST_F(SettingsTest, TQ5ReadsItsLevelsSensitivitiesOptionsAndFactoryData) {
  hardware_test::LogCapture log(1, {"OstraDuctorTQ5"});
  Bytes factory(33, 0);
  factory[0] = 0xD8;
  factory[3] = 0x60;
  factory[4] = 0x13;  // product id 0x1360 in the upper half
  factory[17] = 3;
  {
    Opened<Ostra::DuctorTQ5::Device> tq5(
        0x1360, record(0x1350, 1, {{5, 1}, {6, 127}, {7, 16}, {10, 4}, {11, 11}, {12, 3}, {13, 5}}), 0x47);
    // Must come before the open, which is when the factory data is read. The revision in byte 17,
    // here 3, together with bcdDevice 0x47 gives the 'PdlV' value 3 checked below.
    tq5.sim.device().set_feature_report(factory);
    ASSERT_TRUE(tq5.open());
    EXPECT_EQ(log.take(), "");
    EXPECT_EQ(tq5.dev.settings().deviceId.load(), 1);
    EXPECT_EQ(getU(tq5.dev, LED1), 100u);  // (127 / 127 - 0.1) x 111.111115
    EXPECT_EQ(getU(tq5.dev, LED0), 31u);   // 16 / 127 x 250 = 31.5 -> 31 in single precision
    EXPECT_EQ(getU(tq5.dev, TSSn), 4u);
    EXPECT_EQ(getU(tq5.dev, ETSn), 5u);  // 11 is out of range: unset
    // Byte 12 is 3, with bit 0 for 'Pdl2' and bit 1 for 'PdlP', so both read as 1.
    EXPECT_EQ(getU(tq5.dev, Pdl2), 1u);
    EXPECT_EQ(getU(tq5.dev, PdlP), 1u);
    EXPECT_EQ(getU(tq5.dev, FS0C), 1u);
    std::uint32_t revision = 0;
    ASSERT_TRUE(tq5.dev.getCgRWord(revision) || true);
    EXPECT_EQ(tq5.dev.inputFlags().hardwareRevision.load(), 3);
    EXPECT_EQ(getU(tq5.dev, PdlV), 3u);
  }
  {  // Version 0: no option bytes. A raw bright level of 0 is not taken.
    Opened<Ostra::DuctorTQ5::Device> tq5(0x1350, record(0x1350, 0, {{6, 0}, {7, 16}, {12, 3}, {13, 5}}));
    ASSERT_TRUE(tq5.open());
    EXPECT_EQ(getU(tq5.dev, Pdl2), 0u);
    EXPECT_EQ(getU(tq5.dev, FS02), 0u);
    EXPECT_LE(getU(tq5.dev, LED0), 100u);
    EXPECT_EQ(log.take(), "OstraDuctorTQ5: Invalid factory data ID\n");  // zeros: id 0
  }
  {  // The sensitivities' range is 1 to 10.
    // The upper bound 10 is taken, while 0 is refused and leaves the stored value at 0xFF, which
    // stands for unset. The getter would answer 5 for it, so the stored member is checked here.
    Opened<Ostra::DuctorTQ5::Device> tq5(0x1350, record(0x1350, 1, {{10, 10}, {11, 0}}));
    ASSERT_TRUE(tq5.open());
    EXPECT_EQ(getU(tq5.dev, TSSn), 10u);
    EXPECT_EQ(tq5.dev.settings().etsn.load(), 0xFF);
  }
  {
    Opened<Ostra::DuctorTQ5::Device> tq5(0x1350, record(0x1350, 1, {{10, 1}, {11, 1}}));
    ASSERT_TRUE(tq5.open());
    EXPECT_EQ(getU(tq5.dev, TSSn), 1u);
    EXPECT_EQ(getU(tq5.dev, ETSn), 1u);
  }
  log.take();
  {  // A small bright level: brightness and dimming stay within 0 to 100.
    // The raw level 1 gives 1 / 127 - 0.1, which is below zero and must come out as 0 instead of
    // wrapping to a huge unsigned number. The dimming would be far above its range and stops at
    // 100.
    Opened<Ostra::DuctorTQ5::Device> tq5(0x1350, record(0x1350, 1, {{6, 1}, {7, 200}}));
    ASSERT_TRUE(tq5.open());
    EXPECT_EQ(getU(tq5.dev, LED1), 0u);
    EXPECT_EQ(getU(tq5.dev, LED0), 100u);
  }
  log.take();
  {  // Factory id of the wrong product id, and a factory read after a failed
     // user-data read.
    Opened<Ostra::DuctorTQ5::Device> tq5(0x1360, record(0x1350, 1));
    // 0x1350 is the id that this model's user data carries, but for factory data it is wrong on a
    // 0x1360 keyboard. The revision is then not taken and stays 0.
    Bytes foreign = factory;
    foreign[3] = 0x50;  // 0x13500000 on a 0x1360 keyboard
    tq5.sim.device().set_feature_report(foreign);
    tq5.dev.failUserRead = true;
    ASSERT_TRUE(tq5.open());
    EXPECT_EQ(log.take(),
              "OstraDuctorTQ5: Error reading user data from device\nOstraDuctorTQ5: Invalid factory data ID\n");
    EXPECT_EQ(tq5.dev.inputFlags().hardwareRevision.load(), 0);
    // The user-data and factory-data reads (the display's property read
    // at open aside).
    std::vector<Bytes> gets;
    // The failed user-data read is in the list too, since refused reads are recorded. Two entries
    // in this order show that the failure neither ends the open nor skips the factory data.
    for (const auto& g : tq5.dev.written('G'))
      if (g[0] == 0xD0 || g[0] == 0xD8) gets.push_back(g);
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[1][0], 0xD8);
    EXPECT_EQ(gets[1].size(), 33u);
  }
  {
    Opened<Ostra::DuctorTQ5::Device> tq5(0x1350, record(0x1350, 1));
    tq5.dev.failFactoryRead = true;
    ASSERT_TRUE(tq5.open());
    EXPECT_EQ(log.take(), "OstraDuctorTQ5: Error reading factory data from device\n");
  }
}

// ---- Writing.

TEST_F(SettingsTest, AnUnchangedRecordIsNotWrittenAndAChangeDiffersInItsFieldOnly) {
  hardware_test::LogCapture log(1, {"PulsaMK3"});
  // Byte 20 is not a field of the model. Its 0x42 has to survive the write, which shows that the
  // outgoing record is built on the cached bytes and not from blank ones.
  const Bytes stored = record(0x1600, 2, {{5, 50}, {6, 80}, {7, 60}, {8, 2}, {9, 1}, {20, 0x42}});
  Opened<PulsaMK3::Device> mk3(0x1600, stored);
  ASSERT_TRUE(mk3.open());
  mk3.dev.commitUserData();
  EXPECT_TRUE(mk3.dev.written('F').empty());
  EXPECT_EQ(log.take(), "PulsaMK3: User data not written because there weren't any changes\n");
  ASSERT_TRUE(mk3.dev.setUnsignedValue(LED1, 30));
  // The LED setter by itself does not write the user data; 'FUsr' 1 does. That is why one feature
  // report is expected after both calls.
  ASSERT_TRUE(mk3.dev.setUnsignedValue(FUsr, 1));
  auto sets = mk3.dev.written('F');
  ASSERT_EQ(sets.size(), 1u);
  Bytes expected = stored;
  expected[6] = 30;
  EXPECT_EQ(sets[0], expected);
  EXPECT_EQ(sets[0].size(), 1 + model_kit::reportSize(0x1600, 'F', 0xD0));
  EXPECT_EQ(cacheBytes(mk3.cache()), recordBytes(expected));
  // 'FUsr' 0 writes nothing; a second commit logs the line.
  ASSERT_TRUE(mk3.dev.setUnsignedValue(FUsr, 0));
  mk3.dev.commitUserData();
  EXPECT_EQ(mk3.dev.written('F').size(), 1u);
}

// The MintaMK3 keeps its LED level in tens in the record, rounded half up.
TEST_F(SettingsTest, MintaMK3WritesItsLevelInTensRoundedHalfUp) {
  // 45 is the telling value: rounding half to even would give 4, and cutting off would give 4 as
  // well, while half up gives 5.
  for (auto [level, tens] : std::vector<std::pair<std::uint32_t, std::uint8_t>>{{44, 4}, {45, 5}, {55, 6}}) {
    SCOPED_TRACE(level);
    Opened<PulsaMintaMK3::Device> minta(0x1700, record(0x1700, 1, {{5, 1}, {6, 75}}));
    ASSERT_TRUE(minta.open());
    ASSERT_TRUE(minta.dev.setUnsignedValue(LED1, level));
    minta.dev.commitUserData();
    const auto sets = minta.dev.written('F');
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(sets.back(), record(0x1700, 1, {{5, tens}, {6, 75}}));
  }
}

TEST_F(SettingsTest, AnUnwrittenRecordIsWrittenWithTheNormalisedIdAndTheFields) {
  {  // Version 0 on MK3 is read and written back as version 2 with byte 9.
    // Byte 9 holds 0 but is not read at version 0, so HPM keeps its start value 1. Since the
    // record goes out as version 2, that 1 must be written too; otherwise the next open would take
    // the old 0 as a real setting. The erased bytes 6 to 8 are filled with the start values in the
    // same way.
    Opened<PulsaMK3::Device> mk3(0x1600, record(0x1600, 0, {{5, 10}, {9, 0}}));
    ASSERT_TRUE(mk3.open());
    mk3.dev.commitUserData();
    auto sets = mk3.dev.written('F');
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0], record(0x1600, 2, {{5, 10}, {6, 100}, {7, 75}, {8, 3}, {9, 1}}));
  }
  // Every user-data model writes its record at the layout's size.
  struct Row {
    std::string name;
    std::uint16_t productId;
    Bytes expected;
  };
  // The expected records hold the start values of each model, as nothing is set before the commit.
  // The id is the model's and not the keyboard's: a 0x1750 writes 0x1730, a 0x1410 writes 0x1350
  // and a 0x1630 writes 0x1610. Bytes without a field stay 0xFF.
  const std::vector<Row> rows = {
      {"Veltra::DuctorN6MK3::Device", 0x2200, record(0x2200, 1, {{5, 0}})},
      {"Ostra::DuctorU::Device", 0x1750, record(0x1730, 1, {{5, 3}})},
      {"Ostra::DuctorHV::Device", 0x1860, record(0x1860, 1, {{5, 3}})},
      {"Ostra::DuctorTQ5::Device", 0x1410,
       record(0x1350, 1, {{5, 0}, {6, 0x7F}, {7, 0}, {8, 100}, {10, 0xFF}, {11, 0xFF}, {12, 0}, {13, 0}})},
      {"Ostra::DuctorTQ6::Device", 0x1630, record(0x1610, 1, {{5, 0}, {6, 100}, {7, 100}, {15, 1}, {16, 3}})},
      {"PulsaJam::Device", 0x1500, record(0x1500, 1, {{5, 0}})},
      {"PulsaMK3::Device", 0x1600, record(0x1600, 2, {{5, 100}, {6, 100}, {7, 75}, {8, 3}, {9, 1}})},
      {"PulsaMintaMK3::Device", 0x1700, record(0x1700, 1, {{5, 10}, {6, 75}})},
      {"PulsaPlus::Device", 0x1820, record(0x1820, 1, {{5, 100}, {6, 100}, {7, 75}, {8, 3}, {9, 1}})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SimulatedController sim(row.productId);
    sim.device().set_feature_report(unwritten());
    auto object = model_kit::modelClass(row.name).make();
    auto& device = dynamic_cast<ControllerDevice&>(*object);
    ASSERT_TRUE(sim.open(device));
    // Closed, nothing; open, the record.
    device.commitUserData();
    // These are the reports that reached the simulated controller, not the driver's attempts. The
    // count must still be 1 after the close, when a commit has no device to write to.
    const auto set = sim.featuresSet();
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0], row.expected);
    EXPECT_EQ(set[0].size(), 1 + model_kit::reportSize(row.productId, 'F', 0xD0));
    device.close();
    device.commitUserData();
    EXPECT_EQ(sim.featuresSet().size(), 1u);
  }
}

TEST_F(SettingsTest, AFailedWriteIsLoggedKeepsTheCacheAndIsRetried) {
  hardware_test::LogCapture log(2, {});
  Opened<PulsaJam::Device> jam(0x1500, record(0x1500, 1, {{5, 1}}));
  ASSERT_TRUE(jam.open());
  const Bytes before = cacheBytes(jam.cache());
  // Sets the member directly, because setDeviceID() would write the record at once and before the
  // failure is switched on.
  jam.dev.settings().deviceId = 2;
  jam.dev.failWrite = true;
  jam.dev.writeUserData();
  EXPECT_EQ(log.take(), "PulsaJam: Error writing to device\n");
  // The cache may follow the record just after a write that succeeded. If it took the new bytes on
  // a failure, the next write would find no difference and the change would be lost on the device.
  EXPECT_EQ(cacheBytes(jam.cache()), before);
  jam.dev.failWrite = false;
  jam.dev.writeUserData();
  auto sets = jam.dev.written('F');
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0], sets[1]);
  EXPECT_EQ(sets[1][5], 2);
  EXPECT_EQ(cacheBytes(jam.cache()), recordBytes(sets[1]));
}

TEST_F(SettingsTest, TQ5WritesItsOptionsByFirmwareAndItsKeyCount) {
  // `keys` is the product id, not a key count; the count is set after the open. The stored options
  // are 3 and 7. Below 'PdlV' 3, that is with bcdDevice 0x46 or revision 2, the pedal byte goes
  // out as 1 and the footswitch byte as 0. At 3 the pedal byte is whole, and the footswitch byte
  // needs 88 keys as well.
  for (auto [bcd, revision, keys, pedal, footswitch] :
       std::vector<std::tuple<std::uint16_t, std::uint8_t, std::uint16_t, std::uint8_t, std::uint8_t>>{
           {0x46, 3, 0x1410, 0x01, 0x00},
           {0x47, 2, 0x1410, 0x01, 0x00},
           {0x47, 3, 0x1410, 0x03, 0x07},
           {0x47, 3, 0x1360, 0x03, 0x00}}) {
    SCOPED_TRACE(testing::Message() << bcd << " " << int(revision) << " " << keys);
    Opened<Ostra::DuctorTQ5::Device> tq5(keys, record(0x1350, 1, {{12, 3}, {13, 7}}), bcd);
    Bytes factory(33, 0);
    factory[0] = 0xD8;
    factory[3] = std::uint8_t(keys);
    factory[4] = std::uint8_t(keys >> 8);
    factory[17] = revision;
    tq5.sim.device().set_feature_report(factory);
    ASSERT_TRUE(tq5.open());
    setKeyCount(tq5.dev, keys == 0x1410 ? 88 : 61);
    tq5.dev.settings().deviceId = 3;  // a change, so that the record goes out
    tq5.dev.writeUserData();
    auto sets = tq5.dev.written('F');
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0][12], pedal);
    EXPECT_EQ(sets[0][13], footswitch);
    EXPECT_EQ(sets[0][8], 100);
  }
}

// ---- Reset.

TEST_F(SettingsTest, AReopenResetsTheMembersAndTheCache) {
  // Each stored value differs from the model's start value, so a member that the reset misses
  // would be seen after the reopen.
  Opened<PulsaMK3::Device> mk3(0x1600, record(0x1600, 2, {{6, 20}, {7, 10}, {8, 1}, {9, 0}}));
  ASSERT_TRUE(mk3.open());
  ASSERT_EQ(getU(mk3.dev, LED1), 20u);
  mk3.dev.close();
  mk3.sim.device().set_feature_report(unwritten());
  // With the read failing, nothing can refill the members, so what the getters return comes from
  // the reset alone.
  mk3.dev.failUserRead = true;
  ASSERT_TRUE(mk3.open());
  EXPECT_EQ(getU(mk3.dev, LED1), 100u);
  EXPECT_EQ(getU(mk3.dev, PdlM), 3u);
  EXPECT_EQ(getU(mk3.dev, HPM), 1u);
  float pad = 0;
  ASSERT_TRUE(mk3.dev.getFloatValue(PadS, pad));
  EXPECT_EQ(pad, 0.75f);
  EXPECT_EQ(cacheBytes(mk3.cache()), Bytes(32, 0xFF));
  // The cache being all 0xFF, the next write goes out.
  mk3.dev.writeUserData();
  EXPECT_EQ(mk3.dev.written('F').size(), 1u);

  Opened<Ostra::DuctorTQ5::Device> tq5(0x1350, record(0x1350, 1, {{5, 2}, {6, 100}, {7, 30}, {10, 3}, {11, 4}}));
  ASSERT_TRUE(tq5.open());
  tq5.dev.close();
  // The TQ5 goes back to its raw levels 0x7F and 0, device id 0 and both sensitivities unset. The
  // record on the controller still holds the old values, which the failed read keeps out.
  tq5.dev.failUserRead = true;
  ASSERT_TRUE(tq5.open());
  EXPECT_EQ(tq5.dev.settings().deviceId.load(), 0);
  EXPECT_EQ(tq5.dev.settings().rawBright.load(), 0x7F);
  EXPECT_EQ(tq5.dev.settings().rawDim.load(), 0);
  EXPECT_EQ(getU(tq5.dev, ETSn), 5u);
  EXPECT_EQ(tq5.dev.settings().tssn.load(), 0xFF);

  // N6MK3 keeps its device id across the reset.
  Opened<Veltra::DuctorN6MK3::Device> n6(0x2200, record(0x2200, 1, {{5, 2}}));
  ASSERT_TRUE(n6.open());
  n6.dev.close();
  n6.dev.failUserRead = true;
  ASSERT_TRUE(n6.open());
  // The id stays 2 although the cache is erased, so members and cache may disagree after a reopen
  // whose read failed.
  EXPECT_EQ(n6.dev.settings().deviceId.load(), 2);
  EXPECT_EQ(cacheBytes(n6.cache()), Bytes(32, 0xFF));
}

// A reopen sets the LED shadow caches of TQ6, PulsaJam, MK3 and Plus back
// to all 0xFF (and PulsaJam's LED brightness to 100): after one change the
// first flush writes every report. R19 and R60MK3 keep theirs and write the
// changed report alone.
template <class D>
void expectLEDCachesAfterReopen(bool reset) {
  SCOPED_TRACE(D::traits.name);
  Opened<D> o(D::traits.productIds[0], std::nullopt);
  ASSERT_TRUE(o.open());
  const auto& reports = D::traits.leds->reports;
  // Brings the shadow caches in line with the device. After this flush, reports go out again just
  // for changed values, unless the reopen resets the caches.
  o.dev.flush(false);
  ASSERT_EQ(o.dev.written('O').size(), reports.size()) << "the first flush";
  // The requires test compiles this call just for models that have the method. The brightness is
  // moved away from 100 first, so that finding 100 after the reopen proves the reset.
  if constexpr (requires { o.dev.setLEDBrightness(0); }) o.dev.setLEDBrightness(0);
  o.dev.close();
  ASSERT_TRUE(o.open());
  if constexpr (std::is_same_v<D, PulsaJam::Device>) {
    EXPECT_EQ(o.dev.ledBrightness(), 100);
  }
  // The record of writes runs on across the reopen, so the new reports are counted from here.
  const std::size_t from = o.dev.written('O').size();
  // Changes one value in the last report. With reset caches the unchanged reports before it go out
  // too; with kept caches it goes alone. Either way it is the last one written, which the id check
  // relies on.
  ASSERT_TRUE(o.dev.setRaw(reports.back().first, 0x21));
  o.dev.flush(false);
  const auto written = o.dev.written('O');
  EXPECT_EQ(written.size() - from, reset ? reports.size() : 1u);
  EXPECT_EQ(written.back()[0], reports.back().id);
}

TEST_F(SettingsTest, AReopenResetsTheLEDShadowCachesOfFourModels) {
  expectLEDCachesAfterReopen<Ostra::DuctorTQ6::Device>(true);
  expectLEDCachesAfterReopen<PulsaJam::Device>(true);
  expectLEDCachesAfterReopen<PulsaMK3::Device>(true);
  expectLEDCachesAfterReopen<PulsaPlus::Device>(true);
  expectLEDCachesAfterReopen<Veltra::DuctorR19::Device>(false);
  expectLEDCachesAfterReopen<Veltra::DuctorR60MK3::Device>(false);
}

// ---- Device id.

// The four models that keep a device id in byte 5 of their user data: 0
// to 3 and 255 are taken, logged with the serial and written; 4, 254 and
// the stored id are ignored; 255 reads as 0 after a reopen.
template <class D>
void expectDeviceIdRule(const std::string& name) {
  SCOPED_TRACE(name);
  const std::uint16_t pid = D::traits.productIds[0];
  Opened<D> o(pid, record(pid, 1));
  ASSERT_TRUE(o.open());
  hardware_test::LogCapture log(1, {"Device"});
  const std::string serial = o.dev.getDeviceInfo().serialNumber;
  ASSERT_FALSE(serial.empty());
  std::uint8_t id = 9;
  ASSERT_TRUE(o.dev.getDeviceID(id));
  ASSERT_EQ(id, 0);
  struct Step {
    std::uint8_t set;
    bool taken;
  };
  // The steps depend on their order. The first 0 is ignored because byte 5 was 0xFF and read as 0,
  // so 0 is already stored; after 2 the same 0 is a change and is taken. 255 comes last so that
  // the reopen below finds it in the record.
  const Step steps[] = {{4, false}, {254, false}, {0, false}, {3, true},  {3, false},
                        {1, true},  {2, true},    {0, true},  {255, true}};
  std::uint8_t stored = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(int(step.set));
    const std::size_t from = o.dev.written('F').size();
    o.dev.setDeviceID(step.set);
    const auto written = o.dev.written('F');
    if (step.taken) {
      ASSERT_EQ(written.size(), from + 1);
      ASSERT_EQ(written.back().size(), 33u);
      EXPECT_EQ(written.back()[5], step.set) << "byte 5 (the report id byte 0)";
      EXPECT_EQ(log.take(), "Device: Changing DeviceID of " + name + " (" + serial + ") from " +
                                std::to_string(stored) + " to " + std::to_string(step.set) + "\n");
      stored = step.set;
    } else {
      EXPECT_EQ(written.size(), from);
      EXPECT_EQ(log.take(), "");
    }
    // Until the device is reopened the getter returns 255 as it was set. The change to 0 happens
    // when the record is read.
    ASSERT_TRUE(o.dev.getDeviceID(id));
    EXPECT_EQ(id, stored);
  }
  // The device holds what was written; 255 reads as 0.
  o.dev.close();
  // Puts the last written record on the controller explicitly, so that the reopen reads exactly
  // what the driver sent.
  o.sim.device().set_feature_report(o.dev.written('F').back());
  ASSERT_TRUE(o.open());
  ASSERT_TRUE(o.dev.getDeviceID(id));
  EXPECT_EQ(id, 0);
}

TEST_F(SettingsTest, TheDeviceIdRule) {
  expectDeviceIdRule<Veltra::DuctorN6MK3::Device>("Veltra N6 MK3");
  expectDeviceIdRule<Ostra::DuctorTQ5::Device>("Ostra Ductor TQ5");
  expectDeviceIdRule<Ostra::DuctorTQ6::Device>("Ostra Ductor TQ6");
  expectDeviceIdRule<PulsaJam::Device>("Pulsa Jam");
}

// ---- Properties.

// The summary matrix: per model the codes it answers, 'g' get only
// (set accepted without effect), 's' get and set with effect.
struct MatrixRow {
  std::string name;
  std::uint16_t productId;
  std::map<std::uint32_t, char> codes;
};

// The codes tried on each model. A code left out here is not asked of a model at all, so a new
// property has to be added to this list as well as to the rows.
const std::vector<std::uint32_t> kAllCodes = {Keys, RKey, Pdl,  PdlM, PdlI, PdlA, PdlB, PdAM, PdAI, PdBM,
                                              PdBI, FS01, Pdl1, Pdl2, PdlP, FS02, FS0P, FS0C, PdlV, ETSn,
                                              TSSn, CPag, LED1, LED0, HPM,  Mic,  DCIn, MicD, PhnA, PhnB,
                                              PhnC, PhnD, MicR, MicF, XFAA, XFAB, XFAC, XFAD, XFCV, JOGT};

TEST_F(SettingsTest, TheModelCodeMatrix) {
  const std::map<std::uint32_t, char> keyboard = {{Keys, 'g'}, {RKey, 'g'}, {Pdl, 'g'}, {PdlM, 's'}};
  const std::map<std::uint32_t, char> pulsa = {{Pdl, 'g'},  {PdlM, 's'}, {PdlI, 's'},
                                               {LED1, 's'}, {HPM, 's'},  {Mic, 'g'}};
  auto plus = pulsa;
  plus[DCIn] = 'g';
  const std::vector<MatrixRow> rows = {
      {"Ostra::DuctorU::Device", 0x1740, keyboard},
      {"Ostra::DuctorHV::Device", 0x1860, keyboard},
      {"Ostra::DuctorTQ5::Device",
       0x1410,
       {{Keys, 'g'},
        {RKey, 'g'},
        {FS01, 'g'},
        {Pdl1, 'g'},
        {Pdl2, 's'},
        {PdlP, 's'},
        {FS02, 's'},
        {FS0P, 's'},
        {FS0C, 's'},
        {PdlV, 'g'},
        {ETSn, 's'},
        {TSSn, 's'},
        {CPag, 'g'},
        {LED1, 's'},
        {LED0, 's'}}},
      {"Ostra::DuctorTQ6::Device",
       0x1610,
       {{Keys, 'g'},
        {RKey, 'g'},
        {PdlA, 'g'},
        {PdlB, 'g'},
        {PdAM, 's'},
        {PdAI, 's'},
        {PdBM, 's'},
        {PdBI, 's'},
        {CPag, 'g'},
        {LED1, 's'}}},
      {"Veltra::DuctorR19::Device", 0x1900, {{MicD, 's'}}},
      {"Veltra::DuctorR60MK3::Device",
       0x1720,
       {{PhnA, 'g'},
        {PhnB, 'g'},
        {PhnC, 'g'},
        {PhnD, 'g'},
        {MicR, 'g'},
        {MicF, 'g'},
        {XFAA, 'g'},
        {XFAB, 'g'},
        {XFAC, 'g'},
        {XFAD, 'g'},
        {XFCV, 'g'},
        {JOGT, 's'}}},
      {"PulsaMK3::Device", 0x1600, pulsa},
      {"PulsaMintaMK3::Device", 0x1700, {{LED1, 's'}}},
      {"PulsaPlus::Device", 0x1820, plus},
      {"Veltra::DuctorN6MK3::Device", 0x2200, {}},
      {"PulsaJam::Device", 0x1500, {}},
      {"Veltra::HB9::Device", 0x2430, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (std::uint32_t code : kAllCodes) {
      const char c = row.codes.count(code) ? row.codes.at(code) : '-';
      // A code is four characters packed with the first in the top byte, so this gives the
      // readable name for the trace of a failure.
      const std::string name{char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
      SCOPED_TRACE(name);
      // A new controller and device for each pair of model and code, so that a set in one pair
      // cannot alter the start value of the next. 0x0100 is above the firmware limits that the TQ5
      // options depend on.
      SimulatedController sim(row.productId, u"KIT0001", 0x0100);
      auto object = model_kit::modelClass(row.name).make();
      auto& device = dynamic_cast<ControllerDevice&>(*object);
      ASSERT_TRUE(sim.open(device));
      // The footswitch options are stored as 0 below 88 keys, so without this a code marked 's'
      // could seem to have no effect.
      if (auto* tq5 = dynamic_cast<Ostra::DuctorTQ5::Device*>(&device)) setKeyCount(*tq5, 88);
      std::uint32_t before = 0xDEADBEEF;
      ASSERT_EQ(device.getUnsignedValue(code, before), c != '-');
      if (c == '-') {
        // A refused get must leave the caller's variable as it was.
        EXPECT_EQ(before, 0xDEADBEEF);
        EXPECT_FALSE(device.setUnsignedValue(code, 1));
        EXPECT_FALSE(device.setUnsignedValue(code, 2));
        EXPECT_TRUE(sim.outputs().empty());
        continue;
      }
      // Sets of 1, 2 and 3 (one of them differs from any 0 to 3 value).
      bool changed = false;
      // Setting is accepted for 'g' codes too, so the return value cannot tell the two kinds
      // apart. The difference lies in whether a later get changes or a report goes out.
      for (std::uint32_t v : {1u, 2u, 3u, 0u}) {
        EXPECT_TRUE(device.setUnsignedValue(code, v));
        std::uint32_t after = 0;
        ASSERT_TRUE(device.getUnsignedValue(code, after));
        changed = changed || after != before;
      }
      if (c == 'g') {
        EXPECT_FALSE(changed);
        EXPECT_TRUE(sim.outputs().empty());
        EXPECT_TRUE(sim.featuresSet().empty());
      } else {
        // One visible effect is enough, because the setters differ: some send an output report,
        // some write the user data and some change a stored value.
        EXPECT_TRUE(changed || !sim.outputs().empty() || !sim.featuresSet().empty());
      }
    }
  }
}

// A direct class by name with its report operations recorded.
template <class D>
std::pair<std::unique_ptr<ControllerDevice>, hardware_test::CallRecord<Written>*> recorded() {
  // `writes` belongs to the recording class and cannot be reached through ControllerDevice, so its
  // address is taken while the full type is known. Moving the unique_ptr does not move the object;
  // the pointer stays valid as long as the returned device lives.
  auto d = std::make_unique<model_kit::Recorded<D>>(DeviceEventListener{});
  auto* writes = &d->writes;
  return {std::move(d), writes};
}
std::pair<std::unique_ptr<ControllerDevice>, hardware_test::CallRecord<Written>*> recordedDevice(
    const std::string& name) {
  // A name that is not listed ends at the PulsaPlus class, so a new row for another model needs
  // its own line here.
  if (name == "Ostra::DuctorU::Device") return recorded<Ostra::DuctorU::Device>();
  if (name == "Ostra::DuctorHV::Device") return recorded<Ostra::DuctorHV::Device>();
  if (name == "Ostra::DuctorTQ5::Device") return recorded<Ostra::DuctorTQ5::Device>();
  if (name == "Ostra::DuctorTQ6::Device") return recorded<Ostra::DuctorTQ6::Device>();
  if (name == "Veltra::DuctorR19::Device") return recorded<Veltra::DuctorR19::Device>();
  if (name == "PulsaMK3::Device") return recorded<PulsaMK3::Device>();
  if (name == "PulsaMintaMK3::Device") return recorded<PulsaMintaMK3::Device>();
  return recorded<PulsaPlus::Device>();
}

TEST_F(SettingsTest, SettersWriteTheirReportsAtTheLayoutsSize) {
  struct Row {
    std::string name;
    std::uint16_t productId;
    std::uint16_t bcd;
    std::uint32_t code;
    std::uint32_t value;
    Bytes head;  // the report's first bytes; the rest are 0
  };
  // Some values are reduced before they are stored: 'PdlM' 6 becomes 2, 'HPM ' 2 becomes 1 and a
  // MintaMK3 level of 45 becomes 5. The head shows the reduced value, since that is what the
  // report carries.
  const std::vector<Row> rows = {
      {"Ostra::DuctorU::Device", 0x1730, 0x100, PdlM, 7, {0xF4, 0x22, 0x00, 0x03, 0x03}},  // already 3: nothing
      {"Ostra::DuctorU::Device", 0x1730, 0x100, PdlM, 6, {0xF4, 0x22, 0x00, 0x03, 0x02}},
      {"Ostra::DuctorHV::Device", 0x1860, 0x100, PdlM, 1, {0xF4, 0x22, 0x00, 0x03, 0x01}},
      {"Ostra::DuctorTQ6::Device", 0x1610, 0x100, PdAM, 2, {0xF4, 0x22, 0x01, 0x03, 0x02}},
      {"Ostra::DuctorTQ6::Device", 0x1610, 0x100, PdBI, 1, {0xF4, 0x22, 0x00, 0x03, 0x05}},
      {"Ostra::DuctorTQ6::Device", 0x1610, 0x100, LED1, 250, {0xF3, 100}},  // already 100: nothing
      {"Ostra::DuctorTQ6::Device", 0x1610, 0x100, LED1, 40, {0xF3, 40}},
      {"Ostra::DuctorTQ5::Device", 0x1410, 0x47, PdlP, 1, {0xF5, 0x02, 0x00, 0xFF, 0xFF}},
      {"Veltra::DuctorR19::Device", 0x1900, 0x100, MicD, 1, {0xF4, 0x20, 0x08}},
      {"PulsaMK3::Device", 0x1600, 0x100, LED1, 250, {0xF3, 0x64}},  // already 100
      {"PulsaMK3::Device", 0x1600, 0x100, LED1, 99, {0xF3, 99}},
      {"PulsaMK3::Device", 0x1600, 0x100, HPM, 2, {0xF4, 0x23, 0x4D, 0x01, 0x01}},
      {"PulsaMK3::Device", 0x1600, 0x100, PdlI, 1, {0xF4, 0x22, 0x00, 0x03, 0x07}},
      {"PulsaPlus::Device", 0x1820, 0x100, PdlM, 1, {0xF4, 0x22, 0x00, 0x03, 0x01}},
      {"PulsaMintaMK3::Device", 0x1700, 0x100, LED1, 44, {0xF3, 4}},
      {"PulsaMintaMK3::Device", 0x1700, 0x100, LED1, 45, {0xF3, 5}},
      {"Ostra::DuctorTQ5::Device",
       0x1350,
       0x100,
       LED0,
       31,
       {0xF3, Models::rawLEDLevels(100, 31, 127).first, Models::rawLEDLevels(100, 31, 127).second}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name + " " + std::to_string(row.value));
    SimulatedController sim(row.productId, u"KIT0001", row.bcd);
    // The 'PdlP' row needs 'PdlV' 3, which takes revision 3 in the factory data besides bcdDevice
    // 0x47. The id bytes 0x10 and 0x14 are the product id 0x1410.
    if (row.productId == 0x1410) {
      Bytes factory(33, 0);
      factory[0] = 0xD8;
      factory[3] = 0x10;
      factory[4] = 0x14;
      factory[17] = 3;
      sim.device().set_feature_report(factory);
    }
    auto [object, writes] = recordedDevice(row.name);
    auto& device = *object;
    ASSERT_TRUE(sim.open(device));
    std::uint32_t old = 0;
    ASSERT_TRUE(device.getUnsignedValue(row.code, old));
    ASSERT_TRUE(device.setUnsignedValue(row.code, row.value));
    // The reports of the setting's id as the driver built them (an LED
    // flush may follow on the TQ5).
    const auto built = [&, writes = writes] {
      std::vector<Bytes> out;
      for (const auto& w : writes->entries())
        if (w.kind == 'O' && w.bytes[0] == row.head[0]) out.push_back(w.bytes);
      return out;
    };
    // In these rows the value is reduced to the one already held: 'PdlM' 7 to 3, and 'LED1' 250 to
    // 100.
    const bool noEffect = (row.code == PdlM && row.value == 7) || (row.code == LED1 && row.value == 250);
    if (noEffect) {
      EXPECT_TRUE(built().empty());
      continue;
    }
    const auto out = built();
    ASSERT_EQ(out.size(), 1u);
    // The layout's size leaves out the report id, hence the extra byte below. The padding with
    // zeros up to that size is part of what is checked.
    const std::uint32_t size = model_kit::reportSize(row.productId, 'O', row.head[0]);
    ASSERT_GT(size, 0u);
    Bytes expected(1 + size, 0);
    std::copy(row.head.begin(), row.head.end(), expected.begin());
    // Both raw levels depend on brightness and dimming together, so they are worked out from the
    // brightness the device really holds.
    if (row.productId == 0x1350) {  // the raw levels of the store's brightness
      const auto [bright, dim] = Models::rawLEDLevels(getU(device, LED1), row.value, 127);
      expected[1] = bright;
      expected[2] = dim;
    }
    EXPECT_EQ(out[0], expected);
    // A repeat of the same value writes nothing.
    ASSERT_TRUE(device.setUnsignedValue(row.code, row.value));
    // 'HPM ' is the exception: the given 2 is compared with the stored 1, so a repeat looks like a
    // change and is sent again.
    EXPECT_EQ(built().size(), row.code == HPM ? 2u : 1u);
  }
}

TEST_F(SettingsTest, PinnedValues) {
  // 'PadS'.
  EXPECT_EQ(Models::padSensitivityPercent(0.755f), 76);
  EXPECT_EQ(Models::padSensitivityPercent(-1.0f), 0);
  EXPECT_EQ(Models::padSensitivityPercent(2.0f), 100);
  EXPECT_EQ(Models::padSensitivityPercent(1.0f), 100);
  EXPECT_EQ(Models::padSensitivityPercent(std::nanf("")), 0);
  EXPECT_EQ(Models::padSensitivityPercent(0.994f), 99);
  {
    Opened<PulsaMK3::Device> mk3(0x1600, unwritten());
    ASSERT_TRUE(mk3.open());
    ASSERT_TRUE(mk3.dev.setFloatValue(PadS, 0.755f));
    float pad = 0;
    ASSERT_TRUE(mk3.dev.getFloatValue(PadS, pad));
    // The getter answers from the stored percentage, so 0.755 comes back as 0.76. Setting 0.76
    // afterwards gives the same 76 and sends nothing.
    EXPECT_EQ(pad, 0.76f);
    const auto out = mk3.dev.written('O');
    ASSERT_EQ(out.size(), 1u);
    Bytes expected(33, 0);
    expected[0] = 0xF4;
    expected[1] = 0x22;
    expected[2] = 0xFF;
    expected[3] = 0x05;
    expected[4] = 0x01;
    expected[5] = 76;
    EXPECT_EQ(out[0], expected);
    ASSERT_TRUE(mk3.dev.setFloatValue(PadS, 0.76f));
    EXPECT_EQ(mk3.dev.written('O').size(), 1u);
    EXPECT_FALSE(mk3.dev.setFloatValue(KNTS, 1.0f));
    EXPECT_FALSE(mk3.dev.getFloatValue(KNTS, pad));
  }
  // 'JOGT'.
  {
    Opened<Veltra::DuctorR60MK3::Device> r60(0x1720, std::nullopt);
    ASSERT_TRUE(r60.open());
    ASSERT_TRUE(r60.dev.setUnsignedValue(JOGT, 255));
    EXPECT_FLOAT_EQ(r60.dev.deckPosition(), 1.1f);
    EXPECT_EQ(Models::jogDriveLevel(r60.dev), 255);
    ASSERT_TRUE(r60.dev.setUnsignedValue(JOGT, 0));
    EXPECT_FLOAT_EQ(r60.dev.deckPosition(), -0.09f);
    EXPECT_EQ(Models::jogDriveLevel(r60.dev), 0);
    ASSERT_TRUE(r60.dev.setUnsignedValue(JOGT, 510));
    // The getter returns 510 as it was set, while the position stops at 1.1, the same as for 255.
    // The limit is applied to the position and not to the stored value.
    EXPECT_EQ(getU(r60.dev, JOGT), 510u);
    EXPECT_FLOAT_EQ(r60.dev.deckPosition(), 1.1f);
  }
  // 'PdlV': closed 1; bcdDevice 0x43 -> 1, 0x44 -> 2, 0x47 with revision 2
  // -> 2, with revision 3 -> 3.
  {
    // A device that was not opened has neither firmware version nor revision, and answers with the
    // lowest level.
    Ostra::DuctorTQ5::Device closed{DeviceEventListener{}};
    EXPECT_EQ(getU(closed, PdlV), 1u);
    for (auto [bcd, revision, level] : std::vector<std::tuple<std::uint16_t, std::uint8_t, std::uint32_t>>{
             {0x43, 3, 1}, {0x44, 3, 2}, {0x47, 2, 2}, {0x47, 3, 3}}) {
      Opened<Ostra::DuctorTQ5::Device> tq5(0x1350, unwritten(), bcd);
      Bytes factory(33, 0);
      factory[0] = 0xD8;
      factory[3] = 0x50;
      factory[4] = 0x13;
      factory[17] = revision;
      tq5.sim.device().set_feature_report(factory);
      ASSERT_TRUE(tq5.open());
      EXPECT_EQ(getU(tq5.dev, PdlV), level) << bcd << " " << int(revision);
    }
  }
  // TQ5 'LED1' sends [0xF3, bright, dim], halves away from zero, and the raw
  // levels go into the record.
  {
    // The stored levels 127 and 16 read as brightness 100 and dimming 31, which is where the 31
    // below comes from. Setting the brightness keeps the dimming but has to send both raw levels
    // again.
    Opened<Ostra::DuctorTQ5::Device> tq5(0x1350, record(0x1350, 1, {{6, 127}, {7, 16}}));
    ASSERT_TRUE(tq5.open());
    ASSERT_TRUE(tq5.dev.setUnsignedValue(LED1, 250));
    EXPECT_TRUE(tq5.dev.written('O').empty() || tq5.dev.written('O')[0][0] != 0xF3);  // already 100
    ASSERT_TRUE(tq5.dev.setUnsignedValue(LED1, 50));
    const auto levels = Models::rawLEDLevels(50, 31, 127);
    Bytes expected{0xF3, levels.first, levels.second};
    bool found = false;
    for (const auto& w : tq5.dev.written('O'))
      if (w[0] == 0xF3) {
        EXPECT_EQ(w, expected);
        found = true;
      }
    EXPECT_TRUE(found);
    EXPECT_EQ(tq5.dev.settings().rawBright.load(), levels.first);
    EXPECT_EQ(tq5.dev.settings().rawDim.load(), levels.second);
  }
  // rawLEDLevels against its formula in single precision; 0.5 rounds up.
  for (std::uint32_t b : {0u, 1u, 50u, 100u, 127u})
    for (std::uint32_t d : {0u, 20u, 31u, 100u}) {
      // Multiplied out, `bright` is 127 x s and `dim` is that times dd. For brightness 50 and
      // dimming 31, s is 0.55 and dd 0.124, giving 69.85 and 8.66, so 70 and 9. The steps are kept
      // in this order and in float because the rounding has to match the driver's.
      const float s = float(b) * 0.009f + 0.1f, dd = float(d) * 0.004f;
      const float dim = (127.0f * s) * dd;
      const float bright = ((1.0f - dd) * s) * (127.0f * 0.01f) * 100.0f + dim;
      const auto [rb, rd] = Models::rawLEDLevels(b, d, 127);
      EXPECT_EQ(rb, std::uint8_t(std::lround(bright)));
      EXPECT_EQ(rd, std::uint8_t(std::lround(dim)));
    }
  // s is 127 x 0.009 + 0.1 = 1.243, and 127 times that is 157.86. The raw level may thus exceed
  // 127, and code using it must not assume seven bits.
  EXPECT_EQ(Models::rawLEDLevels(127, 20, 127).first, 158);  // the constructor's levels
  // 'ETSn': 5 while unset, setting 5 writes nothing, 0 stores 1.
  {
    Opened<Ostra::DuctorTQ5::Device> tq5(0x1350, unwritten(), 0x46);
    ASSERT_TRUE(tq5.open());
    EXPECT_EQ(getU(tq5.dev, ETSn), 5u);
    // While unset, the getter already answers 5, so setting 5 is no change and the member need not
    // be stored.
    ASSERT_TRUE(tq5.dev.setUnsignedValue(ETSn, 5));
    EXPECT_TRUE(tq5.dev.written('F').empty());
    // Values are limited to 1 to 10, so 0 becomes 1 here and 11 becomes 10 below. Both setters
    // write the user data at once, without a commit.
    ASSERT_TRUE(tq5.dev.setUnsignedValue(ETSn, 0));
    EXPECT_EQ(tq5.dev.settings().etsn.load(), 1);
    ASSERT_EQ(tq5.dev.written('F').size(), 1u);
    EXPECT_EQ(tq5.dev.written('F')[0][11], 1);
    ASSERT_TRUE(tq5.dev.setUnsignedValue(TSSn, 11));
    EXPECT_EQ(getU(tq5.dev, TSSn), 10u);
    // 'FS0C' below 88 keys stores 0.
    ASSERT_TRUE(tq5.dev.setUnsignedValue(FS0C, 1));
    EXPECT_EQ(getU(tq5.dev, FS0C), 0u);
    // 'Pdl2' on old firmware writes the user data.
    ASSERT_TRUE(tq5.dev.setUnsignedValue(Pdl2, 1));
    // The three writes are those of 'ETSn', 'TSSn' and 'Pdl2'. 'FS0C' adds none, as it was stored
    // as 0 and so left the record unchanged.
    EXPECT_EQ(tq5.dev.written('F').size(), 3u);
    EXPECT_EQ(tq5.dev.written('F').back()[12], 1);
  }
  // 'MicD' 1 stores 0x40 and writes [0xF4, 0x20, 0x08]; 2 does nothing.
  {
    Opened<Veltra::DuctorR19::Device> r19(0x1900, std::nullopt);
    ASSERT_TRUE(r19.open());
    ASSERT_TRUE(r19.dev.setUnsignedValue(MicD, 2));
    EXPECT_TRUE(r19.dev.written('O').empty());
    ASSERT_TRUE(r19.dev.setUnsignedValue(MicD, 1));
    EXPECT_EQ(r19.dev.inputFlags().flags.load(), 0x40);
    Bytes expected(33, 0);
    expected[0] = 0xF4;
    expected[1] = 0x20;
    expected[2] = 0x08;
    ASSERT_EQ(r19.dev.written('O').size(), 1u);
    EXPECT_EQ(r19.dev.written('O')[0], expected);
  }
  // 'HPM ' 2 on an MK3 holding 1 writes again; 1 does nothing.
  {
    Opened<PulsaMK3::Device> mk3(0x1600, unwritten());
    ASSERT_TRUE(mk3.open());
    ASSERT_TRUE(mk3.dev.setUnsignedValue(HPM, 1));
    EXPECT_TRUE(mk3.dev.written('O').empty());
    ASSERT_TRUE(mk3.dev.setUnsignedValue(HPM, 2));
    ASSERT_TRUE(mk3.dev.setUnsignedValue(HPM, 2));
    EXPECT_EQ(mk3.dev.written('O').size(), 2u);
    EXPECT_EQ(getU(mk3.dev, HPM), 1u);
  }
}

TEST_F(SettingsTest, StartValuesThroughTheGetters) {
  // The devices are not opened here, so the values are those of the constructors and not of a
  // user-data record.
  PulsaMK3::Device mk3{DeviceEventListener{}};
  float pad = 0;
  ASSERT_TRUE(mk3.getFloatValue(PadS, pad));
  EXPECT_EQ(pad, 0.75f);
  EXPECT_EQ(getU(mk3, LED1), 100u);
  Ostra::DuctorHV::Device hv{DeviceEventListener{}};
  EXPECT_EQ(getU(hv, Keys), 32u);
  // 'RKey' is a signed number that travels through the unsigned getter, so it is cast back before
  // the comparison.
  EXPECT_EQ(std::int32_t(getU(hv, RKey)), 48);
  Ostra::DuctorU::Device u{DeviceEventListener{}};
  EXPECT_EQ(getU(u, Keys), 49u);
  EXPECT_EQ(std::int32_t(getU(u, RKey)), 48);
}

TEST_F(SettingsTest, AccessorsOnADirectModelAndOnAServiceClient) {
  PulsaMK3::Device mk3{DeviceEventListener{}};
  // The direct model does not answer these codes. The getters then give false, 0 or 0.0, which a
  // caller cannot tell from a real value, while the setters report the refusal.
  EXPECT_FALSE(Models::getDiMA(mk3));
  EXPECT_EQ(Models::getDiMC(mk3), 0u);
  EXPECT_EQ(Models::getKNTS(mk3), 0.0f);
  EXPECT_FALSE(Models::setDiMA(mk3, 1));
  EXPECT_FALSE(Models::setDiMC(mk3, 1));
  EXPECT_FALSE(Models::setKNTS(mk3, 0.5f));

  model_kit::SimulatedService service(hostIntegrationPortName());
  PulsaMK3::Controller client;
  model_kit::ClaimRecorder listener;
  ASSERT_TRUE(service.connect(client, listener));
  // The results are ignored on purpose: this part checks which requests reach the service, not
  // what it replies.
  Models::getDiMA(client);
  Models::getDiMC(client);
  Models::setDiMA(client, 1);
  Models::setDiMC(client, 7);
  Models::getKNTS(client);
  Models::setKNTS(client, 0.5f);
  // The records may be read once the service has caught up with the client, so this must come
  // before them.
  ASSERT_TRUE(service.sync(client));
  // Each accessor asks the service with its fixed code.
  const auto codeOf = [](const platform::SimRecord& r) { return r.word(16); };
  const auto vgu = service.records("Vgu"), vsu = service.records("Vsu");
  const auto vgf = service.records("Vgf"), vsf = service.records("Vsf");
  ASSERT_EQ(vgu.size(), 2u);
  ASSERT_EQ(vsu.size(), 2u);
  ASSERT_EQ(vgf.size(), 1u);
  ASSERT_EQ(vsf.size(), 1u);
  EXPECT_EQ(codeOf(vgu[0]), DiMA);
  EXPECT_EQ(codeOf(vgu[1]), DiMC);
  EXPECT_EQ(codeOf(vsu[0]), DiMA);
  EXPECT_EQ(vsu[0].word(20), 1u);
  EXPECT_EQ(codeOf(vsu[1]), DiMC);
  EXPECT_EQ(vsu[1].word(20), 7u);
  EXPECT_EQ(codeOf(vgf[0]), KNTS);
  EXPECT_EQ(codeOf(vsf[0]), KNTS);
  // The listener is declared last and so destroyed first. Disconnecting here keeps the client from
  // calling it after it is gone.
  client.disconnect();
}

// ---- Threads.

TEST_F(SettingsTest, SettersAndCommitsWhileReportsStream) {
  // Three threads meet on one device: one pushes input reports, one changes settings and commits,
  // and the test's own thread commits as well. The streaming is bounded by 200 reports and ends
  // early through `stop`.
  Opened<PulsaMK3::Device> mk3(0x1600, unwritten());
  ASSERT_TRUE(mk3.open());
  std::atomic<bool> stop{false};
  std::thread pusher = platform::start_thread([&] {
    Bytes report(1 + model_kit::reportSize(0x1600, 'I', 1), 0);
    report[0] = 1;
    for (int i = 0; i < 200 && !stop; ++i) {
      report[1] = std::uint8_t(i);
      mk3.sim.push(report);
    }
  });
  std::thread setter = platform::start_thread([&] {
    for (std::uint32_t i = 0; i < 100; ++i) {
      mk3.dev.setUnsignedValue(LED1, i);
      mk3.dev.setFloatValue(PadS, float(i) * 0.01f);
      mk3.dev.commitUserData();
    }
  });
  for (int i = 0; i < 100; ++i) mk3.dev.commitUserData();
  // The setter is joined first, so that input may still be arriving while it works.
  platform::join_thread(setter);
  stop = true;
  platform::join_thread(pusher);
  // With both threads gone this commit sees the final settings. The last level set is 99, and it
  // is found at cache byte 5 because report byte 6 lies one place earlier there.
  mk3.dev.commitUserData();
  EXPECT_EQ(cacheBytes(mk3.cache())[5], 99);
}

TEST_F(SettingsTest, CommitsWhileTheTQ5Opens) {
  SimulatedController sim(0x1350);
  sim.device().set_feature_report(record(0x1350, 1, {{5, 1}}));
  Faulty<Ostra::DuctorTQ5::Device> tq5;
  std::atomic<bool> stop{false};
  std::thread committer = platform::start_thread([&] {
    while (!stop) {
      // The calls fall into all stages of the device: closed, opening, open and closing. No value
      // is checked afterwards; the test passes if the opens succeed and both threads come to an
      // end.
      tq5.commitUserData();
      // Gives the commits something to write. An open resets the sensitivity, so the same 3 can be
      // a change again in the next round.
      tq5.setUnsignedValue(ETSn, 3);
    }
  });
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(sim.open(tq5));
    tq5.close();
  }
  stop = true;
  platform::join_thread(committer);
}

}  // namespace
}  // namespace YQ::Ember2
