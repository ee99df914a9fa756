/*
 * Answers message boxes without showing a window. The default backend writes caption and text as
 * one line to descriptor 2 and returns the style's default button. The capturing backend records
 * each box under its mutex instead, and returns a preset answer or that same default.
 */
#include "platform/message_box.hpp"

#include <unistd.h>

#include <cerrno>

#include "platform/fd_write.hpp"
#include "platform/utf.hpp"

namespace platform {

namespace {

class StderrMessageBox final : public MessageBoxBackend {
 public:
  explicit StderrMessageBox(int fd) : fd_(fd) {}
  int show(std::u16string_view text, std::u16string_view caption, std::uint32_t style) override {
    std::string out = "[" + utf::utf16_to_utf8(caption) + "] " + utf::utf16_to_utf8(text) + "\n";
    (void)write_all(fd_, out);
    return default_button_id(style);
  }

 private:
  int fd_;
};

std::shared_ptr<MessageBoxBackend> make_default() { return make_stderr_message_box(2); }

}  // namespace

int default_button_id(std::uint32_t style) {
  static const int buttons[][3] = {
      {id::ok, 0, 0},                      // ok
      {id::ok, id::cancel, 0},             // ok_cancel
      {id::abort, id::retry, id::ignore},  // abort_retry_ignore
      {id::yes, id::no, id::cancel},       // yes_no_cancel
      {id::yes, id::no, 0},                // yes_no
      {id::retry, id::cancel, 0},          // retry_cancel
  };
  const std::uint32_t type = style & mb::type_mask;
  // Types beyond the six rows count as a plain ok box.
  if (type >= std::size(buttons)) return id::ok;
  const std::uint32_t which = (style & mb::def_mask) >> 8;
  const int chosen = which < 3 ? buttons[type][which] : 0;
  // A default position without a button falls back to the first: yes_no with `which` 2 reads 0 and
  // returns id::yes.
  return chosen != 0 ? chosen : buttons[type][0];
}

std::shared_ptr<MessageBoxBackend> make_stderr_message_box(int fd) { return std::make_shared<StderrMessageBox>(fd); }

Service<MessageBoxBackend>& message_box_service() {
  static Service<MessageBoxBackend>& service = *new Service<MessageBoxBackend>(&make_default);
  return service;
}

int CapturingMessageBox::show(std::u16string_view text, std::u16string_view caption, std::uint32_t style) {
  std::lock_guard lock(m_);
  boxes_.push_back({std::u16string(text), std::u16string(caption), style});
  // A negative answer_ means none is set, so the style decides.
  return answer_ >= 0 ? answer_ : default_button_id(style);
}

void CapturingMessageBox::answer(int id) {
  std::lock_guard lock(m_);
  answer_ = id;
}

std::vector<CapturingMessageBox::Box> CapturingMessageBox::boxes() const {
  std::lock_guard lock(m_);
  // The copy is made under the lock, so callers can read it while other threads add boxes.
  return boxes_;
}

}  // namespace platform
