#include <gtest/gtest.h>

#include <cstdint>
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
using YQ::UIA::detail::profileWithinBounds;

// The first `size` bytes of the profile, as the walk sees them.
bool holds(const Bytes& profile, std::size_t size) { return profileWithinBounds(profile.data(), size); }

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

}  // namespace
