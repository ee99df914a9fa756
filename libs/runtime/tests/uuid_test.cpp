/*
 * Checks that UUID text is read by its hex digits alone, that output is canonical lower case, and
 * that random values are well formed. Parsing results are compared with one shared constant,
 * itself parsed before the tests start. Random values, drawn on one thread or on eight, pass
 * through a single helper for the version and variant marks, then into a set that exposes repeats.
 * The seeded generator is held against known keystreams, which pins its byte order and the order
 * of successive draws.
 */
#include "yq/uuid.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

const yq::uuid reference = yq::uuid_from_string("16a56799-3408-48e6-cfe0-a98a8e6b70e2");

TEST(UuidFromString, ReadsTheHexDigitsWhateverSurroundsThem) {
  const char* same[] = {
      "16A56799-3408-48e6-CFE0-a98a8e6b70e2",
      "{16A56799-3408-48e6-CFE0-a98a8e6b70e2}",
      "16a5679934 0848e6cfe0a98a8e6b70e2",
      "16A56799340848E6CFE0A98A8E6B70E2",
      "1-6-a-5-6-7-9-9-3-4-0-8-4-8-e-6-c-f-e-0-a-9-8-a-8-e-6-b-7-0-e-2",
      "(16a56799:3408:48e6:cfe0:a98a8e6b70e2)\n",
      "urn:uu:16a56799-3408-48e6-cfe0-a98a8e6b70e2",  // no hex digit in the prefix
  };
  for (const char* text : same) EXPECT_EQ(yq::uuid_from_string(text), reference) << text;

  // Two digits make one byte in text order: "01" gives data[0], the lower-case "ef" gives data[7]
  // and the upper-case "EF" gives data[15].
  const yq::uuid mixed = yq::uuid_from_string("0123456789abcdef0123456789ABCDEF");
  EXPECT_EQ(mixed.data[0], 0x01);
  EXPECT_EQ(mixed.data[7], 0xEF);
  EXPECT_EQ(mixed.data[15], 0xEF);
  EXPECT_EQ(mixed, yq::uuid_from_string("0123456789ABCDEF0123456789abcdef"));
}

TEST(UuidFromString, RefusesAnyOtherNumberOfDigits) {
  const std::string canonical = "16a56799-3408-48e6-cfe0-a98a8e6b70e2";
  const std::string refused[] = {
      "",
      "16a56799-3408-48e6-cfe0-a98a8e6b70e",    // 31
      "16a56799-3408-48e6-cfe0-a98a8e6b70e2f",  // 33
      "urn:uuid:" + canonical,                  // the d of uuid makes 33
      "0x" + canonical,                         // not a digit prefix: the x is skipped, the 0 counts
      "{}-",
      canonical + canonical,
  };
  for (const std::string& text : refused) {
    try {
      // The result is dropped, as only the exception matters; a normal return falls through to the
      // recorded failure and the loop goes on.
      yq::uuid_from_string(text);
      ADD_FAILURE() << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "input string cannot be interpreted as UUID (must contain exactly 32 hex digits)");
    }
  }
  EXPECT_THROW(yq::uuid_from_string(static_cast<const char*>(nullptr)), std::invalid_argument);
  // A long text stops at the 33rd digit.
  EXPECT_THROW(yq::uuid_from_string(std::string(1'000'000, 'a')), std::invalid_argument);
}

TEST(UuidFromString, TheThreeOverloadsAgree) {
  const std::string text = "{16A56799-3408-48e6-CFE0-a98a8e6b70e2}";
  EXPECT_EQ(yq::uuid_from_string(text), reference);
  EXPECT_EQ(yq::uuid_from_string(text.c_str()), reference);
  EXPECT_EQ(yq::uuid_from_string(std::string_view(text)), reference);
}

TEST(UuidToString, WritesLowerCaseGroupsOf8_4_4_4_12) {
  const yq::uuid upper = yq::uuid_from_string("16A56799340848E6CFE0A98A8E6B70E2");
  EXPECT_EQ(yq::to_string(upper), "16a56799-3408-48e6-cfe0-a98a8e6b70e2");
  std::ostringstream out;
  out << upper;
  EXPECT_EQ(out.str(), yq::to_string(upper));
  EXPECT_EQ(yq::uuid_from_string(yq::to_string(upper)), upper);
}

