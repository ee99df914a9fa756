/*
 * Ties a stream to a file: opening for writing only builds a replacement, which close commits and
 * abandon drops, keeping the old file.
 */
#include "yq/gp/storage/FileStream.hpp"

namespace YQ::GP {

FileStream::~FileStream() = default;

bool FileStream::open(const std::filesystem::path& path, int mode, int lock) {
  if (mode == StorageModeWrite) return m_file.openReplacement(path, mode);
  return m_file.open(path, mode, lock);
}

bool FileStream::close() {
  releaseAuxiliaryStorage();
  return m_file.close();
}

void FileStream::abandon() {
  releaseAuxiliaryStorage();
  m_file.abandonReplacement();
  m_file.close();
}

}  // namespace YQ::GP
