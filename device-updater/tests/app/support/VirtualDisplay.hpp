#pragma once
// An X display of the test's own (Xvfb, started and stopped by the test), and
// an X client of its own on it that does to the program's window what a
// window manager or another program does: asks it to close
// (WM_DELETE_WINDOW), destroys it, kills its client.
#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/testing/scratch_dir.hpp"

struct xcb_connection_t;

namespace app_test {

class VirtualDisplay {
 public:
  struct Options {
    // Its screens, 0 to screens - 1.
    int screens = 1;
    // The authorization file it reads its cookies from (-auth): with one, it
    // refuses a client that does not give one of them. None: it lets every
    // local client connect.
    std::string authFile;
    // Whether it resets as its last client leaves, as Xvfb does unless told
    // -noreset (xvfb-run starts it so): it closes every connection it has
    // not yet served, then starts afresh. Its screens' memory is then a file
    // of the test's own, so that hasReset() can tell.
    bool resets = false;
  };
  // Starts Xvfb on a free display number; ok() tells whether it came up.
  VirtualDisplay() : VirtualDisplay(Options{}) {}
  explicit VirtualDisplay(const Options& options);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  bool ok() const { return !name_.empty(); }
  // ":N"
  const std::string& name() const { return name_; }
  // Makes the Qt application built after this call in this process use the
  // display, with the program's own rendering (no software override).
  void useForQt() const;
  // For a display that resets: whether it has reset since it came up. It
  // paints its screen anew as it resets, and so wipes out a mark the test
  // put into the screen's last pixel as the server came up (no client had
  // connected yet, and no window reaches that corner). None: it cannot
  // tell (a display that does not reset, or the screen's file unreadable).
  std::optional<bool> hasReset() const;

 private:
  pid_t pid_ = -1;
  std::string name_;
  std::unique_ptr<platform::testing::ScratchDir> screens_;
};

// A display name no X server serves: the first number from 1000 on to which
// the X library cannot connect.
std::string unservedDisplayName();

// An X authorization file (the format of ~/.Xauthority and of xauth) that
// holds one MIT-MAGIC-COOKIE-1 cookie, for any display: what Xvfb -auth reads,
// and what a client names in XAUTHORITY to be let in.
std::string xAuthorityWithOneCookie();

// XAUTHORITY, which the X library reads from this process's environment,
// set for a while: the value it had before (or its absence) comes back when
// the object goes, however the test leaves.
class ScopedXAuthority {
 public:
  ScopedXAuthority() {
    if (const char* before = std::getenv("XAUTHORITY")) saved_ = before;
  }
  ~ScopedXAuthority() {
    if (saved_)
      ::setenv("XAUTHORITY", saved_->c_str(), 1);
    else
      ::unsetenv("XAUTHORITY");
  }
  ScopedXAuthority(const ScopedXAuthority&) = delete;
  ScopedXAuthority& operator=(const ScopedXAuthority&) = delete;

  void set(const std::string& file) const { ::setenv("XAUTHORITY", file.c_str(), 1); }

 private:
  std::optional<std::string> saved_;
};

// A stand-in for a Wayland compositor's socket, as a client sees it: a local
// socket at `path` that accepts connections (it never speaks the protocol;
// nothing that only connects can tell). Closed with the object, it leaves its
// file behind, as a compositor that has ended without removing it does.
class WaylandSocket {
 public:
  explicit WaylandSocket(std::string path);
  ~WaylandSocket();
  WaylandSocket(const WaylandSocket&) = delete;
  WaylandSocket& operator=(const WaylandSocket&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // Stops listening; the file stays.
  void close();

 private:
  std::string path_;
  int fd_ = -1;
};

// Another client of the display.
class OtherClient {
 public:
  explicit OtherClient(const std::string& display);
  ~OtherClient();
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;

  bool ok() const;
  // Whether the server still serves it: a request gets its reply.
  bool served();
  // What a window manager sends when the user clicks the close button.
  void askToClose(unsigned window);
  void destroyWindow(unsigned window);
  // What xkill does: the server closes the window owner's connection.
  void killClient(unsigned window);
  bool viewable(unsigned window);
  bool exists(unsigned window);
  // A top-level window of the display by its title; 0 when there is none.
  unsigned findWindow(const std::string& title);
  // The window's size; none when it is gone.
  std::optional<std::pair<int, int>> size(unsigned window);
  // What the window shows at (x, y), as 0xRRGGBB; none when it cannot be
  // read.
  std::optional<std::uint32_t> pixel(unsigned window, int x, int y);

 private:
  unsigned atom(const char* name);
  xcb_connection_t* c_ = nullptr;
};

}  // namespace app_test
