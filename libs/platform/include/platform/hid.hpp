#pragma once
// The HID class functions on an open HID interface (a DeviceHandle from
// open_device): preparsed data and its capabilities, input and feature
// reports on request, and reading and writing reports (ReadFile and
// WriteFile on the handle). Each call is one request of the HID class
// driver (platform/hid_requests.hpp), answered by the device behind the
// handle, so cancelling, closing the handle and removal end them as they
// end any request.
//
// The calls that take an Overlapped work as DeviceIoControl does with one:
// success (the record's event set) when the device answered at once,
// io_pending when it answers later (DeviceHandle::overlapped_result tells
// how), any other number when the request failed at once. Without one they
// return when the request has ended. The report buffers must stay alive
// until then.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/hid_requests.hpp"
#include "platform/usb_driver.hpp"
#include "platform/win_error.hpp"

namespace platform {

// PHIDP_PREPARSED_DATA: here the interface's report descriptor.
struct HidPreparsedData {
  std::vector<std::uint8_t> descriptor;
};

// HIDP_CAPS, as far as it is kept here.
struct HidCaps {
  std::uint16_t usage = 0;
  std::uint16_t usage_page = 0;
  std::uint16_t input_report_byte_length = 0;
  std::uint16_t output_report_byte_length = 0;
  std::uint16_t feature_report_byte_length = 0;
};

// NTSTATUS values of the HidP_ functions.
using HidpStatus = std::uint32_t;
inline constexpr HidpStatus hidp_status_success = 0x00110000;
inline constexpr HidpStatus hidp_status_invalid_preparsed_data = 0xC0110001;

// HidD_GetPreparsedData: the descriptor size from the collection
// information, then the descriptor itself, which must come back whole
// (invalid_data otherwise). `data` is emptied first.
WinError hidd_get_preparsed_data(const DeviceHandle& handle, HidPreparsedData& data);

// HidP_GetCaps: the top-level usage and the three report byte lengths (the
// longest report of each kind plus the report-id byte, 0 for a kind without
// reports). hidp_status_invalid_preparsed_data, with `caps` zeroed, for a
// descriptor that cannot be read.
HidpStatus hidp_get_caps(const HidPreparsedData& data, HidCaps& caps);

// HidD_GetInputReport and HidD_GetFeature: byte 0 of `report` selects the
// report; the device fills the buffer (id included). An empty buffer gives
// invalid_parameter.
WinError hidd_get_input_report(const DeviceHandle& handle, std::span<std::uint8_t> report,
                               Overlapped* overlapped = nullptr);
WinError hidd_get_feature(const DeviceHandle& handle, std::span<std::uint8_t> report, Overlapped* overlapped = nullptr);
// HidD_SetFeature: the whole report, id first.
WinError hidd_set_feature(const DeviceHandle& handle, std::span<const std::uint8_t> report,
                          Overlapped* overlapped = nullptr);

// ReadFile: one input report into `buffer` (which must hold
// InputReportByteLength bytes); `bytes_read` receives its length when it
// ends at once.
WinError read_file(const DeviceHandle& handle, std::span<std::uint8_t> buffer, std::uint32_t* bytes_read,
                   Overlapped* overlapped = nullptr);
// WriteFile: one output report, id first (at least OutputReportByteLength
// bytes). A HID write moves the whole report or nothing: `bytes_written`
// receives its length on success.
WinError write_file(const DeviceHandle& handle, std::span<const std::uint8_t> report, std::uint32_t* bytes_written,
                    Overlapped* overlapped = nullptr);

}  // namespace platform
