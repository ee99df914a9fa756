#pragma once
// A simulated DUCTOR TQ7 keyboard (49, 61 or 88 keys) on the device bus,
// behind the maker's USB driver, with the firmware-update (DFU 1.1) side of
// its firmware and boot loader.
//
// Application mode: product id 0x2100 / 0x2110 / 0x2120 with three
// interfaces, in this order: HID (class 2, "hid-guid-magic", &mi_00 under
// the hid bus), the maker's firmware-update interface (class 3,
// "yqdfu-guid-magic", &mi_01) and the WinUSB bulk interface (class 4,
// {039620DE-7BE8-C949-E213-75DC62AE63F1}, &mi_02). Update mode: the same id
// with bit 1 set (0x2102 / 0x2112 / 0x2122) and the firmware-update interface
// alone (no &mi_; the serial number is its instance id when it can be one).
//
// Every interface answers the driver's USB requests (descriptors, strings,
// vendor and driver requests, driver version) as a GenericUsbDevice with the
// identity of the current enumeration. The firmware-update interface also
// answers the driver's DFU requests (0x80862400 to 0x80862428); the other
// two refuse them as unknown requests (driver_invalid_ioctl). The HID
// interface also answers the HID class driver's requests as a
// SimulatedHidDevice with the same identity and its report descriptor
// (input report 1 of five bytes, output report 0x82 of one byte per key).
//
// What the driver checks before anything reaches the device (the device's
// state does not change): DNLOAD needs exactly an 8196-byte TransferBlock
// whose length is at most 8192, UPLOAD exactly the 2-byte block number;
// GETSTATUS, GETSTATE and the driver information need 6, 1 and 7 bytes of
// output (invalid_parameter / insufficient_buffer otherwise).
//
// What the device does (DFU 1.1), in short:
// - A request that the current state does not accept stalls: the request
//   fails with gen_failure and, in update mode, the device enters dfuERROR
//   with errSTALLEDPKT (a stall in dfuERROR keeps the status there; a stall
//   in dfuMANIFEST-WAIT-RESET changes nothing; in application mode the state
//   stays). Examples: DNLOAD in dfuDNLOAD-SYNC (GETSTATUS skipped), DNLOAD
//   or UPLOAD longer than wTransferSize, a zero-length DNLOAD in dfuIDLE,
//   CLRSTATUS outside dfuERROR, ABORT outside the idle states, DETACH in
//   update mode, DNLOAD/UPLOAD/ABORT/CLRSTATUS/return-to-runtime in
//   application mode.
// - DETACH (appIDLE only) enters appDETACH; `detach_delay` later the
//   keyboard leaves the bus and `reenumeration_delay` after that comes back
//   in update mode (dfuIDLE) with the same serial number.
// - DNLOAD from dfuIDLE starts a download; its first block must be number 0,
//   each further one the previous number + 1 (16-bit wrap) and every block
//   but the last exactly wTransferSize bytes. A block out of order, a block
//   after a short one or one past `image_size` is taken (the request
//   succeeds) but puts the device into dfuERROR with errADDRESS.
// - After each block GETSTATUS walks dfuDNLOAD-SYNC -> dfuDNBUSY (with
//   bwPollTimeout = `block_poll_time`) and, once that time has passed,
//   -> dfuDNLOAD-IDLE. With `strict_poll_timing` (the default) any request,
//   GETSTATE included, that arrives in dfuDNBUSY or dfuMANIFEST before the
//   poll time-out has passed stalls; without it GETSTATUS is answered with
//   the busy state and the time that remains, and GETSTATE with the state.
// - In dfuMANIFEST-WAIT-RESET the device only waits for its reset: GETSTATUS
//   stalls there.
// - A request the run-time firmware does not take in appDETACH (DETACH
//   again included) stalls and returns it to appIDLE: the detach is off.
// - The zero-length block (in dfuDNLOAD-IDLE) carries the number of the
//   short last block when there was one, else the next number (the maker's
//   numbering; `lenient_final_block_number` accepts either). A wrong number
//   gives errADDRESS; fewer bytes than `image_size` give errNOTDONE.
//   Otherwise the device enters dfuMANIFEST-SYNC; GETSTATUS moves it to
//   dfuMANIFEST (bwPollTimeout = `manifest_poll_time`). Manifestation-tolerant:
//   the next GETSTATUS after that time gives dfuIDLE. Not tolerant: after that
//   time it enters dfuMANIFEST-WAIT-RESET and leaves the bus `detach_delay`
//   later, and comes back in application mode.
// - Return to runtime (0x80862420, update mode, any state): the keyboard
//   leaves the bus `detach_delay` later and comes back in application mode.
// - It comes back in application mode with the new version only when a
//   download was manifested completely: `updated_bcd_device`, else the
//   device release of a DFU suffix at the end of the image (little- or
//   big-endian fields, recognised by the "UFD" tag, length 16 and the
//   vendor id), else the version it had.
// - UPLOAD (with can_upload) returns `upload_image` block by block, numbered
//   from 0; a short block ends the upload (dfuIDLE). A block out of order
//   stalls with errADDRESS.
// - Pulling the keyboard off the bus from outside (or a removal fault) is a
//   power loss: it forgets the download, cancels what it had scheduled, and
//   comes up in application mode with its installed firmware when plugged
//   in again.
//
// The keyboard keeps a CRC-32 and the byte count of what it received, never
// the image. All its timing runs on platform::clock(). A second keyboard is
// a second instance (give it another serial number).
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "platform/guid.hpp"
#include "platform/dfu_requests.hpp"
#include "platform/sim/devices.hpp"
#include "platform/sim/hid_device.hpp"
#include "platform/sim/usb_device.hpp"
#include "platform/usb_driver.hpp"

