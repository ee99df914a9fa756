/*
 * Starts an Xvfb child process, learns its display number through a pipe and passes it on as a
 * display name, to Qt through the environment or to xcb clients as an argument. The constructors
 * report failure through an empty name or a negative descriptor, so callers check ok() before they
 * go on. OtherClient's queries wait for a reply and turn a missing one into zero, false or none,
 * while its commands only flush and don't wait for their effect. The two remaining helpers stand
 * in for a display without a server and a compositor's socket.
 */
#include "support/VirtualDisplay.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/testing/isolated_child.hpp"

namespace app_test {

namespace {

// The mark put into the last pixel of a resetting display's first screen,
// as 32 bits in the screen's memory: a colour neither the root window's
// pattern nor the program's window has.
constexpr char kMark[4] = {'\x56', '\x34', '\x12', '\x00'};

// The file that holds screen 0's memory of an Xvfb started with -fbdir
// `folder` (an X window dump, the pixels last).
std::string screenFile(const platform::testing::ScratchDir& folder) { return (folder / "Xvfb_screen0").string(); }

}  // namespace

VirtualDisplay::VirtualDisplay(const Options& options) {
  // Each screen as large as the program tests' screen.
  std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-nolisten", "tcp"};
  if (options.resets) {
    // The folder has to exist before Xvfb starts, as the server creates its screen file there. The
    // pointer also records that this display resets, which hasReset() relies on.
    screens_ = std::make_unique<platform::testing::ScratchDir>();
    args.insert(args.end(), {"-fbdir", screens_->path().string()});
  } else {
    args.emplace_back("-noreset");
  }
  for (int screen = 0; screen < options.screens; ++screen)
    args.insert(args.end(), {"-screen", std::to_string(screen), "1024x768x24"});
  if (!options.authFile.empty()) args.insert(args.end(), {"-auth", options.authFile});
  // These pointers refer into the strings of args, so args must not change from here until the
  // exec.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  // Both ends close on exec, so the server keeps only the copy on descriptor 3.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(fds[1], 3);  // not close-on-exec: Xvfb writes its display number there
    const int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    return;
  }
  // Xvfb writes the number once it accepts connections.
  std::string number;
  // The limit of 20000 ms applies to each byte. The loop also ends at end of file, which a server
  // that dies early causes because the parent has closed its own write end. For the bytes "99" and
  // a newline, number becomes "99" and the name ":99".
  pollfd p{fds[0], POLLIN, 0};
  char ch = 0;
  while (::poll(&p, 1, 20000) == 1 && ::read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
  ::close(fds[0]);
  if (number.empty()) return;
  if (screens_) {
    // The server has painted its screen and serves no client yet.
    const int fd = ::open(screenFile(*screens_).c_str(), O_RDWR | O_CLOEXEC);
    struct stat st {};
    // The pixels end the file, so the mark's offset is counted back from its size and the length
    // of the dump's header doesn't matter.
    const bool marked = fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size >= 4 &&
                        ::pwrite(fd, kMark, sizeof kMark, st.st_size - 4) == sizeof kMark;
    if (fd >= 0) ::close(fd);
    if (!marked) {
      ADD_FAILURE() << "Xvfb: its screen's file cannot be marked";
      return;
    }
  }
  // Set last, so ok() turns true only after every earlier step has succeeded. After an earlier
  // return pid_ may still name a running server, which the destructor stops.
  name_ = ":" + number;
}

std::optional<bool> VirtualDisplay::hasReset() const {
  if (!screens_) return std::nullopt;
  const int fd = ::open(screenFile(*screens_).c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  char pixel[sizeof kMark] = {};
  const bool read =
      fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size >= 4 && ::pread(fd, pixel, sizeof pixel, st.st_size - 4) == 4;
  if (fd >= 0) ::close(fd);
  // A failed read must not pass for a changed pixel, which would count as a reset.
  if (!read) return std::nullopt;
  return std::memcmp(pixel, kMark, sizeof kMark) != 0;
}

VirtualDisplay::~VirtualDisplay() {
  // The guard matters: kill() with -1 would signal every process this user may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // A server that does not stop within the limit is killed and fails the test.
    const platform::testing::ChildOutcome outcome = platform::testing::wait_for_program(pid_);
    if (outcome.status == -1) ADD_FAILURE() << "Xvfb: " << outcome.text;
  }
}

// The changes apply to the whole process and are not undone when the display object goes.
void VirtualDisplay::useForQt() const {
  ::setenv("DISPLAY", name_.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::unsetenv("QT_QUICK_BACKEND");
}

std::string unservedDisplayName() {
  for (int n = 1000;; ++n) {
    const std::string name = ":" + std::to_string(n);
    // xcb_connect gives back an object even on failure, so the error is asked for separately,
    // before the disconnect that frees it.
    xcb_connection_t* connection = xcb_connect(name.c_str(), nullptr);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (error == XCB_CONN_ERROR) return name;
  }
}

std::string xAuthorityWithOneCookie() {
  // An entry: family (FamilyWild: any address), address, display number,
  // protocol name and cookie, each after its length in two bytes, most
  // significant first.
  const auto counted = [](const std::string& bytes) {
    // The 18 bytes of "MIT-MAGIC-COOKIE-1" get the prefix 0x00 0x12, and an empty string becomes
    // just two zero bytes. Two bytes can count up to 65535.
    return std::string{static_cast<char>(bytes.size() >> 8), static_cast<char>(bytes.size() & 0xff)} + bytes;
  };
  std::string cookie;
  // The cast keeps the low eight bits: i = 1 gives 0x5a ^ 0x25 = 0x7f, and i = 7 gives 0x159, kept
  // as 0x59. The cookie is the same on each call.
  for (int i = 0; i < 16; ++i) cookie += static_cast<char>(0x5a ^ (i * 37));
  return std::string{'\xff', '\xff'} + counted("") + counted("") + counted("MIT-MAGIC-COOKIE-1") + counted(cookie);
}

WaylandSocket::WaylandSocket(std::string path) : path_(std::move(path)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path may fill the whole field, without an ending zero.
  if (path_.size() > sizeof address.sun_path) return;
  path_.copy(address.sun_path, path_.size());
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // Clients can connect without an accept() here, as the kernel queues them in the backlog. If the
  // path already exists, bind fails, and close() sets fd_ back to -1 so that ok() is false.
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0) close();
}

WaylandSocket::~WaylandSocket() { close(); }

void WaylandSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second close harmless, such as the destructor's after an explicit one.
  fd_ = -1;
}

