// HID interfaces (class 3) answering the HID class driver's requests
// (platform/hid_requests.hpp) from the device:
//
// - The report descriptor is read once, when the interface is first opened
//   (GET_DESCRIPTOR 0x22 to the interface, as long as the HID descriptor's
//   wDescriptorLength), and kept while the device is present; an interface
//   whose report descriptor cannot be read or parsed fails the open.
// - Identity from the device descriptor, strings from the device's string
//   descriptors in the first language of its table.
// - Input and feature reports on request are GET_REPORT, features set
//   SET_REPORT, output reports go through the interrupt OUT endpoint (else
//   SET_REPORT). A descriptor without report ids has no id byte on the
//   wire: the driver's reports carry id 0 first.
// - While the interface is open its interrupt IN endpoint is read without
//   pause, and input reports wait in a ring of 32 for the reads (the oldest
//   is dropped when it is full), as the HID class driver buffers them; the
//   ring is emptied when the last handle closes.
// - Once the device is gone requests fail with device_not_connected.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/hid_requests.hpp"
#include "platform/little_endian.hpp"
#include "usb_backend_internal.hpp"

namespace platform::usb_backend_detail {

namespace {

constexpr std::uint8_t report_descriptor_type = 0x22;
constexpr std::uint8_t string_descriptor_type = 0x03;
constexpr std::uint8_t get_descriptor = 6;
using hid_wire::get_report;
using hid_wire::set_report;
constexpr std::uint8_t class_in = 0xA1;   // class, interface, device to host
constexpr std::uint8_t class_out = 0x21;  // class, interface, host to device
using hid_wire::report_type_feature;
using hid_wire::report_type_input;
using hid_wire::report_type_output;
constexpr std::uint8_t transfer_interrupt = 3;

// Input reports the driver keeps for the reads (its default ring size).
constexpr std::size_t input_ring_size = 32;
// A report descriptor whose HID descriptor gives no length is asked for
// with this many bytes.
constexpr std::uint16_t default_report_descriptor_length = 4096;
// How long an open waits for the report descriptor (real time: the device's
// answer, not a wait of the request layer).
constexpr std::chrono::seconds report_descriptor_wait{5};

// The HID class driver reports a device gone as device_not_connected.
WinError hid_status(WinError status) {
  return status == win_error::driver_device_removed ? win_error::device_not_connected : status;
}

// What the report descriptor gives.
struct Described {
  std::vector<std::uint8_t> descriptor;
  HidReportLayout layout;
};

class HidInterface final : public InterfaceDevice, public std::enable_shared_from_this<HidInterface> {
 public:
  HidInterface(std::shared_ptr<DeviceLink> link, InterfacePlan plan)
      : InterfaceDevice(std::move(link), std::move(plan)) {
    for (const Endpoint& e : this->plan().endpoints) {
      if (e.type() != transfer_interrupt) continue;
      if (e.in() && !in_endpoint_) in_endpoint_ = e;
      if (!e.in() && !out_endpoint_) out_endpoint_ = e;
    }
  }

  WinError on_open(const BusInterface& interface) override {
    const WinError e = InterfaceDevice::on_open(interface);
    if (e != win_error::success) return e;
    if (described()) return win_error::success;
    InterfaceDevice::on_close(interface);
    return win_error::gen_failure;
  }

  WinError removed_error() const override { return win_error::device_not_connected; }

