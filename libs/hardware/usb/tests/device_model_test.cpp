/*
 * Pins the static table deviceModels and the lookup functions that search it. One group of tests
 * walks the whole table and checks counts, keys, ids and names; a second parses the rows' report
 * layout texts and measures the reports in them; a third calls the lookups and compares the
 * pointers they return with the table's own records. Rows are addressed by index throughout, so
 * inserting or moving a table entry shifts the expected numbers in many tests at once.
 */
#include <yq/ember2/DeviceModel.hpp>
#include <yq/ember2/HIDReportLayout.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace YQ::Ember2;
using ::testing::ElementsAre;

namespace {

// Rows 0 to 3 are the group entries, which carry product id 0. Loops that rely on a real product
// id start here.
constexpr std::size_t firstModelRow = 4;

// Hands out a reference into the table itself, so that the address of a row can be compared with
// the pointer a lookup returns.
const DeviceModel& row(std::size_t index) { return deviceModels.at(index); }

/// The interface record `index` of table entry `rowIndex`.
const USBDeviceFilter* record(std::size_t rowIndex, std::size_t index) { return row(rowIndex).interfaces.at(index); }

// Accepts the five fixed key words, which stand where other records have a GUID. The key yqiap
// counts as valid here, though RecordsNameTheirInterfaceClassConsistently admits it for none of
// the device classes.
bool isMagicKey(std::string_view key) {
  return key == InterfaceKeys::usb || key == InterfaceKeys::hid || key == InterfaceKeys::yqdfu ||
         key == InterfaceKeys::yqiap || key == InterfaceKeys::yqbd;
}

// The whole key has to match: braces, then hex digits in groups of 8, 4, 4, 4 and 12. Both letter
// cases pass, and the table needs that, as one shared keyboard key contains a lower-case c.
bool isBracedGuid(std::string_view key) {
  static const std::regex guid(R"(\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\})");
  return std::regex_match(key.begin(), key.end(), guid);
}

// Reports a parse failure with EXPECT rather than ASSERT, because ASSERT cannot be used in a
// function that returns a value. The caller therefore goes on with whatever was parsed. The row
// has to have a layout text.
std::vector<ReportLayout> parsedLayout(std::size_t rowIndex) {
  std::vector<ReportLayout> layouts;
  EXPECT_TRUE(parseReportLayout(layouts, row(rowIndex).reportLayout)) << "row " << rowIndex;
  return layouts;
}

/// Number of reports a layout text announces: report letters at the start
/// of the text or after a blank.
std::size_t reportLettersIn(std::string_view text) {
  std::size_t count = 0;
  // Testing i == 0 first keeps text[i - 1] from reading before the start. The text "O1 F2" gives
  // 2, while "xO" gives 0, because its O follows neither the start nor a blank.
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((text[i] == 'I' || text[i] == 'O' || text[i] == 'F') && (i == 0 || text[i - 1] == ' ')) ++count;
  return count;
}

// A missing report is recorded as a failure and measured as 0, so the caller's comparison fails
// too instead of following a null pointer. The id is cast to int for the message, as a
// std::uint8_t would print as a character.
std::uint32_t sizeOf(const std::vector<ReportLayout>& layouts, char type, std::uint8_t id) {
  const ReportLayout* report = findReport(layouts, type, id);
  EXPECT_NE(report, nullptr) << type << " " << int(id);
  return report ? reportByteSize(*report) : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The table as a whole

TEST(DeviceModelTable, HoldsFourGroupEntriesThenSixtyFourModels) {
  // 4 group rows and 64 models. Later tests use fixed row numbers up to 67, so a changed size is
  // the first thing to look at when many of them fail.
  ASSERT_EQ(deviceModels.size(), 68u);

  struct Group {
    const char* name;
    const char* shortName;
    int deviceClass;
    std::uint16_t vendorId;
    std::string_view key;
    std::string_view osClass;
  };
  // The last two groups repeat the first two with the maker's vendor id in place of 0. The device
  // class goes with the key: 0 with the usb key, 2 with the hid key.
  const Group groups[] = {
      {"USB Devices", "USB", 0, 0, InterfaceKeys::usb, "IOUSBDevice"},
      {"HID Devices", "HID", 2, 0, InterfaceKeys::hid, "IOHIDDevice"},
      {"YQ USB Devices", "YQUSB", 0, 0x2E5C, InterfaceKeys::usb, "IOUSBDevice"},
      {"YQ HID Devices", "YQHID", 2, 0x2E5C, InterfaceKeys::hid, "IOHIDDevice"},
  };
  for (std::size_t i = 0; i < std::size(groups); ++i) {
    SCOPED_TRACE(i);
    const DeviceModel& entry = row(i);
    // The size is asserted before names[0] and names[1] are read; the same is done for
    // interfaces[0] below.
    ASSERT_EQ(entry.names.size(), 2u);
    EXPECT_STREQ(entry.names[0], groups[i].name);
    EXPECT_STREQ(entry.names[1], groups[i].shortName);
    EXPECT_EQ(entry.productId, 0);
    EXPECT_EQ(entry.reportLayout, nullptr);
    ASSERT_EQ(entry.interfaces.size(), 1u);
    const USBDeviceFilter& r = *entry.interfaces[0];
    EXPECT_EQ(r.deviceClass, groups[i].deviceClass);
    EXPECT_EQ(r.vendorId, groups[i].vendorId);
    EXPECT_EQ(r.productId, 0);
    EXPECT_EQ(r.interfaceKey, groups[i].key);
    EXPECT_EQ(r.osClassName, groups[i].osClass);
  }
  // Product id 0 is what sets the group rows apart. A model with id 0 could not be reached through
  // the id lookups, which give null or row 0 for it.
  for (std::size_t i = firstModelRow; i < deviceModels.size(); ++i) EXPECT_NE(row(i).productId, 0) << "row " << i;
}

// Counts the references from rows to records and, separately, the distinct addresses among them.
// Both being 118 proves that no two rows share a record. The two kinds of key add up to the same
// number: 71 + 47 = 118.
TEST(DeviceModelTable, HoldsOneHundredEighteenDistinctInterfaceRecords) {
  std::set<const USBDeviceFilter*> records;
  std::size_t references = 0;
  std::size_t magic = 0;
  std::size_t guid = 0;
  for (const DeviceModel& model : deviceModels) {
    for (const USBDeviceFilter* r : model.interfaces) {
      ASSERT_NE(r, nullptr);
      ++references;
      // The set holds addresses, so two records with equal contents still count as two.
      records.insert(r);
      const std::string_view key = r->interfaceKey.view();
      if (isMagicKey(key))
        ++magic;
      else if (isBracedGuid(key))
        ++guid;
      else
        ADD_FAILURE() << "key is neither magic nor a GUID: " << key;
    }
  }
  EXPECT_EQ(references, 118u);
  EXPECT_EQ(records.size(), 118u) << "every entry has records of its own";
  EXPECT_EQ(magic, 71u);
  EXPECT_EQ(guid, 47u);
}

// Ties the records of a row to the row itself: the product id is stored in the model and again in
// its records, and the copies must agree, since lookups can be entered from either side.
TEST(DeviceModelTable, ModelRecordsCarryTheMakersVendorIdAndTheModelsProductId) {
  for (std::size_t i = firstModelRow; i < deviceModels.size(); ++i) {
    SCOPED_TRACE(i);
    const DeviceModel& model = row(i);
    EXPECT_GE(model.names.size(), 1u);
    EXPECT_LE(model.names.size(), 6u);
    ASSERT_GE(model.interfaces.size(), 1u);
    EXPECT_LE(model.interfaces.size(), 3u);
    for (const USBDeviceFilter* r : model.interfaces) {
      EXPECT_EQ(r->vendorId, yqVendorId);
      EXPECT_EQ(r->productId, model.productId);
    }
    // A model updated through the firmware-update interface re-enumerates
    // under a derived id (low four bits cleared, bit 1 set) that no entry
    // of the table carries.
    const bool updatable = std::any_of(model.interfaces.begin(), model.interfaces.end(), [](const USBDeviceFilter* r) {
      return r->interfaceKey == InterfaceKeys::yqdfu;
    });
    if (updatable) {
      // For 0x2110 the mask leaves 0x2110 and setting bit 1 gives 0x2112, the id that the lookup
      // cases below list as an update-mode id.
      const auto updateModeId = static_cast<std::uint16_t>((model.productId & 0xFFF0) | 2);
      // Both lookups have to miss, or a device in update mode would be taken for some other model.
      // Class 3 is asked for because that is the class of the yqdfu records.
      EXPECT_EQ(findModelByProductId(updateModeId), nullptr);
      EXPECT_EQ(findModelInterfaceByProductId(updateModeId, 3), nullptr);
    }
  }
}

// The lookups return a single result for an id or a name, so a duplicate would leave the later row
// unreachable by it.
TEST(DeviceModelTable, ProductIdsAndNamesAreUnique) {
  std::set<std::uint16_t> productIds;
  for (std::size_t i = firstModelRow; i < deviceModels.size(); ++i)
    EXPECT_TRUE(productIds.insert(row(i).productId).second) << "row " << i;
  EXPECT_EQ(productIds.size(), 64u);

  // The names are copied into std::string so that the set compares their text and not their
  // addresses. The group rows take part too, so a model may not be called "USB" or "HID".
  std::set<std::string> names;
  std::size_t count = 0;
  for (const DeviceModel& model : deviceModels) {
    for (const char* name : model.names) {
      ASSERT_NE(name, nullptr);
      EXPECT_GT(std::strlen(name), 0u);
      EXPECT_TRUE(names.insert(name).second) << name;
      ++count;
    }
  }
  EXPECT_EQ(names.size(), count);
}

// The device class decides which keys and which OS class name a record may have. A new class, or a
// new key for an existing class, needs a change in this switch as well.
TEST(DeviceModelTable, RecordsNameTheirInterfaceClassConsistently) {
  const std::string fx2Prefix = "quarrin_driver_";
  const std::string fx2Suffix = "YQUSBAudioDevice";
  for (std::size_t i = 0; i < deviceModels.size(); ++i) {
    for (const USBDeviceFilter* r : row(i).interfaces) {
      SCOPED_TRACE(testing::Message() << "row " << i << " class " << r->deviceClass);
      const std::string_view key = r->interfaceKey.view();
      const std::string os(r->osClassName.view());
      switch (r->deviceClass) {
        case 0:
          EXPECT_EQ(key, InterfaceKeys::usb);
          EXPECT_EQ(os, "IOUSBDevice");
          break;
        case 1:
          EXPECT_TRUE(isBracedGuid(key));
          // rfind with position 0 looks at the start of the string alone, so the result 0 means
          // that the name begins with the prefix.
          EXPECT_EQ(os.rfind(fx2Prefix, 0), 0u) << os;
          EXPECT_TRUE(os.ends_with(fx2Suffix)) << os;
          break;
        case 2:
          EXPECT_EQ(key, InterfaceKeys::hid);
          EXPECT_EQ(os, "IOHIDDevice");
          break;
        case 3:
          // Class 3 is the one class with several kinds of key: firmware update, bulk display or a
          // GUID. That is why a search by class alone can meet two candidates in one row.
          EXPECT_TRUE(key == InterfaceKeys::yqdfu || key == InterfaceKeys::yqbd || isBracedGuid(key)) << key;
          EXPECT_EQ(os, "IOUSBDevice");
          break;
        case 4:
          // Class 4 is bound to one GUID, the key that rows 21, 22, 23 and 28 share.
          EXPECT_EQ(key, "{039620DE-7BE8-C949-E213-75DC62AE63F1}");
          EXPECT_EQ(os, "IOUSBDevice");
          break;
        default:
          ADD_FAILURE() << "unexpected device class";
      }
    }
  }
}

// Collects the row numbers for each GUID key. Rows are visited in ascending order, so the lists
// come out sorted, and a row using a key twice would appear twice and fail the comparison.
TEST(DeviceModelTable, OnlyTheKeyboardFamiliesShareAGuidKey) {
  std::map<std::string, std::vector<std::uint16_t>> rowsByKey;
  for (std::size_t i = 0; i < deviceModels.size(); ++i)
    for (const USBDeviceFilter* r : row(i).interfaces)
      if (isBracedGuid(r->interfaceKey.view()))
        rowsByKey[std::string(r->interfaceKey.view())].push_back(static_cast<std::uint16_t>(i));

  for (const auto& [key, rows] : rowsByKey) {
    if (key == "{2C009A99-0473-25c3-5B0E-ACF3BA6CBD01}")
      EXPECT_THAT(rows, ElementsAre(14, 15, 16, 17));
    else if (key == "{F1862394-0302-13BE-80C8-60B7D59D1425}")
      EXPECT_THAT(rows, ElementsAre(18, 19, 20));
    else if (key == "{039620DE-7BE8-C949-E213-75DC62AE63F1}")
      EXPECT_THAT(rows, ElementsAre(21, 22, 23, 28));
    else
      EXPECT_EQ(rows.size(), 1u) << key;
  }
}

// Compares three rows field by field, with the records in table order: HID first, then firmware
// update, then bulk.
TEST(DeviceModelTable, TargetKeyboardLineInFull) {
  struct Target {
    std::size_t row;
    const char* name;
    const char* shortName;
    std::uint16_t productId;
  };
  const Target targets[] = {
      {21, "Ostra Ductor TQ7-49", "odtq7-49", 0x2100},
      {22, "Ostra Ductor TQ7-61", "odtq7-61", 0x2110},
      {23, "Ostra Ductor TQ7-88", "odtq7-88", 0x2120},
  };
  for (const Target& t : targets) {
    SCOPED_TRACE(t.name);
    const DeviceModel& model = row(t.row);
    ASSERT_EQ(model.names.size(), 2u);
    EXPECT_STREQ(model.names[0], t.name);
    EXPECT_STREQ(model.names[1], t.shortName);
    EXPECT_EQ(model.productId, t.productId);
    EXPECT_EQ(model.mask, 0);
    EXPECT_EQ(model.flags, 6);
    EXPECT_FALSE(model.audioInfo.present());
    EXPECT_EQ(model.audioInfo, DeviceAudioInfo{});
    EXPECT_EQ(model.displayInfo, DeviceDisplayInfo{});
    ASSERT_NE(model.reportLayout, nullptr);

    // The keys are written out as literals instead of taken from InterfaceKeys, so a change to the
    // text of those constants fails here too. The records are compared by value, as these are
    // local copies.
    const USBDeviceFilter hid{2, 0x2E5C, t.productId, "hid-guid-magic", "IOHIDDevice"};
    const USBDeviceFilter dfu{3, 0x2E5C, t.productId, "yqdfu-guid-magic", "IOUSBDevice"};
    const USBDeviceFilter bulk{4, 0x2E5C, t.productId, "{039620DE-7BE8-C949-E213-75DC62AE63F1}", "IOUSBDevice"};
    ASSERT_EQ(model.interfaces.size(), 3u);
    EXPECT_EQ(*model.interfaces[0], hid);
    EXPECT_EQ(*model.interfaces[1], dfu);
    EXPECT_EQ(*model.interfaces[2], bulk);
  }
}

// Finds the rows that have two class 3 records. The order matters: a search for class 3 stops at
// the first, so the firmware record must precede the bulk display record. FindModelInterface
// relies on this for row 39.
TEST(DeviceModelTable, TwoRowsCarryAFirmwareAndABulkDisplayRecordOfOneClass) {
  std::vector<std::size_t> rowsWithBulkDisplay;
  for (std::size_t i = 0; i < deviceModels.size(); ++i) {
    const auto& interfaces = row(i).interfaces;
    for (std::size_t k = 0; k < interfaces.size(); ++k) {
      if (interfaces[k]->interfaceKey != InterfaceKeys::yqbd) continue;
      rowsWithBulkDisplay.push_back(i);
      // Position 2 is asserted before interfaces[1] is read, which also guarantees that the
      // firmware record exists.
      ASSERT_EQ(k, 2u);
      EXPECT_EQ(interfaces[1]->deviceClass, 3);
      EXPECT_EQ(interfaces[1]->interfaceKey, InterfaceKeys::yqdfu);
      EXPECT_EQ(interfaces[2]->deviceClass, 3);
    }
  }
  EXPECT_THAT(rowsWithBulkDisplay, ElementsAre(39, 56));
}

// Information that reports itself as not present must equal a default-constructed value, so that
// no stray field is left behind an absent entry.
TEST(DeviceModelTable, AudioAndDisplayInformationIsEitherAbsentOrWellFormed) {
  std::size_t withAudio = 0;
  std::size_t withDisplay = 0;
  for (std::size_t i = 0; i < deviceModels.size(); ++i) {
    SCOPED_TRACE(i);
    const DeviceAudioInfo& audio = row(i).audioInfo;
    if (audio.present()) {
      ++withAudio;
      EXPECT_THAT((std::set<int>{0, 1, 3, 4, 5}), testing::Contains(audio.a0));
      EXPECT_GT(audio.inputChannelPairs() + audio.outputChannelPairs(), 0);
    } else {
      EXPECT_EQ(audio, DeviceAudioInfo{});
    }
    const DeviceDisplayInfo& display = row(i).displayInfo;
    if (display.present()) {
      ++withDisplay;
      EXPECT_GE(display.kind, 1);
      EXPECT_LE(display.kind, 3);
      EXPECT_GE(display.count, 1);
      // Width and height are either both zero or both set; a display with just one of them is
      // malformed.
      EXPECT_EQ(display.width == 0, display.height == 0);
    } else {
      EXPECT_EQ(display, DeviceDisplayInfo{});
    }
  }
  EXPECT_EQ(withAudio, 31u);
  EXPECT_EQ(withDisplay, 26u);
  for (std::size_t i = 0; i < firstModelRow; ++i) {
    EXPECT_FALSE(row(i).audioInfo.present());
    EXPECT_FALSE(row(i).displayInfo.present());
  }
}

// ---------------------------------------------------------------------------
// The report layouts of the table

TEST(DeviceModelTable, EveryLayoutTextParsesWhole) {
  std::size_t withLayout = 0;
  for (std::size_t i = 0; i < deviceModels.size(); ++i) {
    const char* text = row(i).reportLayout;
    if (text == nullptr) continue;
    ++withLayout;
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << text);
    std::vector<ReportLayout> layouts;
    ASSERT_TRUE(parseReportLayout(layouts, text));
    // Parsing can succeed and still run two reports together. With three report letters in the
    // text, three layouts must come out.
    EXPECT_EQ(layouts.size(), reportLettersIn(text)) << "no report swallowed by a count";

    std::set<int> ids;
    for (const ReportLayout& report : layouts) {
      EXPECT_NE(report.id, 0) << "every report of the table names its id";
      // The set ignores the report type, so an id may occur once in a row, whether as an input,
      // output or feature report.
      EXPECT_TRUE(ids.insert(report.id).second) << "duplicate id " << int(report.id);
      ASSERT_FALSE(report.items.empty());
      for (const ReportLayoutItem& item : report.items) EXPECT_NE(item.count, 0u);
      EXPECT_GT(reportByteSize(report), 0u);
    }
  }
  EXPECT_EQ(withLayout, 44u);
  for (std::size_t i = 0; i <= 13; ++i) EXPECT_EQ(row(i).reportLayout, nullptr) << i;
}

// Within a family the layouts must be equal report for report, apart from the key report, whose
// size follows the model: 49, 61 or 88 bytes.
TEST(DeviceModelTable, RowsOfOneFamilyDifferOnlyInTheirKeyReport) {
  struct Family {
    std::vector<std::size_t> rows;
    char keyReportType;
    std::uint8_t keyReportId;
    std::vector<std::uint32_t> keyReportSizes;
  };
  const Family families[] = {
      {{21, 22, 23}, 'O', 0x82, {49, 61, 88}},
      {{18, 19, 20}, 'O', 0x81, {49, 61, 88}},
  };
  for (const Family& family : families) {
    // The layouts of the family are parsed before any comparison, because each of them is held
    // against the first one.
    std::vector<std::vector<ReportLayout>> parsed;
    for (std::size_t r : family.rows) parsed.push_back(parsedLayout(r));
    for (std::size_t k = 0; k < family.rows.size(); ++k) {
      SCOPED_TRACE(family.rows[k]);
      EXPECT_EQ(sizeOf(parsed[k], family.keyReportType, family.keyReportId), family.keyReportSizes[k]);
      // Equal length is asserted first, since the loop below reads parsed[0] with the indexes of
      // parsed[k].
      ASSERT_EQ(parsed[k].size(), parsed[0].size());
      for (std::size_t n = 0; n < parsed[k].size(); ++n) {
        if (parsed[k][n].id != family.keyReportId) {
          EXPECT_EQ(parsed[k][n], parsed[0][n]) << "report " << int(parsed[k][n].id);
        }
      }
    }
  }

  // Absolute sizes for one member. The comparison above would not notice a change made to the
  // whole family alike.
  const auto tq7 = parsedLayout(21);
  EXPECT_EQ(sizeOf(tq7, 'I', 0x01), 6u);
  EXPECT_EQ(sizeOf(tq7, 'O', 0x80), 42u);
  EXPECT_EQ(sizeOf(tq7, 'O', 0xA1), 203u);
  EXPECT_EQ(sizeOf(tq7, 'F', 0xF8), 10u);
}

// Compares the pointers, so the three rows must refer to one and the same text, not to equal
// copies.
TEST(DeviceModelTable, SharedLayoutOfTheThreeUKeyboards) {
  EXPECT_EQ(row(24).reportLayout, row(25).reportLayout);
  EXPECT_EQ(row(25).reportLayout, row(26).reportLayout);
  EXPECT_NE(row(24).reportLayout, nullptr);
}

// Output reports 0xE0 to 0xEF belong to the displays, one report for each. A row with 3 displays
// must have 0xE0, 0xE1 and 0xE2, in that order and without a gap.
TEST(DeviceModelTable, DisplayReportsMatchTheNumberOfDisplays) {
  std::size_t rowsWithDisplayReports = 0;
  for (std::size_t i = 0; i < deviceModels.size(); ++i) {
    if (row(i).reportLayout == nullptr) continue;
    SCOPED_TRACE(i);
    std::vector<int> displayReports;
    for (const ReportLayout& report : parsedLayout(i))
      if (report.type == 'O' && report.id >= 0xE0 && report.id <= 0xEF) displayReports.push_back(report.id);
    // A row may describe a display and yet have no such report; it is passed over and not counted.
    if (displayReports.empty()) continue;
    ++rowsWithDisplayReports;
    EXPECT_TRUE(row(i).displayInfo.present());
    ASSERT_EQ(displayReports.size(), row(i).displayInfo.count);
    for (std::size_t k = 0; k < displayReports.size(); ++k) EXPECT_EQ(displayReports[k], 0xE0 + static_cast<int>(k));
  }
  // Keeps the test from passing without having examined a single row.
  EXPECT_GT(rowsWithDisplayReports, 0u);

  // The monochrome display models send 264 bytes per display.
  for (std::size_t r : {61u, 63u, 67u}) {
    const auto layouts = parsedLayout(r);
    for (int id = 0xE0; id < 0xE0 + row(r).displayInfo.count; ++id)
      EXPECT_EQ(sizeOf(layouts, 'O', static_cast<std::uint8_t>(id)), 264u) << r << " " << id;
  }
  EXPECT_EQ(row(67).displayInfo.count, 8);
  EXPECT_EQ(row(61).displayInfo.count, 5);
  EXPECT_EQ(row(63).displayInfo.count, 3);
}

TEST(DeviceModelTable, LastModelEndsWithFeatureReportsF8ToFF) {
  const auto layouts = parsedLayout(67);
  // The counter is an int because a std::uint8_t would wrap from 0xFF to 0 and the loop would not
  // end.
  for (int id = 0xF8; id <= 0xFF; ++id) {
    const ReportLayout* report = findReport(layouts, 'F', static_cast<std::uint8_t>(id));
    ASSERT_NE(report, nullptr) << id;
    EXPECT_EQ(reportByteSize(*report), 10u);
  }
  // The order in the text is kept by the parser, so the last report of the text is the last
  // element.
  EXPECT_EQ(layouts.back().id, 0xFF);
  EXPECT_EQ(layouts.back().type, 'F');
}

// ---------------------------------------------------------------------------
// Lookups

namespace {

struct InterfaceCase {
  const char* what;
  std::uint16_t vendorId;
  std::uint16_t productId;
  int deviceClass;
  // Position of the expected record in the table; an empty optional means that the lookup must
  // return null.
  std::optional<std::pair<std::size_t, std::size_t>> expected;  // row, record index
};

// Lets GoogleTest print the description of a failing case instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const InterfaceCase& c) { return out << c.what; }

class FindModelInterface : public testing::TestWithParam<InterfaceCase> {};

// Turns a table position into the address of the record, so the tests check the identity of the
// result and not just equal contents.
const USBDeviceFilter* expectedRecord(const std::optional<std::pair<std::size_t, std::size_t>>& at) {
  return at ? record(at->first, at->second) : nullptr;
}

}  // namespace

TEST_P(FindModelInterface, YieldsTheTableRecordOrNull) {
  const InterfaceCase& c = GetParam();
  EXPECT_EQ(findModelInterface(c.vendorId, c.productId, c.deviceClass), expectedRecord(c.expected));
}

// Class 0 acts as a wildcard and yields the first record whatever its class: for 0x2110 that is
// the HID record of class 2. Vendor 0 and product 0 are no wildcards, and they do not lead to the
// group rows either, although rows 2 and 3 hold vendor 0x2E5C with product 0.
INSTANTIATE_TEST_SUITE_P(Lookups, FindModelInterface,
                         testing::Values(InterfaceCase{"firmware-update record", 0x2E5C, 0x2110, 3, {{22, 1}}},
                                         InterfaceCase{"class 0 gives the first record", 0x2E5C, 0x2110, 0, {{22, 0}}},
                                         InterfaceCase{"HID record", 0x2E5C, 0x2110, 2, {{22, 0}}},
                                         InterfaceCase{"bulk record", 0x2E5C, 0x2110, 4, {{22, 2}}},
                                         InterfaceCase{"update-mode id", 0x2E5C, 0x2112, 3, std::nullopt},
                                         InterfaceCase{"foreign vendor class 0", 0x1234, 0x2100, 0, std::nullopt},
                                         InterfaceCase{"foreign vendor class 3", 0x1234, 0x2100, 3, std::nullopt},
                                         InterfaceCase{"class the model lacks", 0x2E5C, 0x0808, 2, std::nullopt},
                                         InterfaceCase{"FX2 record", 0x2E5C, 0x0808, 1, {{31, 0}}},
                                         InterfaceCase{"first of two class 3 records", 0x2E5C, 0x1820, 3, {{39, 1}}},
                                         InterfaceCase{"GUID record before HID", 0x2E5C, 0x1340, 3, {{14, 0}}},
                                         InterfaceCase{"unknown class", 0x2E5C, 0x2100, 7, std::nullopt},
                                         InterfaceCase{"vendor 0", 0, 0x2100, 0, std::nullopt},
                                         InterfaceCase{"product 0", 0x2E5C, 0, 0, std::nullopt},
                                         InterfaceCase{"group entries are not found by ids", 0x2E5C, 0, 2,
                                                       std::nullopt}));

// Class and wildcard rules are those of findModelInterface: class 3 in row 39 gives the firmware
// record, the first of two. Id 0 with class 0 gives null, while findModelByProductId(0) gives row
// 0.
TEST(DeviceModelLookup, ByProductIdIgnoresTheVendor) {
  EXPECT_EQ(findModelInterfaceByProductId(0x1820, 3), record(39, 1));
  EXPECT_EQ(findModelInterfaceByProductId(0x1720, 3), record(56, 1));
  EXPECT_EQ(findModelInterfaceByProductId(0x1720, 0), record(56, 0));
  EXPECT_EQ(findModelInterfaceByProductId(0x1340, 2), record(14, 1));
  EXPECT_EQ(findModelInterfaceByProductId(0x2100, 4), record(21, 2));
  EXPECT_EQ(findModelInterfaceByProductId(0xBAFF, 1), record(54, 0));
  EXPECT_EQ(findModelInterfaceByProductId(0x2122, 3), nullptr);
  EXPECT_EQ(findModelInterfaceByProductId(0x0808, 3), nullptr);
  EXPECT_EQ(findModelInterfaceByProductId(0, 0), nullptr);
}

TEST(DeviceModelLookup, ByNameMatchesAnyNameExactly) {
  struct Case {
    const char* name;
    int deviceClass;
    std::optional<std::pair<std::size_t, std::size_t>> expected;
  };
  // Names match whole and with their case: "hid", "okb" and "okbd " with a blank at the end all
  // miss. Unlike the id lookups, a name does reach the group rows. "HID" with class 3 misses
  // because the one record of that row has class 2. An empty or null name yields null.
  const Case cases[] = {
      {"USB", 0, {{0, 0}}},
      {"HID", 0, {{1, 0}}},
      {"HID", 2, {{1, 0}}},
      {"YQUSB", 0, {{2, 0}}},
      {"YQHID", 0, {{3, 0}}},
      {"YQ HID Devices", 2, {{3, 0}}},
      {"hid", 0, std::nullopt},
      {"HID", 3, std::nullopt},
      {"okbd", 3, {{15, 0}}},
      {"Keyboard49", 2, {{15, 1}}},
      {"Ostra Ductor TQ7-88", 4, {{23, 2}}},
      {"odtq7-49", 3, {{21, 1}}},
      {"odtq7-49", 1, std::nullopt},
      {"Pulsa-MK1", 0, {{31, 0}}},
      {"PQ2903", 3, {{41, 1}}},
      {"okbd ", 3, std::nullopt},
      {"okb", 3, std::nullopt},
      {"", 0, std::nullopt},
      {nullptr, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(findModelInterfaceByName(c.name, c.deviceClass), expectedRecord(c.expected));
  }
}

TEST(DeviceModelLookup, EveryModelIsFoundByEachOfItsNamesAndItsProductId) {
  for (std::size_t i = 0; i < deviceModels.size(); ++i) {
    const DeviceModel& model = row(i);
    for (const char* name : model.names) EXPECT_EQ(findModelInterfaceByName(name, 0), model.interfaces.front()) << name;
    // The four group rows share id 0, and the search returns the first of them.
    EXPECT_EQ(findModelByProductId(model.productId), i < firstModelRow ? &row(0) : &model);
    if (i >= firstModelRow) {
      EXPECT_EQ(findModelInterface(yqVendorId, model.productId, 0), model.interfaces.front());
      for (const USBDeviceFilter* r : model.interfaces) {
        // The class of the result is compared, not its address: in a row with two class 3 records,
        // the search for the second returns the first.
        const USBDeviceFilter* found = findModelInterface(yqVendorId, model.productId, r->deviceClass);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->deviceClass, r->deviceClass);
      }
    }
  }
}

TEST(DeviceModelLookup, ModelNamesByProductId) {
  EXPECT_STREQ(modelNameForProductId(0x2120), "Ostra Ductor TQ7-88");
  EXPECT_STREQ(modelShortNameForProductId(0x2120), "odtq7-88");
  EXPECT_STREQ(modelNameForProductId(0x2100), "Ostra Ductor TQ7-49");
  EXPECT_STREQ(modelShortNameForProductId(0x1350), "okbd49");
  EXPECT_STREQ(modelNameForProductId(0xBAFF), "Veltra Ductor R60 MK1");

  // Names are refused for id 0, even though findModelByProductId(0) returns a row that has names.
  EXPECT_EQ(modelNameForProductId(0), nullptr);
  EXPECT_EQ(modelShortNameForProductId(0), nullptr);
  EXPECT_EQ(modelNameForProductId(0x2122), nullptr);
  EXPECT_EQ(modelShortNameForProductId(0x2122), nullptr);
}

// The short name is the second entry of names. A model with a single name yields null rather than
// its display name, so callers have to expect null for known models too.
TEST(DeviceModelLookup, ModelsKnownByTheirDisplayNameAloneHaveNoShortName) {
  for (const std::uint16_t productId : {0x1880, 0x2420, 0x2430}) {
    SCOPED_TRACE(productId);
    ASSERT_NE(modelNameForProductId(productId), nullptr);
    EXPECT_EQ(findModelByProductId(productId)->names.size(), 1u);
    EXPECT_EQ(modelShortNameForProductId(productId), nullptr);
  }
  EXPECT_STREQ(modelNameForProductId(0x1880), "PQ2903");
  EXPECT_STREQ(modelNameForProductId(0x2420), "Veltra HB6");
  EXPECT_STREQ(modelNameForProductId(0x2430), "Veltra HB9");
}

// The id must be compared at full width. Cut to 16 bits, 0x10000 + 0x2100 would become 0x2100 and
// wrongly find row 21.
TEST(DeviceModelLookup, FindModelByProductId) {
  EXPECT_EQ(findModelByProductId(0), &row(0)) << "0 is the group entries' id";
  EXPECT_EQ(findModelByProductId(0x2100), &row(21));
  EXPECT_EQ(findModelByProductId(0x1101), &row(50));
  EXPECT_EQ(findModelByProductId(0x2102), nullptr);
  EXPECT_EQ(findModelByProductId(-1), nullptr);
  EXPECT_EQ(findModelByProductId(0x10000 + 0x2100), nullptr);
}

TEST(DeviceModelLookup, ProductIdGroups) {
  const auto& groups = productIdGroups();
  // Two calls return the same object, so references into the groups stay usable between calls.
  EXPECT_EQ(&groups, &productIdGroups()) << "built once";

  std::set<int> keys;
  for (const auto& [key, ids] : groups) keys.insert(key);
  EXPECT_THAT(keys, ElementsAre(0xF001, 0xF002, 0xF004, 0xF008, 0xFFFF));

  EXPECT_THAT(groups.at(0xF001), ElementsAre(0x1350, 0x1610, 0x1730, 0x1860));
  EXPECT_EQ(groups.at(0xF002).size(), 12u);
  EXPECT_EQ(groups.at(0xF004).size(), 16u);
  EXPECT_THAT(groups.at(0xF008), ElementsAre(0x0815, 0x1940, 0x1969, 0x4711, 0x4712));
  EXPECT_TRUE(groups.at(0xF002).contains(0x1880));
  EXPECT_TRUE(groups.at(0xF004).contains(0xBAFF));

  // The group 0xFFFF must be exactly the union of the other four, so a product id added to one of
  // them has to appear there too.
  std::set<int> all;
  for (const int key : {0xF001, 0xF002, 0xF004, 0xF008}) all.insert(groups.at(key).begin(), groups.at(key).end());
  EXPECT_EQ(groups.at(0xFFFF), all);
}
