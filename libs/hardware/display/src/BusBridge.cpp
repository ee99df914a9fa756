/*
 * Sends requests to a USB bridge, the first byte of each naming the operation: I2C transfers, LCD
 * commands and data, and block reads and writes. Two LCD controllers build on these packets and
 * send nothing until ready() holds. The monochrome one keeps a shadow of the display memory and
 * sends only chunks that differ from it, so the shadow has to follow what the display holds. The
 * grey one has no shadow; it remembers scan, contrast and inversion, which init sends again.
 */
#include "yq/ember2/BusBridge.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/clock.hpp"

namespace YQ::Ember2 {

namespace {

constexpr std::uint32_t kReplyCapacity = 512;
constexpr std::uint32_t kMaxAddress = 127;

// For requests without a reply: no buffer is offered and the returned count is dropped, so only
// the driver's result remains.
bool request(USBDevice& device, const std::uint8_t* in, std::uint32_t size) {
  std::uint32_t returned = 0;
  return device.driverRequest(in, size, nullptr, 0, &returned);
}

// x within 0..1 (NaN as 0), then round(x x scale).
long scaled(float x, float scale) {
  // The negated test also catches NaN, for which every comparison is false.
  if (!(x > 0.0f)) return 0;
  // Capping before the product keeps the result within 0..scale. Halves round away from zero: 0.5
  // x 63 = 31.5 gives 32.
  return std::lround(std::min(x, 1.0f) * scale);
}

}  // namespace

// The buffer serves both ways: b and the first n - 1 bytes go out, then all n bytes are
// overwritten by the reply. For n = 4 the request is 7 bytes long and the reply must be exactly 6,
// two bytes ahead of the data. On failure the buffer is untouched.
bool BusBridge::i2cRead(USBDevice& device, std::uint32_t address, std::uint8_t* bytes, std::uint32_t n,
                        std::uint8_t b) {
  if (n == 0 || n > kMaxI2CRead || address > kMaxAddress || bytes == nullptr) return false;
  std::array<std::uint8_t, kMaxI2CRead + 3> in{};
  in[0] = 0x00;
  // The 7-bit address moves up one bit and bit 0 marks a read: 0x50 becomes 0xA1, where i2cWrite
  // sends 0xA0.
  in[1] = std::uint8_t(address * 2 + 1);
  in[2] = std::uint8_t(n);
  in[3] = b;
  std::memcpy(in.data() + 4, bytes, n - 1);
  std::array<std::uint8_t, kReplyCapacity> reply{};
  std::uint32_t returned = 0;
  if (!device.driverRequest(in.data(), n + 3, reply.data(), kReplyCapacity, &returned)) return false;
  if (returned != n + 2) return false;
  std::memcpy(bytes, reply.data() + 2, n);
  return true;
}

// n counts b as well, so only n - 1 bytes are taken from the buffer, which may be null when n is
// 1. Success needs a two-byte reply whose second byte is 0.
bool BusBridge::i2cWrite(USBDevice& device, std::uint32_t address, const std::uint8_t* bytes, std::uint32_t n,
                         std::uint8_t b) {
  if (n == 0 || n > kMaxI2CWrite || address > kMaxAddress || (bytes == nullptr && n > 1)) return false;
  std::array<std::uint8_t, kMaxI2CWrite + 3> in{};
  in[0] = 0x00;
  in[1] = std::uint8_t(address * 2);
  in[2] = std::uint8_t(n);
  in[3] = b;
  if (n > 1) std::memcpy(in.data() + 4, bytes, n - 1);
  std::array<std::uint8_t, kReplyCapacity> reply{};
  std::uint32_t returned = 0;
  if (!device.driverRequest(in.data(), n + 3, reply.data(), kReplyCapacity, &returned)) return false;
  return returned == 2 && reply[1] == 0;
}

void BusBridge::writeShortLCDCommand(USBDevice& device, std::uint8_t command) {
  const std::uint8_t in[] = {0x08, 0x00, 1, command};
  request(device, in, sizeof in);
}

void BusBridge::writeShortLCDCommand(USBDevice& device, std::uint8_t command, std::uint8_t argument) {
  const std::uint8_t in[] = {0x08, 0x00, 2, command, argument};
  request(device, in, sizeof in);
}

// The second byte is 0x01 here and 0x00 in the short commands above; that is how data and commands
// differ. True means that the arguments were accepted; the request's own result is not passed on.
bool BusBridge::writeLCDData(USBDevice& device, const std::uint8_t* bytes, std::uint32_t n) {
  if (n > kMaxShortData || (bytes == nullptr && n != 0)) return false;
  std::array<std::uint8_t, kMaxShortData + 3> in{};
  in[0] = 0x08;
  in[1] = 0x01;
  in[2] = std::uint8_t(n);
  if (n != 0) std::memcpy(in.data() + 3, bytes, n);
  request(device, in.data(), n + 3);
  return true;
}

// Splits long data over several packets. The first carries the command and up to kLongPacketData
// bytes, and its length field counts the command too. With 10 bytes more than that, a second
// packet of 4 + 10 bytes follows.
bool BusBridge::writeLCDCommand(USBDevice& device, std::uint8_t chip, std::uint8_t command, const std::uint8_t* bytes,
                                std::uint32_t n) {
  // A null pointer means a command without data, whatever n says.
  if (bytes == nullptr) n = 0;
  std::array<std::uint8_t, kLongPacketData + 5> in{};
  const std::uint32_t first = std::min(n, kLongPacketData);
  const std::uint32_t length = first + 1;
  in[0] = 0x08;
  in[1] = std::uint8_t(chip * 2);
  in[2] = std::uint8_t(length >> 8);
  in[3] = std::uint8_t(length);
  in[4] = command;
  if (first != 0) std::memcpy(in.data() + 5, bytes, first);
  request(device, in.data(), first + 5);
  for (std::uint32_t done = first; done < n;) {
    const std::uint32_t part = std::min(n - done, kLongPacketData);
    in[0] = 0x08;
    // Later packets have no command byte; the low bit beside the chip number marks them. Chip 1
    // gives 2 in the first packet and 3 in these.
    in[1] = std::uint8_t(chip * 2 + 1);
    in[2] = std::uint8_t(part >> 8);
    in[3] = std::uint8_t(part);
    std::memcpy(in.data() + 4, bytes + done, part);
    request(device, in.data(), part + 4);
    done += part;
  }
  return true;
}

bool BusBridge::writeLCDCommand(USBDevice& device, std::uint8_t chip, std::uint8_t command, std::uint8_t byte) {
  return writeLCDCommand(device, chip, command, &byte, 1);
}

bool BusBridge::command0E(USBDevice& device, std::uint8_t argument) {
  const std::uint8_t in[] = {0x0E, argument};
  return request(device, in, sizeof in);
}

// The status is the second byte of a two-byte reply; the caller's variable is written only on
// success.
bool BusBridge::readStatus(USBDevice& device, std::uint32_t& status) {
  const std::uint8_t in[] = {0x12};
  std::array<std::uint8_t, 32> reply{};
  std::uint32_t returned = 0;
  if (!device.driverRequest(in, sizeof in, reply.data(), std::uint32_t(reply.size()), &returned) || returned != 2)
    return false;
  status = reply[1];
  return true;
}

// One request a block, each answered by two bytes and then the block. n must be a whole number of
// blocks. After a failure, out keeps the blocks read so far.
bool BusBridge::readBlocks(USBDevice& device, std::uint32_t first, std::uint8_t* out, std::uint32_t n) {
  if (n % kBlockSize != 0 || n / kBlockSize > kMaxBlocks || (out == nullptr && n != 0)) return false;
  for (std::uint32_t j = 0; j < n / kBlockSize; ++j) {
    const std::uint8_t in[] = {0x14, std::uint8_t(first + j)};
    std::array<std::uint8_t, 2 + kBlockSize> reply{};
    std::uint32_t returned = 0;
    if (!device.driverRequest(in, sizeof in, reply.data(), std::uint32_t(reply.size()), &returned) ||
        returned != reply.size())
      return false;
    std::memcpy(out + std::size_t(j) * kBlockSize, reply.data() + 2, kBlockSize);
  }
  return true;
}

bool BusBridge::sendCommand0C(USBDevice& device, const std::uint8_t* data, std::uint32_t length) {
  if (length > kMaxCommand0C || (data == nullptr && length != 0)) return false;
  std::array<std::uint8_t, kMaxCommand0C + 1> in{};
  in[0] = 0x0C;
  if (length != 0) std::memcpy(in.data() + 1, data, length);
  return request(device, in.data(), length + 1);
}

// The block has no length argument: exactly kBlockSize bytes are read from it.
bool BusBridge::sendCommand0F(USBDevice& device, const std::uint8_t* block) {
  if (block == nullptr) return false;
  std::array<std::uint8_t, 1 + kBlockSize> in{};
  in[0] = 0x0F;
  std::memcpy(in.data() + 1, block, kBlockSize);
  return request(device, in.data(), std::uint32_t(in.size()));
}

// Blocks go out in rising order: three blocks from number 5 are written to 5, 6 and 7. The first
// failure ends the loop, and the blocks before it stay written.
bool BusBridge::writeBlocks(USBDevice& device, std::uint32_t firstBlock, const std::uint8_t* data,
                            std::uint32_t length) {
  if (length % kBlockSize != 0 || length / kBlockSize > kMaxBlocks || (data == nullptr && length != 0)) return false;
  for (std::uint32_t j = 0; j < length / kBlockSize; ++j) {
    std::array<std::uint8_t, 2 + kBlockSize> in{};
    in[0] = 0x13;
    in[1] = std::uint8_t(firstBlock + j);
    std::memcpy(in.data() + 2, data + std::size_t(j) * kBlockSize, kBlockSize);
    if (!request(device, in.data(), std::uint32_t(in.size()))) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------

MonoLCDController::MonoLCDController(FX2Device* bridge) : bridge_(bridge) { resetShadow(); }

// Rising values cannot equal a uniform chunk of two or more bytes, so the next clear finds each
// such chunk changed and sends it.
void MonoLCDController::resetShadow() {
  for (std::size_t i = 0; i < shadow_.size(); ++i) shadow_[i] = std::uint8_t(i & 0xFF);
}

// Sends the start-up commands in a fixed order with pauses of 100 ms, then the stored contrast and
// inversion, so values set before the device was ready take effect here.
void MonoLCDController::init(bool reset) {
  if (!ready()) return;
  if (reset) writeCommand(0xE2);
  for (std::uint8_t c : {0xA1, 0xC8, 0xA2}) writeCommand(c);
  writeCommand(0x2C);
  platform::clock()->sleep_for(std::chrono::milliseconds(100));
  writeCommand(0x2E);
  platform::clock()->sleep_for(std::chrono::milliseconds(100));
  writeCommand(0x2F);
  writeCommand(0x27);
  writeCommand(0x81, contrast_);
  writeCommand(inverted_ ? 0xA7 : 0xA6);
  for (std::uint8_t c : {0x88, 0xEF, 0xAF}) writeCommand(c);
  // Has to come before clear(): with an old shadow, chunks that look blank already would be
  // skipped although the display may hold something else.
  resetShadow();
  clear();
}

// Goes through the shadow, so outside init only chunks that are not yet blank are sent.
void MonoLCDController::clear() {
  std::array<std::uint8_t, kWidth * kPages> image;
  image.fill(inverted_ ? 0xFF : 0x00);
  writeChangedChunks(0, 0, kWidth - 1, kPages - 1, image.data());
}

// Writes the rectangle x0..x1, pages p0..p1, both ends included. The source is packed, x1 - x0 + 1
// bytes a page with no gaps. Each page is cut at chunk borders: columns kChunk - 2 to kChunk + 1
// make two pieces of two bytes.
bool MonoLCDController::writeChangedChunks(std::uint32_t x0, std::uint32_t p0, std::uint32_t x1, std::uint32_t p1,
                                           const std::uint8_t* src) {
  if (x1 >= kWidth || p1 >= kPages || x0 > x1 || p0 > p1 || src == nullptr || !ready()) return false;
  for (std::uint32_t p = p0; p <= p1; ++p) {
    for (std::uint32_t k = x0 / kChunk; k <= x1 / kChunk; ++k) {
      const std::uint32_t s = k * kChunk;
      const std::uint32_t from = std::max(s, x0), to = std::min(s + kChunk - 1, x1);
      const std::uint32_t len = to - from + 1;
      std::uint8_t* shadow = shadow_.data() + std::size_t(p) * kWidth;
      if (std::memcmp(shadow + from, src, len) != 0) {
        setPage(p);
        setColumn(s);
        // The shadow is updated before sending because the whole chunk goes out from it, starting
        // at column s; columns outside the rectangle thus keep their contents.
        std::memcpy(shadow + from, src, len);
        writeData(shadow + s, kChunk);
      }
      // The source moves on for unchanged pieces too, or all later ones would be read from the
      // wrong place.
      src += len;
    }
  }
  return true;
}

void MonoLCDController::writeData(const std::uint8_t* bytes, std::uint32_t n) {
  if (!ready() || bytes == nullptr) return;
  for (std::uint32_t done = 0; done < n; done += kChunk)
    BusBridge::writeLCDData(*bridge_, bytes + done, std::min(n - done, kChunk));
}

void MonoLCDController::writeCommand(std::uint8_t command) {
  if (ready()) BusBridge::writeShortLCDCommand(*bridge_, command);
}

void MonoLCDController::writeCommand(std::uint8_t command, std::uint8_t argument) {
  if (ready()) BusBridge::writeShortLCDCommand(*bridge_, command, argument);
}

void MonoLCDController::setPage(std::uint32_t page) { writeCommand(std::uint8_t(0xB0 | (page & 0x0F))); }

// Columns are shifted by 4, then split into the high nibble in the command and the low one in the
// argument: column 32 gives 36 = 0x24, sent as 0x12, 0x04.
void MonoLCDController::setColumn(std::uint32_t column) {
  const std::uint32_t k = column + 4;
  writeCommand(std::uint8_t(0x10 | ((k >> 4) & 0x0F)), std::uint8_t(k & 0x0F));
}

// Maps 0..1 to 0..63. The value is stored even when nothing can be sent yet, and init sends it
// later.
void MonoLCDController::setContrast(float value) {
  contrast_ = std::uint8_t(std::clamp(scaled(value, 63.0f), 0L, 63L));
  writeCommand(0x81, contrast_);
}

// Only the mode command is sent; the shadow and the pixels stay, and later clears use the other
// fill byte.
void MonoLCDController::setInverted(bool inverted) {
  inverted_ = inverted;
  writeCommand(std::uint8_t(0xA6 + (inverted ? 1 : 0)));
}

// ---------------------------------------------------------------------------

GreyLCDController::GreyLCDController(FX2Device* bridge, std::uint8_t chipSelect, std::uint16_t panelType)
    : chipSelect_(chipSelect), panelType_(panelType), bridge_(bridge) {}

// The order and the 20 ms pauses belong to the start-up sequence. Fixed contrast and scan values
// go out first and are replaced near the end by the stored ones.
void GreyLCDController::init(bool reset) {
  if (!ready()) return;
  const auto wait = [] { platform::clock()->sleep_for(std::chrono::milliseconds(20)); };
  if (reset) writeCommand(0xAE);
  writeCommand(0x30);
  writeCommand(0xCA, 0x04, 0x0F, 0x00);
  wait();
  writeCommand(0xBB, 0x00);
  writeCommand(0xD1);
  writeCommand(0x94);
  writeCommand(0x81, 0x1E, 0x02);
  wait();
  writeCommand(0x20, 0x08);
  wait();
  writeCommand(0x20, 0x0B);
  wait();
  writeCommand(0xA6);
  writeCommand(0x31);
  writeCommand(0x32, 0x00, 0x00, 0x05);
  writeCommand(0x34);
  writeCommand(0x30);
  writeCommand(0xBC, 0x00, 0x01, 0x02);
  writeCommand(0x75, 0x00, 0x3F);
  writeCommand(0x15, 0x00, 0x54);
  writeCommand(0x5C);
  writeCommand(0x25);
  wait();
  writeCommand(0xAF);
  wait();
  // setScan sends even when nothing changed, which is needed here: the fixed 0xBC command above
  // has set the panel without touching scan_.
  setScan(scan_[0], scan_[1], scan_[2]);
  // A reset drops the inversion before the mode command and clear(), as both depend on it.
  if (reset) inverted_ = false;
  writeCommand(inverted_ ? 0xA7 : 0xA6);
  sendContrast();
  clear();
}

void GreyLCDController::clear() {
  if (!ready()) return;
  // The fill is the reverse of the monochrome controller's: 0xFF is blank here, 0x00 when
  // inverted.
  std::vector<std::uint8_t> words(kClearBytes, inverted_ ? 0x00 : 0xFF);
  // The window and the scan mode must be set before the data, which carry no position of their
  // own.
  setRowRange(0, kRows - 1);
  setColumnRange(0, kGroups - 1);
  setScanMode(1);
  writeData(words.data(), kClearBytes);
}

void GreyLCDController::writeCommand(std::uint8_t command) {
  if (ready()) BusBridge::writeLCDCommand(*bridge_, chipSelect_, command, nullptr, 0);
}

void GreyLCDController::writeCommand(std::uint8_t command, std::uint8_t a) {
  if (ready()) BusBridge::writeLCDCommand(*bridge_, chipSelect_, command, &a, 1);
}

void GreyLCDController::writeCommand(std::uint8_t command, std::uint8_t a, std::uint8_t b) {
  const std::uint8_t d[] = {a, b};
  if (ready()) BusBridge::writeLCDCommand(*bridge_, chipSelect_, command, d, 2);
}

void GreyLCDController::writeCommand(std::uint8_t command, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const std::uint8_t d[] = {a, b, c};
  if (ready()) BusBridge::writeLCDCommand(*bridge_, chipSelect_, command, d, 3);
}

void GreyLCDController::setRowRange(std::uint8_t first, std::uint8_t last) { writeCommand(0x75, first, last); }

void GreyLCDController::setColumnRange(std::uint8_t first, std::uint8_t last) { writeCommand(0x15, first, last); }

void GreyLCDController::sendScan() {
  writeCommand(0xBC, std::uint8_t(scan_[0]), std::uint8_t(scan_[1]), std::uint8_t(scan_[2]));
}

// Stores and sends all three values without a comparison; the single setters below send only on a
// change.
void GreyLCDController::setScan(int first, int second, int mode) {
  scan_ = {first, second, mode};
  sendScan();
}

void GreyLCDController::setScanFirst(int value) {
  if (scan_[0] == value) return;
  scan_[0] = value;
  sendScan();
}

void GreyLCDController::setScanSecond(int value) {
  if (scan_[1] == value) return;
  scan_[1] = value;
  sendScan();
}

void GreyLCDController::setScanMode(int value) {
  if (scan_[2] == value) return;
  scan_[2] = value;
  sendScan();
}

// Panel types above 1 use 140..190, the others 230..300; a contrast of 0.5 gives 165 or 265.
int GreyLCDController::registerFor(float value) const {
  return panelType_ > 1 ? 140 + int(scaled(value, 50.0f)) : 230 + int(scaled(value, 70.0f));
}

// The register is sent as its low six bits, then the three above them: 265 becomes 9 and 4, since
// 4 x 64 + 9 = 265.
void GreyLCDController::sendContrast() {
  writeCommand(0x81, std::uint8_t(contrastRegister_ & 0x3F), std::uint8_t((contrastRegister_ >> 6) & 7));
}

void GreyLCDController::setContrast(float value) {
  // NaN fails the comparison and becomes 0.
  contrast_ = value > 0.0f ? std::min(value, 1.0f) : 0.0f;
  const int v = registerFor(contrast_);
  // Contrasts that round to the same register value send nothing, though contrast_ keeps the exact
  // one for a later change of panel type.
  if (v == contrastRegister_) return;
  contrastRegister_ = v;
  sendContrast();
}

// Recomputes the register for the new type without sending it; init sends the stored value.
void GreyLCDController::setPanelType(std::uint16_t type) {
  panelType_ = type;
  contrastRegister_ = registerFor(contrast_);
}

void GreyLCDController::setInverted(bool inverted) {
  inverted_ = inverted;
  writeCommand(std::uint8_t(0xA6 + (inverted ? 1 : 0)));
}

// Data travel as the argument of command 0x5C; long runs are split into packets by
// writeLCDCommand.
void GreyLCDController::writeData(const std::uint8_t* bytes, std::uint32_t n) {
  if (ready()) BusBridge::writeLCDCommand(*bridge_, chipSelect_, 0x5C, bytes, n);
}

// Checks everything before the first command, so a refused region leaves the panel's window and
// mode alone. Ten groups by eight rows have room for 160 bytes in mode 1 and 240 in mode 2; fewer
// bytes are accepted.
bool GreyLCDController::writeRegion(int mode, std::uint32_t g0, std::uint32_t r0, std::uint32_t g1, std::uint32_t r1,
                                    const std::uint8_t* bytes, std::uint32_t n) {
  if (g1 >= kGroups || r1 >= kRows || g0 > g1 || r0 > r1 || bytes == nullptr || !ready()) return false;
  const std::uint64_t room = std::uint64_t(g1 - g0 + 1) * (r1 - r0 + 1) * (mode == 1 ? 2 : 3);
  if (n > room) return false;
  setScanMode(mode);
  setRowRange(std::uint8_t(r0), std::uint8_t(r1));
  setColumnRange(std::uint8_t(g0), std::uint8_t(g1));
  writeData(bytes, n);
  return true;
}

// Three bytes for each group in a row.
bool GreyLCDController::writeRegionBytes(std::uint32_t g0, std::uint32_t r0, std::uint32_t g1, std::uint32_t r1,
                                         const std::uint8_t* bytes, std::uint32_t n) {
  return writeRegion(2, g0, r0, g1, r1, bytes, n);
}

// Two bytes for each group in a row, the mode that clear() uses as well.
bool GreyLCDController::writeRegionPacked(std::uint32_t g0, std::uint32_t r0, std::uint32_t g1, std::uint32_t r1,
                                          const std::uint8_t* bytes, std::uint32_t n) {
  return writeRegion(1, g0, r0, g1, r1, bytes, n);
}

}  // namespace YQ::Ember2
