#include "yq/gp/storage/FileStream.hpp"

namespace YQ::GP {

FileStream::~FileStream() = default;

bool FileStream::open(const std::filesystem::path& path, int mode, int lock) { return m_file.open(path, mode, lock); }

void FileStream::close() {
  releaseAuxiliaryStorage();
  m_file.close();
}

}  // namespace YQ::GP
