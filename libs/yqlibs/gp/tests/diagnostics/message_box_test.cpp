// Message boxes: the handler sees every box and its answer stands; without
// one the platform box gets the style the buttons, default and icon call for.
#include <yq/gp/diagnostics/MessageBox.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/message_box.hpp"
#include <yq/gp/system/StartupGlobals.hpp>

namespace {

using namespace YQ::GP;
namespace mb = platform::mb;

// Sends message boxes to a capturing platform box, so that text, caption and style can be checked
// without a window. A registered handler takes the call before the platform box does and outlives
// the test body, so TearDown clears it. The last test needs no box and covers the caption of
// runtime errors alone.
class MessageBoxTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::CapturingMessageBox> box = std::make_shared<platform::CapturingMessageBox>();
  platform::ScopedMessageBox scoped{box};
  void TearDown() override { clearMessageBoxHandler(); }
};

TEST_F(MessageBoxTest, HandlerReceivesTheArgumentsAndItsResultIsReturned) {
  std::string seen;
  // The handler holds `seen` by reference, so it must be cleared before this test body ends.
  registerMessageBoxHandler(
      [&](std::string_view text, MessageBoxButtons b, MessageBoxResult d, MessageBoxIcon i, const char* caption) {
        seen = std::string(text) + "|" + std::to_string(b) + "|" + std::to_string(d) + "|" + std::to_string(i) + "|" +
               (caption ? caption : "null");
        // Retry differs from the default passed in (Cancel), so the result checked below can only
        // come from here.
        return MessageBoxResultRetry;
      });
  EXPECT_EQ(
      showMessageBox("hello", MessageBoxButtonsRetryCancel, MessageBoxResultCancel, MessageBoxIconWarning, nullptr),
      MessageBoxResultRetry);
  // The null caption reaches the handler as null; the company name replaces it only on the way to
  // the platform box.
  EXPECT_EQ(seen, "hello|4|1|2|null");
  EXPECT_TRUE(box->boxes().empty());

  clearMessageBoxHandler();
  showMessageBox("plain", MessageBoxButtonsOK, MessageBoxResultOK, MessageBoxIconNone, "Cap");
  ASSERT_EQ(box->boxes().size(), 1u);
  EXPECT_EQ(box->boxes()[0].text, u"plain");
  EXPECT_EQ(box->boxes()[0].caption, u"Cap");
}

TEST_F(MessageBoxTest, StyleAndDefaultButtonFollowTheButtonSet) {
  struct Case {
    int buttons;
    int def;
    int icon;
    std::uint32_t style;
    MessageBoxResult answered;  // the platform's default button, mapped back
  };
  const std::uint32_t base = mb::set_foreground | mb::task_modal;
  // The default flag follows the button's position in its set, not its value: Cancel (1) is second
  // in OK/Cancel and gives def_button2, but third in Yes/No/Cancel and gives def_button3. A first
  // button needs no flag. Unknown button sets and icons, such as 9, fall back to a plain OK box
  // without an icon.
  const Case cases[] = {
      {0, 7, 0, base | mb::ok, MessageBoxResultOK},
      {9, 1, 9, base | mb::ok, MessageBoxResultOK},
      {1, 1, 1, base | mb::ok_cancel | mb::def_button2 | mb::icon_error, MessageBoxResultCancel},
      {1, 0, 4, base | mb::ok_cancel | mb::icon_information, MessageBoxResultOK},
      {2, 3, 3, base | mb::yes_no | mb::def_button2 | mb::icon_question, MessageBoxResultNo},
      {3, 1, 2, base | mb::yes_no_cancel | mb::def_button3 | mb::icon_warning, MessageBoxResultCancel},
      {3, 3, 0, base | mb::yes_no_cancel | mb::def_button2, MessageBoxResultNo},
      {4, 1, 0, base | mb::retry_cancel | mb::def_button2, MessageBoxResultCancel},
      {5, 5, 0, base | mb::abort_retry_ignore | mb::def_button2, MessageBoxResultRetry},
      {5, 6, 0, base | mb::abort_retry_ignore | mb::def_button3, MessageBoxResultIgnore},
      {5, 2, 0, base | mb::abort_retry_ignore, MessageBoxResultAbort},
  };
  for (const Case& c : cases) {
    const MessageBoxResult r =
        showMessageBox("t", static_cast<MessageBoxButtons>(c.buttons), static_cast<MessageBoxResult>(c.def),
                       static_cast<MessageBoxIcon>(c.icon), nullptr);
    EXPECT_EQ(box->boxes().back().style, c.style) << c.buttons << "/" << c.def;
    EXPECT_EQ(r, c.answered) << c.buttons << "/" << c.def;
  }
}

TEST_F(MessageBoxTest, NullCaptionIsTheCompanyNameAndUnknownAnswersAreOK) {
  setCompanyName("Acme \xc3\x9f");
  // The answer 42 matches no button, and OK comes back even though a Yes/No box does not offer it.
  box->answer(42);
  EXPECT_EQ(showMessageBox("x", MessageBoxButtonsYesNo, MessageBoxResultNo, MessageBoxIconNone, nullptr),
            MessageBoxResultOK);
  // The name is global, so it is set again for later tests; the box has already recorded its
  // caption.
  setCompanyName("Korvane");
  EXPECT_EQ(box->boxes().back().caption, u"Acme \u00df");
}

TEST(RuntimeErrorCaption, OverrideAndDefault) {
  EXPECT_STREQ(getRuntimeErrorCaption(), "YQ GP Library Runtime Error");
  // The setter returns the previous override, which is null at first, and not the default text.
  EXPECT_EQ(setRuntimeErrorCaption("Mine"), nullptr);
  EXPECT_STREQ(getRuntimeErrorCaption(), "Mine");
  // Null removes the override, which also leaves the global as this test found it.
  EXPECT_STREQ(setRuntimeErrorCaption(nullptr), "Mine");
  EXPECT_STREQ(getRuntimeErrorCaption(), "YQ GP Library Runtime Error");
}

}  // namespace