  void io_control(IoRequest& request) override {
    const std::shared_ptr<OpenHandle> h = handle();
    const std::shared_ptr<const Described> d = described();
    if (!h || !d) return request.fail(win_error::invalid_handle);
    const libusb_device_descriptor& dd = plan().device_descriptor;
    switch (request.code()) {
      case hid_ioctl::get_collection_information: {
        HidCollectionInformation info;
        info.descriptor_size = static_cast<std::uint32_t>(d->descriptor.size());
        info.vendor_id = dd.idVendor;
        info.product_id = dd.idProduct;
        info.version_number = dd.bcdDevice;
        return request.reply(info.encode());
      }
      case hid_ioctl::get_manufacturer_string:
        return string_request(request, h, dd.iManufacturer);
      case hid_ioctl::get_product_string:
        return string_request(request, h, dd.iProduct);
      case hid_ioctl::get_serial_number_string:
        return string_request(request, h, dd.iSerialNumber);
      case hid_ioctl::get_collection_descriptor:
        if (request.output().size() < d->descriptor.size()) return request.fail(win_error::insufficient_buffer);
        return request.reply(d->descriptor);
      case hid_ioctl::get_input_report:
        return get_report_request(request, h, d->layout, HidReportKind::input);
      case hid_ioctl::get_feature:
        return get_report_request(request, h, d->layout, HidReportKind::feature);
      case hid_ioctl::set_feature:
        return set_feature_request(request, h, d->layout);
      case hid_ioctl::write_report:
        return write_report_request(request, h, d->layout);
      case hid_ioctl::read_report:
        return read_report_request(request, h, *d);
      default:
        // The HID class driver's answer to a code it does not know.
        return request.fail(win_error::invalid_function);
    }
  }

 protected:
  void opened() override {
    const std::shared_ptr<OpenHandle> h = handle();
    if (!h) return;
    if (!described()) read_report_descriptor(h);
    const auto d = described();
    std::uint64_t reader;
    {
      std::lock_guard g(m_);
      open_ = true;
      open_handle_ = h;
      ++reader_number_;
      ring_.clear();
      reader = d ? begin_reading(*d) : 0;
    }
    if (reader) submit_reader(h, *d, reader);
  }

  void closing() override {
    TransferRef reader;
    std::shared_ptr<OpenHandle> open_handle;
    {
      std::lock_guard g(m_);
      open_ = false;
      open_handle = std::move(open_handle_);
      ++reader_number_;
      ring_.clear();
      reading_ = false;
      reader = reader_;
      reader_ = {};
    }
    reader.cancel();
  }

 private:
  std::shared_ptr<const Described> described() const {
    std::lock_guard g(m_);
    return described_;
  }

  // The one request the opening thread waits for, bounded in real time:
  // the report descriptor at the first open. libusb's event thread ends the
  // transfer (the opening thread never handles libusb's events itself).
  void read_report_descriptor(const std::shared_ptr<OpenHandle>& h) {
    struct Wait {
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
      WinError status = win_error::gen_failure;
      std::vector<std::uint8_t> data;
    };
    const std::uint16_t length = hid_report_descriptor_length(plan().extra).value_or(default_report_descriptor_length);
    auto wait = std::make_shared<Wait>();
    const TransferRef t =
        submit_control(h, 0x81, get_descriptor, static_cast<std::uint16_t>(report_descriptor_type << 8),
                       static_cast<std::uint16_t>(plan().number), {}, length,
                       [wait](WinError status, std::span<const std::uint8_t> data, std::uint32_t) {
                         std::lock_guard g(wait->m);
                         wait->status = status;
                         wait->data.assign(data.begin(), data.end());
                         wait->done = true;
                         wait->cv.notify_all();
                       });
    std::unique_lock lock(wait->m);
    if (!wait->cv.wait_for(lock, report_descriptor_wait, [&] { return wait->done; })) {
      lock.unlock();
      t.cancel();
      std::fprintf(stderr, "USB: no report descriptor from %s\n", narrow(plan().bus.path).c_str());
      return;
    }
    if (wait->status != win_error::success) {
      std::fprintf(stderr, "USB: cannot read the report descriptor of %s (error %u)\n", narrow(plan().bus.path).c_str(),
                   static_cast<unsigned>(wait->status));
      return;
    }
    auto layout = parse_hid_report_descriptor(wait->data);
    if (!layout) {
      std::fprintf(stderr, "USB: the report descriptor of %s cannot be read\n", narrow(plan().bus.path).c_str());
      return;
    }
    auto d = std::make_shared<Described>();
    d->descriptor = std::move(wait->data);
    d->layout = std::move(*layout);
    lock.unlock();
    std::lock_guard g(m_);
    described_ = std::move(d);
  }

  // --- Reading the interrupt IN endpoint --------------------------------------