namespace platform {

// The maker's firmware-update interface class ("yqdfu-guid-magic").
inline constexpr Guid yq_dfu_interface_class{
    0xF7402EBF, 0xC310, 0x0DA9, {0x24, 0x02, 0x28, 0x3B, 0x7D, 0x86, 0x19, 0x5A}};
// The TQ7's WinUSB bulk interface class.
inline constexpr Guid tq7_bulk_interface_class{
    0x039620DE, 0x7BE8, 0xC949, {0xE2, 0x13, 0x75, 0xDC, 0x62, 0xAE, 0x63, 0xF1}};

inline constexpr std::uint16_t korvane_vendor_id = 0x2E5C;

enum class KeyboardSize { keys49, keys61, keys88 };
enum class KeyboardMode { application, update };

int keyboard_keys(KeyboardSize size);
std::optional<KeyboardSize> keyboard_size_for_keys(int keys);
// Application-mode product id: 0x2100, 0x2110, 0x2120.
std::uint16_t keyboard_product_id(KeyboardSize size);
// Update-mode product id: the application id with bit 1 set.
constexpr std::uint16_t keyboard_update_product_id(std::uint16_t application_id) {
  return static_cast<std::uint16_t>(application_id | 0x0002);
}
// "Ostra Ductor TQ7-49" and so on.
std::u16string keyboard_model_name(KeyboardSize size);

// One interface as the device-model table describes it, with where it
// appears on the bus.
struct KeyboardInterfaceRecord {
  std::int32_t device_class = 0;  // 2 HID, 3 the maker's driver, 4 WinUSB bulk
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;  // the application-mode id, as the table has it
  std::string interface_key;     // magic key or braced GUID text
  std::string os_class_name;     // "IOHIDDevice" / "IOUSBDevice"
  Guid interface_class;          // the class the path is enumerated under
  std::u16string bus;            // u"hid" or u"usb"
  std::uint8_t interface_number = 0;
};
// The application-mode interfaces in the table's order (HID, DFU, bulk).
std::vector<KeyboardInterfaceRecord> keyboard_application_interfaces(KeyboardSize size);
// The firmware-update record among them (class 3); in update mode it is the
// keyboard's only interface.
KeyboardInterfaceRecord keyboard_update_interface(KeyboardSize size);

// A fault on the keyboard's own DFU requests (device type 0x8086).
struct KeyboardRequestFault {
  enum class Kind {
    fail,         // the request fails with `error`; the device never sees it
    short_reply,  // the device acts on it; at most `bytes` bytes of the reply come back
    slow_reply,   // the device acts on it; its answer comes `delay` later
    no_reply,     // the request stays pending until the caller cancels it
  };
  std::uint32_t code = 0;
  Kind kind = Kind::fail;
  // Armed once the current download has received this many data blocks.
  std::uint32_t after_blocks = 0;
  // Matching armed requests let through before the fault takes any.
  int skip = 0;
  // How many it takes; negative: every one.
  int count = 1;
  WinError error = win_error::gen_failure;
  std::uint32_t bytes = 0;
  Clock::duration delay = std::chrono::milliseconds(600);
};

struct KeyboardFaultPlan {
  // Data block `n` (0-based within a download) fails its programming: the
  // GETSTATUS after its dfuDNBUSY time reports `error_status` in dfuERROR.
  std::optional<std::uint32_t> error_at_block;
  std::uint8_t error_status = dfu::status::err_write;
  // Data block `n` keeps the device in dfuDNBUSY for good.
  std::optional<std::uint32_t> busy_forever_at_block;
  // Data block `n` keeps the device in dfuDNBUSY as long as the file
  // `hold_file` exists (for a test that acts, from another process, while a
  // download is under way: it removes the file to let the download go on).
  std::optional<std::uint32_t> hold_at_block;
  std::string hold_file;
  // Manifestation never ends (dfuMANIFEST for good; a non-tolerant device
  // then never leaves the bus).
  bool manifest_forever = false;
  // The cable is pulled when data block `n` is sent: that DNLOAD fails with
  // the removal and the keyboard is off the bus (plug() brings it back).
  std::optional<std::uint32_t> remove_at_block;
  // It leaves the bus and never comes back.
  bool stay_away_after_detach = false;
  bool stay_away_after_update = false;  // after manifestation or return to runtime
  // It comes back with another serial number.
  std::optional<std::u16string> serial_after_detach;
  std::optional<std::u16string> serial_after_update;
  std::vector<KeyboardRequestFault> requests;
  // Every open of its interfaces is refused with this error while it is not
  // success: access_denied as for a device node the user may not open,
  // busy as for one another program holds.
  WinError refuse_open = win_error::success;
};

// Where a keyboard's interfaces go when it plugs and pulls them: the
// process bus unless KeyboardConfig::plug_target names a stand-in (the
// kernel's side of a USB device, for tests of the USB backend). A target
// calls the device's on_plugged and on_unplugged as the bus does.
class InterfacePlugTarget {
 public:
  virtual ~InterfacePlugTarget() = default;
  virtual WinError plug(const Guid& interface_class, std::u16string path, std::shared_ptr<BusDevice> device) = 0;
  virtual WinError unplug(std::u16string_view path) = 0;
  virtual std::size_t unplug_device(const BusDevice& device) = 0;
};

struct KeyboardConfig {
  KeyboardSize size = KeyboardSize::keys61;
  KeyboardMode start_mode = KeyboardMode::application;
  std::uint16_t vendor_id = korvane_vendor_id;
  // The firmware version as bcdDevice (0x0200 for 2.0.0).
  std::uint16_t bcd_device = 0x0200;
  // The version after a complete download (see the top of this file).
  std::optional<std::uint16_t> updated_bcd_device;
  // bcdDevice in update mode; the firmware's when empty.
  std::optional<std::uint16_t> boot_loader_bcd_device;
  std::u16string manufacturer = u"Korvane";
  std::u16string product;         // empty: the model name
  std::u16string update_product;  // empty: the product string + " DFU"
  std::u16string serial_number;   // empty: no serial-number string
  std::uint32_t driver_version = 0x04020100;

