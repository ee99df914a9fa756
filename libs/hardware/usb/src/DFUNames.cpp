// Names of DFU states, DFU status codes and flash chips.

#include <yq/ember2/DFUNames.hpp>

#include <array>
#include <iomanip>
#include <ostream>

namespace YQ::Ember2 {
namespace {

// Shared by both name lookups, so a value beyond the end of a table still gives a printable string
// and not a null pointer.
constexpr const char* unknownName = "?unknown?";

// The position in the array is the state number, so the order must stay as it is: entry 2 is
// dfuIDLE and entry 10 is dfuERROR. An entry inserted in the middle would rename every state after
// it.
constexpr std::array<const char*, 11> stateNames = {
    "appIDLE",        "appDETACH",        "dfuIDLE",     "dfuDNLOAD_SYNC",         "dfuDNBUSY",
    "dfuDNLOAD_IDLE", "dfuMANIFEST_SYNC", "dfuMANIFEST", "dfuMANIFEST_WAIT_RESET", "dfuUPLOAD_IDLE",
    "dfuERROR",
};

// Indexed by status code in the same way, from 0 for OK to 15 for errSTALLEDPKT.
constexpr std::array<const char*, 16> statusNames = {
    "OK (No error condition is present)",
    "errTARGET (File is not targeted for use by this device)",
    "errFILE (File is for this device but fails some vendor-specific verification test)",
    "errWRITE (Device is unable to write memory)",
    "errERASE (Memory erase function failed)",
    "errCHECK_ERASED (Memory erase check failed)",
    "errPROG (Program memory function failed)",
    "errVERIFY (Programmed memory failed verification)",
    "errADDRESS (Cannot program memory due to received address that is out of range)",
    "errNOTDONE (Received DFU_DNLOAD with wLength = 0, but device does not think it has all of the data yet)",
    "errFIRMWARE (Device's firmware is corrupt. It cannot return to run-time (non-DFU) operations)",
    "errVENDOR (iString indicates a vendor-specific error)",
    "errUSBR (Device detected unexpected USB reset signaling)",
    "errPOR (Device detected unexpected power on reset)",
    "errUNKNOWN (Something went wrong, but the device does not know what it was)",
    "errSTALLEDPKT (Device stalled an unexpected request)",
};

struct ChipName {
  std::uint32_t identifier;
  const char* name;
};

// Searched from the top by identifier, so the order is free, but an identifier entered twice would
// only ever show its first name.
constexpr ChipName chipNames[] = {
    {0x00000000, "<invalid/error>"},
    {0x1F430000, "Atmel AT25DF021"},
    {0x1F440100, "Atmel AT25DF041"},
    {0x1F450101, "Atmel AT25DF081A"},
    {0x48502515, "Freescale MKL25Z (Lotrel)"},
    {0x48505449, "Texas Instruments TMS320 (Lotrel)"},
    {0x4850544A, "Texas Instruments TMS320 + iMXRT1011 (Lotrel)"},
    {0x6E6F6E33, "non3 (RQZ)"},
    {0x6E6F6E65, "none (n/a)"},
    {0x73743332, "STMicroelectronics STM32 Family"},
    {0x9D401400, "ISSI IS25LQ080"},
    {0x9D601400, "ISSI IS25LP080"},
    {0xC2201400, "Macronix MX25L8006E"},
    {0xC2201600, "Macronix MX25L3206E"},
};

}  // namespace

// Only the low byte counts: 0x102 is masked to 2 and gives dfuIDLE, while 11 is past the last
// entry and gives the fallback.
const char* dfuStateName(unsigned int state) {
  const unsigned int index = state & 0xFF;
  return index < stateNames.size() ? stateNames[index] : unknownName;
}

const char* dfuStatusName(unsigned int status) {
  const unsigned int index = status & 0xFF;
  return index < statusNames.size() ? statusNames[index] : unknownName;
}

// A listed chip is written by name alone; 0x0000ABCD, which is not listed, comes out as
// "0x0000abcd (unknown)".
std::ostream& writeChipName(std::ostream& out, std::uint32_t identifier) {
  for (const ChipName& chip : chipNames)
    if (chip.identifier == identifier) return out << chip.name;
  // Always lower-case digits, whatever the caller set on the stream.
  const bool upper = (out.flags() & std::ios_base::uppercase) != 0;
  out.unsetf(std::ios_base::uppercase);
  // The width holds for the next output only, so it is set after the prefix and directly before
  // the number it pads to eight digits.
  out << "0x" << std::hex << std::setfill('0') << std::setw(8) << identifier;
  if (upper) out.setf(std::ios_base::uppercase);
  // Fill and base are set to space and decimal here, not to what the caller had before; only the
  // upper-case flag is put back.
  out << std::setfill(' ') << std::setw(0) << std::dec << " (unknown)";
  return out;
}

}  // namespace YQ::Ember2
