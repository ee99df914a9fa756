#pragma once
// Base of storages that can only move forward (a decompressor, for instance):
// a seek reads and discards up to the target, after a `rewind` when the target
// lies behind. Seeks from the end are not supported (state 3).
#include <cstdint>
#include <memory>

#include "yq/gp/storage/IStorage.hpp"

namespace YQ::GP {

class EmulatedSeekingStorage : public IStorage {
 public:
  ~EmulatedSeekingStorage() override;

  void seek(std::int64_t offset, int mode) override;
  // Back to the start of the data.
  virtual void rewind() = 0;

  // Bytes discarded per read while skipping.
  static constexpr std::uint64_t SkipPiece = 102400;

 protected:
  // The absolute target of a seek, or -1 when the seek does nothing (mode 1 in
  // states 0 and 3) or is refused (mode 2, or a target before the start; both
  // set state 3).
  std::int64_t seekTarget(std::int64_t offset, int mode);
  // Moves to an absolute target by rewinding and reading.
  void seekTo(std::int64_t target);

 private:
  std::unique_ptr<unsigned char[]> m_skipBuffer;
};

}  // namespace YQ::GP