  // DFU functional descriptor / driver information.
  bool can_download = true;
  bool can_upload = false;
  bool manifestation_tolerant = false;
  // Reported only: the keyboard leaves the bus by itself either way (the
  // driver resets it after DETACH).
  bool will_detach = true;
  std::uint16_t detach_timeout = 1000;
  std::uint16_t transfer_size = 4096;

  // bwPollTimeout of dfuDNBUSY and of dfuMANIFEST (at most 0xFFFFFF ms).
  Clock::duration block_poll_time = std::chrono::milliseconds(10);
  Clock::duration manifest_poll_time = std::chrono::milliseconds(500);
  // From DETACH, the end of a non-tolerant manifestation or return to
  // runtime until the keyboard leaves the bus; then until it is back.
  Clock::duration detach_delay = std::chrono::milliseconds(200);
  Clock::duration reenumeration_delay = std::chrono::milliseconds(1000);

  bool strict_poll_timing = true;
  bool lenient_final_block_number = false;
  // What UPLOAD reads back.
  std::vector<std::uint8_t> upload_image;

  KeyboardFaultPlan faults;

  // Null: the process bus.
  std::shared_ptr<InterfacePlugTarget> plug_target;
};

// One data or zero-length block as the keyboard received it.
struct DfuBlockRecord {
  std::uint16_t number = 0;
  std::uint16_t length = 0;
  friend bool operator==(const DfuBlockRecord&, const DfuBlockRecord&) = default;
};

// A manifested image.
struct InstalledImage {
  std::uint64_t size = 0;
  std::uint32_t digest = 0;  // CRC-32
  std::uint16_t bcd_device = 0;
};

class SimulatedKeyboard final : public BusDevice, public std::enable_shared_from_this<SimulatedKeyboard> {
 public:
  // `image_size`: the size a complete image has. A download that runs past
  // it gives errADDRESS, one that ends short of it errNOTDONE: every keyboard
  // knows what it expects, so a truncated download is refused.
  // Throws std::invalid_argument for a poll time above 0xFFFFFF ms, a vendor
  // id of 0 or strings a string descriptor cannot hold. Own it through a
  // shared_ptr (std::make_shared).
  SimulatedKeyboard(KeyboardConfig config, std::uint64_t image_size);
  ~SimulatedKeyboard() override;

