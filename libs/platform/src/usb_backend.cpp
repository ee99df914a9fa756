#include "platform/usb_backend.hpp"

#include <libusb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/bus_device.hpp"
#include "platform/clock.hpp"
#include "platform/dfu_requests.hpp"
#include "platform/thread.hpp"
#include "platform/usb_bus.hpp"
#include "platform/usb_driver.hpp"
#include "platform/usb_requests.hpp"

namespace platform {

namespace {

constexpr std::uint8_t dfu_class = 0xFE;
constexpr std::uint8_t dfu_subclass = 0x01;
constexpr std::uint8_t dfu_functional_descriptor = 0x21;

namespace dfu_request {
constexpr std::uint8_t detach = 0;
constexpr std::uint8_t dnload = 1;
constexpr std::uint8_t upload = 2;
constexpr std::uint8_t getstatus = 3;
constexpr std::uint8_t clrstatus = 4;
constexpr std::uint8_t getstate = 5;
constexpr std::uint8_t abort = 6;
}  // namespace dfu_request

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Paths are ASCII.
std::string narrow(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

WinError open_error(int libusb_error) {
  switch (libusb_error) {
    case LIBUSB_ERROR_ACCESS:
      return win_error::access_denied;
    case LIBUSB_ERROR_BUSY:
      return win_error::busy;
    case LIBUSB_ERROR_NO_DEVICE:
      return win_error::driver_device_removed;
    case LIBUSB_ERROR_NO_MEM:
      return win_error::not_enough_memory;
    default:
      return win_error::gen_failure;
  }
}

// An open libusb handle; closed when the last user (an open bus handle or a
// transfer in flight) lets go of it.
struct OpenHandle {
  libusb_device_handle* handle = nullptr;
  ~OpenHandle() {
    if (handle) libusb_close(handle);
  }
};

// Handles let go of inside libusb's event handling (a transfer's callback)
// are closed after it: libusb_close must not run there.
std::mutex retired_m;
std::vector<std::shared_ptr<OpenHandle>> retired;

void retire(std::shared_ptr<OpenHandle> h) {
  if (!h) return;
  std::lock_guard g(retired_m);
  retired.push_back(std::move(h));
}

void close_retired() {
  std::vector<std::shared_ptr<OpenHandle>> closing;
  {
    std::lock_guard g(retired_m);
    closing.swap(retired);
  }
}

enum class Role { device, dfu };

struct InterfacePlan {
  BusInterface bus;
  Role role = Role::device;
  int number = -1;  // the bInterfaceNumber, -1 for the device as a whole
  std::uint8_t protocol = 0;
  dfu::DriverInfo dfu_info;
};

// One libusb transfer behind one pending request.
struct Transfer {
  std::mutex m;
  libusb_transfer* transfer = nullptr;
  bool submitted = false;
  bool done = false;
  bool whole_descriptor = false;  // a reply longer than the caller's buffer is insufficient_buffer
  std::uint32_t output_size = 0;
  PendingIo pending;
  std::shared_ptr<OpenHandle> handle;
  std::shared_ptr<Transfer> self;  // alive until libusb's callback
};

WinError transfer_error(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
      return win_error::success;
    case LIBUSB_TRANSFER_STALL:
      return win_error::gen_failure;
    case LIBUSB_TRANSFER_NO_DEVICE:
      return win_error::driver_device_removed;
    case LIBUSB_TRANSFER_CANCELLED:
      return win_error::operation_aborted;
    case LIBUSB_TRANSFER_TIMED_OUT:
      return win_error::sem_timeout;
    default:
      return win_error::gen_failure;
  }
}

void LIBUSB_CALL control_done(libusb_transfer* t) {
  auto* raw = static_cast<Transfer*>(t->user_data);
  std::shared_ptr<Transfer> x;
  WinError status;
  std::uint32_t length;
  {
    std::lock_guard g(raw->m);
    x = std::move(raw->self);
    x->done = true;
    status = transfer_error(t->status);
    length = static_cast<std::uint32_t>(std::max(t->actual_length, 0));
  }
  const std::uint8_t* data = libusb_control_transfer_get_data(t);
  if (status == win_error::success && x->whole_descriptor && length > x->output_size) {
    x->pending.fail(win_error::insufficient_buffer);
  } else if (status == win_error::success) {
    x->pending.finish_with(win_error::success, [&](std::span<std::uint8_t> out) {
      const std::size_t n = std::min<std::size_t>(length, out.size());
      if (n) std::memcpy(out.data(), data, n);
      return static_cast<std::uint32_t>(n);
    });
  } else {
    x->pending.fail(status);
  }
  libusb_free_transfer(t);
  std::shared_ptr<OpenHandle> handle;
  {
    std::lock_guard g(x->m);
    x->transfer = nullptr;
    handle = std::move(x->handle);
  }
  retire(std::move(handle));
}

}  // namespace

std::optional<dfu::DriverInfo> dfu_info_from_descriptors(std::span<const std::uint8_t> extra, std::uint8_t protocol) {
  std::size_t at = 0;
  while (extra.size() - at >= 2) {
    const std::size_t length = extra[at];
    if (length < 2 || length > extra.size() - at) break;
    if (extra[at + 1] == dfu_functional_descriptor && length >= 7) {
      dfu::DriverInfo info;
      info.mode = protocol == 2 ? dfu::mode::dfu : dfu::mode::runtime;
      info.attributes = extra[at + 2];
      info.detach_timeout = le16(&extra[at + 3]);
      info.transfer_size = le16(&extra[at + 5]);
      return info;
    }
    at += length;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------

class RealUsbDevice;

struct UsbBackend::Impl : std::enable_shared_from_this<UsbBackend::Impl> {
  UsbBackendOptions options;
  libusb_context* ctx = nullptr;
  libusb_hotplug_callback_handle hotplug = 0;
  bool hotplug_registered = false;
  int stop_fd = -1;
  std::atomic<bool> stopping{false};
  std::thread events;

  mutable std::mutex m;
  std::map<libusb_device*, std::shared_ptr<RealUsbDevice>> devices;

  ~Impl();
  void run_events();
  void arrived(libusb_device* dev);
  void left(libusb_device* dev);
};

class RealUsbDevice final : public BusDevice {
 public:
  RealUsbDevice(libusb_device* dev, std::vector<InterfacePlan> plans)
      : dev_(libusb_ref_device(dev)), plans_(std::move(plans)) {}
  ~RealUsbDevice() override { libusb_unref_device(dev_); }

  const std::vector<InterfacePlan>& plans() const { return plans_; }

  WinError on_open(const BusInterface& interface) override {
    const InterfacePlan* plan = find(interface);
    if (!plan) return win_error::file_not_found;
    std::lock_guard g(m_);
    if (!open_) {
      libusb_device_handle* h = nullptr;
      const int r = libusb_open(dev_, &h);
      if (r != 0) {
        // The program's log says why a present device cannot be used.
        std::fprintf(stderr, "USB: cannot open %s (bus %u, address %u): %s%s\n", narrow(interface.path).c_str(),
                     libusb_get_bus_number(dev_), libusb_get_device_address(dev_),
                     libusb_strerror(static_cast<libusb_error>(r)),
                     r == LIBUSB_ERROR_ACCESS ? " (no permission on its usbfs node: install the udev rule "
                                                "70-korvane-usb.rules)"
                                              : "");
        return open_error(r);
      }
      open_ = std::make_shared<OpenHandle>();
      open_->handle = h;
      // A kernel driver is detached only from an interface that is claimed,
      // and attached again when it is released.
      libusb_set_auto_detach_kernel_driver(h, 1);
    }
    if (plan->number >= 0 && claims_[plan->number]++ == 0) {
      const int r = libusb_claim_interface(open_->handle, plan->number);
      if (r != 0) {
        std::fprintf(stderr, "USB: cannot claim interface %d of %s: %s\n", plan->number, narrow(interface.path).c_str(),
                     libusb_strerror(static_cast<libusb_error>(r)));
        claims_.erase(plan->number);
        if (opens_ == 0) open_.reset();
        return open_error(r);
      }
    }
    ++opens_;
    return win_error::success;
  }

  void on_close(const BusInterface& interface) override {
    const InterfacePlan* plan = find(interface);
    if (!plan) return;
    std::lock_guard g(m_);
    if (!open_) return;
    if (plan->number >= 0) {
      auto it = claims_.find(plan->number);
      if (it != claims_.end() && --it->second == 0) {
        libusb_release_interface(open_->handle, plan->number);
        claims_.erase(it);
      }
    }
    if (--opens_ == 0) open_.reset();
  }

  void io_control(IoRequest& request) override {
    const InterfacePlan* plan = find(request.target());
    std::shared_ptr<OpenHandle> h;
    {
      std::lock_guard g(m_);
      h = open_;
    }
    if (!plan || !h) return request.fail(win_error::invalid_handle);
    const std::uint32_t code = request.code();
    if (code == driver_ioctl::driver_version) {
      const auto reply = encode_driver_version(UsbBackend::driver_version);
      return request.reply(reply);
    }
    if (code == driver_ioctl::get_descriptor) return get_descriptor(request, h);
    if (code == driver_ioctl::vendor_request) return vendor_request(request, h);
    if (plan->role == Role::dfu && (code >> 16) == 0x8086) return dfu_request(request, *plan, h);
    reject_unknown(request);
  }

 private:
  const InterfacePlan* find(const BusInterface& interface) const {
    const std::u16string key = lower_case_path(interface.path);
    for (const auto& p : plans_)
      if (lower_case_path(p.bus.path) == key) return &p;
    return nullptr;
  }

  void get_descriptor(IoRequest& request, const std::shared_ptr<OpenHandle>& h) {
    auto what = DescriptorRequest::decode(request.input());
    if (!what || what->recipient > 1) return request.fail(win_error::invalid_parameter);
    // A HID report descriptor is asked of its interface, by number.
    const bool report = what->recipient == 1 && what->type == usb_descriptor::hid_report;
    // The driver names a configuration by its value (1 for the first); the
    // wire by its zero-based index.
    const bool configuration = what->type == usb_descriptor::configuration;
    if (configuration && what->index == 0) return request.fail(win_error::gen_failure);
    const std::uint8_t wire_index = configuration ? static_cast<std::uint8_t>(what->index - 1) : what->index;
    const std::uint16_t value = static_cast<std::uint16_t>((what->type << 8) | (report ? 0 : wire_index));
    const std::uint16_t index = report ? what->index : what->language;
    // Whole descriptors: ask for more than the caller holds, so that a
    // longer one is seen and refused.
    const std::uint32_t want = std::max<std::uint32_t>(request.output().size() + 1, 255);
    const std::uint16_t length = static_cast<std::uint16_t>(std::min<std::uint32_t>(want, 0xFFFF));
    submit(request, h, static_cast<std::uint8_t>(0x80 | what->recipient), 6, value, index, {}, length, true);
  }

  void vendor_request(IoRequest& request, const std::shared_ptr<OpenHandle>& h) {
    auto header = VendorRequestHeader::decode(request.input());
    if (!header) return request.fail(win_error::invalid_parameter);
    const auto data = request.input().subspan(VendorRequestHeader::size);
    if (header->direction) {
      if (request.output().size() < header->length) return request.fail(win_error::insufficient_buffer);
      return submit(request, h, header->bm_request_type(), header->request, header->value, header->index, {},
                    header->length, false);
    }
    if (data.size() != header->length) return request.fail(win_error::invalid_parameter);
    submit(request, h, header->bm_request_type(), header->request, header->value, header->index, data, 0, false);
  }

  void dfu_request(IoRequest& request, const InterfacePlan& plan, const std::shared_ptr<OpenHandle>& h) {
    namespace io = driver_ioctl;
    const auto in = request.input();
    const std::size_t out = request.output().size();
    const auto iface = static_cast<std::uint16_t>(plan.number);
    constexpr std::uint8_t class_out = 0x21;
    constexpr std::uint8_t class_in = 0xA1;
    switch (request.code()) {
      case io::dfu_driver_info: {
        if (out < dfu::driver_info_size) return request.fail(win_error::insufficient_buffer);
        const auto bytes = plan.dfu_info.encode();
        return request.reply(bytes);
      }
      case io::dfu_request_909:
      case io::dfu_request_90a:
        return request.complete();
      case io::dfu_detach:
        return submit(request, h, class_out, dfu_request::detach, plan.dfu_info.detach_timeout, iface, {}, 0, false);
      case io::dfu_download: {
        if (in.size() != dfu::transfer_block_size || le16(&in[2]) > dfu::transfer_data_size)
          return request.fail(win_error::invalid_parameter);
        const std::uint16_t length = le16(&in[2]);
        return submit(request, h, class_out, dfu_request::dnload, le16(&in[0]), iface,
                      in.subspan(dfu::transfer_header_size, length), 0, false);
      }
      case io::dfu_upload: {
        if (in.size() != dfu::upload_request_size) return request.fail(win_error::invalid_parameter);
        const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(out, 0xFFFF));
        return submit(request, h, class_in, dfu_request::upload, le16(&in[0]), iface, {}, length, false);
      }
      case io::dfu_get_status:
        if (out < dfu::status_size) return request.fail(win_error::insufficient_buffer);
        return submit(request, h, class_in, dfu_request::getstatus, 0, iface, {}, dfu::status_size, false);
      case io::dfu_clear_status:
        return submit(request, h, class_out, dfu_request::clrstatus, 0, iface, {}, 0, false);
      case io::dfu_get_state:
        if (out < 1) return request.fail(win_error::insufficient_buffer);
        return submit(request, h, class_in, dfu_request::getstate, 0, iface, {}, 1, false);
      case io::dfu_abort:
        return submit(request, h, class_out, dfu_request::abort, 0, iface, {}, 0, false);
      case io::dfu_return_to_runtime: {
        // Leaving the update mode is a bus reset; the device then comes back
        // as a new device (its removal and arrival reach the bus).
        const int r = libusb_reset_device(h->handle);
        if (r == 0 || r == LIBUSB_ERROR_NOT_FOUND || r == LIBUSB_ERROR_NO_DEVICE) return request.complete();
        return request.fail(win_error::gen_failure);
      }
      default:
        return reject_unknown(request);
    }
  }

  // One control transfer; the request stays pending until libusb ends it.
  void submit(IoRequest& request, const std::shared_ptr<OpenHandle>& h, std::uint8_t bm_request_type,
              std::uint8_t b_request, std::uint16_t w_value, std::uint16_t w_index,
              std::span<const std::uint8_t> data_out, std::uint16_t in_length, bool whole_descriptor) {
    const bool in = (bm_request_type & 0x80) != 0;
    const std::uint16_t length = in ? in_length : static_cast<std::uint16_t>(data_out.size());
    libusb_transfer* t = libusb_alloc_transfer(0);
    auto* buffer = static_cast<unsigned char*>(std::malloc(LIBUSB_CONTROL_SETUP_SIZE + length));
    if (!t || !buffer) {
      if (t) libusb_free_transfer(t);
      std::free(buffer);
      return request.fail(win_error::not_enough_memory);
    }
    libusb_fill_control_setup(buffer, bm_request_type, b_request, w_value, w_index, length);
    if (!in && length) std::memcpy(buffer + LIBUSB_CONTROL_SETUP_SIZE, data_out.data(), length);
    auto x = std::make_shared<Transfer>();
    x->transfer = t;
    x->whole_descriptor = whole_descriptor;
    x->output_size = static_cast<std::uint32_t>(request.output().size());
    x->handle = h;
    libusb_fill_control_transfer(t, h->handle, buffer, control_done, x.get(), 0);
    t->flags = LIBUSB_TRANSFER_FREE_BUFFER;
    x->pending = request.defer();
    x->self = x;  // libusb's callback takes it over
    int r;
    {
      std::lock_guard g(x->m);
      r = libusb_submit_transfer(t);
      if (r == 0) {
        x->submitted = true;
      } else {
        x->self.reset();
        x->transfer = nullptr;
        x->handle.reset();
      }
    }
    if (r != 0) {
      libusb_free_transfer(t);
      x->pending.fail(r == LIBUSB_ERROR_NO_DEVICE ? win_error::driver_device_removed : win_error::gen_failure);
      return;
    }
    std::weak_ptr<Transfer> weak = x;
    x->pending.set_cancel_handler([weak] {
      if (auto y = weak.lock()) {
        std::lock_guard g(y->m);
        if (y->submitted && !y->done && y->transfer) libusb_cancel_transfer(y->transfer);
      }
    });
  }

  libusb_device* dev_;
  std::vector<InterfacePlan> plans_;
  std::mutex m_;
  std::shared_ptr<OpenHandle> open_;
  int opens_ = 0;
  std::map<int, int> claims_;
};

namespace {

std::u16string instance_of(libusb_device* dev) {
  std::string s = "lx&" + std::to_string(libusb_get_bus_number(dev)) + "&";
  std::uint8_t ports[8];
  const int n = libusb_get_port_numbers(dev, ports, sizeof ports);
  if (n > 0) {
    for (int i = 0; i < n; ++i) {
      if (i) s += '.';
      s += std::to_string(ports[i]);
    }
  } else {
    s += "a" + std::to_string(libusb_get_device_address(dev));
  }
  return std::u16string(s.begin(), s.end());
}

// The interfaces a device is plugged under, from its cached descriptors.
std::vector<InterfacePlan> plan_interfaces(libusb_device* dev) {
  std::vector<InterfacePlan> plans;
  libusb_device_descriptor dd{};
  if (libusb_get_device_descriptor(dev, &dd) != 0) return plans;
  DeviceInterfacePath path;
  path.vendor_id = dd.idVendor;
  path.product_id = dd.idProduct;
  path.instance = instance_of(dev);

  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(dev, &config) != 0 && libusb_get_config_descriptor(dev, 0, &config) != 0)
    config = nullptr;
  if (config) {
    for (int i = 0; i < config->bNumInterfaces; ++i) {
      const libusb_interface& itf = config->interface[i];
      if (itf.num_altsetting < 1) continue;
      const libusb_interface_descriptor& alt = itf.altsetting[0];
      if (alt.bInterfaceClass != dfu_class || alt.bInterfaceSubClass != dfu_subclass) continue;
      InterfacePlan plan;
      plan.role = Role::dfu;
      plan.number = alt.bInterfaceNumber;
      plan.protocol = alt.bInterfaceProtocol;
      const auto info = dfu_info_from_descriptors(
          std::span<const std::uint8_t>(alt.extra, static_cast<std::size_t>(std::max(alt.extra_length, 0))),
          alt.bInterfaceProtocol);
      if (info) {
        plan.dfu_info = *info;
      } else {
        plan.dfu_info.mode = alt.bInterfaceProtocol == 2 ? dfu::mode::dfu : dfu::mode::runtime;
      }
      DeviceInterfacePath p = path;
      p.interface_class = usb_backend_dfu_interface_class;
      if (config->bNumInterfaces > 1) p.interface_number = alt.bInterfaceNumber;
      plan.bus = BusInterface{p.interface_class, make_device_interface_path(p)};
      plans.push_back(std::move(plan));
    }
    libusb_free_config_descriptor(config);
  }
  if (plans.empty()) {
    InterfacePlan plan;
    DeviceInterfacePath p = path;
    p.interface_class = usb_device_interface_class;
    plan.bus = BusInterface{p.interface_class, make_device_interface_path(p)};
    plans.push_back(std::move(plan));
  }
  return plans;
}

int LIBUSB_CALL hotplug_event(libusb_context*, libusb_device* dev, libusb_hotplug_event event, void* user) {
  auto* impl = static_cast<UsbBackend::Impl*>(user);
  if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)
    impl->arrived(dev);
  else
    impl->left(dev);
  return 0;
}

}  // namespace

