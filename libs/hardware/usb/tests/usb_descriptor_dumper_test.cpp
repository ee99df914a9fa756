// The descriptor dumper's text for crafted descriptor buffers: whole dumps
// whose expected text is written out by hand, the edge cases of the
// decoders, and descriptors whose counts claim more than they hold.
#include <yq/ember2/USBDescriptorDumper.hpp>
#include <yq/ember2/USBDevice.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/descriptor_fixtures.hpp"
#include "support/usb_test_support.hpp"

using namespace YQ::Ember2;
using usb_fixtures::Bytes;

namespace {

// Runs `dump` with a dumper writing into memory and returns the text.
std::string capture(const std::function<void(USBDescriptorDumper&)>& dump) {
  // open_memstream writes data and size through these two pointers, and their values count only
  // after the stream is flushed or closed.
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* f = open_memstream(&data, &size);
  {
    // The dumper sits in its own scope so that it is destroyed while the stream is still open.
    // Anything it might still write on destruction would otherwise go to a closed FILE.
    USBDescriptorDumper dumper(f);
    dump(dumper);
  }
  // Closing comes before the text is built because it brings data and size up to date. The buffer
  // belongs to the caller from then on, hence the copy into a string followed by free.
  std::fclose(f);
  std::string text(data, size);
  std::free(data);
  return text;
}

// Walks a raw list of descriptors without sending any request for the list itself. With the
// default null device the dumper has nothing to ask for strings, so string fields show the bare
// index.
std::string dumpList(const Bytes& buffer, USBDevice* device = nullptr) {
  // An exact-size copy, so that a read past the end is a read past the heap block.
  std::vector<std::uint8_t> exact(buffer.begin(), buffer.end());
  return capture([&](USBDescriptorDumper& d) {
    // Set before the walk, since the list call takes only bytes and a length and the device has to
    // reach the decoders through this member.
    d.device = device;
    d.dumpDescriptorList(exact.data(), static_cast<std::uint32_t>(exact.size()));
  });
}

// A field line: two blanks, the name and a colon, blanks up to column 25.
std::string F(const std::string& name, const std::string& value, std::size_t indent = 2) {
  // The indent counts towards the 25 columns, so fields of a nested block at indent 4 have their
  // values in the same column as fields at indent 2. A label that already fills 25 columns gets no
  // blank at all.
  std::string label(indent, ' ');
  label += name + ":";
  while (label.size() < 25) label += ' ';
  return label + value + "\n";
}

// Full expected dump of midiTwoConfiguration when a device is attached. The 63 bytes are the 9 of
// the configuration descriptor plus 9+9+8+9+7+7+5 of the body, so adding a descriptor there
// changes this number too. The audio header's 64 bytes are merely its own field 0x40 0x00 printed
// as stated, not a sum. The blank in front of the last 0x01 is part of the text.
std::string midiTwoExpected() {
  return "[CONFIGURATION]\n" + F("wTotalLength", "63 bytes (0x003F)") + F("bNumInterfaces", "0x02") +
         F("bConfigurationValue", "0x01") + F("iConfiguration", "0x00") + F("bmAttributes", "0x80 none") +
         F("MaxPower", "100 mA (0x0064)") +
         // The audio control interface with its version 2 header and a clock.
         "[INTERFACE #0]\n" + F("bNumEndpoints", "0x00") + F("bInterfaceClass", "0x01 (Audio)") +
         F("bInterfaceSubClass", "0x01 (Audio Control)") + F("bInterfaceProtocol", "0x20") + F("iInterface", "0x00") +
         "[CLASS_INTERFACE (Audio Control Header)]\n" + F("bcdADC", "2.00") + F("bCategory", "I/O Box") +
         F("wTotalLength", "64 bytes (0x0040)") + F("bmControls", "0x00") +
         "[CLASS_INTERFACE (Audio Control Clock Source)]\n" + F("bClockID", "0x10") +
         F("bmAttributes", "Internal fixed Clock") + F("bmControls", "0x07") + F("bAssocTerminal", "0x00") +
         F("iClockSource", "0x00") +
         // The MIDI 2.0 interface; its group terminal blocks come from the device.
         "[INTERFACE #1]\n" + F("bNumEndpoints", "0x01") + F("bInterfaceClass", "0x01 (Audio)") +
         F("bInterfaceSubClass", "0x03 (MIDI Streaming)") + F("bInterfaceProtocol", "0x00") +
         F("iInterface", "0x04: MIDI 2.0") + "[CLASS_INTERFACE (MIDI Streaming Header)]\n" + F("bcdMSC", "2.00") +
         F("wTotalLength", "7 bytes (0x0007)") + "\n" + "  Group Terminal Block #1:\n" +
         F("bGrpTrmBlkType", "bidirectional", 4) + F("nGroupTrm", "0x00", 4) + F("nNumGroupTrm", "1", 4) +
         F("iBlockItem", "0x05: Main", 4) + F("bMIDIProtocol", "0x11", 4) +
         F("wMaxInputBandwidth", "0x0001 (MIDI1 31.25 kb/s)", 4) + F("wMaxOutputBandwidth", "0x0100 (1024 kb/s)", 4) +
         "\n" + "[ENDPOINT 1 - In]\n" + F("bEndpointAddress", "0x81") + F("bmAttributes", "Bulk, Data endpoint") +
         F("wMaxPacketSize", "512 bytes, 1 transaction(s) per microframe (0x0200)") + F("bInterval", "0x00") +
         "[CLASS_ENDPOINT (MIDI 2 General)]\n" + F("bNumGrpTrmBlock", "0x01") + F("baAssoGrpTrmBlkID", " 0x01");
}

// Two interfaces: audio control with protocol 0x20, which selects the version 2 layouts for the
// header and the clock source, and MIDI streaming with one bulk endpoint. Type 0x24 descriptors
// belong to the interface before them and 0x25 ones to the endpoint before them, so the order
// matters. The final 50 is in units of 2 mA and is dumped as 100 mA.
Bytes midiTwoConfiguration() {
  using namespace usb_fixtures;
  return configuration(2,
                       concat({interfaceDescriptor(0, 0, 0, 0x01, 0x01, 0x20),
                               {9, 0x24, 0x01, 0x00, 0x02, 0x08, 0x40, 0x00, 0x00},
                               {8, 0x24, 0x0A, 0x10, 0x01, 0x07, 0x00, 0x00},
                               interfaceDescriptor(1, 0, 1, 0x01, 0x03, 0x00, 4),
                               {7, 0x24, 0x01, 0x00, 0x02, 0x07, 0x00},
                               endpointDescriptor(0x81, 2, 512),
                               {5, 0x25, 0x02, 0x01, 0x01}}),
                       0x80, 50);
}

// Covers data that is not in the configuration buffer: the dumper has to request the group
// terminal blocks and the strings from the device. The vendor reply is a 5-byte header stating 18
// bytes in total, followed by one 13-byte block. That block has ID 1, string index 5 and protocol
// 0x11, and its last four bytes are the bandwidths 0x0001 and 0x0100, low byte first.
TEST(DescriptorDumper, AudioTwoAndMidiTwoDeviceWithGroupTerminalBlocksFromTheDevice) {
  // Declared first, so it is destroyed last, after the USBDevice opened further down.
  usb_test::BusScope scope;
  auto config = usb_test::usbConfig(0x2E5C, 0x2140);
  config.configuration = midiTwoConfiguration();
  // The indices must agree with the descriptors: 4 is iInterface of the MIDI interface and 5 is
  // iBlockItem in the group terminal block reply.
  config.extra_strings = {{4, u"MIDI 2.0"}, {5, u"Main"}};
  auto sim = std::make_shared<platform::GenericUsbDevice>(config);
  // GET_DESCRIPTOR(0x26) of interface 1, alternate setting 0.
  sim->set_vendor_data(0x81, 0x06, 0x2600, 1,
                       {5, 0x26, 1, 18, 0, 13, 0x26, 2, 1, 0, 0, 1, 5, 0x11, 0x01, 0x00, 0x00, 0x01});
  const auto path = usb_test::usbPath(u"midi2", 0x2E5C, 0x2140);
  // The simulated device has to be plugged in under this path before open can find it there.
  usb_test::plug(platform::usb_device_interface_class, path, sim);
  USBDevice device;
  // An ASSERT, because every later check needs an open device; a closed one produces an empty dump
  // and the comparison below would only obscure the cause.
  ASSERT_TRUE(device.open(USBDeviceOSHandle(path)));

  const std::string text = capture(
      [&](USBDescriptorDumper& d) { d.dumpDescriptors(&device, USBDescriptorDumper::kConfigurationDescriptor); });
  EXPECT_EQ(text, midiTwoExpected());

  // Without the device the blocks cannot be fetched and strings are indices.
  const std::string offline = dumpList(midiTwoConfiguration());
  // F ends its line with a newline, so this matches only if nothing follows the index. A line
  // reading "0x04: MIDI 2.0" would not be found.
  EXPECT_NE(offline.find(F("iInterface", "0x04")), std::string::npos);
  EXPECT_EQ(offline.find("Group Terminal Block"), std::string::npos);
}

// Shows the different renderings within one descriptor: bcdUSB appears as a dotted version, while
// bcdDevice stays the raw 0x0213 passed to usbConfig. The manufacturer and product texts are not
// set here but come from the support code, so changing its defaults changes this expectation.
TEST(DescriptorDumper, TheDeviceDescriptorWithItsStrings) {
  usb_test::BusScope scope;
  auto config = usb_test::usbConfig(0x2E5C, 0x2140, u"", 0x0213);
  auto sim = std::make_shared<platform::GenericUsbDevice>(config);
  const auto path = usb_test::usbPath(u"dev", 0x2E5C, 0x2140);
  usb_test::plug(platform::usb_device_interface_class, path, sim);
  USBDevice device;
  ASSERT_TRUE(device.open(USBDeviceOSHandle(path)));
  const std::string text =
      capture([&](USBDescriptorDumper& d) { d.dumpDescriptors(&device, USBDescriptorDumper::kDeviceDescriptor); });
  EXPECT_EQ(text, "[DEVICE]\n" + F("bcdUSB", "2.0") +
                      F("bDeviceClass", "0x00 (Use class information in the Interface Descriptors)") +
                      F("bDeviceSubClass", "0x00 (default)") + F("bDeviceProtocol", "0x00") +
                      F("bMaxPacketSize", "64 bytes (0x40)") + F("idVendor", "0x2E5C") + F("idProduct", "0x2140") +
                      F("bcdDevice", "0x0213") + F("iManufacturer", "0x01: Korvane") +
                      F("iProduct", "0x02: Test Device") + F("iSerialNumber", "0x00") +
                      F("bNumConfigurations", "0x01"));
  // A closed device is not dumped.
  device.close();
  EXPECT_EQ(capture([&](USBDescriptorDumper& d) { d.dumpDescriptors(&device, 3); }), "");
}

// A 34-byte HID report descriptor that opens three collections (0xA1) and closes five (0xC0), so
// the last two ends have no partner. Usage 0xE9 has no name on the page 0xFF01 and exercises the
// fallback text. The byte pair 0x15 0x81 is a Logical Minimum of -127, which checks sign
// extension.
Bytes makerReport() {
  return {0x06, 0x01, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x09, 0x02, 0xA1, 0x02, 0x15, 0x00, 0x25, 0x01,
          0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0xC0, 0x09, 0xE9, 0x15, 0x81, 0xA1, 0x80, 0xC0, 0xC0, 0xC0, 0xC0};
}

// The report descriptor is fetched from the device and printed between the HID descriptor and the
// endpoint. Its length in the HID descriptor is taken from report.size(), but only the low byte is
// filled in, so the report must stay below 256 bytes.
TEST(DescriptorDumper, HidInterfaceOnTheMakersUsagePageWithNestedCollections) {
  using namespace usb_fixtures;
  usb_test::BusScope scope;
  const Bytes report = makerReport();
  auto config = usb_test::usbConfig(0x2E5C, 0x2110);
  config.configuration =
      configuration(1, concat({interfaceDescriptor(0, 0, 1, 0x03, 0x00, 0x00),
                               {9, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, static_cast<std::uint8_t>(report.size()), 0x00},
                               endpointDescriptor(0x81, 3, 64, 1)}));
  config.report_descriptors[0] = report;
  const auto path = usb_test::usbPath(u"hid", 0x2E5C, 0x2110);
  usb_test::plug(platform::usb_device_interface_class, path, std::make_shared<platform::GenericUsbDevice>(config));
  USBDevice device;
  ASSERT_TRUE(device.open(USBDeviceOSHandle(path)));
  const std::string text = capture([&](USBDescriptorDumper& d) { d.dumpDescriptors(&device, 2); });

  // Report items start at indent 4 and gain 2 for each open collection, with the end printed at
  // the indent of its opening line. The two surplus ends keep stepping outwards, from 4 for the
  // application collection to 2 and then 0.
  const std::string expected =
      "[INTERFACE #0]\n" + F("bNumEndpoints", "0x01") + F("bInterfaceClass", "0x03 (HID)") +
      F("bInterfaceSubClass", "0x00 (None)") + F("bInterfaceProtocol", "0x00") + F("iInterface", "0x00") +
      "[CLASS_DEVICE (HID)]\n" + F("bcdHID", "1.11") + F("bCountryCode", "0x00") + F("bNumDescriptors", "0x01") +
      F("bDescriptorType", "0x22") + F("wDescriptorLength", "34 bytes (0x0022)") +
      "\n"
      "    Usage Page(YQ HID Page)\n"
      "    Usage(Control Report)\n"
      "    Collection(Application)\n"
      "      Report ID(0x01)\n"
      "      Usage(Button)\n"
      "      Collection(Logical)\n"
      "        Logical Minimum(0)\n"
      "        Logical Maximum(1)\n"
      "        Report Size (1)\n"
      "        Report Count(8)\n"
      "        Input(Data, Variable, Absolute)\n"
      "      End Collection\n"
      "      Usage(YQ HID Unknown: 0xE9)\n"
      "      Logical Minimum(-127)\n"
      "      Collection(Vendor defined)\n"
      "      End Collection\n"
      "    End Collection\n"
      "  End Collection\n"
      "End Collection\n"
      "\n"
      "[ENDPOINT 1 - In]\n" +
      F("bEndpointAddress", "0x81") + F("bmAttributes", "Interrupt, Data endpoint") +
      F("wMaxPacketSize", "64 bytes, 1 transaction(s) per microframe (0x0040)") + F("bInterval", "0x01");
  // Text in front of the interface is skipped, but everything from here to the end of the dump is
  // compared. The ASSERT protects substr, which throws when given npos.
  const auto at = text.find("[INTERFACE #0]");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(text.substr(at), expected);
}

// Type 0x21 is also the HID descriptor's type, so the class 0xFE and subclass 0x01 of the
// preceding interface decide the decoding. Attributes 0x0B set bits 0, 1 and 3, giving download,
// upload and will detach. The words are low byte first: 0xE8 0x03 is 1000 ms and 0x00 0x04 is 1024
// bytes.
TEST(DescriptorDumper, DfuFunctionalDescriptor) {
  using namespace usb_fixtures;
  const Bytes buffer =
      concat({interfaceDescriptor(0, 0, 0, 0xFE, 0x01, 0x02), {9, 0x21, 0x0B, 0xE8, 0x03, 0x00, 0x04, 0x10, 0x01}});
  EXPECT_EQ(dumpList(buffer),
            "[INTERFACE #0]\n" + F("bNumEndpoints", "0x00") + F("bInterfaceClass", "0xFE (Application Specific)") +
                F("bInterfaceSubClass", "0x01 (DFU)") + F("bInterfaceProtocol", "0x02") + F("iInterface", "0x00") +
                "[CLASS_DEVICE (DFU Functional)]\n" + F("bmAttributes", "Download, Upload, Will detach") +
                F("wDetachTimeOut", "1000 ms") + F("wTransferSize", "1024 bytes") + F("bcdDFUVersion", "1.10"));
}

TEST(DescriptorDumper, BrokenLengthsStopTheWalkWhereTheyNoLongerFit) {
  // The 20 bytes hold three descriptors of 8, 7 and 5 bytes. The interface is one byte short, so
  // it is reported, yet its stated length still leads to the endpoint, which is dumped normally.
  // The last one claims 20 bytes with 5 left, so there is no next position and the walk ends.
  const Bytes buffer = {8, 4, 0, 0, 1, 0xFF, 0, 0, 7, 5, 0x81, 2, 0x00, 0x02, 0, 20, 5, 0x02, 2, 0};
  EXPECT_EQ(dumpList(buffer),
            "*** illegal INTERFACE descriptor (length is 8 instead of 9)\n"
            "[ENDPOINT 1 - In]\n" +
                F("bEndpointAddress", "0x81") + F("bmAttributes", "Bulk, Data endpoint") +
                F("wMaxPacketSize", "512 bytes, 1 transaction(s) per microframe (0x0200)") + F("bInterval", "0x00") +
                "invalid descriptor size: pNext->bLength = 20, uRemainingSize = 5\n");
}

// One row of the EdgeCases table. The name appears only in failure messages, and rows that leave
// out the last member skip the check for an unwanted text.
struct EdgeCase {
  const char* name;
  Bytes buffer;
  std::vector<std::string> expected;  // texts that must appear, in order
  const char* absent = nullptr;       // a text that must not
};

// The rows are dumped without a device and checked for selected lines rather than whole texts, so
// a row pins down only the behaviour it is named after.
TEST(DescriptorDumper, EdgeCases) {
  using namespace usb_fixtures;
  const Bytes audioStreamingV1 = interfaceDescriptor(1, 0, 0, 0x01, 0x02, 0x00);
  // Packet size 0x1400 splits into 0x400, or 1024 bytes, in the low 11 bits and 2 in bits 11 and
  // 12, meaning two extra transactions and so 3. Minimum lengths follow from the counts: 9 mixer
  // pins need 10+9=19 bytes, 6 jack pins 7+2*6=19, 3 HID entries 6+3*3=15 and 4 jack IDs 4+4=8.
  // Sample rates take 3 bytes each after 8 fixed ones, so 14 bytes hold two rates (0x00AC44 is
  // 44100), while 11 bytes cannot hold the claimed three.
  const EdgeCase cases[] = {
      {"bLength 0",
       {0, 4, 0, 0, 0, 0, 0, 0, 0},
       {"*** illegal INTERFACE descriptor (length is 0 instead of 9)\n",
        "invalid descriptor size: pStart->bLength = 0, uRemainingSize = 9\n"}},
      {"8-byte interface leaves class 0",
       {8, 4, 0, 0, 0, 1, 1, 0, 5, 0x24, 1, 0, 1},
       {"*** illegal INTERFACE descriptor (length is 8 instead of 9)\n",
        "[CLASS_INTERFACE (undefined, subtype 0x01)]\n"},
       "[INTERFACE"},
      {"vendor interface 0xFF/2/0x20 is audio streaming",
       concat({interfaceDescriptor(1, 0, 0, 0xFF, 0x02, 0x20), {7, 0x24, 1, 1, 0, 1, 0}}),
       {F("bInterfaceSubClass", "0x02 (Audio Streaming)"), "[CLASS_INTERFACE (Audio Streaming General)]\n",
        F("bTerminalLink", "0x01"), F("bDelay", "0"), F("wFormatTag", "PCM")}},
      {"endpoint attributes 0x05",
       endpointDescriptor(0x82, 0x05, 0x1400),
       {"[ENDPOINT 2 - In]\n", F("bmAttributes", "Isochronous, Asynchronous, Data endpoint"),
        F("wMaxPacketSize", "1024 bytes, 3 transaction(s) per microframe (0x1400)")}},
      {"endpoint attributes 0x0E",
       endpointDescriptor(0x02, 0x0E, 64),
       {"[ENDPOINT 2 - Out]\n", F("bmAttributes", "Bulk, *** invalid bits ***, Data endpoint")}},
      {"configuration attributes 0xC0", {9, 2, 9, 0, 0, 1, 0, 0xC0, 0}, {F("bmAttributes", "0xC0 Self-powered.")}},
      {"configuration attributes 0x40",
       {9, 2, 9, 0, 0, 1, 0, 0x40, 0},
       {F("bmAttributes", "0x40 Self-powered. *** Invalid value 0x40 ***")}},
      {"DFU attributes 0x0B",
       concat({interfaceDescriptor(0, 0, 0, 0xFE, 1, 1), {7, 0x21, 0x0B, 0, 0, 0, 0}}),
       {F("bmAttributes", "Download, Upload, Will detach")}},
      {"DFU attributes none",
       concat({interfaceDescriptor(0, 0, 0, 0xFE, 1, 1), {7, 0x21, 0xF0, 0, 0, 0, 0}}),
       {F("bmAttributes", "?none?")}},
      // Counts that claim more than the descriptor holds.
      {"audio header bInCollection",
       concat({interfaceDescriptor(0, 0, 0, 1, 1, 0), {9, 0x24, 1, 0x00, 0x01, 9, 0, 5, 1}}),
       {F("bcdADC", "1.00"), F("bInCollection", "5:"), "*** bInCollection: 5 entries do not fit"}},
      {"format type I rate list",
       concat({audioStreamingV1, {11, 0x24, 2, 1, 2, 2, 16, 3, 0x44, 0xAC, 0x00}}),
       {"[CLASS_INTERFACE (Audio Streaming Format Type I)]\n", F("bBitResolution", "16 bit"), "\n***"},
       "discrete ("},
      {"format type I rates that fit",
       concat({audioStreamingV1, {14, 0x24, 2, 1, 2, 2, 16, 2, 0x44, 0xAC, 0x00, 0x80, 0xBB, 0x00}}),
       {F("bSamFreqType", "discrete ( 44100 48000 )")}},
      {"MIDI endpoint jack list",
       concat({interfaceDescriptor(1, 0, 1, 1, 3, 0), {5, 0x25, 1, 4, 1}}),
       {F("bNumEmbMIDIJack", "0x04"),
        "\n*** illegal CLASS_ENDPOINT (MIDI Streaming General) descriptor (length is 5 instead of 8)\n"},
       "baAssocJackID"},
      {"MIDI out jack pins",
       concat({interfaceDescriptor(1, 0, 0, 1, 3, 0), {7, 0x24, 3, 1, 2, 6, 0}}),
       {F("bNrInputPins", "6"),
        "\n*** illegal CLASS_INTERFACE (MIDI Streaming MIDI Out Jack) descriptor (length is 7 "
        "instead of >= 19)\n"},
       "baSourceID"},
      {"mixer unit pins",
       concat({interfaceDescriptor(0, 0, 0, 1, 1, 0), {12, 0x24, 4, 1, 9, 1, 2, 0, 0, 0, 0, 0}}),
       {F("bNrInPins", "9"),
        "\n*** illegal CLASS_INTERFACE (Audio Control Mixer Unit) descriptor (length is 12 instead of >= 19)\n"},
       "baSourceID"},
      {"HID descriptor list",
       concat({interfaceDescriptor(0, 0, 0, 3, 0, 0), {9, 0x21, 0x11, 0x01, 0, 3, 0x22, 10, 0}}),
       {"\n*** illegal CLASS_INTERFACE (HID) descriptor (length is 9 instead of >= 15)\n"},
       "bDescriptorType"},
      {"unknown type", {3, 0x41, 0}, {"[UNKNOWN 0x41]\n"}},
  };
  for (const auto& c : cases) {
    const std::string text = dumpList(c.buffer);
    // Each search starts behind the previous match, which is what enforces the order of the
    // expected texts.
    std::size_t at = 0;
    for (const auto& e : c.expected) {
      const auto found = text.find(e, at);
      EXPECT_NE(found, std::string::npos) << c.name << ": missing \"" << e << "\" in\n" << text;
      // After a miss the position stays put, so the remaining texts are still looked for and one
      // run reports each one that is missing.
      if (found != std::string::npos) at = found + e.size();
    }
    if (c.absent) {
      // Searched in the whole text, not just behind the last match.
      EXPECT_EQ(text.find(c.absent), std::string::npos) << c.name << ":\n" << text;
    }
  }
}

TEST(DescriptorDumper, AReportItemThatRunsPastTheReportDescriptorEndsIt) {
  usb_test::BusScope scope;
  using namespace usb_fixtures;
  // The first two items take 3 and 2 bytes, which puts the cut item at offset 5. Its prefix 0x27
  // has size bits 3, which stand for four data bytes, so it needs 5 bytes including the prefix and
  // only 3 remain.
  const Bytes report = {0x06, 0x01, 0xFF, 0x09, 0x01, 0x27, 0xFF, 0xFF};  // Logical Maximum wants 4 bytes
  auto config = usb_test::usbConfig(0x2E5C, 0x2110);
  config.configuration =
      configuration(1, concat({interfaceDescriptor(0, 0, 0, 0x03, 0, 0), {9, 0x21, 0x11, 0x01, 0, 1, 0x22, 8, 0}}));
  // Its size must equal the 8 written as the report length in the HID descriptor above.
  config.report_descriptors[0] = report;
  const auto path = usb_test::usbPath(u"hidcut", 0x2E5C, 0x2110);
  usb_test::plug(platform::usb_device_interface_class, path, std::make_shared<platform::GenericUsbDevice>(config));
  USBDevice device;
  ASSERT_TRUE(device.open(USBDeviceOSHandle(path)));
  const std::string text = capture([&](USBDescriptorDumper& d) { d.dumpDescriptors(&device, 2); });
  // The items before the cut are still printed. The message replaces the incomplete item, starts
  // in column 0 and is followed by the blank line that closes the report.
  EXPECT_NE(text.find("    Usage(Control Report)\n*** HID item at offset 5 needs 5 bytes, 3 left ***\n\n"),
            std::string::npos)
      << text;
}

// Checks the item decoder directly, without a device or a stream. Sign extension depends on the
// item and on its data size: 0x81 is -127 as a Logical Minimum but 129 as a Usage, and 0x00 0x80
// becomes -32768 from two bytes.
TEST(DescriptorDumper, HidItemDecoding) {
  struct Case {
    Bytes item;
    // The prefix byte with its two size bits cleared, so 0x15 and 0x16 would both give 0x14.
    std::uint8_t tag;
    // Counts the prefix as well as the data, so it is the distance to the next item.
    std::uint32_t length;
    std::int32_t value;
  };
  const Case cases[] = {
      {{0x15, 0x81}, 0x14, 2, -127},                  // Logical Minimum: signed
      {{0x26, 0xFF, 0x7F}, 0x24, 3, 32767},           // Logical Maximum
      {{0x36, 0x00, 0x80}, 0x34, 3, -32768},          // Physical Minimum
      {{0x09, 0x81}, 0x08, 2, 0x81},                  // Usage: unsigned
      {{0x27, 0xFF, 0xFF, 0xFF, 0xFF}, 0x24, 5, -1},  // four bytes
      {{0xC0}, 0xC0, 1, 0},                           // no data
  };
  for (const auto& c : cases) {
    std::uint32_t length = 0;
    // The decoder receives a pointer but no end of buffer, so each row must hold all the bytes its
    // prefix announces. A caller walking a report has to check the remaining size itself.
    const auto item = USBDescriptorDumper::decodeHIDItem(c.item.data(), length);
    EXPECT_EQ(item.tagAndType, c.tag);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(item.value, c.value);
  }
  // STREQ compares the characters; the functions return C strings, and EXPECT_EQ would compare the
  // pointers. Values without a name yield a placeholder text, not null.
  EXPECT_STREQ(USBDescriptorDumper::hidCollectionName(0x80, 1), "Vendor defined");
  EXPECT_STREQ(USBDescriptorDumper::hidCollectionName(7, 1), "?invalid?");
  EXPECT_STREQ(USBDescriptorDumper::hidItemName(0xFC), "?invalid?");
}

// Every cut of the crafted buffers is walked without reading outside it (the
// sanitizer build checks the reads).
TEST(DescriptorDumper, EveryTruncationOfTheFixturesIsWalkedSafely) {
  // The report descriptor is not a descriptor list at all and serves as arbitrary input: its first
  // bytes 0x06 0x01 are taken as a length of 6 and type 1.
  const Bytes buffers[] = {midiTwoConfiguration(), usb_fixtures::bulkDisplayConfiguration(), makerReport()};
  for (const auto& b : buffers)
    for (std::size_t n = 0; n <= b.size(); ++n) {
      // Every prefix from no bytes to the whole buffer is tried. dumpList copies it into a vector
      // of exactly n elements, so the cut-off bytes do not lie behind the data where a stray read
      // would go unnoticed.
      const std::string text = dumpList(Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)));
      // Only the empty list may produce no text. Even a single leftover byte has to show up in the
      // dump, so a cut is never passed over silently.
      EXPECT_EQ(text.empty(), n == 0) << n;
    }
}

}  // namespace