  // One interrupt IN transfer is in flight while the interface is open.
  // begin_reading (under m_) decides that the next one goes out and numbers
  // it (0: none goes out); submit_reader, without the lock (a submission
  // that fails ends at once), sends it.
  std::uint64_t begin_reading(const Described& d) {
    if (!open_ || reading_ || !in_endpoint_ || d.layout.byte_length(HidReportKind::input) == 0) return 0;
    reading_ = true;
    return ++reader_number_;
  }

  void submit_reader(const std::shared_ptr<OpenHandle>& h, const Described& d, std::uint64_t number) {
    const bool ids = d.layout.uses_report_ids;
    std::uint32_t length = d.layout.byte_length(HidReportKind::input) - (ids ? 0u : 1u);
    // Whole packets, so that a device sending its longest report never overflows.
    const std::uint32_t packet = in_endpoint_->max_packet_size & 0x7FF;
    if (packet) length = std::max<std::uint32_t>(packet, (length + packet - 1) / packet * packet);
    const std::weak_ptr<HidInterface> self = weak_from_this();
    const TransferRef t =
        submit_pipe(h, in_endpoint_->address, LIBUSB_TRANSFER_TYPE_INTERRUPT, {}, length,
                    [self, number](WinError status, std::span<const std::uint8_t> data, std::uint32_t) {
                      if (auto me = self.lock()) me->input_done(number, status, data);
                    });
    bool stale;
    {
      std::lock_guard g(m_);
      // Still the transfer in flight: kept for the last close to cancel.
      stale = number != reader_number_;
      if (!stale && reading_) reader_ = t;
    }
    if (stale) t.cancel();
  }

  // An interrupt IN transfer ended (on libusb's event thread).
  void input_done(std::uint64_t number, WinError status, std::span<const std::uint8_t> data) {
    const std::shared_ptr<const Described> d = described();
    std::uint64_t next = 0;
    std::shared_ptr<OpenHandle> h;
    {
      std::lock_guard g(m_);
      if (number != reader_number_ || !open_ || !d) return;
      reading_ = false;
      reader_ = {};
      if (status == win_error::operation_aborted) return;
      if (status != win_error::success) {
        // The device is gone or the endpoint failed: the reads waiting end
        // with it; a later read starts reading again.
        std::deque<PendingIo> reads;
        reads.swap(reads_);
        for (auto& r : reads) r.fail(hid_status(status));
        return;
      }
      if (!data.empty()) deliver(*d, data);
      next = begin_reading(*d);
      h = open_handle_;
    }
    if (next) submit_reader(h, *d, next);
  }

  // One input report from the wire, to the oldest waiting read or the ring.
  // Under m_.
  void deliver(const Described& d, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> report;
    if (!d.layout.uses_report_ids) report.push_back(0);
    report.insert(report.end(), data.begin(), data.end());
    // A report of an id the descriptor does not declare is dropped.
    if (!d.layout.report_length(HidReportKind::input, report[0])) return;
    report.resize(d.layout.byte_length(HidReportKind::input), 0);
    while (!reads_.empty()) {
      PendingIo read = std::move(reads_.front());
      reads_.pop_front();
      if (read.complete(report)) return;  // a read that ended passes the report on
    }
    ring_.push_back(std::move(report));
    if (ring_.size() > input_ring_size) ring_.pop_front();
  }

  void read_report_request(IoRequest& request, const std::shared_ptr<OpenHandle>& h, const Described& d) {
    const std::uint32_t length = d.layout.byte_length(HidReportKind::input);
    if (length == 0) return request.fail(win_error::invalid_function);
    if (request.output().size() < length) return request.fail(win_error::invalid_user_buffer);
    std::uint64_t reader;
    {
      std::lock_guard g(m_);
      if (!ring_.empty()) {
        request.reply(ring_.front());
        ring_.pop_front();
        return;
      }
      std::erase_if(reads_, [](const PendingIo& p) { return p.ended(); });
      reads_.push_back(request.defer());
      reader = begin_reading(d);
    }
    if (reader) submit_reader(h, d, reader);
  }

  // --- Requests on the control pipe and the interrupt OUT endpoint ----------