void UsbBackend::Impl::arrived(libusb_device* dev) {
  libusb_device_descriptor dd{};
  if (libusb_get_device_descriptor(dev, &dd) != 0 || dd.idVendor != options.vendor_id) return;
  {
    std::lock_guard g(m);
    if (devices.count(dev)) return;
  }
  auto device = std::make_shared<RealUsbDevice>(dev, plan_interfaces(dev));
  {
    std::lock_guard g(m);
    devices.emplace(dev, device);
  }
  for (const auto& plan : device->plans()) device_bus().plug(plan.bus.interface_class, plan.bus.path, device);
}

void UsbBackend::Impl::left(libusb_device* dev) {
  std::shared_ptr<RealUsbDevice> device;
  {
    std::lock_guard g(m);
    auto it = devices.find(dev);
    if (it == devices.end()) return;
    device = std::move(it->second);
    devices.erase(it);
  }
  device_bus().unplug_device(*device);
}

void UsbBackend::Impl::run_events() {
  while (!stopping.load(std::memory_order_acquire)) {
    std::vector<pollfd> fds;
    fds.push_back(pollfd{stop_fd, POLLIN, 0});
    if (const libusb_pollfd** list = libusb_get_pollfds(ctx)) {
      for (const libusb_pollfd** p = list; *p; ++p)
        fds.push_back(pollfd{(*p)->fd, static_cast<short>((*p)->events), 0});
      libusb_free_pollfds(list);
    }
    {
      // Waiting for the devices holds no virtual time still; handling what
      // they sent does.
      OffClock off;
      ::poll(fds.data(), fds.size(), -1);
    }
    if (fds[0].revents) break;
    timeval zero{0, 0};
    libusb_handle_events_timeout_completed(ctx, &zero, nullptr);
    close_retired();
  }
}