OtherClient::OtherClient(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {}

OtherClient::~OtherClient() {
  if (c_ != nullptr) xcb_disconnect(c_);
}

bool OtherClient::ok() const { return c_ != nullptr && xcb_connection_has_error(c_) == 0; }

bool OtherClient::served() {
  // xcb allocates replies with malloc, so each is owned by a pointer that calls free. This request
  // names no window, so a missing reply points to the connection and not to a bad argument.
  std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> reply(
      xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr), &std::free);
  return reply != nullptr && ok();
}

unsigned OtherClient::atom(const char* name) {
  // The 0 means that the server creates the atom if it doesn't exist yet.
  const auto cookie = xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(c_, cookie, nullptr),
                                                                       &std::free);
  return reply ? reply->atom : 0;
}

void OtherClient::askToClose(unsigned window) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atom("WM_PROTOCOLS");
  event.data.data32[0] = atom("WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  // With an empty event mask the server sends the event to the client that created the window,
  // whatever events that client selected.
  xcb_send_event(c_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  xcb_flush(c_);
}

void OtherClient::destroyWindow(unsigned window) {
  xcb_destroy_window(c_, window);
  // Nothing waits for a reply here, so without the flush the request could stay in xcb's buffer.
  xcb_flush(c_);
}

void OtherClient::killClient(unsigned window) {
  // Any resource identifies its client, so the window's id is enough to name the connection to
  // close.
  xcb_kill_client(c_, window);
  xcb_flush(c_);
}

bool OtherClient::viewable(unsigned window) {
  std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> reply(
      xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr), &std::free);
  // Viewable means that the window and all its ancestors are mapped. A window that is gone gives
  // false too.
  return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

unsigned OtherClient::findWindow(const std::string& title) {
  const xcb_setup_t* setup = xcb_get_setup(c_);
  // Looks at the first screen only, and below at the root's direct children. A window that a
  // window manager has put inside a frame is not found.
  const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
  std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
      xcb_query_tree_reply(c_, xcb_query_tree(c_, root), nullptr), &std::free);
  if (!tree) return 0;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  for (int i = 0; i < count; ++i) {
    // The length of 256 counts units of four bytes, so at most 1024 bytes of a title are read and
    // a longer one never matches.
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> name(
        xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr),
        &std::free);
    // A window can vanish between the tree query and this one; the search then goes on with the
    // next.
    if (!name) continue;
    const std::string text(static_cast<const char*>(xcb_get_property_value(name.get())),
                           static_cast<std::size_t>(xcb_get_property_value_length(name.get())));
    if (text == title) return children[i];
  }
  return 0;
}

std::optional<std::pair<int, int>> OtherClient::size(unsigned window) {
  std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> reply(
      xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr), &std::free);
  if (!reply) return std::nullopt;
  return std::make_pair(static_cast<int>(reply->width), static_cast<int>(reply->height));
}

std::optional<std::uint32_t> OtherClient::pixel(unsigned window, int x, int y) {
  // The server refuses the request when the window is not viewable or the point lies outside it,
  // and the reply is then null.
  std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
      xcb_get_image_reply(c_,
                          xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<std::int16_t>(x),
                                        static_cast<std::int16_t>(y), 1, 1, ~0u),
                          nullptr),
      &std::free);
  // A 24-bit display keeps a pixel in 32 bits, blue first.
  if (!reply || reply->depth != 24 || xcb_get_image_data_length(reply.get()) < 4) return std::nullopt;
  const std::uint8_t* data = xcb_get_image_data(reply.get());
  // The bytes F1 EB E4 00 become 0xE4EBF1; the fourth byte is ignored.
  return (std::uint32_t{data[2]} << 16) | (std::uint32_t{data[1]} << 8) | data[0];
}

bool OtherClient::exists(unsigned window) {
  std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> reply(
      xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr), &std::free);
  // Unlike viewable(), this also holds for a window that is not mapped.
  return reply != nullptr;
}

}  // namespace app_test
