// Fuzz target: typed records from outside (texts, UTF-16 texts, dates and
// times). The first byte picks the byte order and the order of the reads.
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "yq/gp/storage/MemoryStream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace YQ::GP;
  if (size < 1) return 0;
  const std::uint8_t control = data[0];
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  MemoryStream stream;
  stream.openBuffer(StorageModeRead, bytes.data(), bytes.size());
  stream.setByteOrder((control & 1) != 0 ? 2 : 1);

  for (int step = 0; step < 8 && stream.storage()->state() != StorageFailed; ++step) {
    try {
      switch (((control >> 1) + step) & 7) {
        case 0:
          stream.readString();
          break;
        case 1:
          stream.readUTF16String();
          break;
        case 2:
          std::unique_ptr<char[]>(stream.readString8());
          break;
        case 3: {
          boost::gregorian::date d;
          stream.readDate(d);
          break;
        }
        case 4: {
          boost::posix_time::time_duration t;
          stream.readTimeOfDay(t);
          break;
        }
        case 5: {
          boost::posix_time::ptime p;
          stream.readDateTime(p);
          break;
        }
        case 6:
          stream.readDouble();
          break;
        default:
          stream.readUInt64();
          break;
      }
    } catch (const std::out_of_range&) {
      // Out-of-range date fields: the date library's exceptions.
    }
  }
  return 0;
}
