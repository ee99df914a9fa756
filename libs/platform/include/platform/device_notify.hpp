#pragma once
// Device-change broadcasts in place of WM_DEVICECHANGE and
// RegisterDeviceNotificationW.
//
// A window here is a message recipient owned by the thread that created it.
// Broadcasts (device-interface arrival and removal raised by the device bus,
// and volume or other device broadcasts posted by whoever simulates them) are
// queued to the owning thread of each recipient window, never delivered on
// the thread that raised them; the owning thread's message loop calls
// dispatch_messages(), which calls the window's procedure with
// WM_DEVICECHANGE, the event in wparam and a pointer to the broadcast record
// in lparam (valid only during the call).
//
// Device-interface broadcasts reach the windows registered for them with
// register_device_notification; volume and other broadcasts reach every
// window, as Windows sends them to every top-level window.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/guid.hpp"
#include "platform/win_error.hpp"

namespace platform {

inline constexpr std::uint32_t wm_devicechange = 0x0219;

namespace dbt {
// Events (wparam of WM_DEVICECHANGE).
inline constexpr std::uint32_t devnodes_changed = 0x0007;
inline constexpr std::uint32_t device_arrival = 0x8000;
inline constexpr std::uint32_t query_remove = 0x8001;
inline constexpr std::uint32_t query_remove_failed = 0x8002;
inline constexpr std::uint32_t remove_pending = 0x8003;
inline constexpr std::uint32_t device_remove_complete = 0x8004;
inline constexpr std::uint32_t custom_event = 0x8006;
// Device types of a broadcast record.
inline constexpr std::uint32_t devtyp_oem = 0;
inline constexpr std::uint32_t devtyp_volume = 2;
inline constexpr std::uint32_t devtyp_port = 3;
inline constexpr std::uint32_t devtyp_deviceinterface = 5;
inline constexpr std::uint32_t devtyp_handle = 6;
}  // namespace dbt

// Flags of register_device_notification.
inline constexpr std::uint32_t device_notify_window_handle = 0;
inline constexpr std::uint32_t device_notify_all_interface_classes = 4;

// DEV_BROADCAST_HDR: the first member of every broadcast record, so that a
// pointer to it may be converted to the record its device type names.
struct DeviceBroadcastHeader {
  std::uint32_t size = sizeof(DeviceBroadcastHeader);
  std::uint32_t device_type = dbt::devtyp_oem;
  std::uint32_t reserved = 0;
};

// DEV_BROADCAST_DEVICEINTERFACE_W, with the device path as a pointer to a
// NUL-terminated text instead of an inline array.
struct DeviceInterfaceBroadcast {
  DeviceBroadcastHeader header{sizeof(DeviceInterfaceBroadcast), dbt::devtyp_deviceinterface, 0};
  Guid class_guid;
  const char16_t* name = u"";
};

// DEV_BROADCAST_VOLUME.
struct VolumeBroadcast {
  DeviceBroadcastHeader header{sizeof(VolumeBroadcast), dbt::devtyp_volume, 0};
  std::uint32_t unit_mask = 0;
  std::uint16_t flags = 0;
};

using WindowHandle = std::uint64_t;        // 0: none
using DeviceNotifyHandle = std::uint64_t;  // 0: none
using WindowProcedure = std::function<std::intptr_t(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                                                    std::intptr_t lparam)>;

// RegisterClassW: a process-wide class name with its procedure. Gives the
// class atom, or 0 (class_already_exists, invalid_parameter for an empty name
// or no procedure).
std::uint16_t register_window_class(std::u16string_view class_name, WindowProcedure procedure,
                                    WinError* error = nullptr);
// UnregisterClassW: class_does_not_exist, or class_has_windows while windows
// of the class exist.
bool unregister_window_class(std::u16string_view class_name, WinError* error = nullptr);

// CreateWindowExW of a hidden top-level window of a registered class, owned
// by the calling thread. 0 on failure (cannot_find_wnd_class).
WindowHandle create_window(std::u16string_view class_name, std::u16string_view window_name, WinError* error = nullptr);
// CreateWindowExW with HWND_MESSAGE as parent: a message-only window, owned by
// the calling thread, that receives posted messages but no broadcasts.
WindowHandle create_message_window(std::u16string_view class_name, std::u16string_view window_name,
                                   WinError* error = nullptr);
bool is_message_window(WindowHandle window);

// SetWindowLongPtrW / GetWindowLongPtrW with GWLP_USERDATA: one value per
// window, 0 when unset. The setter returns the previous value (0 for an
// unknown window, with invalid_window_handle).
std::intptr_t set_window_user_data(WindowHandle window, std::intptr_t value, WinError* error = nullptr);
std::intptr_t get_window_user_data(WindowHandle window);

// PostMessageW: queues `message` with its parameters for the window's owning
// thread, whose dispatch_messages() calls the window's procedure with them.
// False (invalid_window_handle) when the window does not exist.
bool post_message(WindowHandle window, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam,
                  WinError* error = nullptr);
// DestroyWindow: only the owning thread may destroy a window (access_denied
// otherwise); its undelivered messages are dropped and its registrations end.
bool destroy_window(WindowHandle window, WinError* error = nullptr);
bool window_exists(WindowHandle window);
std::u16string window_name(WindowHandle window);

// RegisterDeviceNotificationW for a window: device-interface broadcasts of
// the filter's class, or of every class with
// device_notify_all_interface_classes. The filter must be a device-interface
// record (invalid_parameter otherwise). 0 on failure.
DeviceNotifyHandle register_device_notification(WindowHandle window, const DeviceInterfaceBroadcast& filter,
                                                std::uint32_t flags, WinError* error = nullptr);
bool unregister_device_notification(DeviceNotifyHandle handle);

// DefWindowProcW as far as these windows go: TRUE for WM_DEVICECHANGE, 0
// otherwise.
std::intptr_t default_window_procedure(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                                       std::intptr_t lparam);

// Raises a device-change broadcast: queues WM_DEVICECHANGE with `event` and a
// copy of the record to every recipient window (message-only windows receive
// device-interface broadcasts they registered for, no others). The record's device type
// tells its layout (DeviceInterfaceBroadcast, VolumeBroadcast, or the bare
// header for the other types). Returns the number of messages queued.
std::size_t post_device_change(std::uint32_t event, const DeviceBroadcastHeader& broadcast);

// The calling thread's message loop: delivers the messages queued for its
// windows when the call began, in order, and returns how many it delivered.
// Messages queued meanwhile wait for the next call.
std::size_t dispatch_messages();
// Waits (through platform::clock()) until a message is queued for the calling
// thread or the time passes; true when one is queued.
bool wait_for_messages(Clock::duration timeout);
// Messages queued for the calling thread.
std::size_t queued_messages();
// Sets a function that runs, on the posting thread, each time a message is
// queued for the calling thread (an event loop's wake-up); empty removes it.
void set_message_wakeup(std::function<void()> wake);

namespace testing {
// Makes the next `count` window creations, or device-notification
// registrations, fail with not_enough_memory.
void fail_next_window_creations(int count);
void fail_next_device_notification_registrations(int count);
}  // namespace testing

}  // namespace platform
