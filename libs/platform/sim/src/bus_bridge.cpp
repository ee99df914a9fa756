/*
 * Answers a driver request that starts with a bridge command byte from in-memory models of an I2C
 * bus, numbered 32-byte blocks and two sorts of display chip. driver_request records such a
 * request, checks its shape and either handles it in place or passes it to i2c, short_form or
 * long_form; other requests go to SimulatedFx2Device. One mutex guards the models and the logs:
 * the handlers run with it held, and the accessors take it and return copies. Display state
 * outlives a request, because a command's bytes may be spread over several of them. A malformed
 * request is noted in the refusals and fails with invalid_parameter.
 */
#include "platform/sim/bus_bridge.hpp"

#include <algorithm>

namespace platform {

namespace {

// A write's count includes the register byte, so at most 59 data bytes fit; a read's count is the
// number of bytes wanted.
constexpr std::size_t i2c_write_limit = 60;
constexpr std::size_t i2c_read_limit = 255;
constexpr std::size_t short_data_limit = 61;
constexpr std::size_t command_0c_limit = 512;

// Must list the same bytes as the switch in driver_request: a command missing here goes to the
// base class without being recorded.
bool is_bridge_command(std::uint8_t c) {
  return c == 0x00 || c == 0x08 || c == 0x0C || c == 0x0E || c == 0x0F || c == 0x12 || c == 0x13 || c == 0x14;
}

// The caller checks that at + 1 is inside the input. Bytes 01 02 give 258.
std::size_t be16(std::span<const std::uint8_t> in, std::size_t at) { return std::size_t(in[at]) << 8 | in[at + 1]; }

}  // namespace

SimulatedBusBridge::SimulatedBusBridge(Fx2DeviceConfig config) : SimulatedFx2Device(std::move(config)) {}

// The address is the 7-bit one, without the read bit: a request byte of A0 or A1 reaches target
// 0x50. Adding an address again replaces its registers.
void SimulatedBusBridge::add_i2c_target(std::uint8_t address, const std::array<std::uint8_t, 256>& registers) {
  std::lock_guard g(bm_);
  targets_[address] = registers;
}

std::optional<std::array<std::uint8_t, 256>> SimulatedBusBridge::i2c_registers(std::uint8_t address) const {
  std::lock_guard g(bm_);
  const auto it = targets_.find(address);
  if (it == targets_.end()) return std::nullopt;
  return it->second;
}

void SimulatedBusBridge::set_status(std::uint8_t status) {
  std::lock_guard g(bm_);
  status_ = status;
}

void SimulatedBusBridge::set_block(std::uint8_t block, const std::array<std::uint8_t, block_size>& bytes) {
  std::lock_guard g(bm_);
  blocks_[block] = bytes;
}

std::array<std::uint8_t, SimulatedBusBridge::block_size> SimulatedBusBridge::block(std::uint8_t block) const {
  std::lock_guard g(bm_);
  return blocks_[block];
}

std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> SimulatedBusBridge::block_writes() const {
  std::lock_guard g(bm_);
  return block_writes_;
}

std::vector<std::vector<std::uint8_t>> SimulatedBusBridge::commands_0c() const {
  std::lock_guard g(bm_);
  return c0c_;
}

std::vector<std::uint8_t> SimulatedBusBridge::commands_0e() const {
  std::lock_guard g(bm_);
  return c0e_;
}

std::vector<std::vector<std::uint8_t>> SimulatedBusBridge::commands_0f() const {
  std::lock_guard g(bm_);
  return c0f_;
}

SimulatedBusBridge::MonoChip SimulatedBusBridge::mono() const {
  std::lock_guard g(bm_);
  return mono_;
}

// One byte (0 or 1) per pixel, row by row. A RAM byte holds eight rows with the lowest bit on top,
// so row 10 is bit 2 of page 1. Inversion and the on/off state are not applied.
std::vector<std::uint8_t> SimulatedBusBridge::mono_panel() const {
  std::lock_guard g(bm_);
  std::vector<std::uint8_t> out(mono_width * mono_height);
  for (std::size_t y = 0; y < mono_height; ++y)
    for (std::size_t x = 0; x < mono_width; ++x)
      out[y * mono_width + x] = (mono_.ram[y / 8][x + mono_panel_offset] >> (y % 8)) & 1;
  return out;
}

// A chip that was never addressed reads as a default GreyChip, and asking does not create it.
SimulatedBusBridge::GreyChip SimulatedBusBridge::grey(std::uint8_t chip) const {
  std::lock_guard g(bm_);
  const auto it = grey_.find(chip);
  return it == grey_.end() ? GreyChip{} : it->second.chip;
}

std::vector<SimulatedBusBridge::TimedRequest> SimulatedBusBridge::bridge_requests() const {
  std::lock_guard g(bm_);
  return requests_;
}

void SimulatedBusBridge::clear_bridge_requests() {
  std::lock_guard g(bm_);
  requests_.clear();
}

std::vector<std::string> SimulatedBusBridge::refusals() const {
  std::lock_guard g(bm_);
  return refusals_;
}

// The caller must hold bm_ and return straight afterwards, since the request is ended here.
bool SimulatedBusBridge::refuse(IoRequest& request, std::string reason) {
  refusals_.push_back(std::move(reason));
  request.fail(win_error::invalid_parameter);
  return false;
}

void SimulatedBusBridge::driver_request(IoRequest& request) {
  const auto in = request.input();
  if (in.empty() || !is_bridge_command(in[0])) return SimulatedFx2Device::driver_request(request);
  std::lock_guard g(bm_);
  // Recorded before any check, so refused requests appear in the log with their time too.
  requests_.push_back({clock()->now(), std::vector<std::uint8_t>(in.begin(), in.end())});
  switch (in[0]) {
    case 0x00:
      return i2c(request);
    case 0x08:
      // Both LCD forms share command 08 and are told apart by length. The short form is byte 2
      // plus 3 bytes long, while a well-formed long packet has byte 2 as the high half of its
      // count and is always longer: 08 00 01 AF is short, 08 00 00 01 AF is long.
      if (in.size() >= 3 && in[1] <= 1 && in[2] <= short_data_limit && in.size() == std::size_t(in[2]) + 3)
        return short_form(request);
      return long_form(request);
    case 0x0C:
      if (in.size() - 1 > command_0c_limit) {
        refuse(request, "0C with more than 512 bytes");
        return;
      }
      c0c_.emplace_back(in.begin() + 1, in.end());
      return request.complete();
    case 0x0E:
      if (in.size() != 2) {
        refuse(request, "0E not 2 bytes");
        return;
      }
      c0e_.push_back(in[1]);
      return request.complete();
    case 0x0F:
      if (in.size() != 1 + block_size) {
        refuse(request, "0F not 33 bytes");
        return;
      }
      c0f_.emplace_back(in.begin() + 1, in.end());
      return request.complete();
    case 0x12: {
      if (in.size() != 1) {
        refuse(request, "status request not 1 byte");
        return;
      }
      const std::array<std::uint8_t, 2> reply{0x12, status_};
      return request.reply(reply);
    }
    case 0x13:
      if (in.size() != 2 + block_size) {
        refuse(request, "block write not 34 bytes");
        return;
      }
      std::copy(in.begin() + 2, in.end(), blocks_[in[1]].begin());
      block_writes_.emplace_back(in[1], std::vector<std::uint8_t>(in.begin() + 2, in.end()));
      return request.complete();
    case 0x14: {
      if (in.size() != 2) {
        refuse(request, "block read not 2 bytes");
        return;
      }
      // The second reply byte is 0, not the block number; the data start at the third.
      std::array<std::uint8_t, 2 + block_size> reply{0x14, 0x00};
      std::copy(blocks_[in[1]].begin(), blocks_[in[1]].end(), reply.begin() + 2);
      return request.reply(reply);
    }
    default:
      return SimulatedFx2Device::driver_request(request);
  }
}

// Layout: 00, address with the read bit lowest, count, first register, data. For example 00 A0 03
// 10 AA BB writes AA to register 10 and BB to register 11 of target 0x50.
void SimulatedBusBridge::i2c(IoRequest& request) {
  const auto in = request.input();
  if (in.size() < 4) {
    refuse(request, "I2C request without its head");
    return;
  }
  const std::size_t n = in[2];
  const bool read = (in[1] & 1) != 0;
  const std::uint8_t address = in[1] >> 1;
  if (n == 0 || n > (read ? i2c_read_limit : i2c_write_limit)) {
    refuse(request, "I2C count beyond the limits");
    return;
  }
  // This holds for reads as well: a read of 8 bytes is an 11-byte request whose bytes after the
  // register are ignored.
  if (in.size() != n + 3) {
    refuse(request, "I2C length disagrees with its count");
    return;
  }
  const auto it = targets_.find(address);
  if (it == targets_.end()) {
    // An absent target is a valid outcome and no refusal: the request succeeds, and the second
    // reply byte is 1 instead of 0. A read then gets no data bytes.
    const std::array<std::uint8_t, 2> nak{0x00, 0x01};
    return request.reply(nak);
  }
  auto& regs = it->second;
  const std::uint8_t reg = in[3];
  if (!read) {
    // The cast wraps the register number from FF to 00. A count of 1 writes nothing, as it covers
    // just the register byte.
    for (std::size_t i = 0; i + 1 < n; ++i) regs[std::uint8_t(reg + i)] = in[4 + i];
    const std::array<std::uint8_t, 2> ack{0x00, 0x00};
    return request.reply(ack);
  }
  std::vector<std::uint8_t> reply{0x00, 0x00};
  for (std::size_t i = 0; i < n; ++i) reply.push_back(regs[std::uint8_t(reg + i)]);
  request.reply(reply);
}

void SimulatedBusBridge::short_form(IoRequest& request) {
  const auto in = request.input();
  const std::size_t n = in[2];
  if (in[1] == 0) {
    if (n < 1 || n > 2) {
      refuse(request, "short LCD command of " + std::to_string(n) + " bytes");
      return;
    }
    // Bytes before a failing one have already taken effect. A command and its operand may also
    // come in separate requests, as the pending command is kept in the object.
    for (std::size_t i = 0; i < n; ++i) {
      std::string error;
      if (!mono_command(in[3 + i], error)) {
        refuse(request, error);
        return;
      }
    }
    return request.complete();
  }
  for (std::size_t i = 0; i < n; ++i) {
    // The column does not wrap to the next page. The check also protects the RAM from a column
    // that commands have set too high.
    if (mono_.column >= mono_columns) {
      refuse(request, "mono data past the last column");
      return;
    }
    mono_.ram[mono_.page][mono_.column++] = in[3 + i];
  }
  request.complete();
}

bool SimulatedBusBridge::mono_command(std::uint8_t b, std::string& error) {
  mono_.commands.push_back(b);
  // The byte after 81 is its operand whatever its value: 81 AF is a contrast of 175 and fails; it
  // does not switch the display on. The pending mark goes first, so the next byte is a command
  // again even after an error.
  if (mono_pending_) {
    const std::uint8_t command = *mono_pending_;
    mono_pending_.reset();
    if (command == 0x81) {
      if (b > 63) {
        error = "mono contrast above 63";
        return false;
      }
      mono_.contrast = b;
    }
    return true;
  }
  // The column is set in two halves, in either order: 05 then 12 gives 0x25.
  if (b <= 0x0F) {
    mono_.column = std::uint8_t((mono_.column & 0xF0) | b);
  } else if (b <= 0x1F) {
    mono_.column = std::uint8_t((b & 0x0F) << 4 | (mono_.column & 0x0F));
  } else if ((b & 0xF0) == 0xB0) {
    if ((b & 0x0F) >= mono_pages) {
      error = "mono page beyond 7";
      return false;
    }
    mono_.page = b & 0x0F;
  } else if (b == 0x81) {
    mono_pending_ = b;
  } else if (b == 0xA6 || b == 0xA7) {
    mono_.inverted = b == 0xA7;
  } else if (b == 0xAE || b == 0xAF) {
    mono_.on = b == 0xAF;
  } else if (b == 0xE2) {
    // Contrast, inversion, on/off state and RAM keep their values. Bytes that match no branch are
    // logged and accepted without effect.
    mono_.page = 0;
    mono_.column = 0;
  }
  return true;
}

// Layout: 08, chip with the continuation bit lowest, big-endian count, then the counted bytes. In
// a first packet the count includes the command byte: 08 02 00 03 15 and two data bytes go to chip
// 1.
void SimulatedBusBridge::long_form(IoRequest& request) {
  const auto in = request.input();
  if (in.size() < 4) {
    refuse(request, "LCD packet without its head");
    return;
  }
  const std::uint8_t chip = in[1] >> 1;
  GreyState& s = grey_[chip];
  const std::size_t count = be16(in, 2);
  std::string error;
  std::size_t data = 0;
  if ((in[1] & 1) == 0) {
    // A first packet ends the command before it.
    if (s.open) {
      // A command whose data filled its last packet exactly is still open here, since no shorter
      // packet ended it. If its check fails, the new packet is refused along with it.
      const bool ok = grey_finish(s, error);
      s.open.reset();
      if (!ok) {
        refuse(request, error);
        return;
      }
    }
    if (count == 0 || count - 1 > long_packet_data) {
      refuse(request, "first packet count beyond the limits");
      return;
    }
    if (in.size() != count + 4) {
      refuse(request, "first packet length disagrees with its count");
      return;
    }
    LongCommand c;
    c.command = in[4];
    s.open = c;
    // The log entry starts with the command byte alone; grey_finish adds the arguments to the last
    // entry, which works because a chip has at most one open command.
    s.chip.commands.push_back({c.command});
    data = count - 1;
    if (!grey_data(s, in.subspan(5), error)) {
      s.open.reset();
      refuse(request, error);
      return;
    }
  } else {
    if (!s.open) {
      refuse(request, "continuation without its first packet");
      return;
    }
    if (count == 0 || count > long_packet_data) {
      // A bad continuation closes the command, so further continuations are refused until a new
      // first packet.
      s.open.reset();
      refuse(request, "continuation count beyond the limits");
      return;
    }
    if (in.size() != count + 4) {
      s.open.reset();
      refuse(request, "continuation length disagrees with its count");
      return;
    }
    data = count;
    if (!grey_data(s, in.subspan(4), error)) {
      s.open.reset();
      refuse(request, error);
      return;
    }
  }
  // Only a full packet may be followed by a continuation.
  if (data < long_packet_data) {
    // After a full packet the command stays open and the request succeeds; wrong arguments then
    // show up in a later request.
    const bool ok = grey_finish(s, error);
    s.open.reset();
    if (!ok) {
      refuse(request, error);
      return;
    }
  }
  request.complete();
}

// Arguments are gathered until grey_finish, but 5C data are drawn as they arrive, so pixels before
// an error stay drawn.
bool SimulatedBusBridge::grey_data(GreyState& s, std::span<const std::uint8_t> bytes, std::string& error) {
  LongCommand& c = *s.open;
  if (c.command != 0x5C) {
    c.data.insert(c.data.end(), bytes.begin(), bytes.end());
    return true;
  }
  s.chip.data_bytes += bytes.size();
  // The mode is the third argument of command BC, which must therefore come before any pixel data.
  const std::uint8_t mode = s.chip.scan[2];
  if (mode != 1 && mode != 2) {
    error = "5C data in no data mode";
    return false;
  }
  const std::size_t unit = mode == 1 ? 2 : 3;
  for (std::uint8_t b : bytes) {
    // Kept in the open command, so a group may be split between two packets.
    c.partial.push_back(b);
    if (c.partial.size() < unit) continue;
    if (s.window_full) {
      error = "grey data past the window";
      return false;
    }
    std::uint8_t* px = &s.chip.levels[std::size_t(s.row) * grey_width + std::size_t(s.group) * 3];
    if (mode == 1) {
      // A 5-6-5 word for three pixels, of which the middle one loses its lowest bit: F8 1F gives
      // levels 31, 0, 31.
      const std::uint16_t w = std::uint16_t(c.partial[0] << 8 | c.partial[1]);
      px[0] = (w >> 11) & 0x1F;
      px[1] = (w >> 6) & 0x1F;
      px[2] = w & 0x1F;
    } else {
      for (int i = 0; i < 3; ++i) px[i] = c.partial[std::size_t(i)] >> 3;
    }
    c.partial.clear();
    // Groups advance first, then rows. The flag is set after the last group, so filling the window
    // exactly is accepted and the next whole group is refused. A new 5C goes on from this
    // position.
    if (s.group < s.chip.groups[1]) {
      ++s.group;
    } else {
      s.group = s.chip.groups[0];
      if (s.row < s.chip.rows[1])
        ++s.row;
      else
        s.window_full = true;
    }
  }
  return true;
}

// Leaves s.open set, because c refers to it; the caller resets it afterwards.
bool SimulatedBusBridge::grey_finish(GreyState& s, std::string& error) {
  const LongCommand& c = *s.open;
  const auto& d = c.data;
  if (c.command != 0x5C) s.chip.commands.back().insert(s.chip.commands.back().end(), d.begin(), d.end());
  auto need = [&](std::size_t n) {
    if (d.size() == n) return true;
    error = "grey command with a wrong number of data bytes";
    return false;
  };
  switch (c.command) {
    case 0x5C:
      if (!c.partial.empty()) {
        error = "grey data ends inside a group";
        return false;
      }
      return true;
    case 0x75:
    case 0x15: {
      if (!need(2)) return false;
      const std::size_t limit = c.command == 0x75 ? grey_rows : grey_groups;
      // Both ends are inclusive, and checking the last one covers the first.
      if (d[0] > d[1] || d[1] >= limit) {
        error = "grey range outside the chip";
        return false;
      }
      auto& range = c.command == 0x75 ? s.chip.rows : s.chip.groups;
      range = {d[0], d[1]};
      // Either range command moves the position back to the start of both ranges and lets data in
      // again.
      s.row = s.chip.rows[0];
      s.group = s.chip.groups[0];
      s.window_full = false;
      return true;
    }
    case 0xBC:
      if (!need(3)) return false;
      s.chip.scan = {d[0], d[1], d[2]};
      return true;
    case 0x81:
      if (!need(2)) return false;
      if (d[0] > 0x3F || d[1] > 7) {
        error = "grey contrast bytes out of range";
        return false;
      }
      // Six low bits and three high bits: 20 01 gives 96, and 3F 07 gives the largest value, 511.
      s.chip.contrast = std::uint16_t(d[0] | d[1] << 6);
      return true;
    case 0xA6:
    case 0xA7:
      s.chip.inverted = c.command == 0xA7;
      return true;
    case 0xAE:
    case 0xAF:
      s.chip.on = c.command == 0xAF;
      return true;
    default:
      return true;
  }
}

}  // namespace platform
