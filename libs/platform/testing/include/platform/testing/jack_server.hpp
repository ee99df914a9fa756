#pragma once
// A private JACK server for one test program: jackd on its dummy driver,
// without real-time scheduling, under a name of this process's own, handed to
// the code under test through JACK_DEFAULT_SERVER. Started by the first test
// that asks for it; stopped when the program ends, and, should the program
// die without ending normally, by the kernel (the server gets SIGTERM when
// its parent dies).
//
// The server runs synchronously with a long client time-out, so that a
// client delayed by a busy machine delays the cycle instead of missing it.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/midi.hpp"

namespace platform::testing {

class JackServer {
 public:
  JackServer() : owner_(::getpid()), name_("yq-test-" + std::to_string(owner_)) {
    ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    spawn();
  }

  // Stops the server, in the process that started it only: a forked child
  // that ends through exit() runs this destructor too, and must neither stop
  // its parent's server nor wait for it (nor for the JACK client's threads,
  // which a child does not have).
  ~JackServer() {
    if (::getpid() != owner_ || pid_ <= 0 || exited_) return;
    platform::midi_release_server();  // its clients leave before it ends
    ::kill(pid_, SIGTERM);
    if (!reaped(std::chrono::seconds(10))) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      remove_leftovers();
    }
  }

  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  const std::string& name() const { return name_; }

  // Waits until the server answers, asking it for as long as it runs: a
  // server slowed by a busy machine is waited for, with no fixed cap. JACK
  // runs at most a handful of servers per machine at once: a server that
  // ends before it answers ("too many servers") is started again, up to
  // kMaxStarts times. False, with the reason, when none could be started.
  bool wait_ready(std::string& why) {
    int starts = 1;
    while (!platform::midi_server_running()) {
      if (pid_ < 0) {
        why = "cannot fork jackd";
        return false;
      }
      if (reaped(std::chrono::milliseconds(0))) {
        if (status_ == 127) {
          why = "cannot run jackd; is the jackd2 package installed?";
          return false;
        }
        if (++starts > kMaxStarts) {
          why = "jackd (" + name_ + ") ended before it answered, " + std::to_string(kMaxStarts) + " times";
          return false;
        }
        spawn();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  static constexpr int kMaxStarts = 2400;  // two minutes of starts at the pace above

 private:
  void spawn() {
    std::vector<std::string> args = {"jackd", "--no-realtime", "--sync", "--timeout", "10000", "--name", name_,
                                     "-d",    "dummy",         "-r",     "48000",     "-p",    "1024"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    exited_ = false;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(126);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execvp("jackd", argv.data());
      ::_exit(127);
    }
  }

  bool reaped(std::chrono::milliseconds cap) {
    const auto deadline = std::chrono::steady_clock::now() + cap;
    for (;;) {
      int status = 0;
      if (exited_ || ::waitpid(pid_, &status, WNOHANG) == pid_) {
        if (!exited_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        exited_ = true;
        return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // A killed server leaves its semaphores and segments named after it.
  void remove_leftovers() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec)) {
      const std::string file = e.path().filename().string();
      if (file.find("_" + name_ + "_") != std::string::npos) std::filesystem::remove(e.path(), ec);
    }
  }

  pid_t owner_;
  std::string name_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

// Starts the program's private server on first use and waits until it
// answers. False, with the reason, when it is not available.
inline bool private_jack_server(std::string& why) {
  static JackServer server;
  static std::string failure;
  static const bool ready = server.wait_ready(failure);
  why = failure;
  return ready;
}

}  // namespace platform::testing
