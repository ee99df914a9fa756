#include "yq/gp/storage/FileStream.hpp"

namespace YQ::GP {

FileStream::~FileStream() = default;

bool FileStream::open(const std::filesystem::path& path, int mode, int lock) {
  if (mode == StorageModeWrite) {
    // A device or a pipe is written where it is: it has no folder entry to
    // replace.
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    const bool special = !ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
                         !std::filesystem::is_directory(status);
    if (!special) return m_file.openReplacement(path, mode);
  }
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
