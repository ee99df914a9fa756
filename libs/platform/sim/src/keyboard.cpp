/*
 * Simulates a USB keyboard with HID, DFU and bulk interfaces, including a firmware update. plug
 * builds descriptors and paths for the current mode and puts them on the bus; io_control routes
 * requests to the HID device, the generic USB device or the DFU state machine. A detach or a
 * finished update schedules leave, which removes the interfaces, and then come_back, which plugs
 * them in with the new identity. Past construction, methods ending in _locked need m_ held, while
 * bus calls are made without it because on_plugged and on_unplugged take it. Scheduled steps carry
 * an epoch and do nothing once epoch_ has moved on.
 */
#include "platform/sim/keyboard.hpp"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "platform/hid_requests.hpp"
#include "platform/usb_bus.hpp"

namespace platform {

namespace {

// The largest value the three bytes written by status_reply_locked can carry.
constexpr std::uint32_t max_poll_ms = 0xFFFFFF;

// Tests existence only, so an empty or unreadable file counts as well.
bool path_exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Low byte first: 34 12 gives 0x1234. The caller must make sure that two bytes are there.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

void push16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}

std::u16string ascii16(const char* s) {
  std::u16string out;
  // The step through unsigned char keeps a byte such as 0xE9 from becoming 0xFFE9 where char is
  // signed.
  for (; *s; ++s) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s)));
  return out;
}

// Milliseconds for bwPollTimeout, rounded up so that a host that waits them
// never comes too early.
std::uint32_t poll_ms(Clock::duration d) {
  if (d <= Clock::duration::zero()) return 0;
  // 1.2 ms becomes 2, and anything above the limit is cut to 0xFFFFFF.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<std::uint32_t>(std::min<std::int64_t>(ms, max_poll_ms));
}

// FNV-1a over the things that make a USB instance id: it stays the same when
// the same keyboard comes back on the same port.
std::uint32_t instance_hash(std::uint32_t port, const std::u16string& serial, std::uint16_t product_id) {
  std::uint32_t h = 2166136261u;
  // Masks its argument to one byte, so callers can pass shifted values without trimming them.
  auto mix = [&h](std::uint32_t byte) {
    h ^= byte & 0xFF;
    h *= 16777619u;
  };
  for (int i = 0; i < 4; ++i) mix(port >> (8 * i));
  for (char16_t c : serial) {
    mix(c);
    mix(c >> 8);
  }
  // The product id differs between application and update mode, so the same keyboard on the same
  // port has a different hash in each.
  mix(product_id);
  mix(product_id >> 8);
  return h;
}

// Accepts 1 to 64 ASCII letters, digits, underscores, hyphens and dots. A space or a path
// separator such as # makes the serial number unusable, and make_plans_locked then uses a
// generated instance.
bool serial_can_be_instance(const std::u16string& s) {
  if (s.empty() || s.size() > 64) return false;
  for (char16_t c : s)
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-' ||
          c == u'.'))
      return false;
  return true;
}

// The HID class driver's requests and this layer's reads and writes of HID
// reports.
bool is_hid_class_code(std::uint32_t code) {
  // The upper 16 bits of a Windows control code are its device type. The two report codes are
  // listed separately, so they match whatever their upper half is.
  return (code >> 16) == 0x000B || code == hid_ioctl::read_report || code == hid_ioctl::write_report;
}

// Prefix 7, hash 0x1A2B3C4D and tail 1 give 7&1a2b3c4d&0&0001. Only the low 16 bits of the tail
// are printed; a larger port number still counts in full through the hash.
std::u16string generated_instance(char prefix, std::uint32_t hash, std::uint32_t tail) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%c&%08x&0&%04x", prefix, hash, tail & 0xFFFF);
  return ascii16(buf);
}

// A small vendor-defined HID report descriptor: input report 1 of five bytes
// and output report 0x82 of one byte per key.
std::vector<std::uint8_t> hid_report_descriptor(int keys) {
  // Counting the id byte, the input report is 6 bytes long and the output report for 88 keys 89.
  // Report Size is a global item, so the 8 bits set for the input report also hold for the output
  // report. The key count has one byte here and must stay below 256.
  return {0x06, 0x00,
          0xFF,        // Usage Page (vendor 0xFF00)
          0x09, 0x01,  // Usage (1)
          0xA1, 0x01,  // Collection (Application)
          0x85, 0x01,  //   Report ID (1)
          0x09, 0x02,  //   Usage (2)
          0x15, 0x00,  //   Logical Minimum (0)
          0x26, 0xFF,
          0x00,                                   //   Logical Maximum (255)
          0x75, 0x08,                             //   Report Size (8)
          0x95, 0x05,                             //   Report Count (5)
          0x81, 0x02,                             //   Input (Data, Variable, Absolute)
          0x85, 0x82,                             //   Report ID (0x82)
          0x09, 0x03,                             //   Usage (3)
          0x95, static_cast<std::uint8_t>(keys),  // Report Count (keys)
          0x91, 0x02,                             //   Output (Data, Variable, Absolute)
          0xC0};                                  // End Collection
}

void push_dfu_functional(std::vector<std::uint8_t>& d, const KeyboardConfig& c, std::uint8_t attributes) {
  // The length byte 9 covers these three bytes and the three 16-bit values that follow.
  d.insert(d.end(), {9, 0x21, attributes});
  push16(d, c.detach_timeout);
  push16(d, c.transfer_size);
  push16(d, 0x0110);  // bcdDFUVersion
}

std::vector<std::uint8_t> configuration_descriptor(KeyboardMode mode, const KeyboardConfig& c, std::uint8_t attributes,
                                                   std::size_t report_size) {
  // Bytes 2 and 3, the total length, stay zero until everything is appended, and byte 4, the
  // interface count, is set for each mode below.
  std::vector<std::uint8_t> d{9, usb_descriptor::configuration, 0, 0, 0, 1, 0, 0x80, 250};
  if (mode == KeyboardMode::application) {
    d[4] = 3;
    // Interface 0: HID with an interrupt pipe each way.
    d.insert(d.end(), {9, usb_descriptor::interface, 0, 0, 2, 0x03, 0x00, 0x00, 0});
    // The length byte 9 includes the two bytes of report size pushed next.
    d.insert(d.end(), {9, usb_descriptor::hid, 0x11, 0x01, 0x00, 1, usb_descriptor::hid_report});
    push16(d, static_cast<std::uint16_t>(report_size));
    d.insert(d.end(), {7, usb_descriptor::endpoint, 0x81, 0x03, 64, 0, 1});
    d.insert(d.end(), {7, usb_descriptor::endpoint, 0x01, 0x03, 64, 0, 1});
    // Interface 1: DFU run-time.
    d.insert(d.end(), {9, usb_descriptor::interface, 1, 0, 0, 0xFE, 0x01, 0x01, 0});
    push_dfu_functional(d, c, attributes);
    // Interface 2: vendor bulk pipes.
    d.insert(d.end(), {9, usb_descriptor::interface, 2, 0, 2, 0xFF, 0x00, 0x00, 0});
    d.insert(d.end(), {7, usb_descriptor::endpoint, 0x82, 0x02, 0x00, 0x02, 0});
    d.insert(d.end(), {7, usb_descriptor::endpoint, 0x02, 0x02, 0x00, 0x02, 0});
  } else {
    d[4] = 1;
    // Protocol 2 marks DFU mode, where the run-time interface above has protocol 1. DFU is
    // interface 0 here but interface 1 in application mode.
    d.insert(d.end(), {9, usb_descriptor::interface, 0, 0, 0, 0xFE, 0x01, 0x02, 0});
    push_dfu_functional(d, c, attributes);
  }
  // The total is 82 bytes in application mode, stored as 52 00, and 27 in update mode, stored as
  // 1B 00.
  d[2] = static_cast<std::uint8_t>(d.size());
  d[3] = static_cast<std::uint8_t>(d.size() >> 8);
  return d;
}