void expect_random_uuid(const yq::uuid& u) {
  const std::string text = yq::to_string(u);
  // Fatal here, because the lines below index the text. With groups of 8, 4 and 4 plus hyphens,
  // index 14 opens the third group and index 19 the fourth; the variant fixes the top two bits of
  // that digit as 10, hence 8, 9, a or b.
  ASSERT_EQ(text.size(), 36u);
  EXPECT_EQ(text[14], '4') << text;
  EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
  EXPECT_EQ(u.version(), yq::uuid::version_random_number_based);
  EXPECT_EQ(u.variant(), yq::uuid::variant_rfc_4122);
}

TEST(RandomUuid, BothGeneratorsSetVersionAndVariantAndCoverTheOtherBits) {
  for (auto* generate : {&yq::make_random_uuid, &yq::commons::fastRandomUuid}) {
    std::set<yq::uuid> seen;
    // any_set gathers by OR the bits seen as 1; any_clear does the same with the complements, so
    // it gathers the bits seen as 0.
    std::uint8_t any_set[16] = {};
    std::uint8_t any_clear[16] = {};
    for (int i = 0; i < 5000; ++i) {
      const yq::uuid u = generate();
      expect_random_uuid(u);
      seen.insert(u);
      for (int b = 0; b < 16; ++b) {
        any_set[b] |= u.data[b];
        any_clear[b] |= static_cast<std::uint8_t>(~u.data[b]);
      }
    }
    EXPECT_EQ(seen.size(), 5000u);
    // Every bit other than the six fixed ones takes both values.
    for (int b = 0; b < 16; ++b) {
      // Byte 6 carries the version in its high four bits, leaving 0x0F, and byte 8 the variant in
      // its top two, leaving 0x3F.
      const std::uint8_t free_bits = b == 6 ? 0x0F : b == 8 ? 0x3F : 0xFF;
      EXPECT_EQ(any_set[b] & free_bits, free_bits) << b;
      EXPECT_EQ(any_clear[b] & free_bits, free_bits) << b;
    }
  }
}

// RFC 8439 keystreams: the seed words are exactly the key and the
// counter-and-nonce block.
TEST(RandomUuid, ThePerThreadGeneratorIsTheChaCha20KeystreamOfItsSeed) {
  yq::detail::chacha_uuid_generator zero({});
  EXPECT_EQ(yq::to_string(zero()), "76b8e0ad-a0f1-4d90-805d-6ae55386bd28");
  // The second draw continues with the next 16 keystream bytes, so the order of these two calls
  // matters.
  EXPECT_EQ(yq::to_string(zero()), "bdd219b8-a08d-4d1a-a836-efcc8b770dc7");

  yq::detail::chacha_uuid_generator counter_one({0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0});
  EXPECT_EQ(yq::to_string(counter_one()), "9f07e7be-5551-487a-98ba-977c732d080d");

  // Words are little-endian: 0x03020100 stands for key bytes 00 01 02 03. Version and variant are
  // stamped over the stream, turning its byte 0x59 at index 6 into 0x49 and 0x50 at index 8 into
  // 0x90.
  yq::detail::chacha_uuid_generator keyed({0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c, 0x13121110, 0x17161514,
                                           0x1b1a1918, 0x1f1e1d1c, 1, 0x09000000, 0x4a000000, 0});
  EXPECT_EQ(yq::to_string(keyed()), "10f1e7e4-d13b-4915-900f-dd1fa32071c4");
}

TEST(RandomUuid, EightThreadsDrawingAtOnceGetValidDistinctUuids) {
  constexpr int threads = 8;
  constexpr int per_thread = 4000;
  // The eight slots exist before a thread starts and each thread fills its own, so no lock is
  // needed; t is captured by value because the loop keeps changing it.
  std::vector<std::vector<yq::uuid>> drawn(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&drawn, t] {
      drawn[t].reserve(per_thread);
      for (int i = 0; i < per_thread; ++i)
        drawn[t].push_back(i % 2 == 0 ? yq::commons::fastRandomUuid() : yq::make_random_uuid());
    });
  }
  for (auto& w : workers) w.join();
  std::set<yq::uuid> all;
  for (const auto& list : drawn) {
    for (const yq::uuid& u : list) {
      expect_random_uuid(u);
      all.insert(u);
    }
  }
  // 8 × 4000 gives 32000; two threads working from the same seed would repeat each other and
  // shrink the set.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(threads * per_thread));
}

}  // namespace
