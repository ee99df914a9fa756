/*
 * Prints USB descriptors as readable text to a stdio stream. dumpDescriptors fetches the device
 * and configuration descriptors, and dumpDescriptorList walks each buffer, wraps every entry in a
 * bounds-checked Reader and dispatches on its type byte. Class-specific types mean different
 * things under different interfaces, so the walk carries an InterfaceContext that device,
 * interface and audio header descriptors update and later ones consult. Order in the buffer
 * therefore matters. The device pointer is set just for the duration of a dump; string texts, HID
 * reports and group terminal blocks are read through it.
 */
#include <yq/ember2/USBDescriptorDumper.hpp>
#include <yq/ember2/USBDevice.hpp>

#include <array>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/usb_driver.hpp"
#include "platform/usb_requests.hpp"

namespace YQ::Ember2 {

/// One descriptor: its bytes as far as both its bLength and the buffer reach.
class USBDescriptorDumper::Reader {
 public:
  // Reads p[0], so at least one byte must be available. The smaller figure becomes size_: a
  // descriptor that claims 18 bytes with 10 left in the buffer has length() 18 but size() 10, and
  // has(18) fails. Messages quote the claim, while reads obey the size.
  Reader(const std::uint8_t* p, std::size_t available) : p_(p), size_(available < p[0] ? available : p[0]) {}
  std::size_t length() const { return p_[0]; }  // bLength as the descriptor claims it
  std::size_t size() const { return size_; }    // what may be read
  bool has(std::size_t n) const { return n <= size_; }
  // An index past the end yields 0 instead of touching memory beyond the descriptor. Callers still
  // check has() first, since a 0 made up here would print like a real field value.
  std::uint8_t u8(std::size_t i) const { return i < size_ ? p_[i] : 0; }
  // USB fields are little-endian, low byte first. The wider getters all end in u8, so a value that
  // straddles the end has its unreadable bytes taken as 0.
  std::uint16_t u16(std::size_t i) const { return static_cast<std::uint16_t>(u8(i) | (u8(i + 1) << 8)); }
  // Used for audio sample rates, which are three bytes wide: 0x44 0xAC 0x00 gives 0x00AC44, that
  // is 44100.
  std::uint32_t u24(std::size_t i) const { return u16(i) | (static_cast<std::uint32_t>(u8(i + 2)) << 16); }
  std::uint32_t u32(std::size_t i) const { return u16(i) | (static_cast<std::uint32_t>(u16(i + 2)) << 16); }

