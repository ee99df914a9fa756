// Fuzz target: a PNG file from outside, read into a picture that already holds
// pixels, from memory and again from a storage that cannot tell its size
// (where the reader reads ahead to bound the picture).
#include "picture_reader_fuzz.hpp"
#include "yq/gp/storage/MemoryStorage.hpp"
#include "yq/gp/storage/Stream.hpp"

namespace {

// A memory storage that cannot seek from its end, as a pipe cannot.
class SizeUnknownStorage : public YQ::GP::MemoryStorage {
 public:
  void seek(std::int64_t offset, int mode) override {
    if (mode == YQ::GP::SeekFromEnd) {
      m_state = YQ::GP::StorageFailed;
      return;
    }
    MemoryStorage::seek(offset, mode);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  yq_uia_fuzz::readPictureFile(data, size, [](YQ::UIA::Picture& picture, YQ::GP::MemoryStream& stream) {
    return picture.loadPNG(stream, true);
  });
  std::vector<std::uint8_t> bytes(data, data + size);
  if (bytes.empty()) bytes.push_back(0);
  SizeUnknownStorage storage;
  storage.openBuffer(YQ::GP::StorageModeRead, bytes.data(), size);
  YQ::GP::Stream stream(&storage);
  YQ::UIA::Picture picture;
  if (picture.loadPNG(stream, true) && (picture.width() <= 0 || picture.height() <= 0)) std::abort();
  return 0;
}
