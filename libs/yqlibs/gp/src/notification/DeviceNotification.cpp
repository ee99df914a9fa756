#include <yq/gp/notification/DeviceNotification.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <yq/gp/system/StartupGlobals.hpp>

namespace YQ::GP {

namespace {

// The initialised flag. Its address names the window class, so that each
// copy of the library in one process registers a class of its own.
std::atomic<bool> initialised{false};

// The listener list and its mutex live for the whole process (they are never
// destroyed, so a listener that removes itself during the process's teardown
// finds them intact).
struct ListenerList {
  std::recursive_mutex mutex;
  std::vector<DeviceNotificationListener*> listeners;
};
ListenerList& listenerList() {
  static ListenerList* list = new ListenerList;
  return *list;
}

struct WindowState {
  std::u16string className;
  std::uint16_t classAtom = 0;
  platform::WindowHandle window = 0;
  platform::DeviceNotifyHandle notification = 0;
  std::optional<std::u16string> windowName;
};
WindowState& windowState() {
  static WindowState* state = new WindowState;
  return *state;
}

std::u16string hexDigits(std::uint64_t value) {
  std::u16string s;
  do {
    s.insert(s.begin(), static_cast<char16_t>(u"0123456789abcdef"[value & 0xF]));
    value >>= 4;
  } while (value);
  return s;
}

// "YQDeviceNotificationWndClass" and the flag's address as 0x and lower-case
// hexadecimal digits.
std::u16string formatClassName() {
  return u"YQDeviceNotificationWndClass0x" + hexDigits(reinterpret_cast<std::uintptr_t>(&initialised));
}

// "YQ-<FNV-1a 64 of the company name, hexadecimal>-DeviceNotificationWindow".
std::u16string formatWindowName() {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  const std::size_t length = ::strnlen(companyName, sizeof companyName);
  for (std::size_t i = 0; i < length; ++i) {
    hash ^= static_cast<unsigned char>(companyName[i]);
    hash *= 0x100000001b3ull;
  }
  return u"YQ-" + hexDigits(hash) + u"-DeviceNotificationWindow";
}

}  // namespace

DeviceNotificationListener::~DeviceNotificationListener() = default;
void DeviceNotificationListener::onDeviceChange(bool) {}
void DeviceNotificationListener::onDeviceInterfaceChange(bool, const platform::DeviceInterfaceBroadcast*) {}
void DeviceNotificationListener::onVolumeChange(bool, const char&) {}

void addDeviceNotificationListener(DeviceNotificationListener* listener) {
  if (!initialised.load(std::memory_order_relaxed)) return;
  ListenerList& list = listenerList();
  std::lock_guard lock(list.mutex);
  list.listeners.push_back(listener);
}

void removeDeviceNotificationListener(DeviceNotificationListener* listener) {
  // Removal works in every state: a listener added while the notifications
  // were initialised must be able to leave the list after a shutdown too,
  // or a later initialisation would call it after its owner destroyed it.
  ListenerList& list = listenerList();
  std::lock_guard lock(list.mutex);
  auto it = std::find(list.listeners.begin(), list.listeners.end(), listener);
  if (it != list.listeners.end()) list.listeners.erase(it);
}

bool initializeDeviceNotifications() {
  if (initialised.load(std::memory_order_relaxed)) return true;
  if (!createDeviceNotificationWindow()) return false;
  initialised.store(true, std::memory_order_relaxed);
  return true;
}

void shutdownDeviceNotifications() {
  if (!initialised.load(std::memory_order_relaxed)) return;
  destroyDeviceNotificationWindow();
  initialised.store(false, std::memory_order_relaxed);
}

bool createDeviceNotificationWindow() {
  WindowState& s = windowState();
  s.className = formatClassName();
  s.classAtom = platform::register_window_class(s.className, &deviceNotificationWndProc);
  if (s.classAtom == 0) return false;
  if (!s.windowName) s.windowName = formatWindowName();
  s.window = platform::create_window(s.className, *s.windowName);
  if (s.window != 0) {
    platform::DeviceInterfaceBroadcast filter;  // all classes: the filter's class is not looked at
    s.notification =
        platform::register_device_notification(s.window, filter, platform::device_notify_all_interface_classes);
  }
  if (s.window != 0 && s.notification != 0) return true;
  destroyDeviceNotificationWindow();
  return false;
}

void destroyDeviceNotificationWindow() {
  WindowState& s = windowState();
  if (s.notification != 0) {
    platform::unregister_device_notification(s.notification);
    s.notification = 0;
  }
  if (s.window != 0) {
    platform::destroy_window(s.window);
    s.window = 0;
  }
  if (s.classAtom != 0) {
    platform::unregister_window_class(s.className);
    s.classAtom = 0;
  }
}

std::intptr_t deviceNotificationWndProc(platform::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                        std::intptr_t lParam) {
  if (message == platform::wm_devicechange &&
      (wParam == platform::dbt::device_arrival || wParam == platform::dbt::device_remove_complete) && lParam != 0) {
    const auto* header = reinterpret_cast<const platform::DeviceBroadcastHeader*>(lParam);
    const bool removed = wParam != platform::dbt::device_arrival;
    switch (header->device_type) {
      case platform::dbt::devtyp_volume: {
        const auto* volume = reinterpret_cast<const platform::VolumeBroadcast*>(header);
        for (unsigned bit = 0; bit < 32; ++bit) {
          if (volume->unit_mask & (1u << bit)) {
            const char letter = static_cast<char>('A' + bit);
            notifyVolumeChange(removed, letter);
          }
        }
        break;
      }
      case platform::dbt::devtyp_deviceinterface:
        notifyDeviceInterfaceChange(removed, reinterpret_cast<const platform::DeviceInterfaceBroadcast*>(header));
        break;
      default:
        notifyDeviceChange(removed);
        break;
    }
  }
  return platform::default_window_procedure(window, message, wParam, lParam);
}

void notifyDeviceChange(bool removed) {
  ListenerList& list = listenerList();
  std::lock_guard lock(list.mutex);
  for (std::size_t i = 0; i < list.listeners.size(); ++i) list.listeners[i]->onDeviceChange(removed);
}

void notifyVolumeChange(bool removed, const char& driveLetter) {
  ListenerList& list = listenerList();
  std::lock_guard lock(list.mutex);
  for (std::size_t i = 0; i < list.listeners.size(); ++i) list.listeners[i]->onVolumeChange(removed, driveLetter);
}

void notifyDeviceInterfaceChange(bool removed, const platform::DeviceInterfaceBroadcast* broadcast) {
  ListenerList& list = listenerList();
  std::lock_guard lock(list.mutex);
  auto& l = list.listeners;
  std::size_t position = 0;
  while (position < l.size()) {
    DeviceNotificationListener* const listener = l[position];
    listener->onDeviceChange(removed);
    // The listener may have removed itself: then the one that moved into its
    // place is served from the start.
    if (position >= l.size() || l[position] != listener) continue;
    listener->onDeviceInterfaceChange(removed, broadcast);
    if (position >= l.size()) break;
    if (l[position] == listener) ++position;
  }
}

namespace DETAIL {
platform::WindowHandle deviceNotificationWindow() { return windowState().window; }
std::u16string deviceNotificationClassName() { return windowState().className; }
std::u16string deviceNotificationWindowName() { return windowState().windowName.value_or(std::u16string()); }
}  // namespace DETAIL

}  // namespace YQ::GP
