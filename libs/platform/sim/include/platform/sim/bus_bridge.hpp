#pragma once
// A simulated bus bridge: the microcontroller of a controller that relays
// driver requests to the chips on its own buses. It is a SimulatedFx2Device
// (commands 01, 05 and 0B stay the FX2's) that answers the bridge commands
// of driver_request with their exact layouts:
//
// - 00 I2C: 00, address x 2 + r, n, b, n - 1 bytes (exactly n + 3 bytes;
//   1 <= n, n <= 60 for writes, n <= 255 for reads). Each present target is
//   a 256-byte register file addressed by b (wrapping). A write stores the
//   n - 1 bytes from register b and answers 00 00; a read answers 00 00 and
//   the n registers from b (n + 2 bytes). An absent address answers 00 01.
// - 08 LCD, short form (mono chip): 08 00 n command bytes (n 1 or 2) and
//   08 01 n data bytes (n <= 61), exactly n + 3 bytes.
// - 08 LCD, long form (grey chips by number c): first packet 08, c x 2, L
//   (big-endian), command, L - 1 data bytes (L - 1 <= 502); continuation
//   08, c x 2 + 1, m (big-endian), m data bytes (1 <= m <= 502), which
//   adds to the command only after a packet of 502 data bytes: a shorter
//   packet, or the next first packet, ends the command. A packet is short
//   form when its byte 1 is 0 or 1 and its length is byte 2 + 3 with byte
//   2 <= 61; the two forms cannot be mistaken for each other at these
//   lengths.
// - 0C (1 to 513 bytes), 0E (exactly 2), 0F (exactly 33): recorded.
// - 12 status: exactly 1 byte; answers 12 and the status byte.
// - 13 block write: 13, block, 32 bytes (exactly 34). 14 block read: 14,
//   block (exactly 2); answers 14 00 and the block's 32 bytes. The block
//   memory holds 256 blocks of 32 bytes.
//
// Mono chip: 8 pages x 132 columns of RAM; commands B0 | p (page), 1X / 0X
// (column high and low nibble), 81 v (contrast 0..63), A6 / A7 (inversion),
// AE / AF (off, on), E2 (reset: page and column 0); data bytes go to the
// page at the column, which moves on by one. Panel column 0 is chip column 4.
//
// Grey chip: 64 rows x 85 groups of three pixels, each pixel a 5-bit level;
// commands 75 (row range), 15 (column-group range; both set the write
// position to the range start), BC (three scan parameters, the third the
// data mode: 1 two bytes per group, a5 b5 0 c5 big-endian; 2 one byte per
// pixel, its top five bits), 81 (contrast low 6 bits, high 3 bits), A6 / A7,
// AE / AF; 5C writes its data into the window group by group, row by row.
//
// Strict: a length disagreeing with its count, a continuation without its
// first packet (or after the command ended), counts or arguments beyond the
// limits, a command's data ending inside a pixel group, and data past
// the chip's window or RAM fail the request (invalid_parameter) and are
// recorded as refusals. Every bridge request is recorded with the time of
// platform::clock() at which it arrived.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/sim/fx2_device.hpp"

namespace platform {

class SimulatedBusBridge : public SimulatedFx2Device {
 public:
  static constexpr std::size_t mono_pages = 8, mono_columns = 132, mono_panel_offset = 4;
  static constexpr std::size_t mono_width = 128, mono_height = 64;
  static constexpr std::size_t grey_rows = 64, grey_groups = 85, grey_width = 255;
  static constexpr std::size_t block_count = 256, block_size = 32;
  static constexpr std::size_t long_packet_data = 502;

  struct MonoChip {
    std::array<std::array<std::uint8_t, mono_columns>, mono_pages> ram{};
    std::uint8_t page = 0;
    std::uint8_t column = 0;
    std::uint8_t contrast = 0;
    bool inverted = false;
    bool on = false;
    std::vector<std::uint8_t> commands;  // every command byte, arguments included
  };
  struct GreyChip {
    std::vector<std::uint8_t> levels = std::vector<std::uint8_t>(grey_rows * grey_width, 0);  // 5-bit, row by row
    std::array<std::uint8_t, 2> rows{0, grey_rows - 1};
    std::array<std::uint8_t, 2> groups{0, grey_groups - 1};
    std::array<std::uint8_t, 3> scan{0, 0, 1};
    std::uint16_t contrast = 0;
    bool inverted = false;
    bool on = false;
    // Commands with their data (5C without its data).
    std::vector<std::vector<std::uint8_t>> commands;
    std::size_t data_bytes = 0;  // 5C data received
  };
  struct TimedRequest {
    Clock::time_point at;
    std::vector<std::uint8_t> bytes;
  };

  explicit SimulatedBusBridge(Fx2DeviceConfig config = {});

  // A target at `address` (0..127) with these registers.
  void add_i2c_target(std::uint8_t address, const std::array<std::uint8_t, 256>& registers = {});
  std::optional<std::array<std::uint8_t, 256>> i2c_registers(std::uint8_t address) const;
  void set_status(std::uint8_t status);
  void set_block(std::uint8_t block, const std::array<std::uint8_t, block_size>& bytes);
  std::array<std::uint8_t, block_size> block(std::uint8_t block) const;
  // Blocks in the order they were written (block number, bytes).
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> block_writes() const;
  // The data of the 0C, 0E and 0F requests (without the command byte).
  std::vector<std::vector<std::uint8_t>> commands_0c() const;
  std::vector<std::uint8_t> commands_0e() const;
  std::vector<std::vector<std::uint8_t>> commands_0f() const;

  MonoChip mono() const;
  // The panel's 128 x 64 pixels, row by row: 1 where the RAM bit is set.
  std::vector<std::uint8_t> mono_panel() const;
  GreyChip grey(std::uint8_t chip) const;
  // The bridge requests (commands 00, 08, 0C to 14) in order.
  std::vector<TimedRequest> bridge_requests() const;
  void clear_bridge_requests();
  std::vector<std::string> refusals() const;

 protected:
  void driver_request(IoRequest& request) override;

 private:
  struct LongCommand {
    std::uint8_t command = 0;
    std::vector<std::uint8_t> data;     // all but 5C's
    std::vector<std::uint8_t> partial;  // 5C bytes of an unfinished group
  };
  struct GreyState {
    GreyChip chip;
    std::optional<LongCommand> open;
    std::uint8_t row = 0, group = 0;
    bool window_full = false;
  };

  bool refuse(IoRequest& request, std::string reason);
  void i2c(IoRequest& request);
  void short_form(IoRequest& request);
  void long_form(IoRequest& request);
  bool mono_command(std::uint8_t byte, std::string& error);
  bool grey_data(GreyState& s, std::span<const std::uint8_t> bytes, std::string& error);
  bool grey_finish(GreyState& s, std::string& error);

  mutable std::mutex bm_;
  std::map<std::uint8_t, std::array<std::uint8_t, 256>> targets_;
  std::uint8_t status_ = 0;
  std::vector<std::array<std::uint8_t, block_size>> blocks_ =
      std::vector<std::array<std::uint8_t, block_size>>(block_count);
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> block_writes_;
  std::vector<std::vector<std::uint8_t>> c0c_, c0f_;
  std::vector<std::uint8_t> c0e_;
  MonoChip mono_;
  std::optional<std::uint8_t> mono_pending_;  // a command waiting for its argument
  std::map<std::uint8_t, GreyState> grey_;
  std::vector<TimedRequest> requests_;
  std::vector<std::string> refusals_;
};

}  // namespace platform
