/*
 * Drives displays whose pixels travel over a USB bulk pipe, while their contrast goes through the
 * owner's HID feature reports. Opening looks for a pipe for display 0 and then shares it with the
 * others, so display 0 has to be connected first. Contrast is kept as percentages in one array of
 * three channels a display, which is sent and read back as a whole. The command structures at the
 * end write their fields at fixed offsets, multi-byte values with the most significant byte first.
 */
#include "yq/ember2/BulkDisplay.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

#include "platform/clock.hpp"
#include "yq/ember2/DeviceClass.hpp"
#include "yq/ember2/DeviceModel.hpp"
#include "yq/ember2/Log.hpp"
#include "yq/ember2/USBDeviceFactory.hpp"

namespace YQ::Ember2 {

namespace {

constexpr const char* kTag = "BulkDisplay";

// The shifts fix the byte order whatever the host uses: 0x1234 gives 0x12, then 0x34.
void putBE16(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v >> 8);
  p[1] = std::uint8_t(v);
}
void putBE32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}

}  // namespace

// Every channel starts at 100 percent; two displays give six bytes.
BulkDisplayImplementation::BulkDisplayImplementation(std::int32_t width, std::int32_t height, PixelFormat format,
                                                     std::uint8_t count, ControllerDevice* owner)
    : HIDDisplayImplementation(width, height, format, count, owner), contrastChannels_(3 * std::size_t(count), 100) {}

BulkDisplayImplementation::~BulkDisplayImplementation() = default;

// Channel ids are 64 x (display + 1) + c with c 0..2. Id 130 gives display 1, c 2 and so array
// index 5; id 67 has c 3 and gives null. Ids below 64 must be turned away first, because the
// unsigned subtraction would wrap for them.
std::uint8_t* BulkDisplayImplementation::channel(std::uint32_t id) {
  if (id < 64) return nullptr;
  const std::uint32_t display = id / 64 - 1, c = id % 64;
  if (display >= getNumDisplays() || c > 2) return nullptr;
  return &contrastChannels_[std::size_t(display) * 3 + c];
}

float BulkDisplayImplementation::getContrast(std::uint32_t id) {
  const std::uint8_t* c = channel(id);
  if (c == nullptr) return 1.0f;
  // The clamp matters for bytes that readChannels took from the device, which are stored without a
  // range check.
  return std::clamp(float(*c) / 100.0f, 0.0f, 1.0f);
}

bool BulkDisplayImplementation::setContrast(std::uint32_t id, float value) {
  std::uint8_t* c = channel(id);
  if (c == nullptr) return false;
  const std::uint8_t v = contrastPercent(value);
  // Values are compared as whole percentages, so a change too small to alter the percentage sends
  // nothing.
  if (v == *c) return true;
  *c = v;
  // With the owner closed the value is only stored. The report holds all channels, so the next
  // change sent on an open owner carries it along.
  if (ownerOpen()) {
    HIDReport report(kContrastReportId, contrastChannels_);
    owner()->setFeature(report);
  }
  return true;
}

bool BulkDisplayImplementation::drawPicture(std::uint32_t display, const UIA::Picture& picture, std::uint32_t,
                                            const UIA::Rect* rect) {
  // The unnamed argument is ignored; with no previous picture to compare against, null is passed
  // on.
  return drawChangedPicture(display, picture, rect, nullptr);
}

bool BulkDisplayImplementation::drawChangedPicture(std::uint32_t display, const UIA::Picture& picture,
                                                   const UIA::Rect* clip, const UIA::Picture* previous) {
  if (!ownerOpen() || display >= getNumDisplays()) return false;
  Display::GenericHID& d = *this->display(display);
  UIA::Rect r;
  if (clip != nullptr) {
    // Alignment may change the rectangle, so it works on a copy and the caller's clip stays as it
    // was.
    r = *clip;
    alignRectToPixelFormat(r, d.format());
  } else {
    r = UIA::Rect{0, 0, width(), height()};
  }
  d.draw(picture, r, previous);
  return true;
}

// Raw data goes to display 0's pipe as it is. The size limit keeps the narrowing to 32 bits from
// cutting the length.
bool BulkDisplayImplementation::writeRawData(const std::uint8_t* data, std::size_t size) {
  if (!ownerOpen() || getNumDisplays() == 0 || size > UINT32_MAX) return false;
  return display(0)->writeBulk(data, std::uint32_t(size));
}

void BulkDisplayImplementation::openDisplays() {
  if (getNumDisplays() == 0) return;
  connectBulkDisplay(0, nullptr);
  for (std::uint32_t d = 1; d < getNumDisplays(); ++d) connectBulkDisplay(d, display(0));
}

