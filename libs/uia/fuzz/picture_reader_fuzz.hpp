// Shared body of the picture file fuzz targets: the bytes from outside are
// read into a picture that already holds pixels. Every byte may be anything:
// the reader fails cleanly or gives a picture whose size matches what it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "yq/gp/storage/MemoryStream.hpp"
#include "yq/uia/Picture.hpp"

namespace yq_uia_fuzz {

template <typename Read>
int readPictureFile(const std::uint8_t* data, std::size_t size, Read read) {
  std::vector<std::uint8_t> bytes(data, data + size);
  if (bytes.empty()) bytes.push_back(0);
  YQ::GP::MemoryStream stream;
  stream.openBuffer(YQ::GP::StorageModeRead, bytes.data(), size);
  YQ::UIA::Picture picture;
  picture.setSize(3, 2, false);
  picture.fill(0xFF102030);
  if (read(picture, stream)) {
    if (picture.width() < 0 || picture.height() < 0) std::abort();
    const std::size_t n = static_cast<std::size_t>(picture.width()) * picture.height();
    if (n != 0 && (picture.pixels() == nullptr || picture.capacity() < 40 + 4 * n)) std::abort();
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += picture.pixels()[i];  // every pixel readable
    volatile std::uint32_t sink = sum;
    (void)sink;
  }
  return 0;
}

}  // namespace yq_uia_fuzz
