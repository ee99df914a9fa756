/*
 * Shows a message box through the registered handler if there is one, otherwise through the
 * platform's own box. For the platform's box, showMessageBox converts the texts to UTF-16, has
 * styleOf pack the choices into style bits and has resultOf turn the returned id back into a
 * result. The handler is shared under a mutex; the runtime error caption is a separate atomic
 * pointer that showMessageBox does not consult.
 */
#include <yq/gp/diagnostics/MessageBox.hpp>

#include <atomic>
#include <string>

#include "platform/message_box.hpp"
#include "platform/utf.hpp"
#include <yq/gp/system/StartupGlobals.hpp>

namespace YQ::GP {

namespace {

// Stores the pointer and not the characters, so the caller's string must stay alive for as long as
// it is set here.
std::atomic<const char*> runtimeErrorCaption{nullptr};

std::uint32_t styleOf(MessageBoxButtons buttons, MessageBoxResult def, MessageBoxIcon icon) {
  namespace mb = platform::mb;
  std::uint32_t style = mb::set_foreground | mb::task_modal;
  // A default that comes first in its button set, or is not in it, adds no def_button bit:
  // YesNoCancel with Cancel adds def_button3, with Yes nothing.
  switch (buttons) {
    case MessageBoxButtonsOKCancel:
      style |= mb::ok_cancel | (def == MessageBoxResultCancel ? mb::def_button2 : 0);
      break;
    case MessageBoxButtonsYesNo:
      style |= mb::yes_no | (def == MessageBoxResultNo ? mb::def_button2 : 0);
      break;
    case MessageBoxButtonsYesNoCancel:
      style |= mb::yes_no_cancel;
      if (def == MessageBoxResultNo) style |= mb::def_button2;
      if (def == MessageBoxResultCancel) style |= mb::def_button3;
      break;
    case MessageBoxButtonsRetryCancel:
      style |= mb::retry_cancel | (def == MessageBoxResultCancel ? mb::def_button2 : 0);
      break;
    case MessageBoxButtonsAbortRetryIgnore:
      style |= mb::abort_retry_ignore;
      if (def == MessageBoxResultRetry) style |= mb::def_button2;
      if (def == MessageBoxResultIgnore) style |= mb::def_button3;
      break;
    default:
      style |= mb::ok;
      break;
  }
  switch (icon) {
    case MessageBoxIconError:
      style |= mb::icon_error;
      break;
    case MessageBoxIconWarning:
      style |= mb::icon_warning;
      break;
    case MessageBoxIconQuestion:
      style |= mb::icon_question;
      break;
    case MessageBoxIconInformation:
      style |= mb::icon_information;
      break;
    default:
      break;
  }
  return style;
}

MessageBoxResult resultOf(int id) {
  switch (id) {
    case platform::id::ok:
      return MessageBoxResultOK;
    case platform::id::cancel:
      return MessageBoxResultCancel;
    case platform::id::yes:
      return MessageBoxResultYes;
    case platform::id::no:
      return MessageBoxResultNo;
    case platform::id::abort:
      return MessageBoxResultAbort;
    case platform::id::retry:
      return MessageBoxResultRetry;
    case platform::id::ignore:
      return MessageBoxResultIgnore;
    // An id not listed above counts as OK, so the caller still gets a valid enum value.
    default:
      return MessageBoxResultOK;
  }
}

}  // namespace

MessageBoxResult showMessageBox(std::string_view text, MessageBoxButtons buttons, MessageBoxResult defaultButton,
                                MessageBoxIcon icon, const char* caption) {
  MessageBoxHandler handler;
  {
    std::lock_guard lock(DETAIL::messageBoxHandler.mutex);
    handler = DETAIL::messageBoxHandler.handler;
  }
  // Called outside the lock, so that a handler may replace itself.
  if (handler) return handler(text, buttons, defaultButton, icon, caption);

  // Only a null caption is replaced by companyName; an empty one is passed on as it is.
  const std::u16string wideCaption = platform::utf::utf8_to_utf16(caption != nullptr ? caption : companyName);
  const std::u16string wideText = platform::utf::utf8_to_utf16(text);
  return resultOf(platform::message_box(wideText, wideCaption, styleOf(buttons, defaultButton, icon)));
}

void registerMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard lock(DETAIL::messageBoxHandler.mutex);
  DETAIL::messageBoxHandler.handler = std::move(handler);
}

void clearMessageBoxHandler() {
  // Declared before the lock and so destroyed after the mutex is released: whatever the old
  // handler captured is torn down outside the lock, where its destructor may call these functions
  // again.
  MessageBoxHandler old;
  std::lock_guard lock(DETAIL::messageBoxHandler.mutex);
  old.swap(DETAIL::messageBoxHandler.handler);
}

const char* getRuntimeErrorCaption() {
  const char* caption = runtimeErrorCaption.load();
  return caption != nullptr ? caption : "YQ GP Library Runtime Error";
}

// Returns the pointer set before, null if there was none, so a caller can put it back later;
// passing null restores the built-in caption.
const char* setRuntimeErrorCaption(const char* caption) { return runtimeErrorCaption.exchange(caption); }

}  // namespace YQ::GP
