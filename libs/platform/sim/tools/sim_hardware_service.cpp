// The simulated hardware service as a program: serves the main port in the
// socket folder (KORVANE_IPC_DIR or the user's runtime folder) until SIGTERM
// or SIGINT. Prints "ready" once it listens.
//
//   yq_sim_hardware_service [--level N] [--version V] [--base NAME] [--port NAME]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sim/hardware_service.hpp"

int main(int argc, char** argv) {
  platform::SimHardwareService::Options options;
  std::uint32_t level = 3, version = 0x0300;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--level")
      level = std::uint32_t(std::strtoul(value, nullptr, 0));
    else if (key == "--version")
      version = std::uint32_t(std::strtoul(value, nullptr, 0));
    else if (key == "--base")
      options.base_name = value;
    else if (key == "--port")
      options.main_port = value;
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before any thread starts

  platform::SimHardwareService service(options);
  service.set_version(version, level);
  if (!service.start()) {
    std::fprintf(stderr, "cannot listen on %s\n", options.main_port.c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  service.stop();
  for (const auto& v : service.violations()) std::fprintf(stderr, "violation: %s\n", v.c_str());
  return service.violations().empty() ? 0 : 3;
}
