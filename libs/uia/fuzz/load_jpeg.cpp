// Fuzz target: a JPEG file from outside, read into a picture that already holds
// pixels.
#include "picture_reader_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return yq_uia_fuzz::readPictureFile(data, size, [](YQ::UIA::Picture& picture, YQ::GP::MemoryStream& stream) {
    return picture.loadJPEG(stream, true);
  });
}
