#pragma once
// The bus bridge of a controller's microcontroller: driver requests (byte 0
// the command) that reach an I2C bus, a 256 x 32-byte block memory and the
// command/data bus of LCD controller chips. On top of it the drivers of two
// LCD chips: a 1-bit page-addressed 128 x 64 panel with a shadow of its
// memory, and a grey 255 x 64 panel of three-pixel column groups.
//
//   00  I2C      00, address x 2 (+1 to read), n, b, n - 1 bytes
//   08  LCD      short form 08, 00 (command) / 01 (data), n, n bytes;
//                long form 08, chip x 2, L (big-endian, data + 1), command,
//                up to 502 data bytes; then 08, chip x 2 + 1, m, m bytes
//   0C           0C and 0 to 512 bytes
//   0E           0E and one argument
//   0F           0F and 32 bytes
//   12  status   reply 12, value
//   13  block    13, block, 32 bytes
//   14  block    14, block; reply 14, 00 and the block's 32 bytes
//
// Block numbers are 8 bits on the wire (first + j modulo 256).
#include <array>
#include <cstdint>

#include "yq/ember2/FX2Device.hpp"
#include "yq/ember2/USBDevice.hpp"

namespace YQ::Ember2 {

class BusBridge {
 public:
  static constexpr std::uint32_t kMaxI2CRead = 255;
  static constexpr std::uint32_t kMaxI2CWrite = 60;
  static constexpr std::uint32_t kMaxShortData = 61;
  static constexpr std::uint32_t kLongPacketData = 502;
  static constexpr std::uint32_t kBlockSize = 32;
  static constexpr std::uint32_t kMaxBlocks = 255;
  static constexpr std::uint32_t kMaxCommand0C = 512;

  // Reads n registers of the target from b into `bytes` (whose first n - 1
  // bytes go out with the request). False, nothing sent, for n = 0, n > 255
  // or address > 127; false unless the request succeeded and n + 2 reply
  // bytes came back.
  static bool i2cRead(USBDevice& device, std::uint32_t address, std::uint8_t* bytes, std::uint32_t n, std::uint8_t b);
  // Writes the n - 1 bytes after b. False, nothing sent, for n = 0, n > 60
  // or address > 127; true when the request succeeded with the 2-byte
  // reply whose byte 1 is 0.
  static bool i2cWrite(USBDevice& device, std::uint32_t address, const std::uint8_t* bytes, std::uint32_t n,
                       std::uint8_t b);
  // Short form: a command (with its argument), and data (n <= 61, else
  // false). The results of the requests are not looked at.
  static void writeShortLCDCommand(USBDevice& device, std::uint8_t command);
  static void writeShortLCDCommand(USBDevice& device, std::uint8_t command, std::uint8_t argument);
  static bool writeLCDData(USBDevice& device, const std::uint8_t* bytes, std::uint32_t n);
  // Long form to chip `chip`: the command with n data bytes in packets of
  // at most 502 data bytes; results not looked at, always true.
  static bool writeLCDCommand(USBDevice& device, std::uint8_t chip, std::uint8_t command, const std::uint8_t* bytes,
                              std::uint32_t n);
  static bool writeLCDCommand(USBDevice& device, std::uint8_t chip, std::uint8_t command, std::uint8_t byte);
  static bool command0E(USBDevice& device, std::uint8_t argument);
  // The status byte (reply byte 1); false unless exactly 2 bytes came back.
  static bool readStatus(USBDevice& device, std::uint32_t& status);
  // n / 32 blocks from `first` (n a multiple of 32, at most 255 blocks; else
  // false, nothing sent); false at the first failed or short reply; true
  // for n = 0.
  static bool readBlocks(USBDevice& device, std::uint32_t first, std::uint8_t* out, std::uint32_t n);
  // 0C with 0 to 512 bytes (more: false, nothing sent).
  static bool sendCommand0C(USBDevice& device, const std::uint8_t* data, std::uint32_t length);
  // 0F with the 32 bytes at `block`.
  static bool sendCommand0F(USBDevice& device, const std::uint8_t* block);
  // length / 32 blocks from `firstBlock` (length a multiple of 32, at most
  // 255 blocks; else false, nothing sent); false at the first failed
  // block, the blocks before it stay written; true for length 0.
  static bool writeBlocks(USBDevice& device, std::uint32_t firstBlock, const std::uint8_t* data, std::uint32_t length);
};

// A 1-bit 128 x 64 panel in 8 pages of 128 columns (a page byte holds 8
// rows, bit k row page x 8 + k); the panel's column 0 is the chip's column
// 4. Nothing is sent without a bridge or while the bridge is not open.
class MonoLCDController {
 public:
  static constexpr std::uint32_t kWidth = 128, kPages = 8, kChunk = 32;
  static constexpr std::uint8_t kInitialContrast = 32;

  explicit MonoLCDController(FX2Device* bridge);