// The same byte goes into the DFU functional descriptor and into the driver info reply, so the two
// agree.
std::uint8_t attributes_of(const KeyboardConfig& c) {
  return static_cast<std::uint8_t>((c.can_download ? dfu::attribute::can_download : 0) |
                                   (c.can_upload ? dfu::attribute::can_upload : 0) |
                                   (c.manifestation_tolerant ? dfu::attribute::manifestation_tolerant : 0) |
                                   (c.will_detach ? dfu::attribute::will_detach : 0));
}

// Tells only the family of the code. A code of this family that is not implemented gets as far as
// the default case of handle_dfu_locked.
bool is_dfu_code(std::uint32_t code) { return (code >> 16) == 0x8086; }

}  // namespace

// ---------------------------------------------------------------------------

int keyboard_keys(KeyboardSize size) {
  switch (size) {
    case KeyboardSize::keys49:
      return 49;
    case KeyboardSize::keys61:
      return 61;
    case KeyboardSize::keys88:
      return 88;
  }
  // Reached only by a value that is none of the enumerators, such as one cast from an integer.
  return 0;
}

// The inverse of keyboard_keys: 61 gives keys61, while a count such as 76 gives no size.
std::optional<KeyboardSize> keyboard_size_for_keys(int keys) {
  switch (keys) {
    case 49:
      return KeyboardSize::keys49;
    case 61:
      return KeyboardSize::keys61;
    case 88:
      return KeyboardSize::keys88;
    default:
      return std::nullopt;
  }
}

// The id used in application mode; current_product_id_locked derives the update mode id from it.
std::uint16_t keyboard_product_id(KeyboardSize size) {
  switch (size) {
    case KeyboardSize::keys49:
      return 0x2100;
    case KeyboardSize::keys61:
      return 0x2110;
    case KeyboardSize::keys88:
      return 0x2120;
  }
  return 0;
}

std::u16string keyboard_model_name(KeyboardSize size) {
  return u"Ostra Ductor TQ7-" + ascii16(std::to_string(keyboard_keys(size)).c_str());
}

std::vector<KeyboardInterfaceRecord> keyboard_application_interfaces(KeyboardSize size) {
  const std::uint16_t pid = keyboard_product_id(size);
  // The order matters: make_plans_locked and keyboard_update_interface pick records by index, 0
  // for HID, 1 for DFU and 2 for bulk. The first field is the class number interface_path accepts,
  // and the last must match the interface numbers in configuration_descriptor.
  return {
      {2, korvane_vendor_id, pid, "hid-guid-magic", "IOHIDDevice", hid_interface_class, u"hid", 0},
      {3, korvane_vendor_id, pid, "yqdfu-guid-magic", "IOUSBDevice", yq_dfu_interface_class, u"usb", 1},
      {4, korvane_vendor_id, pid, "{039620DE-7BE8-C949-E213-75DC62AE63F1}", "IOUSBDevice", tq7_bulk_interface_class,
       u"usb", 2},
  };
}

KeyboardInterfaceRecord keyboard_update_interface(KeyboardSize size) {
  // The record still holds the application mode product id and interface number 1;
  // make_plans_locked replaces the first and leaves out the second when it builds the update mode
  // path.
  return keyboard_application_interfaces(size)[1];
}

// A CRC-32 that can be continued: passing the digest of one part as previous gives the digest of
// both parts together. accept_block_locked adds up crc_ the same way, so the result can be
// compared with digest().
std::uint32_t SimulatedKeyboard::digest_of(std::span<const std::uint8_t> data, std::uint32_t previous) {
  return static_cast<std::uint32_t>(crc32_z(previous, data.data(), data.size()));
}

// ---------------------------------------------------------------------------

SimulatedKeyboard::SimulatedKeyboard(KeyboardConfig config, std::uint64_t image_size)
    : config_(std::move(config)),
      image_size_(image_size),
      port_(next_instance_number()),
      mode_(config_.start_mode),
      firmware_bcd_(config_.bcd_device),
      serial_(config_.serial_number),
      state_(config_.start_mode == KeyboardMode::application ? dfu::state::app_idle : dfu::state::dfu_idle),
      faults_(config_.faults) {
  if (config_.vendor_id == 0) throw std::invalid_argument("simulated keyboard: vendor id 0");
  // The same bound as in poll_ms, so a configured poll time reaches the host without being cut.
  const auto limit = std::chrono::milliseconds(max_poll_ms);
  if (config_.block_poll_time < Clock::duration::zero() || config_.block_poll_time > limit ||
      config_.manifest_poll_time < Clock::duration::zero() || config_.manifest_poll_time > limit)
    throw std::invalid_argument("simulated keyboard: a poll time must be 0 to 0xFFFFFF ms");
  if (config_.detach_delay < Clock::duration::zero() || config_.reenumeration_delay < Clock::duration::zero())
    throw std::invalid_argument("simulated keyboard: negative delay");
  // Both counters, matches seen and faults taken, start at zero.
  for (const auto& f : faults_.requests) request_faults_.push_back({f, 0, 0});
  // Build the identity of both modes once, so that strings a descriptor
  // cannot hold are refused here and not when the keyboard re-enumerates.
  for (const auto* s : {&faults_.serial_after_detach, &faults_.serial_after_update})
    if (*s && (*s)->size() > 126) throw std::invalid_argument("simulated keyboard: serial number too long");
  // make_usb_locked reads mode_, so it is switched for the trial and put back before the identity
  // that is kept is built. The trial device is dropped.
  const KeyboardMode first = mode_;
  mode_ = first == KeyboardMode::application ? KeyboardMode::update : KeyboardMode::application;
  (void)make_usb_locked();
  mode_ = first;
  make_identity_locked();
}

SimulatedKeyboard::~SimulatedKeyboard() = default;

std::uint16_t SimulatedKeyboard::current_product_id_locked() const {
  const std::uint16_t app = keyboard_product_id(config_.size);
  return mode_ == KeyboardMode::application ? app : keyboard_update_product_id(app);
}

