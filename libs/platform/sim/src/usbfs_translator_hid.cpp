// The wire of a HID interface answered by a SimulatedHidDevice:
// - interrupt IN URBs read the next input report, exactly as long as the
//   descriptor gives that report (the id byte stripped when the descriptor
//   uses no report ids); interrupt OUT URBs write an output report;
// - GET_REPORT (input or feature) and SET_REPORT (output or feature) class
//   requests, the report id in wValue's low byte; SET_IDLE succeeds; every
//   other class request stalls, as does a request whose direction does not
//   fit it;
// - GET_DESCRIPTOR of the report descriptor (0x22) returns it, cut to
//   wLength by the adapter; any other class descriptor stalls.
// A bulk URB on a HID endpoint is refused (-EINVAL), as usbfs refuses a URB
// whose type is not its endpoint's.
#include <algorithm>
#include <cerrno>

#include "platform/hid_requests.hpp"
#include "platform/sim/hid_device.hpp"
#include "platform/sim/usbfs_adapter.hpp"

namespace platform {

namespace {

using hid_wire::get_report;
using hid_wire::set_idle;
using hid_wire::set_report;
constexpr std::uint8_t get_descriptor = 0x06;
constexpr std::uint8_t report_descriptor_type = 0x22;

UsbfsCall at_once(int status) {
  UsbfsCall c;
  c.at_once = UsbfsResult{status, {}, 0};
  return c;
}

UsbfsCall stall() { return at_once(-EPIPE); }

// A report of the driver (id first) as the wire carries it: only as long as
// the descriptor declares that report, without the id byte when the
// descriptor uses no report ids.
std::function<UsbfsResult(WinError, std::span<const std::uint8_t>)> report_answer(const HidReportLayout& layout,
                                                                                  HidReportKind kind) {
  return [layout, kind](WinError status, std::span<const std::uint8_t> reply) {
    UsbfsResult r;
    r.status = usbfs_status(status);
    if (r.status != 0 || reply.empty()) return r;
    const auto length = layout.report_length(kind, reply[0]);
    if (length && reply.size() > *length) reply = reply.first(*length);
    if (!layout.uses_report_ids) reply = reply.subspan(1);
    r.data.assign(reply.begin(), reply.end());
    return r;
  };
}

// The driver's report (id first) from the wire's bytes.
std::vector<std::uint8_t> with_id(const HidReportLayout& layout, std::uint8_t id, std::span<const std::uint8_t> wire) {
  const std::size_t at = layout.uses_report_ids ? 0 : 1;
  std::vector<std::uint8_t> report(at + wire.size(), id);
  std::copy(wire.begin(), wire.end(), report.begin() + static_cast<std::ptrdiff_t>(at));
  return report;
}

class HidTranslator final : public UsbfsTranslator {
 public:
  std::optional<UsbfsCall> control(const UsbfsInterface& interface, const UsbSetup& setup,
                                   std::span<const std::uint8_t> data_out) override {
    const auto hid = std::dynamic_pointer_cast<SimulatedHidDevice>(interface.device);
    if (!hid) return stall();
    const HidReportLayout& layout = hid->layout();
    if (setup.kind() == 0) {
      // Standard GET_DESCRIPTOR of a class descriptor.
      if (setup.request != get_descriptor || (setup.value >> 8) != report_descriptor_type || (setup.value & 0xFF) != 0)
        return stall();
      UsbfsCall c;
      c.code = hid_ioctl::get_collection_descriptor;
      c.output_size = 0xFFFF;
      return c;
    }
    if (setup.kind() != 1) return std::nullopt;  // vendor requests: the adapter's own handling
    const std::uint8_t type = static_cast<std::uint8_t>(setup.value >> 8);
    const std::uint8_t id = static_cast<std::uint8_t>(setup.value);
    switch (setup.request) {
      case get_report: {
        if (!setup.in() || (type != hid_wire::report_type_input && type != hid_wire::report_type_feature))
          return stall();
        const HidReportKind kind = type == hid_wire::report_type_input ? HidReportKind::input : HidReportKind::feature;
        UsbfsCall c;
        c.code = kind == HidReportKind::input ? hid_ioctl::get_input_report : hid_ioctl::get_feature;
        c.input = {id};
        c.output_size = layout.report_length(kind, id).value_or(1u + setup.length);
        c.answer = report_answer(layout, kind);
        return c;
      }
      case set_report: {
        if (setup.in() || (type != hid_wire::report_type_output && type != hid_wire::report_type_feature))
          return stall();
        UsbfsCall c;
        c.code = type == hid_wire::report_type_output ? hid_ioctl::write_report : hid_ioctl::set_feature;
        c.input = with_id(layout, id, data_out);
        return c;
      }
      case set_idle:
        if (setup.in()) return stall();
        return at_once(0);
      default:
        return stall();
    }
  }

  UsbfsCall transfer(const UsbfsInterface& interface, std::uint8_t type, std::uint8_t endpoint,
                     std::span<const std::uint8_t> data_out, std::size_t) override {
    UsbfsCall c;
    const auto hid = std::dynamic_pointer_cast<SimulatedHidDevice>(interface.device);
    if (!hid || type != UsbfsAdapter::urb_type_interrupt) {
      c.refuse = -EINVAL;
      return c;
    }
    const HidReportLayout& layout = hid->layout();
    if (endpoint & 0x80) {
      c.code = hid_ioctl::read_report;
      c.output_size = layout.byte_length(HidReportKind::input);
      c.answer = report_answer(layout, HidReportKind::input);
      return c;
    }
    c.code = hid_ioctl::write_report;
    c.input = with_id(layout, 0, data_out);
    return c;
  }
};

}  // namespace

std::shared_ptr<UsbfsTranslator> make_hid_translator() { return std::make_shared<HidTranslator>(); }

}  // namespace platform
