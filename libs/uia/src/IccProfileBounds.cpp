// What an ICC profile declares against the bytes it holds and the work its
// pipelines of multi-process elements take (see JpegProfiles.hpp). One pass
// over a tag table of at most kProfileMostTags tags, each offset once; each
// tag's walk takes a bounded number of steps (at most 16 curves a set,
// elements and curves until the work bound is passed), so the whole walk
// takes a bounded number of steps whatever the profile declares. Offsets
// are from the profile's start; every tag runs to the profile's end, as
// Little CMS reads it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "JpegProfiles.hpp"
#include "Saturating.hpp"

namespace YQ::UIA::detail {
namespace {

std::uint32_t be16(const std::uint8_t* p) { return std::uint32_t{p[0]} << 8 | p[1]; }
std::uint32_t be32(const std::uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

bool is(const std::uint8_t* p, const char* signature) { return std::memcmp(p, signature, 4) == 0; }

// The most channels Little CMS takes in a table or a set of curves.
constexpr std::uint32_t kMostChannels = 16;

struct Profile {
  const std::uint8_t* bytes;
  std::uint64_t size;
  // The bytes [at, at + count) lie within the profile.
  bool holds(std::uint64_t at, std::uint64_t count) const { return at <= size && count <= size - at; }
};

// Entries of a grid of `points` points along each of `inputs` dimensions
// with `outputs` values a point (saturating).
std::uint64_t gridEntries(std::uint32_t points, std::uint32_t inputs, std::uint32_t outputs) {
  std::uint64_t entries = outputs;
  for (std::uint32_t i = 0; i < inputs && entries != 0 && entries != UINT64_MAX; ++i)
    entries = saturatingMul(entries, points);
  return entries;
}

// The same with the points of each dimension in a byte of its own, from
// `points` on.
std::uint64_t gridEntries(const std::uint8_t* points, std::uint32_t inputs, std::uint32_t outputs) {
  std::uint64_t entries = outputs;
  for (std::uint32_t i = 0; i < inputs; ++i) entries = saturatingMul(entries, points[i]);
  return entries;
}

// What reading a stage of a table finds: its bytes are there (reading goes
// on), it declares more than the profile holds, or Little CMS stops there
// before it sizes anything (a curve of a type it does not know), and reads
// no further stage of the tag.
enum class Stage { holds, overruns, stops };

// The bytes of the curve at `at`: a `curv` of its count of 16-bit entries
// (none: the identity, one: a gamma), or a `para` of its function's
// parameters; 0 for any other (Little CMS refuses it), UINT64_MAX when its
// header is not there.
std::uint64_t curveBytes(const Profile& p, std::uint64_t at) {
  if (!p.holds(at, 12)) return UINT64_MAX;
  const std::uint8_t* c = p.bytes + at;
  if (is(c, "curv")) return 12 + 2 * std::uint64_t{be32(c + 8)};
  static constexpr std::uint8_t kParameters[] = {1, 3, 4, 5, 7};
  if (is(c, "para") && be16(c + 8) < 5) return 12 + 4 * std::uint64_t{kParameters[be16(c + 8)]};
  return 0;
}

// A set of `count` curves from `at` on, each followed by its padding to a
// multiple of four bytes (Little CMS reads the padding, after the last curve
// too).
Stage curvesWithin(const Profile& p, std::uint64_t at, std::uint32_t count) {
  if (count > kMostChannels) return Stage::stops;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t bytes = curveBytes(p, at);
    if (bytes == 0) return Stage::stops;
    if (!p.holds(at, bytes)) return Stage::overruns;
    at = (at + bytes + 3) & ~std::uint64_t{3};
    if (at > p.size) return Stage::stops;  // the padding is missing: the curve is read, no more
  }
  return Stage::holds;
}

// The table of a lutAtoB or lutBtoA tag at `at`: 16 bytes of grid points,
// the precision (1 or 2 bytes an entry), 3 bytes of padding, the entries.
// Little CMS sizes the table before it looks at the precision.
Stage abGridWithin(const Profile& p, std::uint64_t at, std::uint32_t inputs, std::uint32_t outputs) {
  if (!p.holds(at, 20) || inputs > kMostChannels) return Stage::overruns;
  const std::uint8_t* g = p.bytes + at;
  const std::uint32_t precision = g[16];
  if (precision != 1 && precision != 2) return Stage::overruns;
  return p.holds(at + 20, saturatingMul(gridEntries(g, inputs, outputs), precision)) ? Stage::holds : Stage::overruns;
}

// A lutAtoB (`aToB`) or lutBtoA tag: a header of 32 bytes whose offsets
// (from the tag's start, 0 for none) name the B curves, the 3 x 4 matrix
// (48 bytes), the M curves, the table and the A curves. From A to B, the A
// curves take the inputs and the M and B curves the outputs, and Little CMS
// reads A, the table, M, the matrix, B; from B to A the other way round.
bool lutABWithin(const Profile& p, std::uint64_t tag, bool aToB) {
  if (!p.holds(tag, 32)) return false;
  const std::uint8_t* t = p.bytes + tag;
  const std::uint32_t inputs = t[8], outputs = t[9];
  const std::uint32_t aCurves = aToB ? inputs : outputs, mbCurves = aToB ? outputs : inputs;
  const std::uint64_t b = be32(t + 12), matrix = be32(t + 16), m = be32(t + 20), grid = be32(t + 24), a = be32(t + 28);
  const auto stage = [&](int which) {
    switch (which) {
      case 0:
        return a == 0 ? Stage::holds : curvesWithin(p, tag + a, aCurves);
      case 1:
        return grid == 0 ? Stage::holds : abGridWithin(p, tag + grid, inputs, outputs);
      case 2:
        return m == 0 ? Stage::holds : curvesWithin(p, tag + m, mbCurves);
      case 3:
        return matrix == 0 || p.holds(tag + matrix, 48) ? Stage::holds : Stage::overruns;
      default:
        return b == 0 ? Stage::holds : curvesWithin(p, tag + b, mbCurves);
    }
  };
  for (int i = 0; i < 5; ++i) {
    const Stage read = stage(aToB ? i : 4 - i);
    if (read != Stage::holds) return read == Stage::stops;
  }
  return true;
}

// A lut8 (`bytesPerEntry` 1) or lut16 (2) tag: inputs, outputs and grid
// points in bytes 8 to 10, a 3 x 3 matrix, then (lut16: after the entry
// counts of its input and output tables) the input tables (lut8: 256
// entries each), the grid (none when it has no points) and the output
// tables.
bool lutWithin(const Profile& p, std::uint64_t tag, std::uint32_t bytesPerEntry) {
  const std::uint64_t header = bytesPerEntry == 1 ? 48 : 52;
  if (!p.holds(tag, header)) return false;
  const std::uint8_t* t = p.bytes + tag;
  const std::uint32_t inputs = t[8], outputs = t[9], points = t[10];
  const std::uint32_t inputEntries = bytesPerEntry == 1 ? 256 : be16(t + 48);
  const std::uint32_t outputEntries = bytesPerEntry == 1 ? 256 : be16(t + 50);
  const std::uint64_t entries =
      std::uint64_t{inputEntries} * inputs + std::uint64_t{outputEntries} * outputs;  // below 2^25
  return p.holds(tag + header,
                 saturatingMul(saturatingAdd(entries, gridEntries(points, inputs, outputs)), bytesPerEntry));
}

// A segmented curve (`curf`) at `at` of `segments` segments: its header,
// the breakpoints between its segments (four bytes each), then each segment:
// a formula (`parf`) of 4 or 5 parameters, or sampled (`samf`) with its
// count of values.
bool segmentedCurveWithin(const Profile& p, std::uint64_t at, std::uint32_t segments) {
  at += 12 + 4 * std::uint64_t{segments > 0 ? segments - 1 : 0};
  for (std::uint32_t s = 0; s < segments; ++s) {
    if (!p.holds(at, 12)) return false;
    const std::uint8_t* segment = p.bytes + at;
    if (is(segment, "parf") && be16(segment + 8) <= 2) {
      at += 12 + 4 * (be16(segment + 8) == 0 ? 4 : 5);
    } else if (is(segment, "samf")) {
      at = saturatingAdd(at, 12 + 4 * std::uint64_t{be32(segment + 8)});
    } else {
      return false;
    }
  }
  return at <= p.size;
}

// What naming a multi-process element at `at` costs Little CMS an
// evaluation, in the units of profileWithinBounds; UINT64_MAX for an
// element, or a curve of a curve set, whose bytes are not all there. The
// walk stops once the work passes `budget` (the element is refused then).
std::uint64_t elementWork(const Profile& p, std::uint64_t at, std::uint64_t budget) {
  constexpr std::uint64_t kStage = 8;  // a stage of the pipeline, whatever it does
  if (!p.holds(at, 12)) return UINT64_MAX;
  const std::uint8_t* e = p.bytes + at;
  const std::uint32_t inputs = be16(e + 8), outputs = be16(e + 10);
  if (is(e, "cvst")) {
    // A position table of one segmented curve a channel (offsets from the
    // element's start): each evaluation searches the segments and computes
    // one.
    if (!p.holds(at + 12, std::uint64_t{8} * inputs)) return UINT64_MAX;
    std::uint64_t work = kStage;
    for (std::uint32_t c = 0; c < inputs && work <= budget; ++c) {
      const std::uint64_t curve = at + be32(e + 12 + 8 * c);
      if (!p.holds(curve, 12) || !is(p.bytes + curve, "curf")) return UINT64_MAX;
      const std::uint32_t segments = be16(p.bytes + curve + 8);
      work += 2 + segments;
      if (work <= budget && !segmentedCurveWithin(p, curve, segments)) return UINT64_MAX;
    }
    return work;
  }
  if (is(e, "matf")) {
    // Inputs x outputs coefficients and an offset an output, floats.
    const std::uint64_t cells = std::uint64_t{inputs} * outputs;
    return p.holds(at + 12, 4 * (cells + outputs)) ? kStage + (cells + 3) / 4 : UINT64_MAX;
  }
  if (is(e, "clut")) {
    // An evaluation visits the 2^inputs corners of a cell; the grid (16
    // bytes of points) holds a float an output at every point.
    if (inputs > kMostChannels || !p.holds(at, 28)) return UINT64_MAX;
    const std::uint64_t work = kStage + (std::uint64_t{outputs} << inputs) / 4;
    if (work > budget) return work;
    return p.holds(at + 28, saturatingMul(gridEntries(e + 12, inputs, outputs), 4)) ? work : UINT64_MAX;
  }
  return kStage;
}

// A tag of multi-process elements: a position table of its elements
// (offsets from the tag's start), each name counted.
bool elementsWithin(const Profile& p, std::uint64_t tag) {
  if (!p.holds(tag, 16)) return false;
  const std::uint32_t elements = be32(p.bytes + tag + 12);
  if (!p.holds(tag + 16, std::uint64_t{8} * elements)) return false;
  std::uint64_t work = 0;
  for (std::uint32_t i = 0; i < elements && work <= kProfileMostWork; ++i)
    work = saturatingAdd(
        work, elementWork(p, tag + be32(p.bytes + tag + 16 + 8 * std::uint64_t{i}), kProfileMostWork - work));
  return work <= kProfileMostWork;
}

}  // namespace

bool profileWithinBounds(const std::uint8_t* profile, std::size_t size, std::uint32_t* typesWalked) {
  if (typesWalked != nullptr) *typesWalked = 0;
  const Profile p{profile, size};
  if (!p.holds(0, 132)) return true;  // too short for a tag table: Little CMS refuses it
  const std::uint32_t tags = be32(profile + 128);
  // More tags than Little CMS takes: it refuses the profile at its header,
  // before any tag.
  if (tags > kProfileMostTags) return false;
  if (!p.holds(132, std::uint64_t{12} * tags)) return true;  // too short for its tag table: Little CMS refuses it
  // A tag is what its type says at its offset; Little CMS reads it from
  // there on, and what its offsets name wherever they point in the profile,
  // whatever length the tag's entry declares. Tags at one offset (linked
  // tags, or a table naming one tag again and again) are the same bytes,
  // walked once.
  std::array<std::uint32_t, kProfileMostTags> offsets{};
  for (std::uint32_t t = 0; t < tags; ++t) offsets[t] = be32(profile + 132 + 12 * std::size_t{t} + 4);
  std::sort(offsets.begin(), offsets.begin() + tags);
  const auto last = std::unique(offsets.begin(), offsets.begin() + tags);
  for (auto offset = offsets.begin(); offset != last; ++offset) {
    const std::uint64_t at = *offset;
    if (!p.holds(at, 4)) continue;  // no tag to read: Little CMS refuses it
    if (typesWalked != nullptr) ++*typesWalked;
    const std::uint8_t* type = profile + at;
    bool sound = true;
    if (is(type, "mft1")) {
      sound = lutWithin(p, at, 1);
    } else if (is(type, "mft2")) {
      sound = lutWithin(p, at, 2);
    } else if (is(type, "mAB ") || is(type, "mBA ")) {
      sound = lutABWithin(p, at, is(type, "mAB "));
    } else if (is(type, "mpet")) {
      sound = elementsWithin(p, at);
    } else if (is(type, "curv") || is(type, "para")) {
      sound = p.holds(at, curveBytes(p, at));  // a function Little CMS does not know takes no bytes
    }
    if (!sound) return false;
  }
  return true;
}

}  // namespace YQ::UIA::detail
