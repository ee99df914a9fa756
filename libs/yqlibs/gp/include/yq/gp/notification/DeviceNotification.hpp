#pragma once
// Device-change notifications of the general-purpose library: one hidden
// notification window per process turns the platform's device-change
// broadcasts (WM_DEVICECHANGE) into calls on registered listeners.
//
// The window belongs to the thread that called initializeDeviceNotifications;
// listeners are called only on that thread, only while it dispatches its
// messages (platform::dispatch_messages), and with the listener list's
// recursive mutex held, so a listener may add or remove listeners (itself
// included) from within its callback. Listeners are held by plain pointer and
// are not owned: a listener must be removed before it is destroyed.
//
// Listeners are accepted only while the notifications are initialised: add
// and remove do nothing before initializeDeviceNotifications has succeeded and
// after shutdownDeviceNotifications.
#include <cstdint>
#include <string>

#include "platform/device_notify.hpp"

namespace YQ::GP {

class DeviceNotificationListener {
 public:
  // Does not remove the listener from the list.
  virtual ~DeviceNotificationListener();

  // Some device arrived (false) or was removed (true).
  virtual void onDeviceChange(bool removed);
  // A device interface arrived or was removed; the record (interface class
  // and NUL-terminated device path) is valid only during the call.
  virtual void onDeviceInterfaceChange(bool removed, const platform::DeviceInterfaceBroadcast* broadcast);
  // A volume arrived or was removed; the character is one upper-case drive
  // letter, valid only during the call.
  virtual void onVolumeChange(bool removed, const char& driveLetter);
};

// Appends the listener (no check for null or duplicates) when initialised.
void addDeviceNotificationListener(DeviceNotificationListener* listener);
// Removes the first entry equal to the listener when initialised.
void removeDeviceNotificationListener(DeviceNotificationListener* listener);

// True at once when initialised; otherwise creates the window and its
// registration and gives whether that succeeded.
bool initializeDeviceNotifications();
// Releases the window when initialised; the listener list stays as it is.
void shutdownDeviceNotifications();

bool createDeviceNotificationWindow();
void destroyDeviceNotificationWindow();
std::intptr_t deviceNotificationWndProc(platform::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                        std::intptr_t lParam);

// Dispatch to the listeners (called by the window procedure only).
void notifyDeviceChange(bool removed);
void notifyDeviceInterfaceChange(bool removed, const platform::DeviceInterfaceBroadcast* broadcast);
void notifyVolumeChange(bool removed, const char& driveLetter);

namespace DETAIL {
// The module's window state, for inspection.
platform::WindowHandle deviceNotificationWindow();
std::u16string deviceNotificationClassName();
// Empty until the first window creation.
std::u16string deviceNotificationWindowName();
}  // namespace DETAIL

}  // namespace YQ::GP
