/*
 * Emulates window classes, windows and their message queues, with device change broadcasts on top.
 * A class supplies the procedure, a window belongs to the thread that created it, and messages
 * wait in that thread's queue until it calls dispatch_messages. Interface broadcasts go to
 * matching registrations, other broadcasts to windows that are not message-only. All state sits
 * behind one mutex, which is released before window procedures and wake-up callbacks run, so these
 * may call back in.
 */
#include "platform/device_notify.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/event.hpp"

namespace platform {

namespace {

struct ClassEntry {
  std::u16string name;
  std::uint16_t atom = 0;
  std::shared_ptr<WindowProcedure> procedure;
  // Number of live windows of this class; unregister_window_class refuses while it is not zero.
  std::size_t windows = 0;
};

struct Window {
  std::u16string class_key;
  std::u16string name;
  std::shared_ptr<WindowProcedure> procedure;
  // The creating thread: it receives the window's messages and is the only one that may destroy
  // the window.
  std::thread::id owner;
  bool message_only = false;
  std::intptr_t user_data = 0;
};

struct Registration {
  WindowHandle window = 0;
  Guid interface_class;
  // When set, interface_class is ignored and every interface broadcast matches.
  bool all_classes = false;
};

// A queued WM_DEVICECHANGE with its own copy of the broadcast record.
struct Message {
  WindowHandle window = 0;
  std::uint32_t message = wm_devicechange;
  std::uint32_t event = 0;
  std::uint32_t device_type = 0;
  Guid interface_class;
  std::u16string name;
  std::uint32_t unit_mask = 0;
  std::uint16_t flags = 0;
  // Parameters of a posted application message.
  std::uintptr_t wparam = 0;
  std::intptr_t lparam = 0;
};

struct ThreadQueue {
  std::deque<Message> messages;
  // Waited on with State::m, so the queue and its condition share the same lock.
  std::condition_variable cv;
  // Copied out under the lock and then run by the posting thread, not by the queue's owner.
  std::function<void()> wake;
};

struct State {
  std::mutex m;
  std::map<std::u16string, ClassEntry> classes;  // by lower-cased name
  std::uint16_t next_atom = 0xC000;
  std::map<WindowHandle, Window> windows;
  WindowHandle next_window = 0x10000;
  std::map<DeviceNotifyHandle, Registration> registrations;
  DeviceNotifyHandle next_registration = 0x1;
  std::map<std::thread::id, ThreadQueue> queues;
  int failing_windows = 0;
  int failing_registrations = 0;
};

// Never destroyed: a broadcast raised while the process ends finds it intact.
State& state() {
  static State* s = new State;
  return *s;
}

void set_error(WinError* error, WinError value) {
  // Callers that do not care about the reason may pass null.
  if (error) *error = value;
}

std::u16string class_key(std::u16string_view name) {
  // Folds ASCII letters only: "MyWnd" and "MYWND" share the key "mywnd", while other letters must
  // match exactly.
  std::u16string k(name);
  for (auto& c : k)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return k;
}

// Queues `msg` for the owner of its window; collects the wake-up to run.
void enqueue(State& s, Message msg, std::vector<std::function<void()>>& wakes) {
  // The caller must hold s.m. Wake-ups are collected instead of called, because a callback that
  // used these functions would lock the mutex a second time.
  auto w = s.windows.find(msg.window);
  if (w == s.windows.end()) return;
  ThreadQueue& q = s.queues[w->second.owner];
  q.messages.push_back(std::move(msg));
  q.cv.notify_all();
  if (q.wake) wakes.push_back(q.wake);
}

}  // namespace

std::uint16_t register_window_class(std::u16string_view class_name, WindowProcedure procedure, WinError* error) {
  if (class_name.empty() || !procedure) {
    set_error(error, win_error::invalid_parameter);
    return 0;
  }
  State& s = state();
  std::lock_guard g(s.m);
  auto key = class_key(class_name);
  if (s.classes.count(key)) {
    set_error(error, win_error::class_already_exists);
    return 0;
  }
  // After 0xFFFF the 16-bit counter wraps to 0, the value that reports failure, so numbering
  // starts over at 0xC000.
  if (s.next_atom == 0) s.next_atom = 0xC000;
  ClassEntry e;
  e.name = std::u16string(class_name);
  e.atom = s.next_atom++;
  e.procedure = std::make_shared<WindowProcedure>(std::move(procedure));
  const auto atom = e.atom;
  s.classes.emplace(std::move(key), std::move(e));
  set_error(error, win_error::success);
  return atom;
}

bool unregister_window_class(std::u16string_view class_name, WinError* error) {
  State& s = state();
  std::lock_guard g(s.m);
  auto it = s.classes.find(class_key(class_name));
  if (it == s.classes.end()) {
    set_error(error, win_error::class_does_not_exist);
    return false;
  }
  // Refusing here keeps every live window's class_key pointing at an existing class.
  if (it->second.windows) {
    set_error(error, win_error::class_has_windows);
    return false;
  }
  s.classes.erase(it);
  set_error(error, win_error::success);
  return true;
}

namespace {

WindowHandle make_window(std::u16string_view class_name, std::u16string_view window_name, bool message_only,
                         WinError* error) {
  State& s = state();
  std::lock_guard g(s.m);
  auto key = class_key(class_name);
  auto c = s.classes.find(key);
  if (c == s.classes.end()) {
    set_error(error, win_error::cannot_find_wnd_class);
    return 0;
  }
  // Checked after the class lookup, so an unknown class does not use up one of the failures
  // requested by a test.
  if (s.failing_windows > 0) {
    --s.failing_windows;
    set_error(error, win_error::not_enough_memory);
    return 0;
  }
  const WindowHandle h = s.next_window++;
  Window w;
  w.class_key = std::move(key);
  w.name = std::u16string(window_name);
  // Shared with the class, so delivery needs only the window entry.
  w.procedure = c->second.procedure;
  w.owner = std::this_thread::get_id();
  w.message_only = message_only;
  s.windows.emplace(h, std::move(w));
  ++c->second.windows;
  set_error(error, win_error::success);
  return h;
}

}  // namespace

WindowHandle create_window(std::u16string_view class_name, std::u16string_view window_name, WinError* error) {
  return make_window(class_name, window_name, false, error);
}

WindowHandle create_message_window(std::u16string_view class_name, std::u16string_view window_name, WinError* error) {
  return make_window(class_name, window_name, true, error);
}

bool is_message_window(WindowHandle window) {
  State& s = state();
  std::lock_guard g(s.m);
  auto it = s.windows.find(window);
  return it != s.windows.end() && it->second.message_only;
}

// Returns the previous value. A 0 can also mean an unknown window, and only error tells the two
// apart.
std::intptr_t set_window_user_data(WindowHandle window, std::intptr_t value, WinError* error) {
  State& s = state();
  std::lock_guard g(s.m);
  auto it = s.windows.find(window);
  if (it == s.windows.end()) {
    set_error(error, win_error::invalid_window_handle);
    return 0;
  }
  set_error(error, win_error::success);
  return std::exchange(it->second.user_data, value);
}

std::intptr_t get_window_user_data(WindowHandle window) {
  State& s = state();
  std::lock_guard g(s.m);
  auto it = s.windows.find(window);
  return it == s.windows.end() ? 0 : it->second.user_data;
}

bool post_message(WindowHandle window, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam,
                  WinError* error) {
  std::vector<std::function<void()>> wakes;
  {
    State& s = state();
    std::lock_guard g(s.m);
    if (!s.windows.count(window)) {
      set_error(error, win_error::invalid_window_handle);
      return false;
    }
    Message m;
    m.window = window;
    m.message = message;
    m.wparam = wparam;
    m.lparam = lparam;
    enqueue(s, std::move(m), wakes);
  }
  // Run after the lock is released, so a wake-up may post or query messages itself.
  for (auto& w : wakes) w();
  set_error(error, win_error::success);
  return true;
}

bool destroy_window(WindowHandle window, WinError* error) {
  State& s = state();
  std::lock_guard g(s.m);
  auto it = s.windows.find(window);
  if (it == s.windows.end()) {
    set_error(error, win_error::invalid_window_handle);
    return false;
  }
  if (it->second.owner != std::this_thread::get_id()) {
    set_error(error, win_error::access_denied);
    return false;
  }
  // Registrations and queued messages go together with the window, so later broadcasts find no
  // registration for a missing window.
  std::erase_if(s.registrations, [&](const auto& r) { return r.second.window == window; });
  auto q = s.queues.find(it->second.owner);
  // Reaches only messages still in the queue. Those that dispatch_messages has already taken out
  // are dropped there, by its own window lookup.
  if (q != s.queues.end()) std::erase_if(q->second.messages, [&](const Message& m) { return m.window == window; });
  auto c = s.classes.find(it->second.class_key);
  if (c != s.classes.end() && c->second.windows) --c->second.windows;
  s.windows.erase(it);
  set_error(error, win_error::success);
  return true;
}

bool window_exists(WindowHandle window) {
  State& s = state();
  std::lock_guard g(s.m);
  return s.windows.count(window) != 0;
}

std::u16string window_name(WindowHandle window) {
  State& s = state();
  std::lock_guard g(s.m);
  auto it = s.windows.find(window);
  return it == s.windows.end() ? std::u16string() : it->second.name;
}

DeviceNotifyHandle register_device_notification(WindowHandle window, const DeviceInterfaceBroadcast& filter,
                                                std::uint32_t flags, WinError* error) {
  State& s = state();
  std::lock_guard g(s.m);
  if (!s.windows.count(window)) {
    set_error(error, win_error::invalid_window_handle);
    return 0;
  }
  if (filter.header.device_type != dbt::devtyp_deviceinterface) {
    set_error(error, win_error::invalid_parameter);
    return 0;
  }
  // The test failure comes after the argument checks, so invalid calls keep their own error codes.
  if (s.failing_registrations > 0) {
    --s.failing_registrations;
    set_error(error, win_error::not_enough_memory);
    return 0;
  }
  const DeviceNotifyHandle h = s.next_registration++;
  s.registrations.emplace(h,
                          Registration{window, filter.class_guid, (flags & device_notify_all_interface_classes) != 0});
  set_error(error, win_error::success);
  return h;
}

bool unregister_device_notification(DeviceNotifyHandle handle) {
  State& s = state();
  std::lock_guard g(s.m);
  return s.registrations.erase(handle) != 0;
}

// Answers 1 to a device change and 0 to every other message.
std::intptr_t default_window_procedure(WindowHandle, std::uint32_t message, std::uintptr_t, std::intptr_t) {
  return message == wm_devicechange ? 1 : 0;
}

std::size_t post_device_change(std::uint32_t event, const DeviceBroadcastHeader& broadcast) {
  Message proto;
  proto.event = event;
  proto.device_type = broadcast.device_type;
  if (broadcast.device_type == dbt::devtyp_deviceinterface) {
    // The header is the first part of a larger record, so the caller must pass a header that
    // really sits inside the type its device_type names.
    const auto& b = reinterpret_cast<const DeviceInterfaceBroadcast&>(broadcast);
    proto.interface_class = b.class_guid;
    // The name is copied because the message may be delivered long after the caller's buffer is
    // gone.
    if (b.name) proto.name = b.name;
  } else if (broadcast.device_type == dbt::devtyp_volume) {
    const auto& b = reinterpret_cast<const VolumeBroadcast&>(broadcast);
    proto.unit_mask = b.unit_mask;
    proto.flags = b.flags;
  }

  std::vector<std::function<void()>> wakes;
  std::size_t queued = 0;
  {
    State& s = state();
    std::lock_guard g(s.m);
    if (proto.device_type == dbt::devtyp_deviceinterface) {
      // One message per matching registration: a window registered twice for the same class gets
      // the broadcast twice, and both count in the result.
      for (const auto& [id, r] : s.registrations) {
        if (!r.all_classes && r.interface_class != proto.interface_class) continue;
        Message m = proto;
        m.window = r.window;
        enqueue(s, std::move(m), wakes);
        ++queued;
      }
    } else {
      for (const auto& [id, w] : s.windows) {
        // Message-only windows take no part in general broadcasts; interface broadcasts still
        // reach them through a registration.
        if (w.message_only) continue;
        Message m = proto;
        m.window = id;
        enqueue(s, std::move(m), wakes);
        ++queued;
      }
    }
  }
  for (auto& w : wakes) w();
  return queued;
}

std::size_t dispatch_messages() {
  State& s = state();
  const auto me = std::this_thread::get_id();
  std::deque<Message> batch;
  {
    std::lock_guard g(s.m);
    auto q = s.queues.find(me);
    if (q == s.queues.end()) return 0;
    // Taking the whole queue at once fixes the amount of work: messages that a procedure posts
    // during delivery wait for the next call, so a window that keeps posting to itself cannot hold
    // this loop forever.
    batch.swap(q->second.messages);
  }
  std::size_t delivered = 0;
  for (auto& m : batch) {
    std::shared_ptr<WindowProcedure> procedure;
    {
      // Looked up anew for each message, since an earlier procedure in the batch may have
      // destroyed the window. The shared pointer keeps the procedure alive even if it destroys its
      // own window while running.
      std::lock_guard g(s.m);
      auto w = s.windows.find(m.window);
      if (w == s.windows.end()) continue;  // destroyed meanwhile
      procedure = w->second.procedure;
    }
    // Posted application messages carry their own parameters and need no broadcast record.
    if (m.message != wm_devicechange) {
      (*procedure)(m.window, m.message, m.wparam, m.lparam);
      ++delivered;
      continue;
    }
    // Rebuilt on the stack for each message. The record, and the name it points to in m, last only
    // for the procedure call, so a procedure must copy what it wants to keep.
    DeviceInterfaceBroadcast interface_record;
    VolumeBroadcast volume_record;
    DeviceBroadcastHeader other_record;
    const DeviceBroadcastHeader* record;
    if (m.device_type == dbt::devtyp_deviceinterface) {
      interface_record.class_guid = m.interface_class;
      interface_record.name = m.name.c_str();
      record = &interface_record.header;
    } else if (m.device_type == dbt::devtyp_volume) {
      volume_record.unit_mask = m.unit_mask;
      volume_record.flags = m.flags;
      record = &volume_record.header;
    } else {
      other_record.device_type = m.device_type;
      record = &other_record;
    }
    (*procedure)(m.window, m.message, m.event, reinterpret_cast<std::intptr_t>(record));
    ++delivered;
  }
  return delivered;
}

bool wait_for_messages(Clock::duration timeout) {
  State& s = state();
  std::unique_lock lock(s.m);
  // Creates the queue if the thread has none, so a later post has a condition to notify. Map
  // entries stay in place when others are inserted, so q remains valid while the lock is released
  // during the wait.
  ThreadQueue& q = s.queues[std::this_thread::get_id()];
  return clock_wait(lock, q.cv, timeout, [&] { return !q.messages.empty(); });
}

std::size_t queued_messages() {
  State& s = state();
  std::lock_guard g(s.m);
  auto q = s.queues.find(std::this_thread::get_id());
  // Counts only what is still queued, not the rest of a batch being delivered.
  return q == s.queues.end() ? 0 : q->second.messages.size();
}

void set_message_wakeup(std::function<void()> wake) {
  State& s = state();
  std::lock_guard g(s.m);
  // Applies to the calling thread's queue; an empty function switches the wake-up off.
  s.queues[std::this_thread::get_id()].wake = std::move(wake);
}

namespace testing {
void fail_next_window_creations(int count) {
  State& s = state();
  std::lock_guard g(s.m);
  // Replaces any remaining count instead of adding to it, so 0 cancels the pending failures.
  s.failing_windows = count;
}
void fail_next_device_notification_registrations(int count) {
  State& s = state();
  std::lock_guard g(s.m);
  s.failing_registrations = count;
}
}  // namespace testing

}  // namespace platform
