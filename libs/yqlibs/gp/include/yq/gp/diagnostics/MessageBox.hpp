#pragma once
// The library's message boxes: one process-wide replaceable handler, and the
// platform's message box when none is registered. The failure report, the
// localisation catalogs and the URL helpers show their boxes through here.
#include <functional>
#include <mutex>
#include <string_view>

namespace YQ::GP {

// Button sets; any other value shows OK alone.
enum MessageBoxButtons : int {
  MessageBoxButtonsOK = 0,
  MessageBoxButtonsOKCancel = 1,
  MessageBoxButtonsYesNo = 2,
  MessageBoxButtonsYesNoCancel = 3,
  MessageBoxButtonsRetryCancel = 4,
  MessageBoxButtonsAbortRetryIgnore = 5,
};

// Pressed button; the same values name the default button.
enum MessageBoxResult : int {
  MessageBoxResultOK = 0,
  MessageBoxResultCancel = 1,
  MessageBoxResultYes = 2,
  MessageBoxResultNo = 3,
  MessageBoxResultAbort = 4,
  MessageBoxResultRetry = 5,
  MessageBoxResultIgnore = 6,
};

// Icons; any other value shows none.
enum MessageBoxIcon : int {
  MessageBoxIconNone = 0,
  MessageBoxIconError = 1,
  MessageBoxIconWarning = 2,
  MessageBoxIconQuestion = 3,
  MessageBoxIconInformation = 4,
};

// (text, buttons, default button, icon, caption or null) -> pressed button.
using MessageBoxHandler =
    std::function<MessageBoxResult(std::string_view text, MessageBoxButtons buttons, MessageBoxResult defaultButton,
                                   MessageBoxIcon icon, const char* caption)>;

// Calls the registered handler when there is one and returns its result;
// otherwise shows the platform's box, captioned with `caption` or, when it is
// null, the company name.
MessageBoxResult showMessageBox(std::string_view text, MessageBoxButtons buttons, MessageBoxResult defaultButton,
                                MessageBoxIcon icon, const char* caption);

// Stores a copy of the handler; clearMessageBoxHandler empties it.
void registerMessageBoxHandler(MessageBoxHandler handler);
void clearMessageBoxHandler();

// The caption of library runtime-error boxes: the override when set, else
// "YQ GP Library Runtime Error". The setter returns the previous override.
const char* getRuntimeErrorCaption();
const char* setRuntimeErrorCaption(const char* caption);

namespace DETAIL {

// The message-box handler slot, a start-up object (system/StartupGlobals.cpp).
struct MessageBoxHandlerSlot {
  std::mutex mutex;
  MessageBoxHandler handler;
};
extern MessageBoxHandlerSlot messageBoxHandler;

}  // namespace DETAIL
}  // namespace YQ::GP
