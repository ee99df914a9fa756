#pragma once
// Runs a command through /bin/sh, for the tests that install with CMake and
// run the commands the program gives its user.
#include <cstdio>
#include <string>

namespace updater_test {

// What `command` writes to its standard output; its wait status in `status`
// (-1 when it could not be started).
inline std::string shellOutput(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  status = ::pclose(pipe);
  return out;
}

}  // namespace updater_test
