// Checks a firmware image as the updater checks the one it carries before it
// touches a keyboard (YQ::checkFirmwareImage, the one check of both). The build runs it on the image it
// embeds and stops when it fails.
//
//   check_firmware_image <image> <bcdDevice (hex)>
//
// Exit code 0 for a usable image; 1 with a message on standard error
// otherwise.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FirmwarePayload.hpp"

namespace {

int fail(const std::string& image, const std::string& reason) {
  std::fprintf(stderr, "check_firmware_image: %s cannot be the updater's firmware image: %s.\n  %s\n", image.c_str(),
               reason.c_str(), YQ::firmwareImageRequirements());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: check_firmware_image <image> <bcdDevice (hex)>\n", stderr);
    return 2;
  }
  const std::string image = argv[1];
  char* end = nullptr;
  errno = 0;
  const unsigned long release = std::strtoul(argv[2], &end, 16);
  if (errno != 0 || end == argv[2] || *end != '\0' || release > 0xFFFF) {
    std::fprintf(stderr, "check_firmware_image: bcdDevice: a hexadecimal number up to FFFF, got \"%s\"\n", argv[2]);
    return 2;
  }

  const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(image, std::string("it cannot be opened (") + std::strerror(errno) + ")");
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(image, "it is not a regular file");
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  const std::uint8_t* data = nullptr;
  void* mapped = MAP_FAILED;
  if (size > 0) {
    mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
      ::close(fd);
      return fail(image, std::string("it cannot be read (") + std::strerror(errno) + ")");
    }
    data = static_cast<const std::uint8_t*>(mapped);
  }
  static const std::uint8_t none = 0;
  const YQ::FirmwareImageProblem problem =
      YQ::checkFirmwareImage(data != nullptr ? data : &none, size, static_cast<std::uint16_t>(release));
  if (mapped != MAP_FAILED) ::munmap(mapped, size);
  ::close(fd);
  if (problem != YQ::FirmwareImageProblem::none) return fail(image, YQ::describeFirmwareImageProblem(problem));
  return 0;
}
