#pragma once
// A storage whose byte space is spread over a numbered list of part storages.
//
// Reads, writes and seeks cross part boundaries; while the storage is
// writable, a part receives at most `getMaxPartSize` bytes and a write that
// fills it goes on in the next part, which `openPart` creates. How parts are
// found, opened and measured is up to the derived class.
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "yq/gp/storage/IStorage.hpp"

namespace YQ::GP {

template <class Part>
class MultiPartStorage : public IStorage {
 public:
  static constexpr std::int64_t NoLimit = std::numeric_limits<std::int64_t>::max();

  MultiPartStorage() = default;
  ~MultiPartStorage() override;

  bool isOpen() const override { return !m_parts.empty(); }
  std::uint64_t read(void* buffer, std::uint64_t count) override;
  std::uint64_t write(const void* data, std::uint64_t count) override;
  // currentPartOffset + the current part's position; 0 when the current slot
  // is empty; -1 and state 3 without a current part.
  std::int64_t tell() override;
  // A target at the end of a part stays in that part; a target beyond the
  // last part fails (state 3) and creates nothing.
  void seek(std::int64_t offset, int mode) override;

  virtual bool openPart(std::int32_t index) = 0;
  virtual void releasePart(std::int32_t index);
  virtual void close();
  virtual void flush();
  // Sum of the part sizes; clears bit 0 of the flags word.
  virtual std::int64_t size();
  virtual std::int64_t getLimitA() const { return m_limitA; }
  virtual void setLimitA(std::int64_t value) { m_limitA = value; }
  virtual std::int64_t getMaxPartSize() const { return m_maxPartSize; }
  virtual void setMaxPartSize(std::int64_t value) { m_maxPartSize = value; }
  virtual std::int64_t getLimitB() const { return m_limitB; }
  virtual void setLimitB(std::int64_t value) { m_limitB = value; }
  virtual bool findPart(std::int64_t offset, std::int32_t& index, std::int64_t& partStart) = 0;
  // The most bytes part `index` may hold: the maximum part size while
  // writable, else its size.
  virtual std::int64_t getPartCapacity(std::int32_t index);
  virtual std::int64_t getPartSize(std::int32_t index);
  virtual std::int64_t getPartOffset(std::int32_t index);

  // Makes part `index` current, opening it when needed, at its start.
  bool selectPart(std::int32_t index);

  std::int32_t currentPart() const { return m_currentPart; }
  std::size_t partSlots() const { return m_parts.size(); }

 protected:
  bool writable() const { return (m_mode & StorageModeWrite) != 0; }
  bool inList(std::int32_t index) const { return index >= 0 && static_cast<std::size_t>(index) < m_parts.size(); }
  Part* slot(std::int32_t index) const {
    return inList(index) ? m_parts[static_cast<std::size_t>(index)].get() : nullptr;
  }
  void makeCurrent(std::int32_t index, std::int64_t offset) {
    m_currentPart = index;
    m_currentPartOffset = offset;
  }
  void failNoPart() {
    m_currentPart = -1;
    m_state = StorageFailed;
  }
  static bool good(int state) { return state == StorageOk || state == StorageAtEnd; }

  std::vector<std::unique_ptr<Part>> m_parts;
  std::int64_t m_limitA = NoLimit;
  std::int64_t m_limitB = NoLimit;
  std::int64_t m_maxPartSize = NoLimit;
  std::int64_t m_currentPartOffset = 0;
  std::int32_t m_currentPart = -1;
};

}  // namespace YQ::GP