  // Plugs the interfaces of the current mode (cable in). already_exists when
  // it is on the bus already or a path is taken; cancels anything scheduled.
  WinError plug();
  // Pulls the cable: a power loss (see the top of this file).
  void unplug();
  // The interfaces plug() would plug, for the simulated-device registry,
  // which plugs them itself.
  std::vector<PlannedInterface> planned_interfaces();

  // Replaces the fault plan (counts of request faults start again).
  void set_faults(KeyboardFaultPlan faults);

  // --- Observation ---------------------------------------------------------
  const KeyboardConfig& config() const noexcept { return config_; }
  std::uint64_t image_size() const noexcept { return image_size_; }
  KeyboardMode mode() const;
  bool present() const;
  // The interfaces on the bus now, in the table's order.
  std::vector<BusInterface> interfaces() const;
  // The present interface of a device class (2, 3, 4), if any.
  std::optional<std::u16string> interface_path(std::int32_t device_class) const;
  std::uint16_t product_id() const;
  // The HID interface of the current enumeration (application mode only):
  // it answers the HID class driver's requests on the HID path; push input
  // reports through it.
  std::shared_ptr<SimulatedHidDevice> hid() const;
  std::uint16_t bcd_device() const;
  std::u16string serial_number() const;
  // The DFU state and status as a GETSTATE/GETSTATUS would see them now
  // (a poll time-out that has passed takes effect first).
  std::uint8_t state();
  std::uint8_t status();

