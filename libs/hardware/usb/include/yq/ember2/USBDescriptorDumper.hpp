#pragma once

// A diagnostic dump of a device's USB descriptors as readable text: the
// standard descriptors, interface associations, USB Audio 1.0/2.0, USB MIDI
// 1.0/2.0 (with the group terminal blocks fetched from the device), HID (with
// the report descriptor fetched and printed item by item) and the DFU
// functional descriptor. Every length is checked; an inconsistency prints a
// line beginning with "***" and the walk goes on where it safely can. Nothing
// outside a descriptor or the buffer is ever read.

#include <cstdint>
#include <cstdio>

namespace YQ::Ember2 {

class USBDevice;

class USBDescriptorDumper {
 public:
  /// The walk's state while it runs through one descriptor buffer.
  struct InterfaceContext {
    std::uint8_t interfaceClass = 0;
    std::uint8_t interfaceSubClass = 0;
    std::uint8_t interfaceProtocol = 0;
    std::uint8_t interfaceNumber = 0;
    std::uint8_t alternateSetting = 0;
    std::uint16_t audioVersion = 0;  ///< bcdADC of the last audio control header
  };

  /// One decoded HID report item.
  struct HIDItem {
    std::uint8_t tagAndType = 0;  ///< the prefix byte with bits 0 and 1 cleared
    std::uint8_t dataSize = 0;    ///< 0, 1, 2 or 4
    std::int32_t value = 0;       ///< little-endian data, sign-extended for the four signed items
  };

  /// Dump flags.
  static constexpr std::uint32_t kDeviceDescriptor = 1;
  static constexpr std::uint32_t kConfigurationDescriptor = 2;

  /// Prints to `out` (standard output by default).
  explicit USBDescriptorDumper(std::FILE* out = stdout) noexcept : out_(out) {}

  /// The device being dumped (string and report-descriptor lookups); null
  /// outside a dump, when only indices are printed.
  USBDevice* device = nullptr;

  /// Does nothing unless the device is open. Walks the device descriptor
  /// (flag bit 0) and the whole configuration descriptor (flag bit 1).
  void dumpDescriptors(USBDevice* dev, std::uint32_t flags);
  /// Walks one buffer of concatenated descriptors.
  void dumpDescriptorList(const std::uint8_t* buffer, std::uint32_t length);
  /// The descriptor after `current`, or null at the end or at a length that
  /// does not fit (which it reports). `remaining` counts from `current`.
  const std::uint8_t* nextDescriptor(const std::uint8_t* current, std::uint32_t& remaining);

  /// The report descriptor of an interface, through the driver's
  /// get-descriptor request; `length` is the buffer's size in, the bytes out.
  bool retrieveHIDReportDescriptor(std::uint8_t interfaceNumber, std::uint8_t* buffer, std::uint32_t& length);
  /// The MIDI 2.0 group terminal blocks of the context's interface, through
  /// a standard GET_DESCRIPTOR control transfer.
  bool retrieveGroupTerminalBlocks(const InterfaceContext& context, std::uint8_t* buffer, std::uint32_t& length);

  /// Decodes the item at `item`; `itemLength` gets 1 + its data size. The
  /// caller makes sure that many bytes are there.
  static HIDItem decodeHIDItem(const std::uint8_t* item, std::uint32_t& itemLength);

  /// Prints a HID report descriptor item by item.
  void dumpReportDescriptor(const std::uint8_t* report, std::uint32_t length);

  void printStringIndex(std::uint8_t index);
  void printStringList(std::uint8_t first, std::uint8_t count, const char* separator);

  // Name tables.
  static const char* deviceClassName(std::uint8_t cls);
  static const char* deviceSubClassName(std::uint8_t cls, std::uint8_t subclass, std::uint8_t protocol);
  static const char* interfaceClassName(std::uint8_t cls);
  static const char* interfaceSubClassName(std::uint8_t cls, std::uint8_t subclass, std::uint8_t protocol,
                                           bool association);
  /// DFU bmAttributes as "Download, Upload, ..." ("?none?" for none).
  static const char* dfuAttributesName(std::uint8_t attributes);
  static const char* hidItemName(std::uint8_t tagAndType);
  static const char* hidCollectionName(std::int32_t value, std::uint8_t dataSize);
  /// The name of a usage of the maker's usage page 0xFF01, or null.
  static const char* makerUsageName(std::uint32_t usage);

 private:
  class Reader;
  void field(const char* name);
  void dumpDevice(const Reader& d, InterfaceContext& c);
  void dumpConfiguration(const Reader& d);
  void dumpInterface(const Reader& d, InterfaceContext& c);
  void dumpAssociation(const Reader& d);
  void dumpEndpoint(const Reader& d);
  void dumpClassDevice(const Reader& d, const InterfaceContext& c);
  void dumpDfu(const Reader& d);
  void dumpHid(const Reader& d, const InterfaceContext& c);
  void dumpClassInterface(const Reader& d, InterfaceContext& c);
  void dumpAudioControl(const Reader& d, InterfaceContext& c);
  void dumpAudioStreaming(const Reader& d, const InterfaceContext& c);
  void dumpMidiStreaming(const Reader& d, const InterfaceContext& c);
  void dumpGroupTerminalBlocks(const InterfaceContext& c);
  void dumpClassEndpoint(const Reader& d, const InterfaceContext& c);
  void terminalType(std::uint16_t type, bool input);
  /// Prints " 0x%02X" for `count` bytes from `at`; false (after a "***"
  /// line) when the list runs past the descriptor.
  bool byteList(const Reader& d, std::size_t at, std::size_t count, const char* what);

  std::FILE* out_;
};

}  // namespace YQ::Ember2