std::uint16_t SimulatedKeyboard::current_bcd_locked() const {
  // Without a boot loader version, update mode reports the firmware version too.
  if (mode_ == KeyboardMode::update && config_.boot_loader_bcd_device) return *config_.boot_loader_bcd_device;
  return firmware_bcd_;
}

// Builds a new device from mode_, serial_ and firmware_bcd_ and changes nothing, so a caller must
// set these three first.
std::shared_ptr<GenericUsbDevice> SimulatedKeyboard::make_usb_locked() const {
  UsbDeviceConfig u;
  u.vendor_id = config_.vendor_id;
  u.product_id = current_product_id_locked();
  u.bcd_device = current_bcd_locked();
  u.manufacturer = config_.manufacturer;
  // The update mode name is made from this one, so a configured product name also gets the DFU
  // ending unless update_product is set.
  const std::u16string product = config_.product.empty() ? keyboard_model_name(config_.size) : config_.product;
  if (mode_ == KeyboardMode::application)
    u.product = product;
  else
    u.product = config_.update_product.empty() ? product + u" DFU" : config_.update_product;
  u.serial_number = serial_;
  u.driver_version = config_.driver_version;
  // Stays zero in update mode, where configuration_descriptor writes no HID descriptor and does
  // not use it.
  std::size_t report_size = 0;
  if (mode_ == KeyboardMode::application) {
    auto report = hid_report_descriptor(keyboard_keys(config_.size));
    report_size = report.size();
    u.report_descriptors[0] = std::move(report);
  }
  u.configuration = configuration_descriptor(mode_, config_, attributes_of(config_), report_size);
  return std::make_shared<GenericUsbDevice>(std::move(u));
}

// Replaces both devices. The new HID device starts with empty queues and no pending reads, so a
// pointer obtained from hid() earlier refers to the old one and must be fetched again.
void SimulatedKeyboard::make_identity_locked() {
  usb_ = make_usb_locked();
  // Cleared before the mode test, so that no HID device is left over in update mode.
  hid_.reset();
  if (mode_ != KeyboardMode::application) return;
  // The HID interface as the HID class driver presents it.
  const UsbDeviceConfig& u = usb_->config();
  HidDeviceConfig h;
  h.vendor_id = u.vendor_id;
  h.product_id = u.product_id;
  h.version_number = u.bcd_device;
  h.manufacturer = u.manufacturer;
  h.product = u.product;
  h.serial_number = u.serial_number;
  // Interface 0 is the HID interface, and make_usb_locked fills its entry in application mode, the
  // only mode that gets here.
  h.report_descriptor = u.report_descriptors.at(0);
  hid_ = std::make_shared<SimulatedHidDevice>(std::move(h));
}

std::shared_ptr<SimulatedHidDevice> SimulatedKeyboard::hid() const {
  std::lock_guard g(m_);
  return hid_;
}

// Works out the path of each interface for the present mode without touching the bus. The results
// must be stored in planned_ before plugging, because on_plugged looks them up there.
std::vector<SimulatedKeyboard::Plan> SimulatedKeyboard::make_plans_locked() {
  std::vector<Plan> plans;
  const std::uint16_t pid = current_product_id_locked();
  const std::uint32_t hash = instance_hash(port_, serial_, pid);
  auto plan_for = [&](const KeyboardInterfaceRecord& rec, Role role, bool composite) {
    DeviceInterfacePath p;
    p.bus = rec.bus;
    p.vendor_id = config_.vendor_id;
    p.product_id = pid;
    p.interface_class = rec.interface_class;
    Plan plan;
    plan.role = role;
    plan.mode = mode_;
    if (composite) {
      p.interface_number = rec.interface_number;
      // The tail is the interface number, so interfaces that share the hash still get different
      // instances.
      p.instance = generated_instance(rec.bus == u"hid" ? '8' : '7', hash, rec.interface_number);
    } else {
      // A device of one interface: Windows names it by its serial number when
      // it has a usable one.
      const std::u16string fallback = generated_instance('6', hash, port_);
      p.instance = serial_can_be_instance(serial_) ? serial_ : fallback;
      // Two keyboards with the same serial number would get the same path. The generated instance
      // is kept as a second choice for plug_plans, and is not needed when it is already the first.
      if (p.instance != fallback) {
        DeviceInterfacePath alt = p;
        alt.instance = fallback;
        plan.alternative_path = make_device_interface_path(alt);
      }
    }
    plan.interface.interface_class = rec.interface_class;
    plan.interface.path = make_device_interface_path(p);
    // Paths are compared in lower case throughout, so a caller may open one in any case.
    plan.key = lower_case_path(plan.interface.path);
    plans.push_back(std::move(plan));
  };
  const auto records = keyboard_application_interfaces(config_.size);
  if (mode_ == KeyboardMode::application) {
    plan_for(records[0], Role::hid, true);
    plan_for(records[1], Role::dfu, true);
    plan_for(records[2], Role::bulk, true);
  } else {
    // Update mode has the DFU interface alone, and its path carries no interface number.
    plan_for(records[1], Role::dfu, false);
  }
  return plans;
}

void SimulatedKeyboard::schedule_locked(Clock::duration delay, Step step) {
  // The shared pointer captured below keeps the keyboard alive until the clock has run the step.
  auto self = weak_from_this().lock();
  if (!self) return;  // not owned by a shared_ptr: nothing can come back for it
  // Taken at scheduling time. A power loss, a cancelled detach or a plug() raises epoch_, and the
  // step then finds that its number is out of date.
  const std::uint64_t epoch = epoch_;
  clock()->call_after(delay, [self, epoch, step] { ((*self).*step)(epoch); });
}

namespace {
// Uses the configured plug target, or the global device bus if there is none. The two unplug
// helpers choose the same way, so interfaces are removed from where they were added.
WinError plug_target_plug(const KeyboardConfig& c, const Guid& interface_class, std::u16string path,
                          std::shared_ptr<BusDevice> device) {
  if (c.plug_target) return c.plug_target->plug(interface_class, std::move(path), std::move(device));
  return device_bus().plug(interface_class, std::move(path), std::move(device));
}
void plug_target_unplug(const KeyboardConfig& c, std::u16string_view path) {
  if (c.plug_target)
    c.plug_target->unplug(path);
  else
    device_bus().unplug(path);
}
void plug_target_unplug_device(const KeyboardConfig& c, const BusDevice& device) {
  if (c.plug_target)
    c.plug_target->unplug_device(device);
  else
    device_bus().unplug_device(device);
}
}  // namespace

