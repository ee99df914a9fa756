// Whether the window can be shown, worked out before the GUI application is
// made: the platforms the toolkit would try, from its -platform argument,
// QT_QPA_PLATFORM or the session's type, and whether each one's display
// server is there (X11 through a real connection to an X display of the
// test's own, and to one nobody serves).
#include "GraphicalSession.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/VirtualDisplay.hpp"

namespace app_test {
namespace {

using YQ::GraphicalSession::whyUnavailable;

constexpr char kNoX[] = "no X display is set (DISPLAY)";
constexpr char kNoWayland[] = "no Wayland display is set (WAYLAND_DISPLAY)";

TEST(GraphicalSession, TheWindowCanBeShownWhereAPlatformTheToolkitTriesHasItsDisplay) {
  VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  const std::string served = display.name();
  const std::string unserved = unservedDisplayName();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> environment;
    std::optional<std::string> why;  // none: the window can be shown
  };
  const Case cases[] = {
      {"nothing set", {}, {}, kNoX},
      {"an X display", {}, {{"DISPLAY", served}}, std::nullopt},
      {"an empty DISPLAY", {}, {{"DISPLAY", ""}}, kNoX},
      {"an X display nobody serves", {}, {{"DISPLAY", unserved}}, "the X display " + unserved + " cannot be reached"},
      {"no display name", {}, {{"DISPLAY", "nonsense"}}, "the X display name nonsense is not valid"},
      {"offscreen", {}, {{"QT_QPA_PLATFORM", "offscreen"}}, std::nullopt},
      {"another platform", {}, {{"QT_QPA_PLATFORM", "vnc:size=800x600"}}, std::nullopt},
      {"xcb with options", {}, {{"QT_QPA_PLATFORM", "xcb:nodebug"}}, kNoX},
      {"xcb, then offscreen", {}, {{"QT_QPA_PLATFORM", "xcb;offscreen"}}, std::nullopt},
      {"Wayland, then xcb", {}, {{"QT_QPA_PLATFORM", "wayland;xcb"}}, std::string(kNoWayland) + ", and " + kNoX},
      {"Wayland, then xcb on its display", {}, {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", served}}, std::nullopt},
      {"-platform over QT_QPA_PLATFORM", {"-platform", "xcb"}, {{"QT_QPA_PLATFORM", "offscreen"}}, kNoX},
      {"--platform", {"--platform", "offscreen"}, {{"QT_QPA_PLATFORM", "xcb"}}, std::nullopt},
      {"-display over DISPLAY", {"-display", served}, {{"DISPLAY", unserved}}, std::nullopt},
      {"--display", {"--display", unserved}, {{"DISPLAY", served}}, "the X display " + unserved + " cannot be reached"},
      {"-platform without its value", {"-platform"}, {{"DISPLAY", served}}, std::nullopt},
      {"an X11 session", {}, {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}}, kNoX},
      {"a Wayland session", {}, {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}}, std::nullopt},
      {"a Wayland session without its display",
       {},
       {{"XDG_SESSION_TYPE", "wayland"}},
       std::string(kNoWayland) + ", and " + kNoX},
      {"GNOME on Wayland stays on X11",
       {},
       {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"WAYLAND_DISPLAY", "wayland-0"}},
       kNoX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> argv{"DTQ7Updater"};
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    const auto environment = [&c](const char* name) -> const char* {
      const auto it = c.environment.find(name);
      return it == c.environment.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(whyUnavailable(static_cast<int>(argv.size()), argv.data(), environment), c.why);
  }
}

}  // namespace
}  // namespace app_test
