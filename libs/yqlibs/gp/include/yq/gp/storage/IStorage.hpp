#pragma once
// The library's random-access byte storage.
//
// Every source or sink of bytes of the library is an IStorage: files, memory,
// windows onto other storages, compressors. A storage reports failure through
// its state and its return values, never by exceptions:
//   state 0  closed
//   state 1  ok
//   state 2  ok, and the position stands at the end of the data
//   state 3  an operation failed or moved fewer bytes than asked
// Each storage class documents when it enters and leaves each state.
#include <cstdint>

namespace YQ::GP {

// Open modes (bit 0 read, bit 1 write).
enum : int { StorageModeNone = 0, StorageModeRead = 1, StorageModeWrite = 2, StorageModeReadWrite = 3 };

// States.
enum : int { StorageClosed = 0, StorageOk = 1, StorageAtEnd = 2, StorageFailed = 3 };

// Seek modes.
enum : int { SeekFromBeginning = 0, SeekFromCurrent = 1, SeekFromEnd = 2 };

class IStorage {
 public:
  IStorage() = default;
  IStorage(const IStorage&) = delete;
  IStorage& operator=(const IStorage&) = delete;

  // Every concrete storage closes itself when destroyed.
  virtual ~IStorage();

  // True while the storage is open (the base tests state != 0).
  virtual bool isOpen() const;

  // Reads up to `count` bytes; returns the number of bytes read.
  virtual std::uint64_t read(void* buffer, std::uint64_t count) = 0;
  // Writes `count` bytes; returns the number of bytes written.
  virtual std::uint64_t write(const void* data, std::uint64_t count) = 0;

  // The 32-bit form of `tell`: its low 32 bits.
  virtual std::int32_t position();
  // The current position, or -1 when there is none.
  virtual std::int64_t tell() = 0;

  // The 32-bit form of `seek`: the offset is widened with its sign.
  virtual void setPosition(std::int32_t offset, int mode);
  // Moves the position; the outcome is the state.
  virtual void seek(std::int64_t offset, int mode) = 0;

  int mode() const { return m_mode; }
  int state() const { return m_state; }
  std::uint32_t flags() const { return m_flags; }

  // Puts an open storage into state 3 (a closed one stays closed): a reader
  // that finds the bytes it was given malformed reports it where callers of
  // the storage look for failures.
  void markFailed() {
    if (m_state != StorageClosed) m_state = StorageFailed;
  }

 protected:
  int m_mode = StorageModeNone;
  int m_state = StorageClosed;
  std::uint32_t m_flags = 0;
};

// Checks a seek mode: returns 0, 1 or 2 for those modes, and throws
// std::invalid_argument("GP::toSeekMode: unknown seek mode") for any other.
int toSeekMode(int mode);

}  // namespace YQ::GP
