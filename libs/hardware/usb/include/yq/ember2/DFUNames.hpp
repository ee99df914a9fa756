#pragma once

// Names of DFU states and status codes (as the USB Device Firmware Upgrade
// 1.1 class names them) and of the flash chips and controllers that the
// maker's devices identify by a 32-bit word; for diagnostic output.

#include <cstdint>
#include <iosfwd>

namespace YQ::Ember2 {

/// Name of a DFU state ("appIDLE" .. "dfuERROR"); only the low eight bits
/// count; "?unknown?" for any other value.
const char* dfuStateName(unsigned int state);

/// Name and meaning of a DFU status code ("OK (No error condition is
/// present)" .. "errSTALLEDPKT (...)"); only the low eight bits count;
/// "?unknown?" for any other value.
const char* dfuStatusName(unsigned int status);

/// Writes the name of the chip with this identifier; an unknown identifier
/// is written as "0x" + eight lower-case hexadecimal digits + " (unknown)".
/// The stream is left in decimal with a blank fill and width 0.
std::ostream& writeChipName(std::ostream& out, std::uint32_t identifier);

}  // namespace YQ::Ember2
