#include <yq/ember2/DFUNames.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iomanip>
#include <ios>
#include <set>
#include <sstream>
#include <string>

using namespace YQ::Ember2;

namespace {

std::string chipName(std::uint32_t identifier) {
  std::ostringstream out;
  writeChipName(out, identifier);
  return out.str();
}

}  // namespace

TEST(DfuStateName, NamesTheElevenStates) {
  const char* const expected[] = {"appIDLE",          "appDETACH",   "dfuIDLE",
                                  "dfuDNLOAD_SYNC",   "dfuDNBUSY",   "dfuDNLOAD_IDLE",
                                  "dfuMANIFEST_SYNC", "dfuMANIFEST", "dfuMANIFEST_WAIT_RESET",
                                  "dfuUPLOAD_IDLE",   "dfuERROR"};
  for (unsigned state = 0; state < std::size(expected); ++state)
    EXPECT_STREQ(dfuStateName(state), expected[state]) << state;
}

TEST(DfuStateName, OnlyTheLowByteCountsAndOtherValuesAreUnknown) {
  EXPECT_STREQ(dfuStateName(0x102), "dfuIDLE");
  EXPECT_STREQ(dfuStateName(0xFFFFFF0A), "dfuERROR");
  EXPECT_STREQ(dfuStateName(11), "?unknown?");
  EXPECT_STREQ(dfuStateName(0xFF), "?unknown?");
  EXPECT_STREQ(dfuStateName(0x10B), "?unknown?");
}

TEST(DfuStatusName, NamesTheSixteenStatusCodes) {
  EXPECT_STREQ(dfuStatusName(0), "OK (No error condition is present)");
  EXPECT_STREQ(dfuStatusName(9),
               "errNOTDONE (Received DFU_DNLOAD with wLength = 0, but device does not think it has all of the "
               "data yet)");
  EXPECT_STREQ(dfuStatusName(10),
               "errFIRMWARE (Device's firmware is corrupt. It cannot return to run-time (non-DFU) operations)");
  EXPECT_STREQ(dfuStatusName(15), "errSTALLEDPKT (Device stalled an unexpected request)");

  // Each code has its own text, named after the code's DFU 1.1 name.
  const char* const codes[] = {"OK",      "errTARGET", "errFILE",    "errWRITE",     "errERASE",    "errCHECK_ERASED",
                               "errPROG", "errVERIFY", "errADDRESS", "errNOTDONE",   "errFIRMWARE", "errVENDOR",
                               "errUSBR", "errPOR",    "errUNKNOWN", "errSTALLEDPKT"};
  std::set<std::string> texts;
  for (unsigned code = 0; code < 16; ++code) {
    const std::string text = dfuStatusName(code);
    EXPECT_EQ(text.rfind(std::string(codes[code]) + " (", 0), 0u) << text;
    EXPECT_EQ(text.back(), ')') << text;
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), 16u);
}

TEST(DfuStatusName, OnlyTheLowByteCountsAndOtherValuesAreUnknown) {
  EXPECT_STREQ(dfuStatusName(16), "?unknown?");
  EXPECT_STREQ(dfuStatusName(0xFF), "?unknown?");
  EXPECT_STREQ(dfuStatusName(0x100), "OK (No error condition is present)");
  EXPECT_STREQ(dfuStatusName(0x10F), "errSTALLEDPKT (Device stalled an unexpected request)");
}

TEST(WriteChipName, NamesTheKnownChips) {
  EXPECT_EQ(chipName(0x00000000), "<invalid/error>");
  EXPECT_EQ(chipName(0x1F450101), "Atmel AT25DF081A");
  EXPECT_EQ(chipName(0x4850544A), "Texas Instruments TMS320 + iMXRT1011 (Lotrel)");
  EXPECT_EQ(chipName(0x6E6F6E33), "non3 (RQZ)");
  EXPECT_EQ(chipName(0x6E6F6E65), "none (n/a)");
  EXPECT_EQ(chipName(0x73743332), "STMicroelectronics STM32 Family");
  EXPECT_EQ(chipName(0x9D601400), "ISSI IS25LP080");
  EXPECT_EQ(chipName(0xC2201600), "Macronix MX25L3206E");
}

TEST(WriteChipName, UnknownIdentifierIsWrittenInHexadecimal) {
  EXPECT_EQ(chipName(0x12AB), "0x000012ab (unknown)");
  EXPECT_EQ(chipName(0xDEADBEEF), "0xdeadbeef (unknown)");
  EXPECT_EQ(chipName(0x1F430001), "0x1f430001 (unknown)");
}

TEST(WriteChipName, LeavesTheStreamInDecimalWithBlankFillAndKeepsItsCase) {
  std::ostringstream out;
  out << std::uppercase;
  writeChipName(out, 0xABCDEF) << std::setw(4) << 255;
  EXPECT_EQ(out.str(), "0x00abcdef (unknown) 255");
  EXPECT_TRUE(out.flags() & std::ios_base::uppercase);
  EXPECT_EQ(out.fill(), ' ');
}