// Call without m_, with plans already copied into planned_. The keyboard must be owned by a
// shared_ptr, or shared_from_this throws.
WinError SimulatedKeyboard::plug_plans(std::vector<Plan> plans) {
  std::vector<std::u16string> plugged;
  auto self = shared_from_this();
  WinError failure = win_error::success;
  for (auto& plan : plans) {
    WinError e = plug_target_plug(config_, plan.interface.interface_class, plan.interface.path, self);
    // The path is taken, so the alternative is tried once. planned_ is changed before the second
    // attempt, because on_plugged must find the new key there, and the alternative is cleared in
    // both copies.
    if (e == win_error::already_exists && !plan.alternative_path.empty()) {
      {
        std::lock_guard g(m_);
        for (auto& p : planned_)
          if (p.key == plan.key) {
            p.interface.path = plan.alternative_path;
            p.key = lower_case_path(plan.alternative_path);
            p.alternative_path.clear();
            plan = p;
          }
      }
      e = plug_target_plug(config_, plan.interface.interface_class, plan.interface.path, self);
    }
    if (e != win_error::success) {
      failure = e;
      break;
    }
    plugged.push_back(plan.interface.path);
  }
  if (failure == win_error::success) return failure;
  // All or nothing, as a device is either on the bus or not.
  {
    std::lock_guard g(m_);
    // Taking back the interfaces already plugged can empty present_; the flag keeps on_unplugged
    // from treating that as a power loss.
    leaving_ = true;
  }
  for (const auto& path : plugged) plug_target_unplug(config_, path);
  {
    std::lock_guard g(m_);
    leaving_ = false;
  }
  return failure;
}

WinError SimulatedKeyboard::plug() {
  std::vector<Plan> plans;
  {
    std::lock_guard g(m_);
    if (!present_.empty()) return win_error::already_exists;
    // Voids steps still scheduled, such as a come_back that would plug the keyboard in a second
    // time. mode_ is kept, so a keyboard that stayed away after a detach comes up in update mode.
    ++epoch_;
    coming_back_ = false;
    enter_mode_locked(mode_);
    make_identity_locked();
    planned_ = make_plans_locked();
    // A copy, since plug_plans may change planned_ while it goes through the list.
    plans = planned_;
  }
  return plug_plans(std::move(plans));
}

void SimulatedKeyboard::unplug() {
  {
    std::lock_guard g(m_);
    // Done here once, with leaving_ set so that on_unplugged does not count it again. A call while
    // nothing is plugged in counts as a power loss too.
    power_loss_locked();
    leaving_ = true;
  }
  plug_target_unplug_device(config_, *this);
  std::lock_guard g(m_);
  leaving_ = false;
}

// Gives the paths to a caller that puts the interfaces on a bus itself. It stores them in
// planned_, so on_plugged recognises them, and it replaces the HID device as a side effect.
std::vector<PlannedInterface> SimulatedKeyboard::planned_interfaces() {
  std::vector<PlannedInterface> out;
  std::lock_guard g(m_);
  make_identity_locked();
  planned_ = make_plans_locked();
  auto self = shared_from_this();
  for (const auto& p : planned_) out.push_back(PlannedInterface{p.interface.interface_class, p.interface.path, self});
  return out;
}

void SimulatedKeyboard::set_faults(KeyboardFaultPlan faults) {
  std::lock_guard g(m_);
  faults_ = std::move(faults);
  // The counters go with the old plan, so skip and count start afresh.
  request_faults_.clear();
  for (const auto& f : faults_.requests) request_faults_.push_back({f, 0, 0});
}

WinError SimulatedKeyboard::on_open(const BusInterface&) {
  // set_faults may replace the plan while an open runs.
  std::lock_guard g(m_);
  return faults_.refuse_open;
}

// Copies the plan into present_, which gives io_control the role and mode of the path. A path that
// was not planned is ignored.
void SimulatedKeyboard::on_plugged(const BusInterface& interface) {
  const std::u16string key = lower_case_path(interface.path);
  std::lock_guard g(m_);
  for (const auto& p : planned_)
    if (p.key == key) {
      present_.push_back(p);
      return;
    }
}

void SimulatedKeyboard::on_unplugged(const BusInterface& interface) {
  const std::u16string key = lower_case_path(interface.path);
  std::lock_guard g(m_);
  // The size tells whether something was removed, so a notice for an unknown path does not count
  // as a power loss.
  const auto before = present_.size();
  std::erase_if(present_, [&](const Plan& p) { return p.key == key; });
  // Pulled out from outside (the cable, or a test emptying the bus).
  if (present_.size() != before && present_.empty() && !leaving_) power_loss_locked();
}

// ---------------------------------------------------------------------------
// State.

void SimulatedKeyboard::enter_mode_locked(KeyboardMode mode) {
  // Resets the DFU state and the transfer in progress. The block list, byte count, digest and
  // installed image are left alone and can still be read after the keyboard has restarted.
  mode_ = mode;
  state_ = mode == KeyboardMode::application ? dfu::state::app_idle : dfu::state::dfu_idle;
  status_ = dfu::status::ok;
  busy_until_ = {};
  block_done_ = false;
  pending_image_.reset();
  manifest_done_ = false;
  download_started_ = false;
  leave_scheduled_ = false;
  upload_offset_ = 0;
  upload_number_ = 0;
}

void SimulatedKeyboard::power_loss_locked() {
  // Voids the scheduled steps. Whatever the mode was, the keyboard is in application mode
  // afterwards, and an image that was received but not manifested is dropped.
  ++epoch_;
  ++power_losses_;
  coming_back_ = false;
  // It boots the firmware it has: a manifested image, else the old one.
  if (install_on_reset_ && installed_) firmware_bcd_ = installed_->bcd_device;
  install_on_reset_ = false;
  enter_mode_locked(KeyboardMode::application);
}

// Runs with the first block of a download, so the records of the previous one stay readable until
// then.
void SimulatedKeyboard::begin_download_locked() {
  blocks_.clear();
  data_blocks_ = 0;
  bytes_ = 0;
  // With a null buffer crc32_z returns the starting value of the checksum.
  crc_ = static_cast<std::uint32_t>(crc32_z(0, nullptr, 0));
  tail_size_ = 0;
  last_number_ = 0;
  last_short_ = false;
  download_started_ = false;
  pending_image_.reset();
  manifest_done_ = false;
  // A new download replaces what a finished manifestation left to boot.
  install_on_reset_ = false;
}

void SimulatedKeyboard::device_error_locked(std::uint8_t status) {
  // The status is kept for later get_status requests until clear_status or enter_mode_locked sets
  // it back to ok.
  state_ = dfu::state::error;
  status_ = status;
}

