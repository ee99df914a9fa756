// The elevated file broker: serves the file requests of the process that
// started it on its standard input (one end of a Unix socket pair) and ends
// when that socket closes.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/elevated_broker.hpp"

int main() {
  struct stat st {};
  // Only a socket handed over by the starter: never a terminal or a file.
  if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISSOCK(st.st_mode)) return 2;
  return platform::broker_protocol::serve(STDIN_FILENO);
}
