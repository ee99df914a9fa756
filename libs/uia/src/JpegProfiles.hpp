#pragma once
// The ICC profile of a JPEG file from its saved APP2 markers.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

namespace YQ::UIA::detail {

// Gathers the profile from the APP2 markers saved before jpeg_read_header:
// markers of at least 14 bytes starting with "ICC_PROFILE\0", byte 12 the
// sequence number (from 1), byte 13 the marker count. The count must agree,
// every number lie in 1..count and appear once, and none may be missing;
// otherwise (or without such markers, or when the profile is empty) false.
// On success *profile is a malloc'ed block of *size bytes the caller frees;
// on failure it is null. *present tells whether any profile marker was there
// (a file without one has no profile; one whose markers are faulty has a
// broken one). Plain data only: libjpeg may jump over this frame's callers.
bool readICCProfile(j_decompress_ptr info, std::uint8_t** profile, std::size_t* size, bool* present);

}  // namespace YQ::UIA::detail