// Picks the version the image will report: the configured one, else the one in a DFU suffix for
// this vendor, else the present one.
std::uint16_t SimulatedKeyboard::image_bcd_locked() const {
  if (config_.updated_bcd_device) return *config_.updated_bcd_device;
  // The standard suffix takes the last 16 bytes, with the version at 0, the vendor id at 4, the
  // signature UFD at 8 and its own length at 11.
  if (tail_size_ == 16 && tail_[8] == 'U' && tail_[9] == 'F' && tail_[10] == 'D' && tail_[11] == 16) {
    // The vendor id also tells the byte order. For vendor 0x1234, bytes 34 12 mean low byte first
    // and a version of 00 02 reads 0x0200; bytes 12 34 mean high byte first, and 02 00 gives the
    // same version.
    if (le16(&tail_[4]) == config_.vendor_id) return le16(&tail_[0]);
    if (static_cast<std::uint16_t>((tail_[4] << 8) | tail_[5]) == config_.vendor_id)
      return static_cast<std::uint16_t>((tail_[0] << 8) | tail_[1]);
  }
  return firmware_bcd_;
}

// Moves the pending image to installed_, but firmware_bcd_ stays as it is until leave or
// power_loss_locked boots the image.
void SimulatedKeyboard::complete_manifestation_locked() {
  manifest_done_ = true;
  if (!pending_image_) return;
  installed_ = pending_image_;
  pending_image_.reset();
  install_on_reset_ = true;
  ++manifestations_;
}