  // Requests received, by code (faults of the bus itself never reach it).
  std::uint64_t requests(std::uint32_t code) const;
  std::map<std::uint32_t, std::uint64_t> request_counts() const;
  // The blocks of the current or last download, the zero-length one included.
  std::vector<DfuBlockRecord> blocks() const;
  std::uint64_t bytes_received() const;
  std::uint32_t digest() const;  // CRC-32 of the bytes received
  std::optional<InstalledImage> installed_image() const;
  // How often it came back on the bus by itself, was detached, finished a
  // manifestation, and lost power.
  int reenumerations() const;
  int detaches() const;
  int manifestations() const;
  int power_losses() const;

  // The digest the keyboard computes, for comparison.
  static std::uint32_t digest_of(std::span<const std::uint8_t> data, std::uint32_t previous = 0);

  // --- BusDevice -----------------------------------------------------
  void io_control(IoRequest& request) override;
  void on_plugged(const BusInterface& interface) override;
  WinError on_open(const BusInterface& interface) override;
  void on_unplugged(const BusInterface& interface) override;

 private:
  enum class Role { hid, dfu, bulk };
  struct Plan {
    std::u16string key;  // lower-cased path
    BusInterface interface;
    Role role;
    KeyboardMode mode;
    std::u16string alternative_path;  // when the first path is taken
  };
  struct Outcome {
    WinError error = win_error::success;
    std::vector<std::uint8_t> reply;
    bool remove = false;
  };
  struct RequestFaultState {
    KeyboardRequestFault fault;
    int seen = 0;
    int taken = 0;
  };
  using Step = void (SimulatedKeyboard::*)(std::uint64_t epoch);

  std::vector<Plan> make_plans_locked();
  std::shared_ptr<GenericUsbDevice> make_usb_locked() const;
  void make_identity_locked();
  std::uint16_t current_product_id_locked() const;
  std::uint16_t current_bcd_locked() const;
  void schedule_locked(Clock::duration delay, Step step);
  void settle_locked(Clock::time_point now);
  void power_loss_locked();
  void enter_mode_locked(KeyboardMode mode);
  void begin_download_locked();
  void cancel_detach_locked();
  void complete_manifestation_locked();
  std::uint16_t image_bcd_locked() const;
  WinError plug_plans(std::vector<Plan> plans);

  // Scheduled steps.
  void leave_for_update(std::uint64_t epoch);
  void leave_for_application(std::uint64_t epoch);
  void leave(std::uint64_t epoch, KeyboardMode target);
  void come_back(std::uint64_t epoch);
  void manifestation_timer(std::uint64_t epoch);

  Outcome handle_dfu_locked(std::uint32_t code, std::span<const std::uint8_t> input, std::size_t output_size);
  Outcome runtime_request_locked(std::uint32_t code, std::size_t output_size);
  Outcome update_request_locked(std::uint32_t code, std::span<const std::uint8_t> input, std::size_t output_size);
  Outcome download_locked(std::uint16_t number, std::uint16_t length, std::span<const std::uint8_t> data);
  Outcome accept_block_locked(std::uint16_t number, std::uint16_t length, std::span<const std::uint8_t> data);
  Outcome final_block_locked(std::uint16_t number);
  Outcome upload_locked(std::uint16_t number, std::size_t length);
  Outcome stall_locked();
  Outcome status_reply_locked(std::uint8_t bstatus, Clock::duration poll, std::uint8_t bstate);
  std::optional<KeyboardRequestFault> take_request_fault_locked(std::uint32_t code);
  void device_error_locked(std::uint8_t status);

  const KeyboardConfig config_;
  const std::uint64_t image_size_;
  const std::uint32_t port_;  // stands for the hub port: keeps instance ids stable