UsbBackend::Impl::~Impl() {
  if (ctx) libusb_exit(ctx);
  if (stop_fd >= 0) ::close(stop_fd);
}

UsbBackend::UsbBackend(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<UsbBackend> UsbBackend::start(UsbBackendOptions options, std::string* error) {
  auto impl = std::make_shared<Impl>();
  impl->options = options;
  auto fail = [&](std::string why) -> std::unique_ptr<UsbBackend> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  if (int r = libusb_init(&impl->ctx); r != 0) {
    impl->ctx = nullptr;
    return fail(std::string("libusb cannot start: ") + libusb_strerror(static_cast<libusb_error>(r)));
  }
  if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) return fail("libusb has no hotplug events here");
  impl->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->stop_fd < 0) return fail("no eventfd for the USB event thread");
  const int r = libusb_hotplug_register_callback(
      impl->ctx,
      static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
      LIBUSB_HOTPLUG_ENUMERATE, options.vendor_id, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, hotplug_event,
      impl.get(), &impl->hotplug);
  if (r != 0) return fail(std::string("libusb hotplug: ") + libusb_strerror(static_cast<libusb_error>(r)));
  impl->hotplug_registered = true;
  Impl* raw = impl.get();
  impl->events = start_thread([raw] { raw->run_events(); });
  return std::unique_ptr<UsbBackend>(new UsbBackend(std::move(impl)));
}

UsbBackend::~UsbBackend() {
  impl_->stopping.store(true, std::memory_order_release);
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(impl_->stop_fd, &one, sizeof one);
  if (impl_->events.joinable()) join_thread(impl_->events);
  if (impl_->hotplug_registered) libusb_hotplug_deregister_callback(impl_->ctx, impl_->hotplug);
  std::map<libusb_device*, std::shared_ptr<RealUsbDevice>> devices;
  {
    std::lock_guard g(impl_->m);
    devices.swap(impl_->devices);
  }
  for (auto& [dev, device] : devices) device_bus().unplug_device(*device);
  // Transfers still in flight end as the context goes (their requests ended
  // with the removal above).
  timeval zero{0, 0};
  libusb_handle_events_timeout_completed(impl_->ctx, &zero, nullptr);
  close_retired();
}

std::size_t UsbBackend::devices() const {
  std::lock_guard g(impl_->m);
  return impl_->devices.size();
}

}  // namespace platform
