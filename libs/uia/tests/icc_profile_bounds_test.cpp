#include <gtest/gtest.h>
#include <lcms2.h>
#include <lcms2_plugin.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "JpegProfiles.hpp"
#include "support/ImageFixtures.hpp"

namespace {

using fixtures::Bytes;
using fixtures::get32;
using fixtures::put16;
using fixtures::put32;
using fixtures::putSig;
using fixtures::set32;
using fixtures::TableTag;
using YQ::UIA::detail::kProfileMostTags;
using YQ::UIA::detail::profileWithinBounds;

// The first `size` bytes of the profile, as the walk sees them.
bool holds(const Bytes& profile, std::size_t size) { return profileWithinBounds(profile.data(), size); }

// The oracle: Little CMS itself reading a tag, its memory handed out by a
// handler that notes the largest block it asks for (and refuses blocks of
// more than 64 MiB, which no case here needs to be read).
std::size_t gLargestAsked = 0;
constexpr std::size_t kMostGiven = std::size_t{64} << 20;

void* askedMalloc(cmsContext, cmsUInt32Number size) {
  gLargestAsked = std::max<std::size_t>(gLargestAsked, size);
  return size > kMostGiven ? nullptr : std::malloc(size);
}
void askedFree(cmsContext, void* block) { std::free(block); }
void* askedRealloc(cmsContext, void* block, cmsUInt32Number size) {
  gLargestAsked = std::max<std::size_t>(gLargestAsked, size);
  return size > kMostGiven ? nullptr : std::realloc(block, size);
}

struct LittleCmsRead {
  bool read;            // it read the tag
  std::size_t largest;  // the largest block it asked for, opening the profile and reading the tag
};

// What Little CMS does with the tag `sig` of the first `size` bytes of the
// profile. The header's size and the tag's directory entry are cut to those
// bytes, so that Little CMS reads the tag (reading past them fails) rather
// than leaving out a tag whose entry passes the profile's end.
LittleCmsRead littleCmsReads(const Bytes& profile, std::size_t size, const char* sig) {
  Bytes cut(profile.begin(), profile.begin() + static_cast<std::ptrdiff_t>(size));
  set32(cut, 0, static_cast<std::uint32_t>(size));
  for (std::uint32_t t = 0; t < get32(cut, 128); ++t) {
    const std::size_t entry = 132 + 12 * std::size_t{t};
    const std::uint32_t at = get32(cut, entry + 4);
    if (std::memcmp(cut.data() + entry, sig, 4) == 0 && at < size)
      set32(cut, entry + 8, std::min<std::uint32_t>(get32(cut, entry + 8), static_cast<std::uint32_t>(size - at)));
  }
  cmsPluginMemHandler handler{};
  handler.base = {cmsPluginMagicNumber, LCMS_VERSION, cmsPluginMemHandlerSig, nullptr};
  handler.MallocPtr = askedMalloc;
  handler.FreePtr = askedFree;
  handler.ReallocPtr = askedRealloc;
  cmsContext context = cmsCreateContext(&handler, nullptr);
  gLargestAsked = 0;
  cmsHPROFILE in = cmsOpenProfileFromMemTHR(context, cut.data(), static_cast<cmsUInt32Number>(size));
  const auto tag = static_cast<cmsTagSignature>(get32(Bytes(sig, sig + 4), 0));
  const bool read = in != nullptr && cmsReadTag(in, tag) != nullptr;
  const std::size_t largest = gLargestAsked;
  if (in != nullptr) cmsCloseProfile(in);
  cmsDeleteContext(context);
  return {read, largest};
}

// A version-4 profile (RGB to Lab) of one tag `sig`, at offset 144, the
// profile ending where it ends.
Bytes profileOfTag(const char* sig, const Bytes& tag) {
  Bytes p(128, 0);
  set32(p, 8, 0x04300000);
  std::memcpy(p.data() + 12, "mntr", 4);
  std::memcpy(p.data() + 16, "RGB ", 4);
  std::memcpy(p.data() + 20, "Lab ", 4);
  std::memcpy(p.data() + 36, "acsp", 4);
  put32(p, 1);
  putSig(p, sig);
  put32(p, 144);
  put32(p, static_cast<std::uint32_t>(tag.size()));
  p.insert(p.end(), tag.begin(), tag.end());
  set32(p, 0, static_cast<std::uint32_t>(p.size()));
  return p;
}

struct Table {
  const char* name;
  TableTag tag;
  bool cmyk;
  const char* sig;
};

const Table kTables[] = {
    {"lut8, RGB", TableTag::lut8, false, "A2B0"},         {"lut8, CMYK", TableTag::lut8, true, "A2B0"},
    {"lut16, RGB", TableTag::lut16, false, "A2B0"},       {"lut16, CMYK", TableTag::lut16, true, "A2B0"},
    {"lutAtoB, RGB", TableTag::aToB, false, "A2B0"},      {"lutAtoB, CMYK", TableTag::aToB, true, "A2B0"},
    {"lutBtoA, RGB", TableTag::bToA, false, "B2A0"},      {"lutBtoA, CMYK", TableTag::bToA, true, "B2A0"},
    {"elements, RGB", TableTag::elements, false, "D2B0"}, {"elements, CMYK", TableTag::elements, true, "D2B0"},
};

TEST(IccProfileBounds, ALookupTableMayFillItsBytesButNotPassThem) {
  // Each kind of table as Little CMS writes it, its tag last: the profile
  // ending where the tag's directory entry says it ends holds it (the
  // padding after it gone), one byte less does not; one point more a
  // dimension does not either.
  for (const Table& t : kTables) {
    const Bytes profile = fixtures::lookupTableProfile(t.tag, t.cmyk, 9);
    const auto [at, length] = fixtures::tagPlace(profile, t.sig);
    const std::size_t end = std::size_t{at} + length;
    ASSERT_LE(end, profile.size()) << t.name;
    ASSERT_GE(end + 3, profile.size()) << t.name << ": the tag is not the last";
    EXPECT_TRUE(holds(profile, profile.size())) << t.name;
    EXPECT_TRUE(holds(profile, end)) << t.name;
    EXPECT_FALSE(holds(profile, end - 1)) << t.name;
    EXPECT_TRUE(holds(fixtures::declaringGrid(profile, t.sig, 9), profile.size())) << t.name;
    EXPECT_FALSE(holds(fixtures::declaringGrid(profile, t.sig, 10), profile.size())) << t.name;
  }
}

TEST(IccProfileBounds, ATablesCurvesMustHoldWhatTheyDeclare) {
  // The tabulated curves of a lutAtoB table (`curv`, 256 entries, each
  // followed by its padding): the last B curve ends the tag, and may
  // declare no entry more; the first A curve declaring 65535 entries (the
  // most Little CMS takes is 65530) passes the profile.
  for (const bool cmyk : {false, true}) {
    const Bytes profile = fixtures::lookupTableProfile(TableTag::aToB, cmyk, 9);
    const auto [at, length] = fixtures::tagPlace(profile, "A2B0");
    const std::size_t curveBytes = 12 + 2 * 256;
    const std::size_t lastB = at + get32(profile, at + 12) + 2 * curveBytes;
    ASSERT_EQ(std::string(profile.begin() + lastB, profile.begin() + lastB + 4), "curv");
    ASSERT_EQ(get32(profile, lastB + 8), 256u);
    ASSERT_EQ(lastB + curveBytes, std::size_t{at} + length);
    Bytes longer = profile;
    set32(longer, lastB + 8, 257);
    EXPECT_TRUE(holds(profile, lastB + curveBytes));
    EXPECT_FALSE(holds(longer, longer.size()));
    const std::size_t firstA = at + get32(profile, at + 28);
    ASSERT_EQ(get32(profile, firstA + 8), 256u);
    Bytes declaring = profile;
    set32(declaring, firstA + 8, 65535);
    EXPECT_FALSE(holds(declaring, declaring.size())) << (cmyk ? "CMYK" : "RGB");
  }
}

TEST(IccProfileBounds, ATableIsWalkedInTheOrderLittleCmsReadsIt) {
  // Little CMS stops reading a table at a curve of a type it does not know,
  // before it sizes anything more: from A to B it reads the A curves, the
  // grid, then the B curves; from B to A the B curves first. A grid of 90
  // points a dimension (which the profile does not hold) before such a
  // curve is refused; after it, never read, it costs nothing.
  for (const bool aToB : {true, false}) {
    const char* sig = aToB ? "A2B0" : "B2A0";
    Bytes profile = fixtures::lookupTableProfile(aToB ? TableTag::aToB : TableTag::bToA, true, 9);
    const std::uint32_t at = fixtures::tagPlace(profile, sig).first;
    const std::size_t firstB = at + get32(profile, at + 12);
    ASSERT_EQ(std::string(profile.begin() + firstB, profile.begin() + firstB + 4), "curv");
    for (int i = 0; i < 4; ++i) profile.at(firstB + i) = 'x';
    EXPECT_TRUE(holds(profile, profile.size())) << sig;
    EXPECT_EQ(holds(fixtures::declaringGrid(profile, sig, 90), profile.size()), !aToB) << sig;
  }
}

// A profile whose one tag (D2B0) is of elements: one curve set of
// `channels` channels, every channel naming one segmented curve whose
// segment is `segment`.
Bytes profileOfElements(std::uint32_t channels, const Bytes& segment) {
  Bytes p(128, 0);
  p[36] = 'a', p[37] = 'c', p[38] = 's', p[39] = 'p';
  put32(p, 1);
  putSig(p, "D2B0");
  put32(p, 144);
  put32(p, 0);
  putSig(p, "mpet");
  put32(p, 0);
  put16(p, 3);
  put16(p, 3);
  put32(p, 1);
  put32(p, 24);
  put32(p, 0);
  putSig(p, "cvst");
  put32(p, 0);
  put16(p, channels);
  put16(p, channels);
  const std::uint32_t curveAt = 12 + 8 * channels;  // from the curve set's start
  for (std::uint32_t c = 0; c < channels; ++c) {
    put32(p, curveAt);
    put32(p, 0);
  }
  putSig(p, "curf");
  put32(p, 0);
  put16(p, 1);
  put16(p, 0);
  p.insert(p.end(), segment.begin(), segment.end());
  set32(p, 0, static_cast<std::uint32_t>(p.size()));
  set32(p, 140, static_cast<std::uint32_t>(p.size() - 144));
  return p;
}

// A sampled segment (`samf`) declaring `count` values and holding `held`.
Bytes sampledSegment(std::uint32_t count, std::uint32_t held) {
  Bytes s;
  putSig(s, "samf");
  put32(s, 0);
  put32(s, count);
  for (std::uint32_t i = 0; i < held; ++i) put32(s, 0x3F000000);  // 0.5
  return s;
}

TEST(IccProfileBounds, ASegmentedCurveMustHoldItsSegments) {
  // A tag of elements naming one curve set whose channels name one curve of
  // one segment. A formula segment (4 parameters) may end the profile but
  // not pass it. Little CMS allocates a sampled segment's values as its
  // count declares before it reads them: one more than it holds, or 2^32 -
  // 1, pass the profile.
  Bytes formula;
  putSig(formula, "parf");
  put32(formula, 0);
  put16(formula, 0);
  put16(formula, 0);
  for (int i = 0; i < 4; ++i) put32(formula, i < 2 ? 0x3F800000 : 0);  // 1, 1, 0, 0
  const Bytes one = profileOfElements(3, formula);
  EXPECT_TRUE(holds(one, one.size()));
  EXPECT_FALSE(holds(one, one.size() - 1));
  const Bytes exact = profileOfElements(3, sampledSegment(16, 16));
  EXPECT_TRUE(holds(exact, exact.size()));
  const Bytes over = profileOfElements(3, sampledSegment(17, 16));
  EXPECT_FALSE(holds(over, over.size()));
  const Bytes most = profileOfElements(3, sampledSegment(0xFFFFFFFF, 16));
  EXPECT_FALSE(holds(most, most.size()));
}

// A version-4 RGB profile of `tags` tags, each of its own signature, at
// `distinct` offsets, tag t at the (t mod distinct)th: curves (`curv`) of
// no entries (the identity), the last one declaring `lastEntries` entries
// (which it does not hold when more than 0). The profile ends with it.
Bytes profileOfTags(std::uint32_t tags, std::uint32_t distinct, std::uint32_t lastEntries = 0) {
  const std::uint32_t first = 132 + 12 * tags;
  Bytes p(first + 12 * std::size_t{distinct}, 0);
  set32(p, 0, static_cast<std::uint32_t>(p.size()));
  set32(p, 8, 0x04300000);
  std::memcpy(p.data() + 12, "mntr", 4);
  std::memcpy(p.data() + 16, "RGB ", 4);
  std::memcpy(p.data() + 20, "Lab ", 4);
  std::memcpy(p.data() + 36, "acsp", 4);
  set32(p, 128, tags);
  for (std::uint32_t t = 0; t < tags; ++t) {
    const std::size_t entry = 132 + 12 * std::size_t{t};
    set32(p, entry, 0x74000000 | t);  // 't' and the tag's number
    set32(p, entry + 4, first + 12 * (t % distinct));
    set32(p, entry + 8, 12);
  }
  for (std::uint32_t d = 0; d < distinct; ++d) std::memcpy(p.data() + first + 12 * std::size_t{d}, "curv", 4);
  set32(p, p.size() - 4, lastEntries);
  return p;
}

TEST(IccProfileBounds, AProfileOfMoreTagsThanLittleCmsTakesIsRefusedAtItsHeader) {
  // Little CMS opens a profile of kProfileMostTags tags and refuses one of
  // a tag more as it reads the header. The walk reads the type of every
  // tag of the first, and refuses the others before it reads any, however
  // many tags their tables declare and hold (100,000: 1.2 MB), shared
  // or not.
  struct Case {
    std::uint32_t tags;
    std::uint32_t distinct;
    bool opens;
    std::uint32_t walked;
  };
  const Case cases[] = {
      {kProfileMostTags, kProfileMostTags, true, kProfileMostTags},
      {kProfileMostTags + 1, kProfileMostTags + 1, false, 0},
      {kProfileMostTags + 1, 1, false, 0},
      {100'000, 1, false, 0},
  };
  for (const Case& c : cases) {
    const Bytes profile = profileOfTags(c.tags, c.distinct);
    cmsHPROFILE in = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    EXPECT_EQ(in != nullptr, c.opens) << c.tags << " tags";
    if (in != nullptr) cmsCloseProfile(in);
    std::uint32_t walked = UINT32_MAX;
    EXPECT_EQ(profileWithinBounds(profile.data(), profile.size(), &walked), c.opens) << c.tags << " tags";
    EXPECT_EQ(walked, c.walked) << c.tags << " tags";
  }
  // The last of kProfileMostTags tags is walked too: declaring an entry it
  // does not hold, it refuses the profile.
  const Bytes lastShort = profileOfTags(kProfileMostTags, kProfileMostTags, 1);
  EXPECT_FALSE(holds(lastShort, lastShort.size()));
}

TEST(IccProfileBounds, TagsAtOneOffsetAreWalkedOnce) {
  // kProfileMostTags tags at 1, 7 or 50 offsets (linked tags, or a table
  // naming one tag again and again): one walk an offset, and a tag shared
  // that does not hold what it declares still refuses the profile.
  for (const std::uint32_t distinct : {1u, 7u, 50u}) {
    const Bytes profile = profileOfTags(kProfileMostTags, distinct);
    std::uint32_t walked = 0;
    EXPECT_TRUE(profileWithinBounds(profile.data(), profile.size(), &walked)) << distinct;
    EXPECT_EQ(walked, distinct);
    const Bytes lastShort = profileOfTags(kProfileMostTags, distinct, 1);
    EXPECT_FALSE(holds(lastShort, lastShort.size())) << distinct;
  }
}

// A version-2 profile whose A2B0 tag is a lut16 (`mft2`): the identity
// matrix, `inputs` input tables of `inputEntries` entries, a grid of
// `points` points a dimension and `outputs` output tables of
// `outputEntries` entries, all zeros; the profile ends with it.
Bytes lut16Profile(std::uint8_t inputs, std::uint8_t outputs, std::uint16_t inputEntries, std::uint16_t outputEntries,
                   std::uint8_t points) {
  Bytes tag;
  putSig(tag, "mft2");
  put32(tag, 0);
  tag.insert(tag.end(), {inputs, outputs, points, 0});
  for (int i = 0; i < 9; ++i) put32(tag, i % 4 == 0 ? 0x00010000 : 0);
  put16(tag, inputEntries);
  put16(tag, outputEntries);
  std::size_t grid = points == 0 ? 0 : outputs;
  for (int i = 0; i < inputs; ++i) grid *= points;
  tag.resize(tag.size() + 2 * (std::size_t{inputEntries} * inputs + grid + std::size_t{outputEntries} * outputs));
  Bytes p = profileOfTag("A2B0", tag);
  set32(p, 8, 0x02100000);
  return p;
}

TEST(IccProfileBounds, ALut16SizesItsInputAndOutputTablesEachByItsOwnCounts) {
  // Input and output tables of different counts of channels and of entries:
  // the profile ending where the tag ends holds it, and Little CMS reads it;
  // one byte less does not hold it, and Little CMS reads it no more.
  struct Case {
    std::uint8_t inputs, outputs;
    std::uint16_t inputEntries, outputEntries;
  };
  const Case cases[] = {{4, 3, 1024, 16}, {3, 4, 16, 1024}, {3, 1, 2, 4096}};
  for (const Case& c : cases) {
    const Bytes profile = lut16Profile(c.inputs, c.outputs, c.inputEntries, c.outputEntries, 5);
    for (const std::size_t size : {profile.size(), profile.size() - 1}) {
      const bool whole = size == profile.size();
      const std::string name = std::to_string(c.inputs) + " x " + std::to_string(c.inputEntries) + " in, " +
                               std::to_string(c.outputs) + " x " + std::to_string(c.outputEntries) + " out, " +
                               std::to_string(size) + " bytes";
      EXPECT_EQ(holds(profile, size), whole) << name;
      EXPECT_EQ(littleCmsReads(profile, size, "A2B0").read, whole) << name;
    }
  }
}

TEST(IccProfileBounds, ATablesGridOfPrecisionZeroIsRefused) {
  // Little CMS allocates and zeroes the grid a lutAtoB or lutBtoA table
  // declares before it looks at the precision of its entries, and refuses
  // a precision of 0 only then: a grid of 40 points a dimension costs it
  // 40^3 x 3 entries of 2 bytes, some 45 times the profile's bytes.
  for (const bool aToB : {true, false}) {
    const char* sig = aToB ? "A2B0" : "B2A0";
    Bytes profile = fixtures::declaringGrid(
        fixtures::lookupTableProfile(aToB ? TableTag::aToB : TableTag::bToA, false, 9), sig, 40);
    const std::uint32_t at = fixtures::tagPlace(profile, sig).first;
    std::uint8_t& precision = profile.at(at + get32(profile, at + 24) + 16);
    ASSERT_EQ(precision, 2) << sig;
    precision = 0;
    EXPECT_FALSE(holds(profile, profile.size())) << sig;
    const LittleCmsRead read = littleCmsReads(profile, profile.size(), sig);
    EXPECT_FALSE(read.read) << sig;
    EXPECT_GE(read.largest, std::size_t{40 * 40 * 40 * 3 * 2}) << sig;
  }
}

TEST(IccProfileBounds, ATablesCurvesArePaddedToFourBytes) {
  // Curves of 255 entries (522 bytes), as Little CMS writes them: each is
  // followed by 2 bytes of padding, which Little CMS skips before the next
  // curve. The walk finds every curve where Little CMS does: the table
  // holds, and Little CMS reads it; declaring 40 points a dimension, the
  // grid after the curves (which Little CMS allocates) does not hold.
  for (const bool aToB : {true, false}) {
    const char* sig = aToB ? "A2B0" : "B2A0";
    const Bytes profile = fixtures::lookupTableProfile(aToB ? TableTag::aToB : TableTag::bToA, false, 9, 255);
    const std::uint32_t at = fixtures::tagPlace(profile, sig).first;
    const std::size_t firstRead = at + get32(profile, at + (aToB ? 28 : 12));
    ASSERT_EQ(std::string(profile.begin() + firstRead, profile.begin() + firstRead + 4), "curv") << sig;
    ASSERT_EQ(get32(profile, firstRead + 8), 255u) << sig;
    EXPECT_TRUE(holds(profile, profile.size())) << sig;
    EXPECT_TRUE(littleCmsReads(profile, profile.size(), sig).read) << sig;
    const Bytes declaring = fixtures::declaringGrid(profile, sig, 40);
    EXPECT_FALSE(holds(declaring, declaring.size())) << sig;
    EXPECT_GE(littleCmsReads(declaring, declaring.size(), sig).largest, std::size_t{40 * 40 * 40 * 3 * 2}) << sig;
  }
}

TEST(IccProfileBounds, AFormulaSegmentHoldsTheParametersOfItsFunction) {
  // Formula segments of function 0 (4 parameters), 1 and 2 (5 each) in a
  // tag of elements: the profile ending with the segment's last parameter
  // holds it, and Little CMS reads the tag; one byte less does not hold it,
  // and Little CMS reads it no more.
  struct Case {
    std::uint16_t function;
    std::vector<std::uint32_t> parameters;  // floats' bits
  };
  const Case cases[] = {
      {0, {0x3F800000, 0x3F800000, 0, 0}},                       // (1 X + 0)^1 + 0
      {1, {0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000, 0}},  // 1 log10(1 X^1 + 1) + 0
      {2, {0x3F800000, 0x40000000, 0x3F800000, 0, 0}},           // 1 x 2^(1 X + 0) + 0
  };
  for (const Case& c : cases) {
    Bytes segment;
    putSig(segment, "parf");
    put32(segment, 0);
    put16(segment, c.function);
    put16(segment, 0);
    for (const std::uint32_t parameter : c.parameters) put32(segment, parameter);
    const Bytes profile = profileOfElements(3, segment);
    for (const std::size_t size : {profile.size(), profile.size() - 1}) {
      const bool whole = size == profile.size();
      EXPECT_EQ(holds(profile, size), whole) << "function " << c.function << ", " << size << " bytes";
      EXPECT_EQ(littleCmsReads(profile, size, "D2B0").read, whole)
          << "function " << c.function << ", " << size << " bytes";
    }
  }
}

TEST(IccProfileBounds, AGridOfMoreEntriesThanSixtyFourBitsCountIsRefused) {
  // Entries past 2^64 saturate rather than wrap (to 0, for grids of a power
  // of two points): a lut16 of 255 inputs of 2 points, its tables held; a
  // lutAtoB of 15 inputs of 128 points. Little CMS does not read them
  // either.
  Bytes lut16 = lut16Profile(255, 3, 2, 2, 0);
  lut16.at(144 + 10) = 2;
  Bytes aToB;
  putSig(aToB, "mAB ");
  put32(aToB, 0);
  aToB.insert(aToB.end(), {15, 1, 0, 0});
  for (const std::uint32_t offset : {0u, 0u, 0u, 32u, 0u}) put32(aToB, offset);  // B, matrix, M, the grid, A
  for (int i = 0; i < 16; ++i) aToB.push_back(i < 15 ? 128 : 0);
  aToB.insert(aToB.end(), {2, 0, 0, 0});  // precision, padding
  aToB.resize(aToB.size() + 64);
  const struct {
    const char* name;
    Bytes profile;
  } cases[] = {{"lut16", lut16}, {"lutAtoB", profileOfTag("A2B0", aToB)}};
  for (const auto& c : cases) {
    EXPECT_FALSE(holds(c.profile, c.profile.size())) << c.name;
    EXPECT_FALSE(littleCmsReads(c.profile, c.profile.size(), "A2B0").read) << c.name;
  }
}

}  // namespace
