#pragma once
// A window (start, length) of another storage, shown as a storage of its own
// whose positions start at 0. A length of 0 leaves the window open-ended.
//
// Reads and writes go to the inner storage at its current position and stop
// at the end of the window; they do not change the window's state. Seeks move
// the inner storage and then judge the position against the window.
#include <cstdint>

#include "yq/gp/storage/IStorage.hpp"

namespace YQ::GP {

class RangeLimitingStorage : public IStorage {
 public:
  RangeLimitingStorage() = default;
  ~RangeLimitingStorage() override;

  // Called on a closed window. Fails (and closes) when the inner storage's
  // position lies outside the window. Does not move the inner storage.
  bool open(std::uint64_t start, std::uint64_t length, IStorage* inner, bool ownsInner);
  void close();
  // The inner storage's position relative to the window start; false when it
  // lies outside the window.
  bool relativePosition(std::int64_t& out);

  std::uint64_t read(void* buffer, std::uint64_t count) override;
  std::uint64_t write(const void* data, std::uint64_t count) override;
  std::int64_t tell() override;
  void seek(std::int64_t offset, int mode) override;

  IStorage* inner() const { return m_inner; }
  std::uint64_t start() const { return m_start; }
  std::uint64_t length() const { return m_length; }

 private:
  // `count` cut to what is left of the window; false outside it.
  bool fit(std::uint64_t& count);

  IStorage* m_inner = nullptr;
  bool m_ownsInner = false;
  std::uint64_t m_start = 0;
  std::uint64_t m_length = 0;
};

}  // namespace YQ::GP
