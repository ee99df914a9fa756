#pragma once
// A simulated HID interface behind the system's HID class driver, configured
// with its identity and report descriptor. It answers the HID class requests
// (platform/hid_requests.hpp) as the driver does:
//
// - attributes and the three strings (a string the device lacks fails with
//   invalid_parameter);
// - the report descriptor as preparsed data;
// - read_report: the next input report, in the order the test pushed them,
//   none lost: pushed reports queue until read, and reads pend until a
//   report comes. Each comes back InputReportByteLength bytes long, a
//   shorter report padded with zeros, as the driver delivers them;
// - get_input_report and get_feature: the report of that id as the test set
//   it (for features, as the host last set it), else zeros;
// - set_feature and write_report: recorded with their exact bytes;
// - a report buffer shorter than the report (shorter than
//   OutputReportByteLength for writes) fails with invalid_user_buffer, a
//   report id the descriptor does not declare for that kind with
//   invalid_parameter; a request it does not know with invalid_function.
//
// Once pulled off the bus its requests fail with device_not_connected
// (1167), as the HID class driver fails them. Thread-safe.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/bus_device.hpp"
#include "platform/hid_requests.hpp"

namespace platform {

struct HidDeviceConfig {
  std::uint16_t vendor_id = 0x2E5C;
  std::uint16_t product_id = 0;
  std::uint16_t version_number = 0x0100;
  std::u16string manufacturer;
  std::u16string product;
  std::u16string serial_number;
  std::vector<std::uint8_t> report_descriptor;
};

class SimulatedHidDevice : public BusDevice {
 public:
  // Throws std::invalid_argument for a report descriptor that cannot be read.
  explicit SimulatedHidDevice(HidDeviceConfig config);

  void io_control(IoRequest& request) override;
  WinError removed_error() const override { return win_error::device_not_connected; }

  const HidDeviceConfig& config() const noexcept { return config_; }
  const HidReportLayout& layout() const noexcept { return layout_; }

  // The device sends an input report (id first): it completes the oldest
  // pending read or waits for the next one. Throws std::invalid_argument for
  // an id without input report or a report longer than its declared length.
  void push_input_report(std::vector<std::uint8_t> report);
  // Input reports pushed and not yet read; reads waiting for a report.
  std::size_t queued_input_reports() const;
  std::size_t pending_reads() const;
  // What get_input_report answers for the report's id, and what get_feature
  // answers until the host sets that feature. Throws like push_input_report.
  void set_input_report(std::vector<std::uint8_t> report);
  void set_feature_report(std::vector<std::uint8_t> report);

  // While held, output report writes stay pending (recorded when they come);
  // releasing completes those still pending.
  void hold_output_reports(bool hold);
  std::size_t pending_writes() const;

  // The output reports written and the features set, in order, exact bytes.
  std::vector<std::vector<std::uint8_t>> output_reports() const;
  std::vector<std::vector<std::uint8_t>> features_set() const;
  // Every request's code, in the order they arrived.
  std::vector<std::uint32_t> requests() const;

 private:
  void check_report(HidReportKind kind, std::span<const std::uint8_t> report) const;
  void answer_report(IoRequest& request, HidReportKind kind,
                     const std::map<std::uint8_t, std::vector<std::uint8_t>>& store);
  void read_report(IoRequest& request);

  const HidDeviceConfig config_;
  const HidReportLayout layout_;
  mutable std::mutex m_;
  std::deque<std::vector<std::uint8_t>> input_queue_;
  std::deque<PendingIo> reads_;
  bool hold_writes_ = false;
  std::vector<PendingIo> writes_;
  std::map<std::uint8_t, std::vector<std::uint8_t>> input_reports_;
  std::map<std::uint8_t, std::vector<std::uint8_t>> features_;
  std::vector<std::vector<std::uint8_t>> outputs_;
  std::vector<std::vector<std::uint8_t>> features_set_;
  std::vector<std::uint32_t> requests_;
};

}  // namespace platform