  void string_request(IoRequest& request, const std::shared_ptr<OpenHandle>& h, std::uint8_t index) {
    if (index == 0) return request.fail(win_error::invalid_parameter);
    PendingIo pending = request.defer();
    auto steps = std::make_shared<TransferStage>();
    pending.set_cancel_handler([steps] { steps->cancel(); });
    auto fetch = [pending, steps, h, index](std::uint16_t language) mutable {
      steps->set(submit_control(
          h, 0x80, get_descriptor, static_cast<std::uint16_t>((string_descriptor_type << 8) | index), language, {}, 255,
          [pending](WinError status, std::span<const std::uint8_t> data, std::uint32_t) mutable {
            if (status != win_error::success) return static_cast<void>(pending.fail(hid_status(status)));
            if (data.size() < 2 || data[1] != string_descriptor_type || data[0] < 2)
              return static_cast<void>(pending.fail(win_error::gen_failure));
            const std::size_t end = std::min<std::size_t>(data[0], data.size());
            std::vector<std::uint8_t> text(data.begin() + 2, data.begin() + 2 + ((end - 2) & ~std::size_t{1}));
            if (text.size() + 2 <= pending.output_size()) text.insert(text.end(), {0, 0});
            pending.complete(text);
          }));
    };
    if (const int language = language_->load(); language >= 0) return fetch(static_cast<std::uint16_t>(language));
    auto cached = language_;
    steps->set(submit_control(
        h, 0x80, get_descriptor, string_descriptor_type << 8, 0, {}, 255,
        [pending, fetch, cached](WinError status, std::span<const std::uint8_t> data, std::uint32_t) mutable {
          if (status != win_error::success) return static_cast<void>(pending.fail(hid_status(status)));
          if (data.size() < 4 || data[0] < 4 || data[1] != string_descriptor_type)
            return static_cast<void>(pending.fail(win_error::gen_failure));
          const std::uint16_t language = le::get16(&data[2]);
          cached->store(language);
          fetch(language);
        }));
  }

  // A control request that ends `request`; `shape` makes the reply of the
  // IN data (none: no reply data).
  static void control(IoRequest& request, const std::shared_ptr<OpenHandle>& h, std::uint8_t bm_request_type,
                      std::uint8_t b_request, std::uint16_t value, std::uint16_t index,
                      std::span<const std::uint8_t> data_out, std::uint16_t in_length,
                      std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t>)> shape) {
    PendingIo pending = request.defer();
    TransferRef t = submit_control(h, bm_request_type, b_request, value, index, data_out, in_length,
                                   [pending, shape = std::move(shape)](
                                       WinError status, std::span<const std::uint8_t> data, std::uint32_t) mutable {
                                     if (status != win_error::success)
                                       return static_cast<void>(pending.fail(hid_status(status)));
                                     if (!shape) return static_cast<void>(pending.complete());
                                     pending.complete(shape(data));
                                   });
    cancel_with(pending, t);
  }

  void get_report_request(IoRequest& request, const std::shared_ptr<OpenHandle>& h, const HidReportLayout& layout,
                          HidReportKind kind) {
    if (request.input().size() != 1) return request.fail(win_error::invalid_parameter);
    const std::uint8_t id = request.input()[0];
    const auto length = layout.report_length(kind, id);
    if (!length) return request.fail(win_error::invalid_parameter);
    if (request.output().size() < *length) return request.fail(win_error::invalid_user_buffer);
    const bool ids = layout.uses_report_ids;
    const std::uint8_t type = kind == HidReportKind::input ? report_type_input : report_type_feature;
    const auto wire_length = static_cast<std::uint16_t>(*length - (ids ? 0 : 1));
    const std::uint32_t report_length = *length;
    control(request, h, class_in, get_report, static_cast<std::uint16_t>((type << 8) | id),
            static_cast<std::uint16_t>(plan().number), {}, wire_length,
            [id, ids, report_length](std::span<const std::uint8_t> data) {
              // The report as the descriptor gives its length, id first.
              std::vector<std::uint8_t> report(report_length, 0);
              report[0] = id;
              const std::size_t at = ids ? 0 : 1;
              const std::size_t n = std::min(data.size(), report.size() - at);
              if (n) std::memcpy(report.data() + at, data.data(), n);
              return report;
            });
  }