  // The chip's set-up (reset first when asked; 100 ms after each of the
  // first two power steps), then the shadow set to a pattern that differs
  // from any uniform fill in every chunk, then clear.
  void init(bool reset);
  // The whole panel 0x00 (0xFF when inverted).
  void clear();
  // Columns x0..x1 and pages p0..p1 (inclusive) of `src`, page after page:
  // each 32-column chunk whose part in the region differs from the shadow
  // is copied into the shadow and sent whole. Nothing for a region outside
  // the panel or first above last (false).
  bool writeChangedChunks(std::uint32_t x0, std::uint32_t p0, std::uint32_t x1, std::uint32_t p1,
                          const std::uint8_t* src);
  // Data packets of at most 32 bytes.
  void writeData(const std::uint8_t* bytes, std::uint32_t n);
  void writeCommand(std::uint8_t command);
  void writeCommand(std::uint8_t command, std::uint8_t argument);
  void setPage(std::uint32_t page);
  void setColumn(std::uint32_t column);
  // round(x x 63) within 0..63, sent (0x81) when the bridge is open.
  void setContrast(float value);
  // Stored; sent (0xA6 + flag) when the bridge is open.
  void setInverted(bool inverted);

  FX2Device* bridge() const { return bridge_; }
  std::uint8_t contrast() const { return contrast_; }
  bool inverted() const { return inverted_; }
  const std::array<std::uint8_t, kWidth * kPages>& shadow() const { return shadow_; }

 private:
  bool ready() const { return bridge_ != nullptr && bridge_->isOpen(); }
  void resetShadow();

  FX2Device* bridge_;
  std::uint8_t contrast_ = kInitialContrast;
  bool inverted_ = false;
  std::array<std::uint8_t, kWidth * kPages> shadow_{};
};

// A grey 255 x 64 panel of 85 column groups of three pixels, written in
// data mode 1 (three pixels in two bytes) or 2 (a byte a pixel), the third
// scan parameter. Commands go in long form to `chipSelect`. Nothing is sent
// without a bridge or while the bridge is not open.
class GreyLCDController {
 public:
  static constexpr std::uint32_t kGroups = 85, kRows = 64;
  static constexpr std::uint32_t kClearBytes = kGroups * kRows * 2;
  // The contrast register that the set-up sends unless changed, and the
  // contrast that gives it on a panel of type 2.
  static constexpr int kInitialContrastRegister = 158;
  static constexpr float kInitialContrast = 0.36f;

  GreyLCDController(FX2Device* bridge, std::uint8_t chipSelect, std::uint16_t panelType);

  void init(bool reset);
  // Every pixel 0xFFFF words (0x0000 when inverted) in mode 1.
  void clear();
  void writeCommand(std::uint8_t command);
  void writeCommand(std::uint8_t command, std::uint8_t a);
  void writeCommand(std::uint8_t command, std::uint8_t a, std::uint8_t b);
  void writeCommand(std::uint8_t command, std::uint8_t a, std::uint8_t b, std::uint8_t c);
  void setRowRange(std::uint8_t first, std::uint8_t last);
  void setColumnRange(std::uint8_t first, std::uint8_t last);
  // 0xBC with the three parameters; the single setters resend only on a
  // change.
  void setScan(int first, int second, int mode);
  void setScanFirst(int value);
  void setScanSecond(int value);
  void setScanMode(int value);
  // x within 0..1: 140 + round(x x 50) for panel types above 1, else 230 +
  // round(x x 70); sent (0x81, low 6 bits, next 3 bits) when it changes and
  // the bridge is open.
  void setContrast(float value);
  // Stores the type and recomputes the register without sending.
  void setPanelType(std::uint16_t type);
  void setInverted(bool inverted);
  // 0x5C with the bytes.
  void writeData(const std::uint8_t* bytes, std::uint32_t n);
  // Column groups g0..g1 and rows r0..r1 (inclusive) in mode 2 (bytes) or
  // mode 1 (packed). Nothing for a region outside the panel, first above
  // last, or more bytes than the region holds (false).
  bool writeRegionBytes(std::uint32_t g0, std::uint32_t r0, std::uint32_t g1, std::uint32_t r1,
                        const std::uint8_t* bytes, std::uint32_t n);
  bool writeRegionPacked(std::uint32_t g0, std::uint32_t r0, std::uint32_t g1, std::uint32_t r1,
                         const std::uint8_t* bytes, std::uint32_t n);

  std::uint8_t chipSelect() const { return chipSelect_; }
  std::uint16_t panelType() const { return panelType_; }
  FX2Device* bridge() const { return bridge_; }
  int contrastRegister() const { return contrastRegister_; }
  float contrast() const { return contrast_; }
  bool inverted() const { return inverted_; }
  const std::array<int, 3>& scan() const { return scan_; }

 private:
  bool ready() const { return bridge_ != nullptr && bridge_->isOpen(); }
  int registerFor(float value) const;
  void sendContrast();
  void sendScan();
  bool writeRegion(int mode, std::uint32_t g0, std::uint32_t r0, std::uint32_t g1, std::uint32_t r1,
                   const std::uint8_t* bytes, std::uint32_t n);

  std::uint8_t chipSelect_;
  std::uint16_t panelType_;
  FX2Device* bridge_;
  int contrastRegister_ = kInitialContrastRegister;
  float contrast_ = kInitialContrast;
  bool inverted_ = false;
  std::array<int, 3> scan_{0, 1, 2};
};

}  // namespace YQ::Ember2