  mutable std::mutex m_;
  std::uint64_t epoch_ = 0;  // bumped by a power loss: scheduled steps of an older epoch do nothing
  KeyboardMode mode_;
  std::uint16_t firmware_bcd_;
  std::u16string serial_;
  std::shared_ptr<GenericUsbDevice> usb_;
  std::shared_ptr<SimulatedHidDevice> hid_;  // application mode
  std::vector<Plan> planned_;
  std::vector<Plan> present_;
  bool leaving_ = false;
  bool leave_scheduled_ = false;
  bool coming_back_ = false;  // off the bus, coming back by itself

  std::uint8_t state_;
  std::uint8_t status_ = dfu::status::ok;
  Clock::time_point busy_until_{};
  KeyboardFaultPlan faults_;
  std::vector<RequestFaultState> request_faults_;

  // The download in progress or the last one.
  bool block_done_ = false;
  bool last_short_ = false;
  bool download_started_ = false;
  std::uint16_t last_number_ = 0;
  std::uint32_t data_blocks_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint32_t crc_ = 0;
  std::uint8_t tail_[16] = {};
  std::size_t tail_size_ = 0;
  std::vector<DfuBlockRecord> blocks_;
  std::optional<InstalledImage> pending_image_;  // complete, manifestation not finished
  bool manifest_done_ = false;
  bool install_on_reset_ = false;
  std::optional<InstalledImage> installed_;

  // The upload in progress.
  std::size_t upload_offset_ = 0;
  std::uint16_t upload_number_ = 0;

  std::map<std::uint32_t, std::uint64_t> counts_;
  int reenumerations_ = 0;
  int detaches_ = 0;
  int manifestations_ = 0;
  int power_losses_ = 0;
};

// The kind "dtq7" of the simulated-device registry (YQ_SIMULATED_DEVICES):
//   dtq7:keys=61,version=2.0.0,new-version=2.1.3,serial=TQ7A00017
// Keys (all optional):
//   keys            49, 61 or 88 (default 61)
//   version         firmware version a.b.c (a 0-255, b and c 0-15), or
//   rev             the same as hexadecimal bcdDevice (default 2.0.0)
//   new-version, new-rev
//                   the version after a complete download
//   serial, manufacturer, product
//                   strings (serial default: a new "TQ7<keys>-NNNNNN")
//   mode            app or dfu: the mode it starts in (default app)
//   tolerant        manifestation tolerant, yes/no (default no)
//   transfer        wTransferSize, decimal (default 4096)
//   detach-timeout  wDetachTimeOut, decimal (default 1000)
//   poll, manifest  bwPollTimeout of dfuDNBUSY and dfuMANIFEST in ms (10, 500)
//   detach-delay, reenumerate
//                   ms until it leaves the bus, and until it is back (200, 1000)
//   strict          strict poll timing, yes/no (default yes)
//   image-size      bytes of a complete image, decimal (default: the size
//                   given to register_simulated_keyboard_kind; needed when
//                   none was given)
//   driver          driver version major.minor.patch
// Faults:
//   error-at-block=N (with error-status=S, default 3), busy-at-block=N,
//   hold-at-block=N with hold-file=PATH (both or neither), manifest-forever=yes, remove-at-block=N,
//   stay-away=detach|update|both, serial-after-detach=TEXT, serial-after-update=TEXT, refuse-open=access-denied|busy
inline constexpr const char* keyboard_device_kind = "dtq7";

// Reads a "dtq7" entry; throws SpecError for bad values.
KeyboardConfig keyboard_config_from_spec(DeviceSpec& spec);
// The image size a "dtq7" entry's keyboard expects: its image-size, else the
// size given to register_simulated_keyboard_kind; SpecError when there is
// neither.
std::uint64_t keyboard_image_size_from_spec(DeviceSpec& spec);
// Registers "dtq7" with the simulated-device registry. True when the kind is
// registered (now or before). `image_size`: the size of the image a program
// carries, which its keyboards then expect unless an entry says otherwise.
bool register_simulated_keyboard_kind(std::optional<std::uint64_t> image_size = std::nullopt);

}  // namespace platform
