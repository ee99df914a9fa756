#pragma once
// Receives the progress of a long container operation.
#include <cstdint>

namespace YQ::GP {

class ProgressListener {
 public:
  virtual ~ProgressListener() = default;
  // Called on the working thread whenever the percentage or the state of the
  // operation changes; the cookie is the one given with the listener.
  virtual void progressChanged(std::uint32_t cookie) = 0;
};

// Progress states of the container writer.
enum : std::uint32_t {
  ProgressWorking = 1,
  ProgressFinished = 2,
  ProgressNotPossible = 4,
  ProgressFailed = 5,
};

}  // namespace YQ::GP