  void set_feature_request(IoRequest& request, const std::shared_ptr<OpenHandle>& h, const HidReportLayout& layout) {
    const auto input = request.input();
    if (input.empty()) return request.fail(win_error::invalid_parameter);
    const auto length = layout.report_length(HidReportKind::feature, input[0]);
    if (!length) return request.fail(win_error::invalid_parameter);
    if (input.size() < *length) return request.fail(win_error::invalid_user_buffer);
    const auto wire = layout.uses_report_ids ? input : input.subspan(1);
    if (wire.size() > 0xFFFF) return request.fail(win_error::invalid_parameter);
    control(request, h, class_out, set_report, static_cast<std::uint16_t>((report_type_feature << 8) | input[0]),
            static_cast<std::uint16_t>(plan().number), wire, 0, nullptr);
  }

  void write_report_request(IoRequest& request, const std::shared_ptr<OpenHandle>& h, const HidReportLayout& layout) {
    const auto input = request.input();
    const std::uint32_t length = layout.byte_length(HidReportKind::output);
    if (length == 0) return request.fail(win_error::invalid_function);
    if (input.size() < length) return request.fail(win_error::invalid_user_buffer);
    if (!layout.report_length(HidReportKind::output, input[0])) return request.fail(win_error::invalid_parameter);
    const auto wire = layout.uses_report_ids ? input : input.subspan(1);
    if (!out_endpoint_) {
      if (wire.size() > 0xFFFF) return request.fail(win_error::invalid_parameter);
      return control(request, h, class_out, set_report,
                     static_cast<std::uint16_t>((report_type_output << 8) | input[0]),
                     static_cast<std::uint16_t>(plan().number), wire, 0, nullptr);
    }
    PendingIo pending = request.defer();
    TransferRef t = submit_pipe(h, out_endpoint_->address, LIBUSB_TRANSFER_TYPE_INTERRUPT, wire, 0,
                                [pending](WinError status, std::span<const std::uint8_t>, std::uint32_t) mutable {
                                  if (status != win_error::success)
                                    pending.fail(hid_status(status));
                                  else
                                    pending.complete();
                                });
    cancel_with(pending, t);
  }

  std::optional<Endpoint> in_endpoint_;
  std::optional<Endpoint> out_endpoint_;
  // The first language of the string descriptor table, once read (-1: not yet).
  const std::shared_ptr<std::atomic<int>> language_ = std::make_shared<std::atomic<int>>(-1);

  mutable std::mutex m_;
  std::shared_ptr<const Described> described_;
  bool open_ = false;
  // The device's handle while the interface is open, for the transfers
  // libusb's event thread sends on (never asking the link from there).
  std::shared_ptr<OpenHandle> open_handle_;
  // The number of the interrupt IN transfer in flight; it changes with every
  // transfer, first open and last close, so that a transfer of an earlier
  // opening ends nothing of this one.
  std::uint64_t reader_number_ = 0;
  bool reading_ = false;
  TransferRef reader_;
  std::deque<std::vector<std::uint8_t>> ring_;
  std::deque<PendingIo> reads_;
};

}  // namespace

std::shared_ptr<InterfaceDevice> make_hid_interface(std::shared_ptr<DeviceLink> link, InterfacePlan plan) {
  return std::make_shared<HidInterface>(std::move(link), std::move(plan));
}

}  // namespace platform::usb_backend_detail

namespace platform {

std::optional<std::uint16_t> hid_report_descriptor_length(std::span<const std::uint8_t> extra) {
  constexpr std::uint8_t hid_descriptor = 0x21;
  constexpr std::uint8_t report_descriptor = 0x22;
  std::size_t at = 0;
  while (extra.size() - at >= 2) {
    const std::size_t length = extra[at];
    if (length < 2 || length > extra.size() - at) break;
    if (extra[at + 1] == hid_descriptor && length >= 9) {
      // bNumDescriptors, then (bDescriptorType, wDescriptorLength) entries.
      const std::size_t count = extra[at + 5];
      for (std::size_t i = 0; i < count && 6 + 3 * (i + 1) <= length; ++i) {
        const std::uint8_t* d = &extra[at + 6 + 3 * i];
        if (d[0] == report_descriptor) return static_cast<std::uint16_t>(d[1] | (d[2] << 8));
      }
      return std::nullopt;
    }
    at += length;
  }
  return std::nullopt;
}

}  // namespace platform
