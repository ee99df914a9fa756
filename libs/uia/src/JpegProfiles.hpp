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

// What a profile may cost. Little CMS sizes a lookup table from the grid
// it declares (points to the power of its inputs, times its outputs) and
// allocates and zeroes the whole table before it reads a byte of it: a
// profile of a few hundred bytes declaring a 255-point grid of 15 outputs
// costs seconds and hundreds of MiB before it is found short. So does a
// curve that declares more entries or samples than it holds. Every
// lookup-table tag (lut8Type `mft1`, lut16Type `mft2`, lutAtoBType `mAB `,
// lutBtoAType `mBA `, and the `clut` elements of a multi-process `mpet`
// tag) must hold what it declares: its header, its curves (each padded to
// four bytes where Little CMS reads padding) and matrices at their offsets,
// and its grid of points^inputs x outputs entries of 1 or 2 bytes (4, a
// float, in an element); so must every `curv` and `para` curve, in a tag or
// on its own, and every sampled segment of a segmented curve. A table is
// walked in the order Little CMS reads its stages: a curve of a type Little
// CMS does not know ends its reading of the tag before anything more is
// sized, and ends the walk of the tag as well.
//
// Little CMS prefers a tag of multi-process elements (D2Bx) to any other
// and, optimising an 8-bit transform, evaluates its whole pipeline at every
// point of a grid (17^4 points for CMYK, 33^3 for RGB); a tag's position
// table may name one element of a few bytes again and again. Real profiles
// use a handful of elements: curve sets of one to a few segments a curve, a
// matrix, a colour lookup table. One evaluation of the elements a tag names
// (each name counted) may take at most kProfileMostWork units: eight for
// every element, and on top two for each curve of a curve set and one for
// each of its segments, one for every four cells of a matrix, and for a
// lookup table its outputs times 2^inputs over four (the corners its
// interpolation visits). The other lookup tables have a fixed number of
// stages, whose channels the colour space fixes, and cost what their bytes
// hold.
//
// Little CMS reads a tag from its offset on and follows its offsets and
// position tables anywhere in the profile, whatever length the tag table
// declares: so does the walk, which takes every tag to run to the profile's
// end; tags at one offset are walked once. A profile that declares more
// than it holds in any tag, or whose pipelines pass the bound, is refused
// with its file before Little CMS reads it: a transform then costs about as
// much as one through a CMYK profile of a 9-point lookup table, or less,
// and the tables Little CMS allocates are at most a few times the profile's
// bytes. So is a profile whose tag table declares more than
// kProfileMostTags tags (the most Little CMS 2.14 takes: it refuses more
// when it reads the header), before any tag is walked. The walk takes a
// bounded number of steps a tag and at most kProfileMostTags tags, whatever
// the profile's length. When `typesWalked` is given, it tells how many tags
// (distinct offsets within the profile) had their types read.
constexpr std::uint64_t kProfileMostWork = 91;
constexpr std::uint32_t kProfileMostTags = 100;
bool profileWithinBounds(const std::uint8_t* profile, std::size_t size, std::uint32_t* typesWalked = nullptr);

}  // namespace YQ::UIA::detail