 private:
  // Borrowed, not owned: the buffer must outlive the Reader.
  const std::uint8_t* p_;
  std::size_t size_;
};

namespace {

// Lies in the HID range for vendor-defined pages, 0xFF00 to 0xFFFF. Usage numbers get their names
// from makerUsageName while this page is in force; under another page the same numbers are printed
// in hex.
constexpr std::uint16_t kMakerUsagePage = 0xFF01;
// Size of the stack buffer for one group terminal block answer. After the 5-byte header it holds
// 78 whole blocks of 13 bytes (5 + 78 * 13 = 1019).
constexpr std::uint32_t kGroupTerminalBuffer = 1024;

// The high byte is printed in decimal and the low byte as two hex digits, so that BCD minor
// versions read naturally: 0x0110 becomes "1.10" and 0x0200 becomes "2.00".
std::string bcd(std::uint16_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%d.%02x", v >> 8, v & 0xFF);
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Output helpers

void USBDescriptorDumper::field(const char* name) {
  // The colon is joined to the name before formatting so that the padding covers both. With two
  // leading blanks and 23 columns, values start at column 25 whatever the length of the name; a
  // longer label is not cut and just pushes its value right.
  const std::string label = std::string(name) + ":";
  std::fprintf(out_, "  %-23s", label.c_str());
}

// Checks the whole run before printing any of it, so a count that is too large gives one message
// instead of a list of zeros. The message starts with a newline because the caller has already
// printed the label on the current line. On success the line is left open and the caller ends it.
bool USBDescriptorDumper::byteList(const Reader& d, std::size_t at, std::size_t count, const char* what) {
  if (!d.has(at + count)) {
    std::fprintf(out_, "\n*** %s: %d entries do not fit the descriptor (length is %d)\n", what, static_cast<int>(count),
                 static_cast<int>(d.length()));
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) std::fprintf(out_, " 0x%02X", d.u8(at + i));
  return true;
}

void USBDescriptorDumper::printStringIndex(std::uint8_t index) {
  // Index 0 is how USB says that there is no string, so the device is not asked. Without a device
  // the bare index is all that can be shown.
  if (index == 0 || !device) {
    std::fprintf(out_, "0x%02X", index);
    return;
  }
  std::fprintf(out_, "0x%02X: ", index);
  std::string text;
  // A failed read and a string that is present but empty are told apart in the output. The caller
  // ends the line in either case.
  if (!device->getStringDescriptor(index, text))
    std::fputs("*** string not found ***", out_);
  else if (text.empty())
    std::fputs("*** <empty string> ***", out_);
  else
    std::fputs(text.c_str(), out_);
}

// Channel names are stored as consecutive string indices starting at the first: first 4 with count
// 2 reads strings 4 and 5. A null separator selects a comma and a blank.
void USBDescriptorDumper::printStringList(std::uint8_t first, std::uint8_t count, const char* separator) {
  if (first == 0 || count == 0 || !device) {
    std::fprintf(out_, "0x%02X", first);
    return;
  }
  if (!separator) separator = ", ";
  std::fprintf(out_, "0x%02X: ", first);
  for (unsigned i = 0; i < count; ++i) {
    if (i) std::fputs(separator, out_);
    std::string text;
    // Computed wider than a byte so that a run passing 255 is noticed. First 0xFF with count 2
    // reaches 256, which is reported as not found instead of wrapping round to index 0.
    const unsigned index = first + i;
    if (index > 0xFF || !device->getStringDescriptor(static_cast<std::uint8_t>(index), text))
      std::fputs("*** string not found ***", out_);
    else if (text.empty())
      std::fputs("*** <empty string> ***", out_);
    else
      std::fputs(text.c_str(), out_);
  }
}

// ---------------------------------------------------------------------------
// The walk

void USBDescriptorDumper::dumpDescriptors(USBDevice* dev, std::uint32_t flags) {
  // Nothing is printed for a null or closed device.
  if (!dev || !dev->isOpen()) return;
  // Makes the device available to the nested dump methods, which read strings, HID reports and
  // group terminal blocks through it. It is cleared again at the end, and those methods then fall
  // back to bare indices or skip the request.
  device = dev;
  std::uint32_t length = 0;
  if (flags & kDeviceDescriptor) {
    // The device and configuration buffers are walked separately, so each starts with its own
    // InterfaceContext and nothing learned from the device descriptor reaches the configuration.
    const std::uint8_t* d = dev->getDeviceDescriptor(length);
    if (d) dumpDescriptorList(d, length);
  }
  if (flags & kConfigurationDescriptor) {
    const std::uint8_t* d = dev->getConfigurationDescriptor(length);
    if (d) dumpDescriptorList(d, length);
  }
  device = nullptr;
}

// Steps over the current descriptor and reduces remaining by its length. Null means stop, either
// because the buffer is used up exactly or because a length is bad, and only the latter prints a
// message.
const std::uint8_t* USBDescriptorDumper::nextDescriptor(const std::uint8_t* current, std::uint32_t& remaining) {
  if (!current) return nullptr;
  // A length of 0 would keep the walk on the same descriptor forever, and one larger than the rest
  // would carry it past the buffer.
  if (current[0] == 0 || current[0] > remaining) {
    std::fprintf(out_, "invalid descriptor size: pStart->bLength = %d, uRemainingSize = %d\n", current[0],
                 static_cast<int>(remaining));
    return nullptr;
  }
  remaining -= current[0];
  if (remaining == 0) return nullptr;
  const std::uint8_t* next = current + current[0];
  // A following descriptor that overruns the buffer is refused here, before it is dumped. As a
  // result only the first descriptor of a list can reach the dump methods cut short. A next length
  // of 0 passes this test and is caught on the following call.
  if (next[0] > remaining) {
    std::fprintf(out_, "invalid descriptor size: pNext->bLength = %d, uRemainingSize = %d\n", next[0],
                 static_cast<int>(remaining));
    remaining = 0;
    return nullptr;
  }
  return next;
}

void USBDescriptorDumper::dumpDescriptorList(const std::uint8_t* buffer, std::uint32_t length) {
  if (!buffer) return;
  // Lives for the whole list. An interface descriptor sets the class that the class-specific
  // descriptors after it are decoded by, and the audio version from a control header stays in
  // force for the streaming interfaces that follow.
  InterfaceContext c;
  const std::uint8_t* p = buffer;
  std::uint32_t remaining = length;
  while (p && remaining != 0) {
    // The dispatch below reads p[1], so two bytes must be left even when the descriptor claims a
    // length of 1.
    if (remaining < 2) {
      // Not even a type byte: nothing to dispatch on.
      std::fprintf(out_, "invalid descriptor size: pStart->bLength = %d, uRemainingSize = %d\n", p[0],
                   static_cast<int>(remaining));
      return;
    }
    // Bounded by the bytes remaining as well as by bLength. Each dump method then decides with
    // has() whether enough of the descriptor can be read.
    const Reader d(p, remaining);
    switch (p[1]) {
      case 0x01:
        dumpDevice(d, c);
        break;
      case 0x02:
        dumpConfiguration(d);
        break;
      case 0x03:
        std::fputs("[STRING]\n", out_);
        break;
      case 0x04:
        dumpInterface(d, c);
        // Vendor-specific interfaces that use the audio subclass numbers are treated as audio from
        // here on. Class 0xFF, subclass 3, protocol 0 makes a following 0x24 descriptor decode as
        // MIDI Streaming. This happens after dumpInterface, so the printed class is still the one
        // from the descriptor. interfaceSubClassName tests the same combination and has to stay in
        // step.
        if (c.interfaceClass == 0xFF && c.interfaceSubClass >= 1 && c.interfaceSubClass <= 3 &&
            (c.interfaceProtocol == 0x00 || c.interfaceProtocol == 0x20))
          c.interfaceClass = 0x01;
        break;
      case 0x05:
        dumpEndpoint(d);
        break;
      case 0x06:
        std::fputs("[DEVICE_QUALIFIER]\n", out_);
        break;
      case 0x07:
        std::fputs("[OTHER_SPEED_CONFIGURATION]\n", out_);
        break;
      case 0x0B:
        dumpAssociation(d);
        break;
      case 0x20:
        std::fputs("[CLASS_UNDEFINED]\n", out_);
        break;
      case 0x21:
        dumpClassDevice(d, c);
        break;
      case 0x22:
        std::fputs("[CLASS_CONFIGURATION]\n", out_);
        break;
      case 0x23:
        std::fputs("[CLASS_STRING]\n", out_);
        break;
      case 0x24:
        dumpClassInterface(d, c);
        break;
      case 0x25:
        dumpClassEndpoint(d, c);
        break;
      default:
        std::fprintf(out_, "[UNKNOWN 0x%02X]\n", p[1]);
        break;
    }
    // Runs after the dump, so an invalid length in the current descriptor is reported below
    // whatever could be decoded from it.
    p = nextDescriptor(p, remaining);
  }
}

// ---------------------------------------------------------------------------
// Standard descriptors

void USBDescriptorDumper::dumpDevice(const Reader& d, InterfaceContext& c) {
  // Two separate checks, a pattern the other dump methods share. A wrong claimed length is
  // reported, but decoding goes on as long as the standard bytes can be read, so a longer
  // descriptor is still printed.
  if (d.length() != 18) std::fprintf(out_, "*** illegal DEVICE descriptor (length is %d instead of 18)\n", d.u8(0));
  if (!d.has(18)) {
    // Clears the context so that class-specific descriptors further on are not decoded by values
    // left from an earlier one.
    c.interfaceClass = c.interfaceSubClass = c.interfaceProtocol = c.interfaceNumber = 0;
    return;
  }
  std::fputs("[DEVICE]\n", out_);
  field("bcdUSB");
  std::fprintf(out_, "%d.%d\n", d.u8(3), d.u8(2));
  field("bDeviceClass");
  std::fprintf(out_, "0x%02X (%s)\n", d.u8(4), deviceClassName(d.u8(4)));
  field("bDeviceSubClass");
  std::fprintf(out_, "0x%02X (%s)\n", d.u8(5), deviceSubClassName(d.u8(4), d.u8(5), d.u8(6)));
  field("bDeviceProtocol");
  std::fprintf(out_, "0x%02X\n", d.u8(6));
  field("bMaxPacketSize");
  std::fprintf(out_, "%d bytes (0x%02X)\n", d.u8(7), d.u8(7));
  field("idVendor");
  std::fprintf(out_, "0x%04X\n", d.u16(8));
  field("idProduct");
  std::fprintf(out_, "0x%04X\n", d.u16(10));
  field("bcdDevice");
  std::fprintf(out_, "0x%04X\n", d.u16(12));
  field("iManufacturer");
  printStringIndex(d.u8(14));
  std::fputs("\n", out_);
  field("iProduct");
  printStringIndex(d.u8(15));
  std::fputs("\n", out_);
  field("iSerialNumber");
  printStringIndex(d.u8(16));
  std::fputs("\n", out_);
  field("bNumConfigurations");
  std::fprintf(out_, "0x%02X\n", d.u8(17));
  // Until an interface descriptor replaces them, the device's own class values decide how
  // class-specific descriptors in the same list are decoded.
  c.interfaceClass = d.u8(4);
  c.interfaceSubClass = d.u8(5);
  c.interfaceProtocol = d.u8(6);
  c.interfaceNumber = 0;
}

// A configuration descriptor does not touch the context. Only its nine fixed bytes are printed
// here; the interfaces and endpoints behind it are descriptors of their own that the walk reaches
// by bLength, not by wTotalLength.
void USBDescriptorDumper::dumpConfiguration(const Reader& d) {
  if (d.length() != 9)
    std::fprintf(out_, "*** illegal CONFIGURATION descriptor (length is %d instead of 9)\n", d.u8(0));
  if (!d.has(9)) return;
  std::fputs("[CONFIGURATION]\n", out_);
  field("wTotalLength");
  std::fprintf(out_, "%d bytes (0x%04X)\n", d.u16(2), d.u16(2));
  field("bNumInterfaces");
  std::fprintf(out_, "0x%02X\n", d.u8(4));
  field("bConfigurationValue");
  std::fprintf(out_, "0x%02X\n", d.u8(5));
  field("iConfiguration");
  printStringIndex(d.u8(6));
  std::fputs("\n", out_);
  const std::uint8_t a = d.u8(7);
  field("bmAttributes");
  std::fprintf(out_, "0x%02X", a);
  if (a & 0x40) std::fputs(" Self-powered.", out_);
  if (a & 0x20) std::fputs(" Remote Wakeup.", out_);
  // Bit 7 is required to be set and bits 0 to 4 to be clear, so 0x80 alone means no feature at
  // all. 0xC0 prints as self-powered, while 0x40 prints as self-powered and also as invalid
  // because bit 7 is missing.
  if (a == 0x80) std::fputs(" none", out_);
  if (!(a & 0x80) || (a & 0x1F)) std::fprintf(out_, " *** Invalid value 0x%02X ***", a);
  std::fputs("\n", out_);
  field("MaxPower");
  // The descriptor counts in units of 2 mA, so 0x32 is 100 mA. The hex figure is the doubled value
  // too, not the raw byte.
  std::fprintf(out_, "%d mA (0x%04X)\n", 2 * d.u8(8), 2 * d.u8(8));
}

void USBDescriptorDumper::dumpInterface(const Reader& d, InterfaceContext& c) {
  if (d.length() != 9) std::fprintf(out_, "*** illegal INTERFACE descriptor (length is %d instead of 9)\n", d.u8(0));
  if (!d.has(9)) {
    // An unreadable interface also resets the alternate setting, which retrieveGroupTerminalBlocks
    // puts into its request. The audio version is left as it is.
    c.interfaceClass = c.interfaceSubClass = c.interfaceProtocol = c.interfaceNumber = c.alternateSetting = 0;
    return;
  }
  // The alternate setting is shown just when it is not 0: interface 1 prints as "#1", and its
  // alternate setting 2 as "#1 - 2".
  if (d.u8(3) != 0)
    std::fprintf(out_, "[INTERFACE #%d - %d]\n", d.u8(2), d.u8(3));
  else
    std::fprintf(out_, "[INTERFACE #%d]\n", d.u8(2));
  field("bNumEndpoints");
  std::fprintf(out_, "0x%02X\n", d.u8(4));
  field("bInterfaceClass");
  std::fprintf(out_, "0x%02X (%s)\n", d.u8(5), interfaceClassName(d.u8(5)));
  field("bInterfaceSubClass");
  std::fprintf(out_, "0x%02X (%s)\n", d.u8(6), interfaceSubClassName(d.u8(5), d.u8(6), d.u8(7), false));
  field("bInterfaceProtocol");
  std::fprintf(out_, "0x%02X\n", d.u8(7));
  field("iInterface");
  printStringIndex(d.u8(8));
  std::fputs("\n", out_);
  // Stored from the descriptor's bytes for the descriptors that follow. The audio version is
  // deliberately absent from this list of assignments: it comes from the control interface's
  // header and must survive the change to a streaming interface.
  c.interfaceNumber = d.u8(2);
  c.alternateSetting = d.u8(3);
  c.interfaceClass = d.u8(5);
  c.interfaceSubClass = d.u8(6);
  c.interfaceProtocol = d.u8(7);
}

void USBDescriptorDumper::dumpAssociation(const Reader& d) {
  if (d.length() != 8)
    std::fprintf(out_, "*** illegal INTERFACE_ASSOCIATION descriptor (length is %d instead of 8)\n", d.u8(0));
  if (!d.has(8)) return;
  std::fputs("[INTERFACE_ASSOCIATION]\n", out_);
  field("bFirstInterface");
  std::fprintf(out_, "0x%02X\n", d.u8(2));
  field("bInterfaceCount");
  std::fprintf(out_, "0x%02X\n", d.u8(3));
  field("bFunctionClass");
  std::fprintf(out_, "0x%02X (%s)\n", d.u8(4), interfaceClassName(d.u8(4)));
  field("bFunctionSubClass");
  // The last argument marks an association, where audio subclass 0 is named "Generic" instead of
  // "invalid".
  std::fprintf(out_, "0x%02X (%s)\n", d.u8(5), interfaceSubClassName(d.u8(4), d.u8(5), d.u8(6), true));
  field("bFunctionProtocol");
  std::fprintf(out_, "0x%02X\n", d.u8(6));
  field("iFunction");
  printStringIndex(d.u8(7));
  std::fputs("\n", out_);
}

void USBDescriptorDumper::dumpEndpoint(const Reader& d) {
  // Seven bytes is the standard size. Audio class 1 endpoints add bRefresh and bSynchAddress,
  // which makes nine.
  if (d.length() != 7 && d.length() != 9)
    std::fprintf(out_, "*** illegal ENDPOINT descriptor (length is %d instead of 7 or 9)\n", d.u8(0));
  if (!d.has(7)) return;
  const std::uint8_t address = d.u8(2);
  // Bit 7 of the address is the direction and the rest the number: 0x81 prints as endpoint 1, In,
  // and 0x02 as endpoint 2, Out.
  std::fprintf(out_, "[ENDPOINT %d - %s]\n", address & 0x7F, (address & 0x80) ? "In" : "Out");
  field("bEndpointAddress");
  std::fprintf(out_, "0x%02X\n", address);
  const std::uint8_t a = d.u8(3);
  field("bmAttributes");
  static const char* const kTypes[] = {"Control, ", "Isochronous, ", "Bulk, ", "Interrupt, "};
  static const char* const kSync[] = {"No Synchronization, ", "Asynchronous, ", "Adaptive, ", "Synchronous, "};
  static const char* const kUsage[] = {"Data endpoint", "Feedback endpoint", "Implicit feedback Data endpoint",
                                       "*** error: Reserved?? ***"};
  // Bits 0 and 1 select the transfer type, bits 2 and 3 the synchronization and bits 4 and 5 the
  // usage. Masking with 3 keeps each index within its four-entry table. 0x05, for example, is an
  // isochronous, asynchronous data endpoint.
  std::fputs(kTypes[a & 3], out_);
  // Synchronization has a meaning for isochronous endpoints only, so for other types set bits are
  // flagged as invalid.
  if ((a & 3) == 1)
    std::fputs(kSync[(a >> 2) & 3], out_);
  else if (a & 0x0C)
    std::fputs("*** invalid bits ***, ", out_);
  std::fputs(kUsage[(a >> 4) & 3], out_);
  if (a > 0x3F) std::fprintf(out_, "  *** invalid attributes 0x%02X ***", a);
  std::fputs("\n", out_);
  const std::uint16_t size = d.u16(4);
  field("wMaxPacketSize");
  // Bits 0 to 10 are the packet size, and the bits above count additional transactions. 0x1400
  // gives 1024 bytes and 2 + 1 = 3 transactions per microframe.
  std::fprintf(out_, "%d bytes, %d transaction(s) per microframe (0x%04X)\n", size & 0x7FF, (size >> 11) + 1, size);
  field("bInterval");
  std::fprintf(out_, "0x%02X\n", d.u8(6));
  if (d.has(9)) {
    field("bRefresh");
    std::fprintf(out_, "0x%02X\n", d.u8(7));
    field("bSynchAddress");
    std::fprintf(out_, "0x%02X\n", d.u8(8));
  }
}

// ---------------------------------------------------------------------------
// Class-specific device descriptors: DFU and HID

void USBDescriptorDumper::dumpClassDevice(const Reader& d, const InterfaceContext& c) {
  // The subtype at offset 2 is read further down, so three bytes are the least that makes sense
  // for any class.
  if (!d.has(3)) {
    std::fprintf(out_, "*** illegal CLASS_DEVICE descriptor (length is %d instead of >= 3)\n", d.u8(0));
    return;
  }
  // Type 0x21 is shared between classes. Application-specific class 0xFE with subclass 1 is DFU,
  // and class 3 is HID; the rest print just the class name and subtype.
  if (c.interfaceClass == 0xFE && c.interfaceSubClass == 1) return dumpDfu(d);
  if (c.interfaceClass == 0x03) return dumpHid(d, c);
  std::fprintf(out_, "[CLASS_DEVICE (%s, subtype 0x%02X)]\n", interfaceClassName(c.interfaceClass), d.u8(2));
}

void USBDescriptorDumper::dumpDfu(const Reader& d) {
  if (d.length() != 7 && d.length() != 9)
    std::fprintf(out_, "*** illegal CLASS_DEVICE DFU descriptor (length is %d instead of 7 or 9)\n", d.u8(0));
  if (!d.has(7)) return;
  std::fputs("[CLASS_DEVICE (DFU Functional)]\n", out_);
  field("bmAttributes");
  std::fprintf(out_, "%s\n", dfuAttributesName(d.u8(2)));
  field("wDetachTimeOut");
  std::fprintf(out_, "%d ms\n", d.u16(3));
  field("wTransferSize");
  std::fprintf(out_, "%d bytes\n", d.u16(5));
  // The nine-byte form appends the DFU version to the seven-byte one.
  if (d.has(9)) {
    field("bcdDFUVersion");
    std::fprintf(out_, "%s\n", bcd(d.u16(7)).c_str());
  }
}

void USBDescriptorDumper::dumpHid(const Reader& d, const InterfaceContext& c) {
  if (!d.has(6)) {
    std::fprintf(out_, "*** illegal CLASS_INTERFACE (HID) descriptor (length is %d instead of >= 6)\n", d.u8(0));
    return;
  }
  std::fputs("[CLASS_DEVICE (HID)]\n", out_);
  field("bcdHID");
  std::fprintf(out_, "%s\n", bcd(d.u16(2)).c_str());
  field("bCountryCode");
  std::fprintf(out_, "0x%02X\n", d.u8(4));
  const std::size_t count = d.u8(5);
  field("bNumDescriptors");
  std::fprintf(out_, "0x%02X\n", d.u8(5));
  // The fixed part is 6 bytes and each listed descriptor takes 3, a type and a 16-bit length. One
  // entry needs 9 bytes and two need 12. The count comes from the device, so it is checked before
  // the loop relies on it.
  if (!d.has(6 + 3 * count)) {
    std::fprintf(out_, "\n*** illegal CLASS_INTERFACE (HID) descriptor (length is %d instead of >= %d)\n", d.u8(0),
                 static_cast<int>(6 + 3 * count));
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t type = d.u8(6 + 3 * i);
    const std::uint16_t length = d.u16(7 + 3 * i);
    field("bDescriptorType");
    std::fprintf(out_, "0x%02X\n", type);
    field("wDescriptorLength");
    std::fprintf(out_, "%d bytes (0x%04X)\n", length, length);
    // Only report descriptors are fetched and decoded, and only while a device is set. Other types
    // just have their type and length listed.
    if (type != platform::usb_descriptor::hid_report || !device) continue;
    // Room for two bytes more than the announced length. The retrieval lowers size to what the
    // device returned, and that is what gets decoded.
    std::uint32_t size = length + 2u;
    std::unique_ptr<std::uint8_t[]> report(new (std::nothrow) std::uint8_t[size]());
    // The allocation does not throw. When memory is short this report is skipped and the remaining
    // entries are still listed.
    if (!report) continue;
    // The request needs the interface number, so the interface descriptor must have come before
    // this one in the list.
    if (retrieveHIDReportDescriptor(c.interfaceNumber, report.get(), size)) dumpReportDescriptor(report.get(), size);
  }
}

bool USBDescriptorDumper::retrieveHIDReportDescriptor(std::uint8_t interfaceNumber, std::uint8_t* buffer,
                                                      std::uint32_t& length) {
  // On entry length is the capacity of the buffer, on success the number of bytes received. It is
  // left unchanged on failure.
  if (!device || !buffer || length == 0) return false;
  const auto request =
      platform::DescriptorRequest{1, platform::usb_descriptor::hid_report, interfaceNumber, 0}.encode();
  std::uint32_t got = 0;
  const std::uint32_t result =
      device->deviceIoControl(platform::driver_ioctl::get_descriptor, request.data(),
                              static_cast<std::uint32_t>(request.size()), buffer, length, &got);
  // An answer without data counts as a failure even when the status is 0, so a true result means
  // at least one byte to decode.
  if (result != 0 || got == 0) {
    std::fprintf(out_, "*** retrieveHIDReportDescriptor() failed with status 0x%X ***\n", result);
    return false;
  }
  // Never larger than the capacity, whatever count the driver reports, so the caller can use it as
  // a bound on the buffer.
  length = got < length ? got : length;
  return true;
}

// Splits one short item. The caller has to make sure that the prefix and all its data bytes are
// present, because nothing is checked here; dumpReportDescriptor does so before each call.
USBDescriptorDumper::HIDItem USBDescriptorDumper::decodeHIDItem(const std::uint8_t* item, std::uint32_t& itemLength) {
  // The low two bits of the prefix encode the data size, and code 3 stands for four bytes, not
  // three.
  static constexpr std::uint8_t kSizes[] = {0, 1, 2, 4};
  HIDItem h;
  // The remaining six bits are tag and type together, left in place. Prefixes 0x25 and 0x26 both
  // give 0x24, Logical Maximum, with one and two data bytes, so hidItemName needs one entry for
  // all sizes.
  h.tagAndType = static_cast<std::uint8_t>(item[0] & 0xFC);
  h.dataSize = kSizes[item[0] & 3];
  itemLength = 1u + h.dataSize;
  std::uint32_t v = 0;
  for (unsigned i = 0; i < h.dataSize; ++i) v |= static_cast<std::uint32_t>(item[1 + i]) << (8 * i);
  // The logical and physical minimum and maximum are the signed items; values of other tags are
  // kept unsigned.
  const bool isSigned = h.tagAndType == 0x14 || h.tagAndType == 0x24 || h.tagAndType == 0x34 || h.tagAndType == 0x44;
  // Widens a negative value to 32 bits. With one data byte 0xFF, bit 7 is set and the upper 24
  // bits are filled, which gives -1; the two bytes 0xFF 0x00 have bit 15 clear and stay 255. Sizes
  // 0 and 4 are left out because the shifts would then be by a negative count or by the full
  // width.
  if (isSigned && h.dataSize > 0 && h.dataSize < 4 && (v & (1u << (8 * h.dataSize - 1)))) v |= ~0u << (8 * h.dataSize);
  h.value = static_cast<std::int32_t>(v);
  return h;
}

// Walks the items one after another and indents them by collection depth. The usage page is
// remembered across items because a usage number can be named only together with its page.
void USBDescriptorDumper::dumpReportDescriptor(const std::uint8_t* report, std::uint32_t length) {
  std::fputs("\n", out_);
  int level = 1;
  std::uint32_t usagePage = 0;
  for (std::uint32_t at = 0; at < length;) {
    // Must agree with the table in decodeHIDItem: this one proves that the item fits, the other
    // one consumes it.
    static constexpr std::uint8_t kSizes[] = {0, 1, 2, 4};
    const std::uint32_t need = 1u + kSizes[report[at] & 3];
    // Compared with the bytes left rather than by adding to the offset, so the test cannot
    // overflow. A truncated last item ends the walk with a message instead of being decoded past
    // the buffer.
    if (need > length - at) {
      std::fprintf(out_, "*** HID item at offset %u needs %u bytes, %u left ***\n", at, need, length - at);
      break;
    }
    std::uint32_t itemLength = 0;
    const HIDItem item = decodeHIDItem(report + at, itemLength);
    at += itemLength;
    const char* name = hidItemName(item.tagAndType);
    // Pads with an empty string to twice the depth, so depth 1 gives two blanks. Most items then
    // add two blanks of their own.
    std::fprintf(out_, "%*s", 2 * level, "");
    // Tags and usages are compared and printed unsigned. item.value stays signed for the items
    // printed in decimal, such as a negative Logical Minimum.
    const auto value = static_cast<std::uint32_t>(item.value);
    switch (item.tagAndType) {
      case 0x04:
        usagePage = value;
        if (value == kMakerUsagePage)
          std::fprintf(out_, "  %s(YQ HID Page)\n", name);
        else
          std::fprintf(out_, "  %s(0x%02X)\n", name, value);
        break;
      case 0x08:
      case 0x18:
      case 0x28:
        if (usagePage == kMakerUsagePage) {
          // Null means that the number has no name under this page, and it is then printed in hex.
          if (const char* usage = makerUsageName(value))
            std::fprintf(out_, "  Usage(%s)\n", usage);
          else
            std::fprintf(out_, "  Usage(YQ HID Unknown: 0x%02X)\n", value);
        } else {
          std::fprintf(out_, "  %s(0x%02X)\n", name, value);
        }
        break;
      case 0x84:
        std::fprintf(out_, "  %s(0x%02X)\n", name, value);
        break;
      case 0x74:
        std::fprintf(out_, "  %s (%d)\n", name, item.value);
        break;
      case 0x80:
      case 0x90:
      case 0xB0: {
        std::fprintf(out_, "  %s(", name);
        // Bits 0 to 2 each choose between two words, so one of each pair is always printed. A
        // value of 0x02 reads "Data, Variable, Absolute".
        std::fputs((value & 1) ? "Constant, " : "Data, ", out_);
        std::fputs((value & 2) ? "Variable, " : "Array, ", out_);
        std::fputs((value & 4) ? "Relative" : "Absolute", out_);
        static const char* const kFlags[] = {", Wrap",       ", Nonlinear", ", No Preferred State",
                                             ", Null State", ", Volatile",  ", Buffered"};
        // Bits 3 to 8 are printed only when set, and bit 3 is the first entry of the table. Bit 8
        // needs a second data byte: 0x0102 adds ", Buffered" to the three words.
        for (unsigned bit = 3; bit <= 8; ++bit)
          if (value & (1u << bit)) std::fputs(kFlags[bit - 3], out_);
        std::fputs(")\n", out_);
        break;
      }
      case 0xA0:
        std::fprintf(out_, "  %s(%s)\n", name, hidCollectionName(item.value, item.dataSize));
        // Raised after the line is printed, so the collection itself stays at the outer depth and
        // its contents move in.
        ++level;
        break;
      case 0xA4:
      case 0xB4:
        std::fprintf(out_, "  %s\n", name);
        break;
      case 0xC0:
        // Printed without the two extra blanks and before the depth drops. In the first collection
        // the depth is 2, which gives four blanks, the same as the two plus two in front of the
        // matching Collection line.
        std::fprintf(out_, "%s\n", name);
        // Surplus End Collection items cannot take the depth below 0, which keeps the padding
        // width from going negative.
        if (level > 0) --level;
        break;
      default:
        std::fprintf(out_, "  %s(%d)\n", name, item.value);
        break;
    }
  }
  std::fputs("\n", out_);
}

// ---------------------------------------------------------------------------
// Class-specific interface descriptors

void USBDescriptorDumper::dumpClassInterface(const Reader& d, InterfaceContext& c) {
  // The audio subclasses are tested first because each has its own subtype numbering and its own
  // length messages. Class 1 here includes vendor-specific interfaces that the walk has turned
  // into audio. dumpAudioControl takes the context by non-const reference because it records the
  // version there.
  if (c.interfaceClass == 0x01 && c.interfaceSubClass == 1) return dumpAudioControl(d, c);
  if (c.interfaceClass == 0x01 && c.interfaceSubClass == 2) return dumpAudioStreaming(d, c);
  if (c.interfaceClass == 0x01 && c.interfaceSubClass == 3) return dumpMidiStreaming(d, c);
  if (!d.has(3)) {
    std::fprintf(out_, "*** illegal CLASS_INTERFACE descriptor (length is %d instead of >= 3)\n", d.u8(0));
    return;
  }
  std::fprintf(out_, "[CLASS_INTERFACE (%s, subtype 0x%02X)]\n", interfaceClassName(c.interfaceClass), d.u8(2));
}

// Ends the line itself, unlike printStringIndex. The USB types are looked up for both directions,
// then the table for the given direction. The same number can therefore be known or unknown:
// 0x0301 is a speaker on an output terminal and "Input Unknown" on an input terminal.
void USBDescriptorDumper::terminalType(std::uint16_t type, bool input) {
  struct Name {
    std::uint16_t type;
    const char* name;
  };
  static constexpr Name kCommon[] = {
      {0x0100, "USB Undefined"}, {0x0101, "USB streaming"}, {0x01FF, "USB vendor specific"}};
  static constexpr Name kInput[] = {{0x0200, "Input Undefined"},
                                    {0x0201, "Microphone"},
                                    {0x0202, "Desktop microphone"},
                                    {0x0203, "Personal microphone"},
                                    {0x0204, "Omni-directional microphone"},
                                    {0x0205, "Microphone array"},
                                    {0x0206, "Processing microphone array"}};
  static constexpr Name kOutput[] = {{0x0300, "Output Undefined"},
                                     {0x0301, "Speaker"},
                                     {0x0302, "Headphones"},
                                     {0x0303, "Head Mounted Display Audio"},
                                     {0x0304, "Desktop speaker"},
                                     {0x0305, "Room speaker"},
                                     {0x0306, "Communication speaker"},
                                     {0x0307, "LFE speaker"},
                                     {0x0601, "Analog connector"},
                                     {0x0603, "Line connector"},
                                     {0x0605, "S/PDIF interface"}};
  for (const auto& n : kCommon)
    if (n.type == type) return (void)std::fprintf(out_, "%s\n", n.name);
  if (input) {
    for (const auto& n : kInput)
      if (n.type == type) return (void)std::fprintf(out_, "%s\n", n.name);
    std::fprintf(out_, "Input Unknown (0x%04X)\n", type);
  } else {
    for (const auto& n : kOutput)
      if (n.type == type) return (void)std::fprintf(out_, "%s\n", n.name);
    std::fprintf(out_, "Output Unknown (0x%04X)\n", type);
  }
}

namespace {
// The position in the table is the subtype, in the same order as the cases in dumpAudioControl.
// Null from 14 upwards makes that method print the number and stop before its switch.
const char* audioControlName(std::uint8_t subtype) {
  static const char* const kNames[] = {
      "undefined",     "Header",         "Input Terminal",   "Output Terminal",      "Mixer Unit",
      "Selector Unit", "Feature Unit",   "Effect Unit",      "Processing Unit",      "Extension Unit",
      "Clock Source",  "Clock Selector", "Clock Multiplier", "Sample Rate Converter"};
  return subtype < std::size(kNames) ? kNames[subtype] : nullptr;
}

// Codes 0 to 12 are contiguous and 0xFF stands apart from them. Null tells the caller to print the
// code itself.
const char* audioCategoryName(std::uint8_t category) {
  static const char* const kNames[] = {"Undefined (0x00)", "Desktop Speaker",    "Home Theater", "Microphone",
                                       "Headset",          "Telephone",          "Converter",    "Voice Sound Recorder",
                                       "I/O Box",          "Musical Instrument", "Pro Audio",    "Audio/Video",
                                       "Control Panel"};
  if (category < std::size(kNames)) return kNames[category];
  if (category == 0xFF) return "Other (0xFF)";
  return nullptr;
}
}  // namespace

void USBDescriptorDumper::dumpAudioControl(const Reader& d, InterfaceContext& c) {
  if (!d.has(4)) {
    std::fprintf(out_, "*** illegal CLASS_INTERFACE (Audio Control) descriptor (length is %d instead of >= 4)\n",
                 d.u8(0));
    return;
  }
  const std::uint8_t subtype = d.u8(2);
  const char* name = audioControlName(subtype);
  if (!name) {
    std::fprintf(out_, "[CLASS_INTERFACE (Audio Control unknown 0x%02X)]\n", subtype);
    return;
  }
  const int length = d.u8(0);
  // Reports any difference from the expected length but returns whether the first n bytes can be
  // read. A longer descriptor therefore gets a message and is decoded all the same, and a shorter
  // one is dropped.
  auto exact = [&](std::size_t n) {
    if (d.length() != n)
      std::fprintf(out_, "*** illegal CLASS_INTERFACE (Audio Control %s) descriptor (length is %d instead of %d)\n",
                   name, length, static_cast<int>(n));
    return d.has(n);
  };
  // Only a shorter length is reported, for descriptors that end in a list of variable size.
  auto atLeast = [&](std::size_t n, const char* op = ">=") {
    if (d.length() < n)
      std::fprintf(out_, "*** illegal CLASS_INTERFACE (Audio Control %s) descriptor (length is %d instead of %s %d)\n",
                   name, length, op, static_cast<int>(n));
    return d.has(n);
  };
  // A second check, on a length computed from a count.
  auto computed = [&](std::size_t n, bool exactly = false) {
    if (exactly ? d.length() != n : d.length() < n)
      std::fprintf(out_, "\n*** illegal CLASS_INTERFACE (Audio Control %s) descriptor (length is %d instead of %s%d)\n",
                   name, length, exactly ? "" : ">= ", static_cast<int>(n));
    return d.has(n) && (!exactly || d.length() == n);
  };
  auto header = [&] { std::fprintf(out_, "[CLASS_INTERFACE (Audio Control %s)]\n", name); };
  auto hex8 = [&](const char* f, std::size_t at) {
    field(f);
    std::fprintf(out_, "0x%02X\n", d.u8(at));
  };
  auto dec8 = [&](const char* f, std::size_t at) {
    field(f);
    std::fprintf(out_, "%d\n", d.u8(at));
  };
  auto hexN = [&](const char* f, std::uint32_t v) {
    field(f);
    std::fprintf(out_, "0x%X\n", v);
  };
  auto str = [&](const char* f, std::size_t at) {
    field(f);
    printStringIndex(d.u8(at));
    std::fputs("\n", out_);
  };
  auto names = [&](const char* f, std::size_t at, std::uint8_t count) {
    field(f);
    printStringList(d.u8(at), count, nullptr);
    std::fputs("\n", out_);
  };
  auto sources = [&](const char* f, std::size_t at, std::size_t count) {
    field(f);
    const bool ok = byteList(d, at, count, f);
    if (ok) std::fputs("\n", out_);
    return ok;
  };
  // The version comes from a header descriptor seen earlier in the list, since the unit and
  // terminal descriptors do not carry it. It is sampled before the switch, so the header case
  // tests the version it has just read instead of this flag.
  const bool v2 = c.audioVersion >= 0x0200;

  switch (subtype) {
    case 0:
      header();
      return;
    case 1: {
      if (!exact(9)) return;
      header();
      const std::uint16_t version = d.u16(3);
      // Recorded for every audio descriptor that follows, in this interface and in the streaming
      // interfaces: from 0x0200 on they are decoded with the version 2 layout, below that with
      // version 1.
      c.audioVersion = version;
      field("bcdADC");
      std::fprintf(out_, "%s\n", bcd(version).c_str());
      if (version < 0x0200) {
        field("wTotalLength");
        std::fprintf(out_, "%d bytes (0x%04X)\n", d.u16(5), d.u16(5));
        field("bInCollection");
        std::fprintf(out_, "%d:", d.u8(7));
        // exact has only established nine bytes, so byteList checks the count of interface numbers
        // against the descriptor again.
        if (byteList(d, 8, d.u8(7), "bInCollection")) std::fputs("\n", out_);
      } else {
        field("bCategory");
        if (const char* category = audioCategoryName(d.u8(5)))
          std::fprintf(out_, "%s\n", category);
        else
          std::fprintf(out_, "*** Unknown (0x%02X) ***\n", d.u8(5));
        field("wTotalLength");
        std::fprintf(out_, "%d bytes (0x%04X)\n", d.u16(6), d.u16(6));
        hex8("bmControls", 8);
      }
      return;
    }
    case 2:
      // Version 2 inserts a clock source and widens the channel configuration from two to four
      // bytes. The channel count therefore moves from offset 7 to 8 and the terminal name from 11
      // to 16.
      if (!exact(v2 ? 17 : 12)) return;
      header();
      hex8("bTerminalID", 3);
      field("wTerminalType");
      terminalType(d.u16(4), true);
      hex8("bAssocTerminal", 6);
      if (!v2) {
        dec8("bNrChannels", 7);
        names("iChannelNames", 10, d.u8(7));
        str("iTerminal", 11);
      } else {
        hex8("bCSourceID", 7);
        dec8("bNrChannels", 8);
        hexN("bmChannelConfig", d.u32(9));
        names("iChannelNames", 13, d.u8(8));
        hexN("bmControls", d.u16(14));
        str("iTerminal", 16);
      }
      return;
    case 3:
      // Version 2 puts the clock source and a two-byte control field in front of the name, which
      // moves it from offset 8 to 11.
      if (!exact(v2 ? 12 : 9)) return;
      header();
      hex8("bTerminalID", 3);
      field("wTerminalType");
      terminalType(d.u16(4), false);
      hex8("bAssocTerminal", 6);
      hex8("bSourceID", 7);
      if (v2) {
        hex8("bCSourceID", 8);
        hexN("bmControls", d.u16(9));
        str("iTerminal", 11);
      } else {
        str("iTerminal", 8);
      }
      return;
    case 4: {
      // The first check makes the pin count at offset 4 readable, and the second uses that count.
      // The selector, clock selector, processing and extension cases work in the same two steps.
      if (!atLeast(12)) return;
      header();
      // Each input pin adds one source ID, so every offset after the list is shifted by p.
      const std::size_t p = d.u8(4);
      hex8("bUnitID", 3);
      dec8("bNrInPins", 4);
      if (!computed(v2 ? 13 + p : 10 + p)) return;
      if (!sources("baSourceID", 5, p)) return;
      if (v2) {
        dec8("bNrChannels", 5 + p);
        hexN("bmChannelConfig", d.u32(6 + p));
        names("iChannelNames", 10 + p, d.u8(5 + p));
        field("bmMixerControls");
        std::fputs("0x", out_);
        // The mixer controls have no length field of their own: they fill the space up to the last
        // two bytes. With p = 2 they start at offset 13, so a 15-byte descriptor has none and a
        // 16-byte one has a single byte, followed by bmControls at 14 and iMixer at 15.
        for (std::size_t i = 11 + p; i + 2 < d.size(); ++i) std::fprintf(out_, "%02X", d.u8(i));
        std::fputs("\n", out_);
        hex8("bmControls", d.size() - 2);
        str("iMixer", d.size() - 1);
      }
      return;
    }
    case 5: {
      if (!atLeast(8)) return;
      header();
      const std::size_t p = d.u8(4);
      hex8("bUnitID", 3);
      dec8("bNrInPins", 4);
      // The length is fixed once the pins are known. One pin makes 8 bytes, with bmControls at 6
      // and the name at 7; any other length ends the decoding here.
      if (!computed(7 + p, true)) return;
      if (!sources("baSourceID", 5, p)) return;
      hex8("bmControls", 5 + p);
      str("iSelector", 6 + p);
      return;
    }
    case 6:
      if (!atLeast(6)) return;
      header();
      hex8("bUnitID", 3);
      hex8("bSourceID", 4);
      // 6 + (C+1)*4 is even for every channel count C, so an odd length cannot be right. Two
      // channels give 6 + 3 * 4 = 18 bytes.
      if (d.length() % 2 != 0) {
        std::fprintf(out_,
                     "\n*** illegal CLASS_INTERFACE (Audio Control %s) descriptor (length is %d instead of 6 + "
                     "(C+1)*4)\n",
                     name, length);
        return;
      }
      // The name index is the last byte, behind the controls, so it is found from the end and not
      // from a channel count.
      str("iFeature", d.size() - 1);
      return;
    case 7:
      if (!atLeast(9)) return;
      header();
      hex8("bUnitID", 3);
      hexN("wEffectType", d.u16(4));
      hex8("bSourceID", 6);
      std::fputs("  --- more stuff to do ---\n", out_);
      return;
    case 8:
    case 9: {
      // Processing and extension units share their layout up to the channel names. After that the
      // processing unit has two bytes of controls and the extension unit one, which puts the name
      // at 15 + p and 14 + p.
      const bool processing = subtype == 8;
      if (!atLeast(processing ? 17 : 15)) return;
      header();
      const std::size_t p = d.u8(6);
      hex8("bUnitID", 3);
      if (processing) {
        field("wProcessType");
        std::fprintf(out_, "0x%04X\n", d.u16(4));
      } else {
        std::fprintf(out_, "  wExtensionCode:   0x%04X\n", d.u16(4));
      }
      dec8("bNrInPins", 6);
      if (!computed(processing ? 17 + p : 16 + p)) return;
      if (!sources("baSourceID", 7, p)) return;
      dec8("bNrChannels", 7 + p);
      hexN("bmChannelConfig", d.u32(8 + p));
      names("iChannelNames", 12 + p, d.u8(7 + p));
      if (processing) {
        hexN("bmControls", d.u16(13 + p));
        str("iProcessing", 15 + p);
      } else {
        hex8("bmControls", 13 + p);
        str("iExtension", 14 + p);
      }
      return;
    }
    case 10: {
      if (!exact(8)) return;
      header();
      hex8("bClockID", 3);
      const std::uint8_t a = d.u8(4);
      static const char* const kKinds[] = {"External Clock", "Internal fixed Clock", "Internal variable Clock",
                                           "Internal programmable Clock"};
      field("bmAttributes");
      // Bits 0 and 1 give the kind of clock and bit 2 the lock to the start of frame; anything
      // from 8 up is flagged. 0x05 prints as an internal fixed clock synchronized to SOF.
      std::fputs(kKinds[a & 3], out_);
      if (a & 4) std::fputs(", synchronized to SOF", out_);
      if (a >= 8)
        std::fprintf(out_, "  ** invalid attributes 0x%02X\n", a);
      else
        std::fputs("\n", out_);
      hex8("bmControls", 5);
      hex8("bAssocTerminal", 6);
      str("iClockSource", 7);
      return;
    }
    case 11: {
      if (!atLeast(7, ">")) return;
      header();
      const std::size_t p = d.u8(4);
      hex8("bClockID", 3);
      dec8("bNrInPins", 4);
      // With two pins the descriptor needs 9 bytes: sources at 5 and 6, bmControls at 7 and the
      // name at 8.
      if (!computed(7 + p)) return;
      if (!sources("baSourceID", 5, p)) return;
      hex8("bmControls", 5 + p);
      str("iClockSelector", 6 + p);
      return;
    }
    case 12:
      if (!exact(7)) return;
      header();
      hex8("bClockID", 3);
      hex8("bCSourceID", 4);
      hex8("bmControls", 5);
      str("iClockMultiplier", 6);
      return;
    case 13:
      if (!atLeast(8)) return;
      header();
      hex8("bUnitID", 3);
      hex8("bSourceID", 4);
      hex8("bCSourceInID", 5);
      hex8("bCSourceOutID", 6);
      str("iSRC", 7);
      std::fputs("  --- more stuff to do ---\n", out_);
      return;
    default:
      return;
  }
}

void USBDescriptorDumper::dumpAudioStreaming(const Reader& d, const InterfaceContext& c) {
  if (!d.has(4)) {
    std::fprintf(out_, "*** illegal CLASS_INTERFACE (Audio Streaming) descriptor (length is %d instead of >= 4)\n",
                 d.u8(0));
    return;
  }
  const int length = d.u8(0);
  const bool v2 = c.audioVersion >= 0x0200;
  auto hex8 = [&](const char* f, std::size_t at) {
    field(f);
    std::fprintf(out_, "0x%02X\n", d.u8(at));
  };
  auto dec8 = [&](const char* f, std::size_t at, const char* unit = "") {
    field(f);
    std::fprintf(out_, "%d%s\n", d.u8(at), unit);
  };
  switch (d.u8(2)) {
    case 0:
      std::fputs("[CLASS_INTERFACE (Audio Streaming undefined)]\n", out_);
      return;
    case 3:
      std::fputs("[CLASS_INTERFACE (Audio Streaming Encoder)]\n", out_);
      return;
    case 4:
      std::fputs("[CLASS_INTERFACE (Audio Streaming Decoder)]\n", out_);
      return;
    case 1: {
      const std::size_t need = v2 ? 16 : 7;
      // A wrong length is reported, and decoding continues if the needed bytes are there. The
      // format descriptors further down are stricter and stop at any length their layout does not
      // allow.
      if (d.length() != need) {
        std::fprintf(out_,
                     "*** illegal CLASS_INTERFACE (Audio Streaming General) descriptor (length is %d instead of %d)\n",
                     length, static_cast<int>(need));
        if (!d.has(need)) return;
      }
      std::fputs("[CLASS_INTERFACE (Audio Streaming General)]\n", out_);
      hex8("bTerminalLink", 3);
      if (!v2) {
        field("bDelay");
        std::fprintf(out_, "%d\n", d.u8(4));
        field("wFormatTag");
        if (d.u16(5) == 1)
          std::fputs("PCM\n", out_);
        else
          std::fprintf(out_, "0x%04X\n", d.u16(5));
        return;
      }
      hex8("bmControls", 4);
      hex8("bFormatType", 5);
      const std::uint32_t formats = d.u32(6);
      if (d.u8(5) == 1) {
        field("bmFormats");
        static const char* const kFormats[] = {" PCM", " IEEEFloat", " ALaw", " MULaw"};
        for (unsigned bit = 0; bit < 4; ++bit)
          if (formats & (1u << bit)) std::fputs(kFormats[bit], out_);
        if (formats & 0x80000000u) std::fputs(" RawData", out_);
        std::fputs("\n", out_);
      } else {
        std::fprintf(out_, "  bmFormats:       0x%08X\n", formats);
      }
      dec8("bNrChannels", 10);
      field("bmChannelConfig");
      std::fprintf(out_, "0x%X\n", d.u32(11));
      field("iChannelNames");
      printStringList(d.u8(15), d.u8(10), nullptr);
      std::fputs("\n", out_);
      return;
    }
    case 2:
      // Format descriptors leave the switch and are handled below, because they are divided again
      // by the format type at offset 3.
      break;
    default:
      std::fprintf(out_, "[CLASS_INTERFACE (Audio Streaming unknown 0x%02X)]\n", d.u8(2));
      return;
  }

  // Format type descriptors.
  const std::uint8_t type = d.u8(3);
  struct Layout {
    const char* header;  // "Type I", "Ext Type I"...
    const char* check;   // the name in length messages
    std::size_t length;
    // Set for layouts that may be longer than length; without it the length must match exactly.
    bool atLeast;
  };
  Layout layout{};
  switch (type) {
    case 1:
      // Version 1 needs 8 bytes so that bSamFreqType at offset 7 can be read; the rate list behind
      // it is checked separately. Version 2 has just the two fields at offsets 4 and 5, which
      // makes 6.
      layout = v2 ? Layout{"Type I", "Type I", 6, true} : Layout{"Type I", "Type I", 8, true};
      break;
    case 2:
      layout = {"Type II", "Type II", 8, false};
      break;
    case 3:
      layout = {"Type III", "Type III", 6, false};
      break;
    case 4:
      // No length is demanded, as the four bytes read so far are enough. Only the heading is
      // printed for this type.
      layout = {"Type IV", "Type IV", 0, true};
      break;
    case 0x81:
      layout = {"Type Ext I", "Ext Type I", 9, false};
      break;
    case 0x82:
      layout = {"Type Ext II", "Ext Type II", 10, false};
      break;
    case 0x83:
      layout = {"Type Ext III", "Ext Type III", 8, false};
      break;
    default:
      std::fprintf(out_, "*** illegal CLASS_INTERFACE (Audio Streaming Format Type 0x%02X)\n", type);
      return;
  }
  if (layout.atLeast ? d.length() < layout.length : d.length() != layout.length) {
    std::fprintf(out_,
                 "*** illegal CLASS_INTERFACE (Audio Streaming Format %s) descriptor (length is %d instead of %s%d)\n",
                 layout.check, length, layout.atLeast ? ">= " : "", static_cast<int>(layout.length));
    return;
  }
  // The claimed length was right, but the buffer may hold fewer bytes than claimed.
  if (!d.has(layout.length)) return;
  std::fprintf(out_, "[CLASS_INTERFACE (Audio Streaming Format %s)]\n", layout.header);
  switch (type) {
    case 1:
      if (v2) {
        dec8("bSubslotSize", 4, " bytes");
        dec8("bBitResolution", 5, " bit");
        return;
      }
      dec8("bNrChannels", 4, " bytes");
      dec8("bSubframeSize", 5, " bytes");
      dec8("bBitResolution", 6, " bit");
      field("bSamFreqType");
      // A rate type of 0 means a range with a lower and an upper limit of three bytes each, which
      // ends at 8 + 2 * 3 = 14. Any other value is the number of discrete rates.
      if (d.u8(7) == 0) {
        if (!d.has(14)) {
          std::fprintf(out_, "\n*** continuous rates do not fit the descriptor (length is %d instead of >= 14)\n",
                       length);
          return;
        }
        std::fprintf(out_, "continuous (%u .. %u)\n", d.u24(8), d.u24(11));
      } else {
        const std::size_t count = d.u8(7);
        // Each rate takes three bytes, so two rates need 14 bytes. The count is a byte from the
        // device and may promise more than the descriptor holds.
        if (!d.has(8 + 3 * count)) {
          std::fprintf(out_, "\n*** %d discrete rates do not fit the descriptor (length is %d instead of >= %d)\n",
                       static_cast<int>(count), length, static_cast<int>(8 + 3 * count));
          return;
        }
        std::fputs("discrete (", out_);
        for (std::size_t i = 0; i < count; ++i) std::fprintf(out_, " %u", d.u24(8 + 3 * i));
        std::fputs(" )\n", out_);
      }
      return;
    case 2:
    case 0x82:
      field("wMaxBitRate");
      std::fprintf(out_, "%d\n", d.u16(4));
      field("wSlotsPerFrame");
      std::fprintf(out_, "%d\n", d.u16(6));
      // The extended form has the same first fields and adds two bytes, which the exact length of
      // 10 has already guaranteed.
      if (type == 0x82) {
        dec8("bHeaderLength", 8);
        dec8("bSideBandProtocol", 9);
      }
      return;
    case 3:
    case 0x81:
    case 0x83:
      dec8("bSubslotSize", 4);
      dec8("bBitResolution", 5);
      if (type != 3) {
        dec8("bHeaderLength", 6);
        // Type 0x81 has a control size at offset 7 that moves the side band protocol to 8. Type
        // 0x83 lacks it and keeps the protocol at 7.
        if (type == 0x81) {
          dec8("bControlSize", 7);
          dec8("bSideBandProtocol", 8);
        } else {
          dec8("bSideBandProtocol", 7);
        }
      }
      return;
    default:
      return;
  }
}

void USBDescriptorDumper::dumpMidiStreaming(const Reader& d, const InterfaceContext& c) {
  if (!d.has(4)) {
    std::fprintf(out_, "*** illegal CLASS_INTERFACE (MIDI Streaming) descriptor (length is %d instead of >= 4)\n",
                 d.u8(0));
    return;
  }
  const int length = d.u8(0);
  const std::uint8_t subtype = d.u8(2);
  static const char* const kNames[] = {"undefined", "Header", "MIDI In Jack", "MIDI Out Jack", "Element"};
  if (subtype == 0) return (void)std::fputs("[CLASS_INTERFACE (MIDI Streaming undefined)]\n", out_);
  // Must come before the table lookup, which has entries for 0 to 4 only.
  if (subtype > 4) return (void)std::fprintf(out_, "[CLASS_INTERFACE (MIDI Streaming unknown 0x%02X)]\n", subtype);
  const char* name = kNames[subtype];
  // Prints a message for a wrong length and returns whether n bytes can be read, so a descriptor
  // that is too long is still decoded. Pass second for checks made after the heading and a label
  // have been printed, which puts the message on a new line.
  auto check = [&](std::size_t n, bool exactly, bool second) {
    if (exactly ? d.length() != n : d.length() < n)
      std::fprintf(out_,
                   "%s*** illegal CLASS_INTERFACE (MIDI Streaming %s) descriptor (length is %d instead of %s%d)\n",
                   second ? "\n" : "", name, length, exactly ? "" : ">= ", static_cast<int>(n));
    return d.has(n);
  };
  auto header = [&] { std::fprintf(out_, "[CLASS_INTERFACE (MIDI Streaming %s)]\n", name); };
  auto hex8 = [&](const char* f, std::size_t at) {
    field(f);
    std::fprintf(out_, "0x%02X\n", d.u8(at));
  };
  auto str = [&](const char* f, std::size_t at) {
    field(f);
    printStringIndex(d.u8(at));
    std::fputs("\n", out_);
  };
  auto jackType = [&](std::size_t at) {
    field("bJackType");
    static const char* const kTypes[] = {"Undefined", "Embedded", "External"};
    if (d.u8(at) < 3)
      std::fprintf(out_, "%s\n", kTypes[d.u8(at)]);
    else
      std::fprintf(out_, "0x%02X\n", d.u8(at));
  };
  // Source ids and pins of p input pins, pairs from `at`.
  auto pins = [&](std::size_t at, std::size_t p) {
    field("baSourceID");
    for (std::size_t i = 0; i < p; ++i) std::fprintf(out_, " 0x%02X", d.u8(at + 2 * i));
    std::fputs("\n", out_);
    field("baSourcePin");
    for (std::size_t i = 0; i < p; ++i) std::fprintf(out_, " 0x%02X", d.u8(at + 2 * i + 1));
    std::fputs("\n", out_);
  };
  switch (subtype) {
    case 1: {
      if (!check(7, true, false)) return;
      header();
      field("bcdMSC");
      std::fprintf(out_, "%s\n", bcd(d.u16(3)).c_str());
      field("wTotalLength");
      std::fprintf(out_, "%d bytes (0x%04X)\n", d.u16(5), d.u16(5));
      // From version 2.00 on, the jacks are replaced by group terminal blocks. They are not part
      // of the configuration buffer and have to be requested from the device.
      if (d.u16(3) >= 0x0200) dumpGroupTerminalBlocks(c);
      return;
    }
    case 2:
      if (!check(6, true, false)) return;
      header();
      jackType(3);
      hex8("bJackID", 4);
      str("iJack", 5);
      return;
    case 3: {
      if (!check(7, false, false)) return;
      header();
      jackType(3);
      hex8("bJackID", 4);
      const std::size_t p = d.u8(5);
      field("bNrInputPins");
      std::fprintf(out_, "%d\n", d.u8(5));
      // Each pin adds two bytes. One pin makes 9 bytes in total, with the pair at 6 and 7 and the
      // name at 8.
      if (!check(7 + 2 * p, false, true)) return;
      pins(6, p);
      str("iJack", 6 + 2 * p);
      return;
    }
    case 4: {
      if (!check(10, false, false)) return;
      header();
      hex8("bElementID", 3);
      const std::size_t p = d.u8(4);
      field("bNrInputPins");
      std::fprintf(out_, "%d\n", d.u8(4));
      // A first check for the pin count; the size of the capability field lies behind the pins and
      // needs a check of its own further down.
      if (!check(10 + 2 * p, false, true)) return;
      pins(5, p);
      field("bNrOutputPins");
      std::fprintf(out_, "%d\n", d.u8(5 + 2 * p));
      hex8("bOutTerminalLink", 7 + 2 * p);
      const std::size_t caps = d.u8(8 + 2 * p);
      field("bElCapsSize");
      std::fprintf(out_, "%d\n", d.u8(8 + 2 * p));
      // With one pin and one capability byte the total is 13: the pair at 5 and 6, the output pins
      // at 7, the output link at 9, the capability size at 10, its byte at 11 and the name at 12.
      if (!check(10 + 2 * p + caps, false, true)) return;
      field("bmElementCaps");
      for (std::size_t i = 0; i < caps; ++i) std::fprintf(out_, " 0x%02X", d.u8(9 + 2 * p + i));
      std::fputs("\n", out_);
      str("iElement", 9 + 2 * p + caps);
      return;
    }
    default:
      return;
  }
}

// On entry length is the capacity of the buffer, on success the number of bytes received, never
// more than the capacity.
bool USBDescriptorDumper::retrieveGroupTerminalBlocks(const InterfaceContext& context, std::uint8_t* buffer,
                                                      std::uint32_t& length) {
  if (!device || !buffer || length == 0) return false;
  VendorRequest request;
  // 0x81 addresses a standard request to an interface with data towards the host, and request 0x06
  // is GET_DESCRIPTOR. The vendorRequest call carries it unchanged in spite of its name.
  request.bmRequestType = 0x81;
  request.bRequest = 0x06;
  // The descriptor type 0x26 goes in the high byte and the alternate setting in the low one, so
  // alternate setting 1 asks for 0x2601. The context must therefore be that of the interface being
  // dumped.
  request.wValue = static_cast<std::uint16_t>(0x2600 + context.alternateSetting);
  request.wIndex = context.interfaceNumber;
  // wLength has 16 bits. Without the limit a larger capacity would be cut to its low half, and
  // 0x10000 would ask for nothing.
  request.wLength = static_cast<std::uint16_t>(length > 0xFFFF ? 0xFFFF : length);
  request.data = buffer;
  if (device->vendorRequest(request, 0) != 0) return false;
  length = request.transferred < length ? request.transferred : length;
  return true;
}

void USBDescriptorDumper::dumpGroupTerminalBlocks(const InterfaceContext& c) {
  if (!device) return;
  std::uint8_t buffer[kGroupTerminalBuffer] = {};
  std::uint32_t received = sizeof buffer;
  if (!retrieveGroupTerminalBlocks(c, buffer, received)) {
    std::fputs("*** error retrieving Group Terminal descriptors\n", out_);
    return;
  }
  // Fewer than five bytes cannot hold the header, and the fields below are read without further
  // checks.
  if (received < 5) return;
  if (buffer[0] != 5)
    return (void)std::fprintf(out_, "*** invalid GR_TRM_BLOCK_HEADER descriptor length (%d instead of 5)\n", buffer[0]);
  if (buffer[1] != 0x26)
    return (void)std::fprintf(out_, "*** invalid GR_TRM_BLOCK_HEADER descriptor type (0x%02X instead of 0x26)\n",
                              buffer[1]);
  if (buffer[2] != 1)
    return (void)std::fprintf(out_, "*** invalid GR_TRM_BLOCK_HEADER descriptor subtype (%d instead of 1)\n",
                              buffer[2]);
  // The announced total is only compared. The walk is bounded by the bytes received, so a device
  // that announces too much cannot lead it beyond them.
  const std::uint32_t total = static_cast<std::uint32_t>(buffer[3] | (buffer[4] << 8));
  if (received != total)
    std::fprintf(out_, "*** inconsistent Group Terminal Block descriptor buffer size: %d instead of wTotalLength %d)\n",
                 static_cast<int>(received), static_cast<int>(total));
  // The larger of the two, never beyond the bytes received.
  const std::uint32_t end = received;
  // Values count in units of 4 kb/s, so 8 prints as 32 kb/s. 0 and 1 are special: 1 stands for the
  // 31.25 kb/s of MIDI 1 and not for 4. Four blanks and 21 columns put the values in the same
  // column 25 that field uses.
  auto bandwidth = [&](const char* f, std::uint16_t v) {
    std::fprintf(out_, "    %-21s0x%04X", (std::string(f) + ":").c_str(), v);
    if (v == 0)
      std::fputs(" (unknown or not fixed)\n", out_);
    else if (v == 1)
      std::fputs(" (MIDI1 31.25 kb/s)\n", out_);
    else
      std::fprintf(out_, " (%d kb/s)\n", 4 * v);
  };
  // The format is used with exactly one int, so it has to contain one matching conversion.
  auto line = [&](const char* f, const char* format, int v) {
    std::fprintf(out_, "    %-21s", (std::string(f) + ":").c_str());
    std::fprintf(out_, format, v);
    std::fputs("\n", out_);
  };
  for (std::uint32_t at = 5; at < end;) {
    std::fputs("\n", out_);
    const std::uint8_t* b = buffer + at;
    const std::uint32_t left = end - at;
    // Blocks have a fixed size of 13 bytes. A different length or a truncated block ends the whole
    // walk, since the start of the next block could no longer be trusted.
    if (b[0] != 13 || left < 13) {
      std::fprintf(out_, "*** illegal GR_TRM_BLOCK descriptor (length is %d instead of 13)\n",
                   left < 13 ? static_cast<int>(left) : b[0]);
      return;
    }
    if (b[1] != 0x26)
      return (void)std::fprintf(out_, "*** invalid GR_TRM_BLOCK descriptor type (0x%02X instead of 0x26)\n", b[1]);
    if (b[2] != 2)
      return (void)std::fprintf(out_, "*** invalid GR_TRM_BLOCK descriptor subtype (%d instead of 2)\n", b[2]);
    std::fprintf(out_, "  Group Terminal Block #%d:\n", b[3]);
    std::fprintf(out_, "    %-21s", "bGrpTrmBlkType:");
    static const char* const kTypes[] = {"bidirectional", "input only", "output only"};
    if (b[4] < 3)
      std::fprintf(out_, "%s\n", kTypes[b[4]]);
    else
      std::fprintf(out_, "**invalid** %d\n", b[4]);
    line("nGroupTrm", "0x%02X", b[5]);
    line("nNumGroupTrm", "%d", b[6]);
    std::fprintf(out_, "    %-21s", "iBlockItem:");
    printStringIndex(b[7]);
    std::fputs("\n", out_);
    line("bMIDIProtocol", "0x%02X", b[8]);
    bandwidth("wMaxInputBandwidth", static_cast<std::uint16_t>(b[9] | (b[10] << 8)));
    bandwidth("wMaxOutputBandwidth", static_cast<std::uint16_t>(b[11] | (b[12] << 8)));
    at += 13;
  }
  std::fputs("\n", out_);
}

// ---------------------------------------------------------------------------
// Class-specific endpoint descriptors

void USBDescriptorDumper::dumpClassEndpoint(const Reader& d, const InterfaceContext& c) {
  if (c.interfaceClass != 0x01) {
    if (!d.has(3)) {
      std::fprintf(out_, "*** illegal CLASS_ENDPOINT descriptor (length is %d instead of >= 3)\n", d.u8(0));
      return;
    }
    std::fprintf(out_, "[CLASS_ENDPOINT (%s, subtype 0x%02X)]\n", interfaceClassName(c.interfaceClass), d.u8(2));
    return;
  }
  // Chosen by subclass alone, since the class is already known to be audio. It appears in the
  // headings and in most of the messages below.
  const char* word = c.interfaceSubClass == 1   ? "Audio Control"
                     : c.interfaceSubClass == 2 ? "Audio Streaming"
                     : c.interfaceSubClass == 3 ? "MIDI Streaming"
                                                : "Unknown";
  const int length = d.u8(0);
  if (!d.has(4)) {
    std::fprintf(out_, "*** illegal CLASS_ENDPOINT (%s) descriptor (length is %d instead of >= 4)\n", word, length);
    return;
  }
  auto hex8 = [&](const char* f, std::size_t at) {
    field(f);
    std::fprintf(out_, "0x%02X\n", d.u8(at));
  };
  const std::uint8_t subtype = d.u8(2);
  const bool midi = c.interfaceSubClass == 3;
  if (subtype == 0) return (void)std::fprintf(out_, "[CLASS_ENDPOINT (%s undefined)]\n", word);
  // Subtype 2 exists for MIDI only, where it lists group terminal blocks in the way subtype 1
  // lists embedded jacks. For the other subclasses it ends up in the unknown line at the bottom.
  if (subtype == 1 || (subtype == 2 && midi)) {
    if (subtype == 2)
      std::fputs("[CLASS_ENDPOINT (MIDI 2 General)]\n", out_);
    else
      std::fprintf(out_, "[CLASS_ENDPOINT (%s General)]\n", word);
    if (midi) {
      const char* countName = subtype == 1 ? "bNumEmbMIDIJack" : "bNumGrpTrmBlock";
      const char* listName = subtype == 1 ? "baAssocJackID" : "baAssoGrpTrmBlkID";
      const std::size_t n = d.u8(3);
      hex8(countName, 3);
      // Four fixed bytes and one per ID: two jacks make 6. A longer descriptor is reported and its
      // n IDs are still printed; a shorter one ends here.
      if (d.length() != 4 + n) {
        std::fprintf(out_, "\n*** illegal CLASS_ENDPOINT (%s) descriptor (length is %d instead of %d)\n",
                     subtype == 1 ? "MIDI Streaming General" : "MIDI 2 General", length, static_cast<int>(4 + n));
        if (!d.has(4 + n)) return;
      }
      field(listName);
      if (byteList(d, 4, n, listName)) std::fputs("\n", out_);
      return;
    }
    if (c.interfaceSubClass == 2) {
      const bool v2 = c.audioVersion >= 0x0200;
      // Version 2 inserts bmControls at offset 4, so the lock delay fields behind it move up by
      // one byte and the length grows from 7 to 8.
      const std::size_t need = v2 ? 8 : 7;
      if (d.length() != need) {
        std::fprintf(out_, "*** illegal CLASS_ENDPOINT (%s General) descriptor (length is %d instead of %d)\n", word,
                     length, static_cast<int>(need));
        if (!d.has(need)) return;
      }
      hex8("bmAttributes", 3);
      if (v2) hex8("bmControls", 4);
      hex8("bLockDelayUnits", v2 ? 5 : 4);
      field("wLockDelay");
      std::fprintf(out_, "%d\n", d.u16(v2 ? 6 : 5));
    }
    return;
  }
  std::fprintf(out_, "[CLASS_ENDPOINT (%s unknown 0x%02X)]\n", word, subtype);
}

// ---------------------------------------------------------------------------
// Name tables

const char* USBDescriptorDumper::deviceClassName(std::uint8_t cls) {
  switch (cls) {
    case 0x00:
      return "Use class information in the Interface Descriptors";
    case 0x02:
      return "Communications and CDC Control";
    case 0x09:
      return "Hub";
    case 0xDC:
      return "Diagnostic Device";
    case 0xEF:
      return "Miscellaneous";
    case 0xFF:
      return "Vendor Specific";
    default:
      return "undefined";
  }
}

// A subclass number has a meaning only within its class, and for hubs and the miscellaneous class
// the protocol is part of the name as well. 0xEF, 2, 1 is the triple used by devices with
// interface associations.
const char* USBDescriptorDumper::deviceSubClassName(std::uint8_t cls, std::uint8_t subclass, std::uint8_t protocol) {
  switch (cls) {
    case 0x00:
      return subclass == 0 ? "default" : "invalid";
    case 0x02:
      return "TODO";
    case 0x09:
      if (subclass == 0) {
        if (protocol == 0) return "Full speed Hub";
        if (protocol == 1) return "Hi-speed hub with single TT";
        if (protocol == 2) return "Hi-speed hub with multiple TTs";
      }
      return "invalid";
    case 0xDC:
      return subclass == 1 ? "default" : "invalid";
    case 0xEF:
      if (subclass == 1 && protocol == 1) return "Active Sync device";
      if (subclass == 1 && protocol == 2) return "Palm Sync";
      if (subclass == 2 && protocol == 1) return "Interface Association Descriptor";
      if (subclass == 2 && protocol == 2) return "Wire Adapter Multifunction";
      return "invalid";
    case 0xFF:
      return "Vendor Specific";
    default:
      return "invalid";
  }
}

const char* USBDescriptorDumper::interfaceClassName(std::uint8_t cls) {
  switch (cls) {
    case 0x01:
      return "Audio";
    case 0x02:
      return "Communications and CDC Control";
    case 0x03:
      return "HID";
    case 0x05:
      return "Physical";
    case 0x06:
      return "Image";
    case 0x07:
      return "Printer";
    case 0x08:
      return "Mass Storage";
    case 0x0A:
      return "CDC-Data";
    case 0x0B:
      return "Smart Card";
    case 0x0D:
      return "Content Security";
    case 0x0E:
      return "Video";
    case 0x0F:
      return "Personal Healthcare";
    case 0xDC:
      return "Diagnostic";
    case 0xE0:
      return "Wireless Controller";
    case 0xEF:
      return "Miscellaneous";
    case 0xFE:
      return "Application Specific";
    case 0xFF:
      return "Vendor Specific";
    default:
      return "undefined";
  }
}

namespace {
// Shared by the audio class and by vendor-specific interfaces that use the audio numbers. The flag
// changes subclass 0 only.
const char* audioSubClassName(std::uint8_t subclass, bool association) {
  switch (subclass) {
    case 0:
      return association ? "Generic" : "invalid";
    case 1:
      return "Audio Control";
    case 2:
      return "Audio Streaming";
    case 3:
      return "MIDI Streaming";
    default:
      return "invalid";
  }
}
}  // namespace

const char* USBDescriptorDumper::interfaceSubClassName(std::uint8_t cls, std::uint8_t subclass, std::uint8_t protocol,
                                                       bool association) {
  switch (cls) {
    case 0x01:
      return audioSubClassName(subclass, association);
    case 0x02:
    case 0x03:
      if (subclass == 0) return "None";
      if (subclass == 1) {
        if (protocol == 0) return "Boot Interface - none";
        if (protocol == 1) return "Boot Interface - keyboard";
        if (protocol == 2) return "Boot Interface - mouse";
        return "Boot Interface - ??";
      }
      return "invalid";
    case 0x05:
    case 0x06:
    case 0x07:
    case 0x08:
    case 0x0A:
    case 0x0B:
    case 0x0D:
    case 0x0E:
    case 0x0F:
    case 0xE0:
      return "TODO";
    case 0xDC:
      return subclass == 1 ? "default" : "invalid";
    case 0xEF:
      if (subclass == 1 && protocol == 1) return "Active Sync device";
      if (subclass == 1 && protocol == 2) return "Palm Sync";
      if (subclass == 3 && protocol == 1) return "Cable Based Association Framework";
      return "invalid";
    case 0xFE:
      if (subclass == 1) return "DFU";
      if (subclass == 2 && protocol == 0) return "IRDA Bridge";
      if (subclass == 3) return "USB Test";
      return "invalid";
    case 0xFF:
      // The same condition by which dumpDescriptorList treats a vendor-specific interface as
      // audio. If the two differ, the printed name no longer fits the way the following
      // descriptors are decoded.
      if (subclass >= 1 && subclass <= 3 && (protocol == 0x00 || protocol == 0x20))
        return audioSubClassName(subclass, association);
      if (subclass == 0xBD) return "Bulk Display";
      return "Vendor Specific";
    default:
      return "invalid";
  }
}

const char* USBDescriptorDumper::dfuAttributesName(std::uint8_t attributes) {
  // Every combination of the four bits, built once.
  static const auto kNames = [] {
    std::array<std::string, 16> names;
    static const char* const kBits[] = {"Download", "Upload", "Manifestation tolerant", "Will detach"};
    // The index is the attribute value itself. 0x0B has bits 0, 1 and 3 set and becomes "Download,
    // Upload, Will detach"; 0 has no names and becomes "?none?".
    for (unsigned v = 0; v < 16; ++v) {
      for (unsigned bit = 0; bit < 4; ++bit) {
        if (!(v & (1u << bit))) continue;
        if (!names[v].empty()) names[v] += ", ";
        names[v] += kBits[bit];
      }
      if (names[v].empty()) names[v] = "?none?";
    }
    return names;
  }();
  // The mask keeps the index within the 16 entries; the upper four bits do not show in the text.
  return kNames[attributes & 0x0F].c_str();
}

// Expects the prefix byte with its two size bits cleared, as decodeHIDItem delivers it. A raw
// prefix such as 0x05 would not match Usage Page at 0x04.
const char* USBDescriptorDumper::hidItemName(std::uint8_t tagAndType) {
  switch (tagAndType) {
    case 0x04:
      return "Usage Page";
    case 0x08:
      return "Usage";
    case 0x14:
      return "Logical Minimum";
    case 0x18:
      return "Usage Minimum";
    case 0x24:
      return "Logical Maximum";
    case 0x28:
      return "Usage Maximum";
    case 0x34:
      return "Physical Minimum";
    case 0x38:
      return "Designator Index";
    case 0x44:
      return "Physical Maximum";
    case 0x48:
      return "Designator Minimum";
    case 0x54:
      return "Unit Exponent";
    case 0x58:
      return "Designator Maximum";
    case 0x64:
      return "Unit";
    case 0x74:
      return "Report Size";
    case 0x78:
      return "String Index";
    case 0x80:
      return "Input";
    case 0x84:
      return "Report ID";
    case 0x88:
      return "String Minimum";
    case 0x90:
      return "Output";
    case 0x94:
      return "Report Count";
    case 0x98:
      return "String Maximum";
    case 0xA0:
      return "Collection";
    case 0xA4:
      return "Push";
    case 0xA8:
      return "Delimiter";
    case 0xB0:
      return "Feature";
    case 0xB4:
      return "Pop";
    case 0xC0:
      return "End Collection";
    default:
      return "?invalid?";
  }
}

// The data size is needed because collection values arrive without sign extension, so the value
// alone does not show whether its top bit was set.
const char* USBDescriptorDumper::hidCollectionName(std::int32_t value, std::uint8_t dataSize) {
  static const char* const kNames[] = {"Physical",    "Application",  "Logical",       "Report",
                                       "Named Array", "Usage Switch", "Usage Modifier"};
  if (value >= 0 && value < 7) return kNames[value];
  // Tests the top bit of the data as it was sent: for two bytes 0x8000 is shifted by 15 and leaves
  // 1. An item without data is excluded, as the shift count would be -1.
  const bool signBit = dataSize > 0 && (static_cast<std::uint32_t>(value) >> (8 * dataSize - 1)) & 1;
  // 0x80 to 0xFF is the vendor range in whatever size it was sent. 0x07 to 0x7F is left over and
  // counts as invalid.
  if ((value >= 0x80 && value <= 0xFF) || value < 0 || signBit) return "Vendor defined";
  return "?invalid?";
}

// Names are valid under kMakerUsagePage only, which the caller checks. Numbers without a name give
// null, not a placeholder, so that the caller can print the number instead.
const char* USBDescriptorDumper::makerUsageName(std::uint32_t usage) {
  switch (usage) {
    case 0x00:
      return "Undefined";
    case 0x01:
      return "Control Report";
    case 0x02:
      return "Button";
    case 0x03:
      return "Encoder";
    case 0x04:
      return "Poti";
    case 0x05:
      return "Fader";
    case 0x06:
      return "ERP";
    case 0x07:
      return "Selector";
    case 0x08:
      return "Wheel";
    case 0x09:
      return "Pedal";
    case 0x0A:
      return "Footswitch";
    case 0x0B:
      return "Detect";
    case 0x0C:
      return "Key";
    case 0x20:
      return "Pad Report";
    case 0x21:
      return "Pad";
    case 0x28:
      return "Pad Event";
    case 0x30:
      return "Jogwheel Report";
    case 0x31:
      return "Jogwheel";
    case 0x32:
      return "Timestamp";
    case 0x40:
      return "Touch Report";
    case 0x41:
      return "Touch";
    case 0x42:
      return "Touch X";
    case 0x43:
      return "Touch Y";
    case 0x44:
      return "Touchstrip";
    case 0x80:
      return "LED Report";
    case 0x81:
      return "LED Level";
    case 0x82:
      return "LED ID";
    case 0x83:
      return "LED Color";
    case 0xA0:
      return "MIDI Mapping Report";
    case 0xA1:
      return "MIDI Mode Control";
    case 0xA2:
      return "MIDI Assignment Data";
    case 0xD0:
      return "User Data Report";
    case 0xD1:
      return "User Data";
    case 0xD8:
      return "Factory Data Report";
    case 0xE0:
      return "Display Report";
    case 0xE1:
      return "Resolution X";
    case 0xE2:
      return "Resolution Y";
    case 0xE3:
      return "Bit Depth";
    case 0xE4:
      return "Data Format";
    case 0xE5:
      return "Orientation";
    case 0xE6:
      return "Contrast";
    case 0xE7:
      return "Backlight";
    case 0xE8:
      return "Invert";
    case 0xEB:
      return "Blit Rect X";
    case 0xEC:
      return "Blit Rect Y";
    case 0xED:
      return "Blit Rect W";
    case 0xEE:
      return "Blit Rect H";
    case 0xEF:
      return "Blit Data";
    case 0xF0:
      return "Configuration Report";
    case 0xF4:
      return "Command";
    case 0xF5:
      return "Parameter";
    case 0xFF:
      return "--Padding--";
    default:
      return nullptr;
  }
}

}  // namespace YQ::Ember2
