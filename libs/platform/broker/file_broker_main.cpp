// The elevated file broker: serves the file requests of the process that
// started it on its standard input (one end of a Unix socket pair) and ends
// when that socket closes. It serves only paths beneath the product's
// machine-wide folders, as the known folders name them here: started
// through pkexec, the environment is pkexec's clean one, so they are the
// system's defaults.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/elevated_broker.hpp"
#include "platform/known_folders.hpp"

int main() {
  struct stat st {};
  // Only a socket handed over by the starter: never a terminal or a file.
  if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISSOCK(st.st_mode)) return 2;
  ::umask(022);
  namespace bp = platform::broker_protocol;
  return bp::serve(STDIN_FILENO, bp::allowed_folders(*platform::known_folders()), bp::call_deadline);
}
