#pragma once
// The steps the direct models run around opening and closing and their
// smaller device commands: reading the current input state right after
// opening, the mode report 0xA0, the key count by product id, and the raw
// report writers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>

#include "yq/ember2/ControllerDevice.hpp"

namespace YQ::Ember2::Models {

// An input report read right after opening: its id and the bytes behind it.
struct CurrentReport {
  std::uint8_t id;
  std::uint16_t size;
};
// Reads each report in order (zero bytes of that size behind the id) and
// hands the ones read to the device's input processing; a failed read is
// skipped and the next one still made.
void readCurrentReports(ControllerDevice& device, std::initializer_list<CurrentReport> reports);

// The two bytes behind report id 0xA0 for the application mode and for the
// MIDI mode.
struct ModeBytes {
  std::array<std::uint8_t, 2> app;
  std::array<std::uint8_t, 2> midi;
};
inline constexpr std::uint8_t kModeReportId = 0xA0;
// The two bytes for 'APP ' or 'MIDI'; false for any other mode.
bool modeReportBytes(std::uint32_t mode, const ModeBytes& bytes, std::array<std::uint8_t, 2>& out);
// Writes report 0xA0 for 'APP ' or 'MIDI' (the write's result is not used);
// nothing for another mode.
void writeModeReport(ControllerDevice& device, std::uint32_t mode, const ModeBytes& bytes);

// The key count of a product id; 49 for one the table lacks.
using KeyCounts = std::initializer_list<std::pair<std::uint16_t, std::uint32_t>>;
std::uint32_t keyCountOf(std::uint16_t productId, KeyCounts table);

// Writes output report `id` with exactly `size` bytes taken from `bytes`;
// nothing when fewer are given.
bool writeRawReport(ControllerDevice& device, std::uint8_t id, std::size_t size, std::span<const std::uint8_t> bytes);

}  // namespace YQ::Ember2::Models