// Display 0 (null first) searches for its own pipe; a later display takes over the one of first,
// but only if that is already open. Each path ends in open().
void BulkDisplayImplementation::connectBulkDisplay(std::uint32_t index, Display::GenericHID* first) {
  Display::GenericHID* d = display(index);
  if (d == nullptr) return;
  if (first != nullptr) {
    if (first->bulkPipe() != nullptr && first->isBulkOpen()) d->shareBulkPipe(first->bulkPipe());
  } else if (owner() != nullptr) {
    const USBDeviceInfo& info = owner()->getDeviceInfo();
    USBDeviceFilter filter;
    const USBDeviceFilter* model = findModelInterface(info.vendorId, info.productId, DeviceClass::YQUC);
    // A model entry keyed yqdfu is passed over; the filter is then built from the owner's vendor
    // and product ids with the yqbd key.
    if (model != nullptr && model->interfaceKey != InterfaceKeys::yqdfu) {
      filter = *model;
    } else {
      filter.deviceClass = DeviceClass::YQUC;
      filter.vendorId = info.vendorId;
      filter.productId = info.productId;
      filter.interfaceKey.assign(InterfaceKeys::yqbd);
    }
    USBDeviceFactory factory;
    // The callback holds its own copy of the serial number and hands it on with each device found.
    const std::string serial = info.serialNumber;
    factory.setCallbacks([d, serial](const USBDeviceOSHandle& handle,
                                     const USBDeviceFilter& f) { d->connectBulkDisplayCallback(serial, handle, f); },
                         {});
    factory.enumerate(filter, false);
    // A pipe that did not turn up gets one more search after half a second; bulkPipeFactory, if
    // set, is asked only when both searches gave none.
    if (d->bulkPipe() == nullptr) {
      platform::clock()->sleep_for(std::chrono::milliseconds(500));
      factory.enumerate(filter, false);
    }
    if (d->bulkPipe() == nullptr && d->bulkPipeFactory) d->adoptBulkPipe(d->bulkPipeFactory());
    factory.stop();
  }
  d->open();
}

void BulkDisplayImplementation::closeDisplays() {
  for (std::uint32_t d = 0; d < getNumDisplays(); ++d) display(d)->closeBulk();
}

// Display 0 stands for all, since the others share its pipe.
bool BulkDisplayImplementation::isBulkPipeOpen() const {
  const Display::GenericHID* d = display(0);
  return d != nullptr && d->isBulkOpen();
}

bool BulkDisplayImplementation::readChannels() {
  if (!ownerOpen()) return false;
  HIDReport report(contrastChannels_.size(), kContrastReportId);
  // The first byte is the report id, so two displays need exactly 1 + 6 bytes. On any failure the
  // stored channels stay unchanged.
  if (!owner()->getFeature(report) || report.size() != 1 + contrastChannels_.size()) return false;
  std::memcpy(contrastChannels_.data(), report.data() + 1, contrastChannels_.size());
  return true;
}

bool BulkDisplayImplementation::copyChannels(std::uint8_t* buffer, std::size_t length) const {
  // All channels or nothing: a shorter buffer is refused, and in a longer one the bytes past the
  // channels are left alone.
  if (length < contrastChannels_.size() || (buffer == nullptr && !contrastChannels_.empty())) return false;
  std::memcpy(buffer, contrastChannels_.data(), contrastChannels_.size());
  return true;
}

// The low three bits of the word at byte 16 choose the display, the word at 28 is the data size,
// and the data start at 32. The size is checked against the message before the write reads that
// far. Refusals are only logged; the reply is true on each path.
Message& BulkDisplayImplementation::handleRegionMessage(Message& m) {
  const std::uint32_t word = m.receivedWord(16), size = m.receivedWord(28);
  const std::uint32_t index = word & 7;
  if (!ownerOpen() || !isBulkPipeOpen()) {
    YQ_EMBER_LOG_WARNING("%s: region message refused (no open pipe)\n", kTag);
  } else if (index >= getNumDisplays()) {
    YQ_EMBER_LOG_WARNING("%s: region message refused (no display %u)\n", kTag, index);
  } else if (!m.received(32, size)) {
    YQ_EMBER_LOG_WARNING("%s: region message refused (data size past the message)\n", kTag);
  } else {
    display(index)->writeBulk(m.data() + 32, size);
  }
  setReplyBool(m, true);
  return m;
}

void BulkDisplayCommand81::write(std::uint8_t* out) const {
  out[0] = 0x81;
  out[1] = 0x00;
  out[2] = display;
  out[3] = 0x00;
  putBE32(out + 4, word0);
  for (int i = 0; i < 4; ++i) putBE16(out + 8 + 2 * i, values[i]);
  putBE32(out + 16, word1);
}

// Fills 24 bytes; word1 at 12 sits between the two 16-bit groups.
void BulkDisplayCommand82::write(std::uint8_t* out) const {
  out[0] = 0x82;
  out[1] = 0x00;
  out[2] = display;
  out[3] = 0x00;
  putBE32(out + 4, word0);
  for (int i = 0; i < 2; ++i) putBE16(out + 8 + 2 * i, first[i]);
  putBE32(out + 12, word1);
  for (int i = 0; i < 4; ++i) putBE16(out + 16 + 2 * i, second[i]);
}

// Fills 32 bytes. Unlike the two commands above, byte 3 carries an argument.
void BulkDisplayCommand85::write(std::uint8_t* out) const {
  out[0] = 0x85;
  out[1] = 0x00;
  out[2] = display;
  out[3] = argument;
  putBE32(out + 4, word0);
  for (int i = 0; i < 2; ++i) putBE16(out + 8 + 2 * i, first[i]);
  putBE32(out + 12, word1);
  for (int i = 0; i < 2; ++i) putBE16(out + 16 + 2 * i, second[i]);
  putBE32(out + 20, word2);
  for (int i = 0; i < 4; ++i) putBE16(out + 24 + 2 * i, third[i]);
}

// Eight bytes in all, with the value in the last four: 258 is stored as 00 00 01 02.
DisplayValueCommand::DisplayValueCommand(std::uint8_t display, std::uint8_t code, std::uint32_t value)
    : bytes{code, 0x00, display, 0x00} {
  putBE32(bytes + 4, value);
}

}  // namespace YQ::Ember2