// Moves the state on if its time has passed. State follows the clock only when this runs, so
// anything that reads state_ in update mode must call it first.
void SimulatedKeyboard::settle_locked(Clock::time_point now) {
  if (state_ == dfu::state::dnbusy && now >= busy_until_) {
    // data_blocks_ already includes the block being written: after the third block it is 3 and the
    // index is 2.
    const std::uint32_t block = data_blocks_ == 0 ? 0 : data_blocks_ - 1;
    const bool forever = faults_.busy_forever_at_block && *faults_.busy_forever_at_block == block;
    // The block stays busy as long as the file exists; the first call after it is removed moves
    // on.
    const bool held = faults_.hold_at_block && *faults_.hold_at_block == block && path_exists(faults_.hold_file);
    if (!forever && !held) {
      if (faults_.error_at_block && *faults_.error_at_block == block) {
        device_error_locked(faults_.error_status);
      } else {
        state_ = dfu::state::dnload_sync;
        // Tells the next get_status that the block is written, so it goes to dfuDNLOAD-IDLE
        // instead of starting another busy period.
        block_done_ = true;
      }
    }
  }
  if (state_ == dfu::state::manifest && now >= busy_until_ && !faults_.manifest_forever) {
    complete_manifestation_locked();
    // A tolerant device returns to dfuMANIFEST-SYNC and waits for the host to ask. The other kind
    // waits for its reset and leaves by itself after detach_delay.
    if (config_.manifestation_tolerant) {
      state_ = dfu::state::manifest_sync;
    } else {
      state_ = dfu::state::manifest_wait_reset;
      // A return to run-time may have scheduled the departure already; a second one would take the
      // keyboard off the bus twice.
      if (!leave_scheduled_) {
        leave_scheduled_ = true;
        schedule_locked(config_.detach_delay, &SimulatedKeyboard::leave_for_application);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Scheduled steps.

void SimulatedKeyboard::leave_for_update(std::uint64_t epoch) { leave(epoch, KeyboardMode::update); }
void SimulatedKeyboard::leave_for_application(std::uint64_t epoch) { leave(epoch, KeyboardMode::application); }

// Takes the keyboard off the bus in its old mode and schedules its return in the target mode. m_
// is released around the bus call, so the epoch is checked both before and after it.
void SimulatedKeyboard::leave(std::uint64_t epoch, KeyboardMode target) {
  bool stay_away;
  {
    std::lock_guard g(m_);
    if (epoch != epoch_) return;
    // Completes a manifestation whose time has run out unnoticed; otherwise its image would not be
    // booted below.
    settle_locked(clock()->now());
    if (target == KeyboardMode::application) {
      if (install_on_reset_ && installed_) firmware_bcd_ = installed_->bcd_device;
      install_on_reset_ = false;
      if (faults_.serial_after_update) serial_ = *faults_.serial_after_update;
      stay_away = faults_.stay_away_after_update;
    } else {
      if (faults_.serial_after_detach) serial_ = *faults_.serial_after_detach;
      stay_away = faults_.stay_away_after_detach;
    }
    // The mode changes before the interfaces go, so a request that still arrives on an old path
    // finds a different mode in its plan and fails as removed.
    enter_mode_locked(target);
    leaving_ = true;
  }
  plug_target_unplug_device(config_, *this);
  std::lock_guard g(m_);
  leaving_ = false;
  // A plug() or unplug() may have run while m_ was free, and the keyboard is then no longer this
  // step's concern. With stay_away set it remains off the bus in the target mode until plug() is
  // called.
  if (epoch != epoch_ || stay_away) return;
  coming_back_ = true;
  schedule_locked(config_.reenumeration_delay, &SimulatedKeyboard::come_back);
}

// The mode was entered in leave, so only the identity and paths are rebuilt, from the serial
// number and version set there.
void SimulatedKeyboard::come_back(std::uint64_t epoch) {
  std::vector<Plan> plans;
  {
    std::lock_guard g(m_);
    if (epoch != epoch_ || !coming_back_ || !present_.empty()) return;
    coming_back_ = false;
    ++reenumerations_;
    make_identity_locked();
    planned_ = make_plans_locked();
    plans = planned_;
  }
  plug_plans(std::move(plans));
}

// Lets a device that is not manifestation tolerant finish and reset even if the host sends nothing
// more.
void SimulatedKeyboard::manifestation_timer(std::uint64_t epoch) {
  std::lock_guard g(m_);
  if (epoch != epoch_) return;
  settle_locked(clock()->now());
}

// ---------------------------------------------------------------------------
// Requests.

void SimulatedKeyboard::io_control(IoRequest& request) {
  const std::uint32_t code = request.code();
  const std::u16string key = lower_case_path(request.target().path);
  std::unique_lock lock(m_);
  // Counted before any check, so requests() includes those that are refused.
  ++counts_[code];
  const Plan* plan = nullptr;
  for (const auto& p : present_)
    if (p.key == key) plan = &p;
  if (!plan || plan->mode != mode_) {
    // An interface of the enumeration that is just going away.
    lock.unlock();
    return request.fail(removed_error());
  }
  if (plan->role == Role::hid && is_hid_class_code(code) && hid_) {
    // The copied pointer keeps the device alive if the keyboard re-enumerates during the request,
    // and lets m_ be released before the device takes its own lock.
    auto hid = hid_;
    lock.unlock();
    return hid->io_control(request);
  }
  // Catches codes outside the DFU family on each interface, including HID class codes sent to one
  // that is not HID.
  if (!is_dfu_code(code)) {
    auto usb = usb_;
    lock.unlock();
    return usb->io_control(request);
  }
  if (plan->role != Role::dfu) {
    lock.unlock();
    return reject_unknown(request);
  }

  // Looked up after routing, so a request refused above does not use up a fault.
  const std::optional<KeyboardRequestFault> fault = take_request_fault_locked(code);
  using Kind = KeyboardRequestFault::Kind;
  if (fault && fault->kind == Kind::fail) {
    lock.unlock();
    return request.fail(fault->error);
  }
  if (fault && fault->kind == Kind::no_reply) {
    lock.unlock();
    (void)request.defer();  // pending until the caller cancels it or closes its handle
    return;
  }
  // Reached by slow and short replies too: the state machine takes the request in full and only
  // its answer is altered. The two faults handled above leave the DFU state untouched.
  Outcome outcome = handle_dfu_locked(code, request.input(), request.output().size());
  lock.unlock();

  if (outcome.remove) {
    // The cable comes out while the request is on its way: it fails with
    // the removal.
    PendingIo pending = request.defer();
    // Takes m_ itself, which is why the lock had to be released first.
    unplug();
    return;
  }
  // Only cuts: with bytes at 3, a status reply of 6 bytes becomes 3, and a reply of 2 bytes stays
  // as it is.
  if (fault && fault->kind == Kind::short_reply && outcome.reply.size() > fault->bytes)
    outcome.reply.resize(fault->bytes);
  if (fault && fault->kind == Kind::slow_reply) {
    PendingIo pending = request.defer();
    // The callback holds its own copy of the outcome, because the local one is gone by the time it
    // runs.
    clock()->call_after(fault->delay, [pending, outcome]() mutable {
      if (outcome.error != win_error::success)
        pending.fail(outcome.error);
      else
        pending.complete(outcome.reply);
    });
    return;
  }
  if (outcome.error != win_error::success) return request.fail(outcome.error);
  request.reply(outcome.reply);
}

// Returns the first fault in list order that applies to the request. With skip 2 and count 1, the
// first two matching requests pass, the third is hit and later ones pass again.
std::optional<KeyboardRequestFault> SimulatedKeyboard::take_request_fault_locked(std::uint32_t code) {
  for (auto& f : request_faults_) {
    // Requests that come before enough data blocks have arrived are not counted towards skip.
    if (f.fault.code != code || data_blocks_ < f.fault.after_blocks) continue;
    // A negative count means no limit.
    if (f.fault.count >= 0 && f.taken >= f.fault.count) continue;
    if (f.seen++ < f.fault.skip) continue;
    ++f.taken;
    return f.fault;
  }
  return std::nullopt;
}

SimulatedKeyboard::Outcome SimulatedKeyboard::stall_locked() {
  // A stalled request. In update mode the device then sits in dfuERROR
  // until CLRSTATUS; in dfuMANIFEST-WAIT-RESET it waits for its reset only.
  if (mode_ == KeyboardMode::update && state_ != dfu::state::error && state_ != dfu::state::manifest_wait_reset)
    device_error_locked(dfu::status::err_stalledpkt);
  // The caller sees gen_failure in both modes; in application mode state_ does not change here.
  return Outcome{win_error::gen_failure, {}, false};
}

SimulatedKeyboard::Outcome SimulatedKeyboard::status_reply_locked(std::uint8_t bstatus, Clock::duration poll,
                                                                  std::uint8_t bstate) {
  // The poll time-out takes three bytes, low byte first: 300 ms is 0x12C and goes out as 2C 01 00.
  // The last byte of the reply is the string index, zero for none.
  const std::uint32_t ms = poll_ms(poll);
  Outcome o;
  o.reply = {bstatus,
             static_cast<std::uint8_t>(ms),
             static_cast<std::uint8_t>(ms >> 8),
             static_cast<std::uint8_t>(ms >> 16),
             bstate,
             0};
  return o;
}

SimulatedKeyboard::Outcome SimulatedKeyboard::handle_dfu_locked(std::uint32_t code, std::span<const std::uint8_t> input,
                                                                std::size_t output_size) {
  namespace io = driver_ioctl;
  // What the driver checks before it sends anything to the device.
  switch (code) {
    case io::dfu_driver_info: {
      if (output_size < dfu::driver_info_size) return Outcome{win_error::insufficient_buffer, {}, false};
      dfu::DriverInfo info;
      info.mode = mode_ == KeyboardMode::application ? dfu::mode::runtime : dfu::mode::dfu;
      info.attributes = attributes_of(config_);
      info.detach_timeout = config_.detach_timeout;
      info.transfer_size = config_.transfer_size;
      const auto bytes = info.encode();
      Outcome o;
      o.reply.assign(bytes.begin(), bytes.end());
      return o;
    }
    case io::dfu_request_909:
    case io::dfu_request_90a:
      // Succeeds with an empty reply in both modes, without reaching the state machine.
      return Outcome{};
    case io::dfu_download:
      // The size is tested first because le16 reads bytes 2 and 3. A block starts with its number
      // and data length, two bytes each, and the length checked here later cuts out the data.
      if (input.size() != dfu::transfer_block_size || le16(&input[2]) > dfu::transfer_data_size)
        return Outcome{win_error::invalid_parameter, {}, false};
      break;
    case io::dfu_upload:
      if (input.size() != dfu::upload_request_size) return Outcome{win_error::invalid_parameter, {}, false};
      break;
    case io::dfu_get_status:
      if (output_size < dfu::status_size) return Outcome{win_error::insufficient_buffer, {}, false};
      break;
    case io::dfu_get_state:
      if (output_size < 1) return Outcome{win_error::insufficient_buffer, {}, false};
      break;
    case io::dfu_detach:
    case io::dfu_clear_status:
    case io::dfu_abort:
    case io::dfu_return_to_runtime:
      break;
    default:
      return Outcome{win_error::driver_invalid_ioctl, {}, false};
  }
  if (mode_ == KeyboardMode::application) return runtime_request_locked(code, output_size);
  return update_request_locked(code, input, output_size);
}

// In application mode the state is either appIDLE or appDETACH. Only detach, get_status and
// get_state are answered; the rest stalls.
SimulatedKeyboard::Outcome SimulatedKeyboard::runtime_request_locked(std::uint32_t code, std::size_t) {
  namespace io = driver_ioctl;
  switch (code) {
    case io::dfu_detach:
      if (state_ != dfu::state::app_idle) {
        // A second detach calls off the first and stalls as well.
        if (state_ == dfu::state::app_detach) cancel_detach_locked();
        return stall_locked();
      }
      state_ = dfu::state::app_detach;
      ++detaches_;
      leave_scheduled_ = true;
      // Until the delay has passed the interfaces stay on the bus, and status requests report
      // appDETACH.
      schedule_locked(config_.detach_delay, &SimulatedKeyboard::leave_for_update);
      return Outcome{};
    case io::dfu_get_status:
      return status_reply_locked(dfu::status::ok, {}, state_);
    case io::dfu_get_state:
      return Outcome{win_error::success, {state_}, false};
    default:
      // The run-time firmware knows nothing else. In appDETACH a request it
      // does not take returns it to appIDLE: the detach is off.
      if (state_ == dfu::state::app_detach) cancel_detach_locked();
      return stall_locked();
  }
}

void SimulatedKeyboard::cancel_detach_locked() {
  state_ = dfu::state::app_idle;
  // Takes back the count, so detaches() leaves out those that were called off.
  --detaches_;
  leave_scheduled_ = false;
  ++epoch_;  // the scheduled departure does nothing now
}

SimulatedKeyboard::Outcome SimulatedKeyboard::update_request_locked(std::uint32_t code,
                                                                    std::span<const std::uint8_t> input,
                                                                    std::size_t output_size) {
  namespace io = driver_ioctl;
  const Clock::time_point now = clock()->now();
  // Must come first, so that the request is judged by the state the device has reached by now.
  settle_locked(now);
  // Still true after settling if the time has not run out or if a fault keeps the device busy.
  const bool busy = state_ == dfu::state::dnbusy || state_ == dfu::state::manifest;
  // With strict_poll_timing an early request, even get_state, stalls and so leads to dfuERROR.
  // Without it the state and status requests are answered, and the others stall further down.
  const bool early = busy && now < busy_until_;

  // A busy device takes no request before its poll time-out has passed.
  if (early && config_.strict_poll_timing) return stall_locked();

  if (code == io::dfu_get_state) return Outcome{win_error::success, {state_}, false};

  if (code == io::dfu_get_status) {
    // It only waits for its reset.
    if (state_ == dfu::state::manifest_wait_reset) return stall_locked();
    if (busy) {
      if (early) {
        // Reports the time that is left: asked 30 ms into a period of 100 ms, the answer is 70.
        return status_reply_locked(dfu::status::ok, busy_until_ - now, state_);
      }
      // A busy state that does not end: another poll time-out.
      const Clock::duration poll = state_ == dfu::state::dnbusy ? config_.block_poll_time : config_.manifest_poll_time;
      busy_until_ = now + poll;
      return status_reply_locked(dfu::status::ok, poll, state_);
    }
    switch (state_) {
      case dfu::state::dnload_sync:
        // A block takes two status requests. The first starts the busy period, so time counts from
        // that request and not from the download; the second, once settle_locked has set
        // block_done_, returns the device to dfuDNLOAD-IDLE.
        if (block_done_) {
          state_ = dfu::state::dnload_idle;
          return status_reply_locked(dfu::status::ok, {}, state_);
        }
        state_ = dfu::state::dnbusy;
        busy_until_ = now + config_.block_poll_time;
        return status_reply_locked(dfu::status::ok, config_.block_poll_time, state_);
      case dfu::state::manifest_sync:
        // Works like the block case: the first request starts the manifestation, and for a
        // tolerant device a later one returns it to dfuIDLE.
        if (manifest_done_) {
          state_ = dfu::state::dfu_idle;
          return status_reply_locked(dfu::status::ok, {}, state_);
        }
        state_ = dfu::state::manifest;
        busy_until_ = now + config_.manifest_poll_time;
        // A tolerant device waits for the host's next request, so it needs no timer.
        if (!config_.manifestation_tolerant)
          schedule_locked(config_.manifest_poll_time, &SimulatedKeyboard::manifestation_timer);
        return status_reply_locked(dfu::status::ok, config_.manifest_poll_time, state_);
      default:
        // Covers the idle states and dfuERROR, where status_ holds the reason.
        return status_reply_locked(status_, {}, state_);
    }
  }

  if (early) return stall_locked();

  switch (code) {
    case io::dfu_download:
      return download_locked(le16(&input[0]), le16(&input[2]), input.subspan(4, le16(&input[2])));
    case io::dfu_upload:
      // An upload takes its length from the size of the caller's output buffer; the input supplies
      // the block number.
      return upload_locked(le16(&input[0]), output_size);
    case io::dfu_clear_status:
      // Clearing without an error is a stall, which itself moves an idle device to dfuERROR.
      if (state_ != dfu::state::error) return stall_locked();
      state_ = dfu::state::dfu_idle;
      status_ = dfu::status::ok;
      return Outcome{};
    case io::dfu_abort:
      if (state_ != dfu::state::dfu_idle && state_ != dfu::state::dnload_idle && state_ != dfu::state::upload_idle)
        return stall_locked();
      // Drops the unfinished download. An image that was already manifested still boots at the
      // next reset.
      state_ = dfu::state::dfu_idle;
      download_started_ = false;
      pending_image_.reset();
      return Outcome{};
    case io::dfu_return_to_runtime:
      // The driver resets the device; it boots its firmware.
      if (!leave_scheduled_) {
        leave_scheduled_ = true;
        schedule_locked(config_.detach_delay, &SimulatedKeyboard::leave_for_application);
      }
      return Outcome{};
    default:  // DETACH is a run-time request
      return stall_locked();
  }
}

SimulatedKeyboard::Outcome SimulatedKeyboard::download_locked(std::uint16_t number, std::uint16_t length,
                                                              std::span<const std::uint8_t> data) {
  if (!config_.can_download) return stall_locked();
  if (state_ == dfu::state::dfu_idle) {
    // In dfuIDLE there is no download to finish, so an empty block is refused here, while in
    // dfuDNLOAD-IDLE it ends the download.
    if (length == 0 || length > config_.transfer_size) return stall_locked();
    begin_download_locked();
    return accept_block_locked(number, length, data);
  }
  if (state_ == dfu::state::dnload_idle) {
    if (length == 0) return final_block_locked(number);
    if (length > config_.transfer_size) return stall_locked();
    return accept_block_locked(number, length, data);
  }
  return stall_locked();
}

SimulatedKeyboard::Outcome SimulatedKeyboard::accept_block_locked(std::uint16_t number, std::uint16_t length,
                                                                  std::span<const std::uint8_t> data) {
  // Compared before the block is recorded or counted, so 0 removes the keyboard at the first block
  // and blocks() does not list the block that was cut off.
  if (faults_.remove_at_block && *faults_.remove_at_block == data_blocks_) return Outcome{win_error::success, {}, true};
  // Recorded before the checks, so blocks() also lists a block refused for its number or length.
  blocks_.push_back({number, length});
  // Numbers start at 0, and the cast makes 65535 wrap round to 0 in a long download.
  const std::uint16_t expected = download_started_ ? static_cast<std::uint16_t>(last_number_ + 1) : 0;
  // A short block has to be the last one with data, and the total may not exceed image_size_. With
  // blocks of 4096, an image of 10000 bytes arrives as 4096, 4096 and 1808.
  if (number != expected || last_short_ || bytes_ + length > image_size_) {
    // The request itself succeeds; the host learns of the error from its next get_status.
    device_error_locked(dfu::status::err_address);
    return Outcome{};
  }
  download_started_ = true;
  ++data_blocks_;
  last_number_ = number;
  last_short_ = length < config_.transfer_size;
  bytes_ += length;
  crc_ = static_cast<std::uint32_t>(crc32_z(crc_, data.data(), data.size()));
  // Keep the last 16 bytes: a DFU suffix, if the image ends with one.
  for (std::uint8_t b : data.size() > 16 ? data.subspan(data.size() - 16) : data) {
    // The tail can span blocks: if 16 bytes are held and a block of 4 arrives, the oldest 4 drop
    // out and 12 remain in front of the new ones.
    if (tail_size_ == 16) {
      std::copy(tail_ + 1, tail_ + 16, tail_);
      tail_[15] = b;
    } else {
      tail_[tail_size_++] = b;
    }
  }
  // Makes the next get_status start a busy period for this block.
  block_done_ = false;
  state_ = dfu::state::dnload_sync;
  return Outcome{};
}

// Ends the download. It checks the closing number and the total size, then leaves the image
// pending for the manifestation that the next get_status starts.
SimulatedKeyboard::Outcome SimulatedKeyboard::final_block_locked(std::uint16_t number) {
  blocks_.push_back({number, 0});
  const auto same = last_number_;
  const auto next = static_cast<std::uint16_t>(last_number_ + 1);
  // The strict rule depends on the last data block. After block 7 the closing number is 7 if that
  // block was short and 8 if it was full; the lenient setting takes either.
  const bool number_ok =
      config_.lenient_final_block_number ? (number == same || number == next) : number == (last_short_ ? same : next);
  if (!number_ok) {
    device_error_locked(dfu::status::err_address);
    return Outcome{};
  }
  // Only too few bytes can fail here, since accept_block_locked refuses a block that goes past
  // image_size_.
  if (bytes_ != image_size_) {
    device_error_locked(dfu::status::err_notdone);
    return Outcome{};
  }
  // The version is read now, while the tail still holds the end of this image.
  pending_image_ = InstalledImage{bytes_, crc_, image_bcd_locked()};
  manifest_done_ = false;
  download_started_ = false;
  state_ = dfu::state::manifest_sync;
  return Outcome{};
}

// Sends upload_image in consecutive frames. An upload starts in dfuIDLE with number 0 and goes on
// in dfuUPLOAD-IDLE with the next number, wrapping after 65535.
SimulatedKeyboard::Outcome SimulatedKeyboard::upload_locked(std::uint16_t number, std::size_t length) {
  if (!config_.can_upload || length == 0 || length > config_.transfer_size) return stall_locked();
  std::uint16_t expected;
  if (state_ == dfu::state::dfu_idle) {
    upload_offset_ = 0;
    expected = 0;
  } else if (state_ == dfu::state::upload_idle) {
    expected = static_cast<std::uint16_t>(upload_number_ + 1);
  } else {
    return stall_locked();
  }
  if (number != expected) {
    // The error is set directly, because stall_locked would report err_stalledpkt. Unlike a bad
    // download block, the request itself fails too.
    device_error_locked(dfu::status::err_address);
    return Outcome{win_error::gen_failure, {}, false};
  }
  const auto& image = config_.upload_image;
  // The inner minimum keeps the subtraction from going below zero. An image of 8192 bytes read in
  // frames of 4096 gives two full frames and then an empty one, which ends the upload.
  const std::size_t n = std::min(length, image.size() - std::min(upload_offset_, image.size()));
  Outcome o;
  o.reply.assign(image.begin() + static_cast<std::ptrdiff_t>(upload_offset_),
                 image.begin() + static_cast<std::ptrdiff_t>(upload_offset_ + n));
  upload_offset_ += n;
  upload_number_ = number;
  // A short frame ends the upload.
  state_ = n < length ? dfu::state::dfu_idle : dfu::state::upload_idle;
  return o;
}

// ---------------------------------------------------------------------------
// Observation.

KeyboardMode SimulatedKeyboard::mode() const {
  std::lock_guard g(m_);
  return mode_;
}

// False between leave and come_back, while the keyboard is off the bus.
bool SimulatedKeyboard::present() const {
  std::lock_guard g(m_);
  return !present_.empty();
}

std::vector<BusInterface> SimulatedKeyboard::interfaces() const {
  std::lock_guard g(m_);
  std::vector<BusInterface> out;
  for (const auto& p : present_) out.push_back(p.interface);
  return out;
}

std::optional<std::u16string> SimulatedKeyboard::interface_path(std::int32_t device_class) const {
  // The numbers are those in keyboard_application_interfaces. Other values fall through to bulk
  // here and are refused on the next line. In update mode only class 3 has a path.
  const Role role = device_class == 2 ? Role::hid : device_class == 3 ? Role::dfu : Role::bulk;
  if (device_class < 2 || device_class > 4) return std::nullopt;
  std::lock_guard g(m_);
  for (const auto& p : present_)
    if (p.role == role) return p.interface.path;
  return std::nullopt;
}

std::uint16_t SimulatedKeyboard::product_id() const {
  std::lock_guard g(m_);
  return current_product_id_locked();
}

std::uint16_t SimulatedKeyboard::bcd_device() const {
  std::lock_guard g(m_);
  return current_bcd_locked();
}

std::u16string SimulatedKeyboard::serial_number() const {
  std::lock_guard g(m_);
  return serial_;
}

// Settles first, so the state is up to date without a request from the host. Application mode
// needs no settling, because its changes come from requests and scheduled steps.
std::uint8_t SimulatedKeyboard::state() {
  std::lock_guard g(m_);
  if (mode_ == KeyboardMode::update) settle_locked(clock()->now());
  return state_;
}

std::uint8_t SimulatedKeyboard::status() {
  std::lock_guard g(m_);
  if (mode_ == KeyboardMode::update) settle_locked(clock()->now());
  return status_;
}

std::uint64_t SimulatedKeyboard::requests(std::uint32_t code) const {
  std::lock_guard g(m_);
  auto it = counts_.find(code);
  return it == counts_.end() ? 0 : it->second;
}

std::map<std::uint32_t, std::uint64_t> SimulatedKeyboard::request_counts() const {
  std::lock_guard g(m_);
  return counts_;
}

std::vector<DfuBlockRecord> SimulatedKeyboard::blocks() const {
  std::lock_guard g(m_);
  return blocks_;
}

// Counts the data of accepted blocks in the latest download, and stays readable until another one
// begins.
std::uint64_t SimulatedKeyboard::bytes_received() const {
  std::lock_guard g(m_);
  return bytes_;
}

std::uint32_t SimulatedKeyboard::digest() const {
  std::lock_guard g(m_);
  return crc_;
}

// Set as soon as an image is manifested, which may be before the keyboard has booted it.
std::optional<InstalledImage> SimulatedKeyboard::installed_image() const {
  std::lock_guard g(m_);
  return installed_;
}

int SimulatedKeyboard::reenumerations() const {
  std::lock_guard g(m_);
  return reenumerations_;
}

int SimulatedKeyboard::detaches() const {
  std::lock_guard g(m_);
  return detaches_;
}

int SimulatedKeyboard::manifestations() const {
  std::lock_guard g(m_);
  return manifestations_;
}

int SimulatedKeyboard::power_losses() const {
  std::lock_guard g(m_);
  return power_losses_;
}

}  // namespace platform
