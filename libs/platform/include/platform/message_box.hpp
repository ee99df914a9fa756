#pragma once
// Message boxes in place of MessageBoxW: a replaceable backend that shows a
// text with a caption in a style (button set, default button, icon, modality
// bits as MessageBoxW takes them) and answers the pressed button's id. There
// is no desktop here: the default backend writes the box to standard error
// and answers the default button. Tests install a CapturingMessageBox.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/service.hpp"

namespace platform {

namespace mb {
// Button sets.
inline constexpr std::uint32_t ok = 0x0;
inline constexpr std::uint32_t ok_cancel = 0x1;
inline constexpr std::uint32_t abort_retry_ignore = 0x2;
inline constexpr std::uint32_t yes_no_cancel = 0x3;
inline constexpr std::uint32_t yes_no = 0x4;
inline constexpr std::uint32_t retry_cancel = 0x5;
inline constexpr std::uint32_t type_mask = 0xF;
// Icons.
inline constexpr std::uint32_t icon_error = 0x10;
inline constexpr std::uint32_t icon_question = 0x20;
inline constexpr std::uint32_t icon_warning = 0x30;
inline constexpr std::uint32_t icon_information = 0x40;
inline constexpr std::uint32_t icon_mask = 0xF0;
// Default button.
inline constexpr std::uint32_t def_button1 = 0x000;
inline constexpr std::uint32_t def_button2 = 0x100;
inline constexpr std::uint32_t def_button3 = 0x200;
inline constexpr std::uint32_t def_mask = 0xF00;
// Modality and placement.
inline constexpr std::uint32_t system_modal = 0x1000;
inline constexpr std::uint32_t task_modal = 0x2000;
inline constexpr std::uint32_t set_foreground = 0x10000;
}  // namespace mb

// Pressed-button ids.
namespace id {
inline constexpr int ok = 1;
inline constexpr int cancel = 2;
inline constexpr int abort = 3;
inline constexpr int retry = 4;
inline constexpr int ignore = 5;
inline constexpr int yes = 6;
inline constexpr int no = 7;
}  // namespace id

class MessageBoxBackend {
 public:
  virtual ~MessageBoxBackend() = default;
  // Shows the box and answers the pressed button's id (0 when none).
  virtual int show(std::u16string_view text, std::u16string_view caption, std::uint32_t style) = 0;
};

// The id of the default button of `style` (the first button unless the
// default-button bits name the second or third of its set).
int default_button_id(std::uint32_t style);

// Writes "[caption] text" to the descriptor and answers the default button.
std::shared_ptr<MessageBoxBackend> make_stderr_message_box(int fd = 2);

Service<MessageBoxBackend>& message_box_service();
inline int message_box(std::u16string_view text, std::u16string_view caption, std::uint32_t style) {
  return message_box_service().get()->show(text, caption, style);
}

// Keeps every box and answers a set id (or the default button when unset).
class CapturingMessageBox final : public MessageBoxBackend {
 public:
  struct Box {
    std::u16string text;
    std::u16string caption;
    std::uint32_t style = 0;
  };
  int show(std::u16string_view text, std::u16string_view caption, std::uint32_t style) override;
  void answer(int id);
  std::vector<Box> boxes() const;

 private:
  mutable std::mutex m_;
  std::vector<Box> boxes_;
  int answer_ = -1;
};

class ScopedMessageBox : public ScopedService<MessageBoxBackend> {
 public:
  explicit ScopedMessageBox(std::shared_ptr<MessageBoxBackend> b)
      : ScopedService(message_box_service(), std::move(b)) {}
};

}  // namespace platform
