// CityHash v1.1 against published values.
//
// The expected values were computed with two independent CityHash v1.1
// implementations, not with this one: Abseil's (CityHash64, CityHash64WithSeed,
// CityHash64WithSeeds, CityHash32) and FarmHash's CityHash v1.1 part
// (CityHash128 and CityHash128WithSeed). Both agree with the first row of the
// reference implementation's own test table (the empty input). The input
// bytes are the pseudo-random data of the reference test program; each case
// hashes `length` bytes at `offset`, covering every length branch of every
// function (0, 1-3, 4-8, 9-16, 17-24, 25-32, 33-64, over 64 with whole and
// partial 64-byte blocks, the 128-byte loop of the 128-bit hash with tails
// of one to four 32-byte pieces, and long inputs).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "yq/cityhash.hpp"

namespace {

using yq::city::uint128;

// The generator below multiplies by this constant, and seed1 reuses it as the second seed.
// Changing it would alter both the input bytes and the seeded hashes, so no expected value in the
// table would be left to rely on.
constexpr std::uint64_t k0 = 0xc3a5c85c97cb3127ULL;
constexpr std::uint64_t seed0 = 1234567;
constexpr std::uint64_t seed1 = k0;

// The reference test program's input: 1 MiB of pseudo-random bytes.
const std::vector<char>& test_data() {
  // The buffer is filled once, on the first call, and lives until the program ends. Later calls
  // return the same vector, so pointers into it stay valid for as long as a test needs them.
  // Nothing may modify it, since the tests share it; the const type enforces that.
  static const std::vector<char> data = [] {
    // 1 << 20 is 1048576 bytes, exactly the length of the last table row, which starts at offset
    // 0. A smaller buffer would make that row fail its bounds check.
    std::vector<char> d(1 << 20);
    std::uint64_t a = 9;
    std::uint64_t b = 777;
    // Each byte depends on the state left by the bytes before it, so the loop can't be started in
    // the middle, split or reordered. Any change to a step changes the data and with it the
    // expected hashes.
    for (std::size_t i = 0; i < d.size(); i++) {
      // The additions and multiplications wrap modulo 2^64, which is well defined for unsigned
      // types and is part of the sequence. The next line adds the updated a, not the old one: in
      // the first round a becomes 9 + 777 = 786 and b becomes 777 + 786 = 1563.
      a += b;
      b += a;
      // A product carries only from low bits to high ones, so the shift first folds the top 23
      // bits down into the low end. In the first round a is 786, the shift gives zero, and a
      // becomes simply 786 * k0 modulo 2^64.
      a = (a ^ (a >> 41)) * k0;
      // The index is added after the multiplication, not before it, so it enters the state
      // unscaled.
      b = (b ^ (b >> 41)) * k0 + i;
      // The cast keeps the low eight bits of the shifted value, which are bits 37 to 44 of b.
      const auto u = static_cast<std::uint8_t>(b >> 37);
      // Copying the byte's representation keeps its bits as they are, whether char is signed or
      // unsigned on the platform.
      std::memcpy(d.data() + i, &u, 1);
    }
    return d;
  }();
  return data;
}

// One table row: a slice of the test data and the results of six hash calls on that slice. The
// rows fill it by position, so the order of the fields must match the order of the values in the
// table.
struct Case {
  std::size_t offset;
  std::size_t length;
  std::uint64_t hash64;
  std::uint64_t hash64_seed;   // seed 1234567
  std::uint64_t hash64_seeds;  // seeds 1234567 and k0
  std::uint32_t hash32;
  // Each 128-bit value is written as two 64-bit words, in the order in which uint128 takes them.
  // Swapping the words in a row makes the comparison fail even when the hash is right.
  uint128 hash128;
  uint128 hash128_seed;  // seed (1234567, k0)
};

// Up to length 1000 a row starts at the square of its length, for example 17 bytes at 289 and 1000
// bytes at 1000000. The four longer rows need other offsets, as 1024 squared is already the end of
// the buffer. Many lengths come in pairs around a limit, such as 16 and 17, 64 and 65 or 128 and
// 129, so that an off-by-one in choosing a branch shows. Each length occurs once, which the test
// names depend on.
const Case cases[] = {
    {0,
     0,
     0x9ae16a3b2f90404fULL,
     0x75106db890237a4aULL,
     0x3feac5f636039766ULL,
     0xdc56d17aU,
     {0x3df09dfc64c09a2bULL, 0x3cb540c392e51e29ULL},
     {0x06b56343feac0663ULL, 0x5b7bc50fd8e8ad92ULL}},
    {1,
     1,
     0x541150e87f415e96ULL,
     0x1aef0d24b3148a1aULL,
     0xbacc300e1e82345aULL,
     0x99929334U,
     {0xc3cdc41e1df33513ULL, 0x2c138ff2596d42f6ULL},
     {0xf58e9082aed3055fULL, 0x162e192b2957163dULL}},
    {4,
     2,
     0x0f3786a4b25827c1ULL,
     0x34ee1a2bf767bd1cULL,
     0x2f15ca2ebfb631f2ULL,
     0x4252edb7U,
     {0x3149ba1dac77270dULL, 0x070e2e076e30703cULL},
     {0x059bcc9659bc5296ULL, 0x9ecbc8132ae2f1d7ULL}},
    {9,
     3,
     0xef923a7a1af78eabULL,
     0x79163b1e1e9a9b18ULL,
     0xdf3b2aca6e1e4a30ULL,
     0xebc34f3cU,
     {0x2193fb7620cbf23bULL, 0x8b6a8ff06cda8302ULL},
     {0x1a44469afd3e091fULL, 0x08b0449376612506ULL}},
    {16,
     4,
     0x11df592596f41d88ULL,
     0x843ec0bce9042f9cULL,
     0xcce2ea1e08b1eb30ULL,
     0x26f2b463U,
     {0x4d09e42f09cc3495ULL, 0x666236631b9f253bULL},
     {0xd28b3763cd02b6a3ULL, 0x43b249e57c4d0c1bULL}},
    {25,
     5,
     0x831f448bdc5600b3ULL,
     0x62a24be3120a6919ULL,
     0x1b44098a41e010daULL,
     0xb042c047U,
     {0x0dc07df53b949c6bULL, 0xd2b11b2081aeb002ULL},
     {0xd212b02c1b13f772ULL, 0xc0bed297b4be1912ULL}},
    {49,
     7,
     0x1b5a063fb4c7f9f1ULL,
     0x318dbc24af66dee9ULL,
     0x10ef7b32d5c719afULL,
     0x91dfdd75U,
     {0xb140a02ef5c97712ULL, 0xb7d00ef065b51b33ULL},
     {0x635121d532897d98ULL, 0x532daf21b312a6d6ULL}},
    {64,
     8,
     0xa0f10149a0e538d6ULL,
     0x69d008c20f87419fULL,
     0x41b36376185b3e9eULL,
     0xc87f95deU,
     {0x26b6689960ccf81dULL, 0x55f23b27bb9efd94ULL},
     {0x3a17f6166dd765dbULL, 0xc891a8a62931e782ULL}},
    {81,
     9,
     0xfb8d9c70660b910bULL,
     0xa45b0cc3476bff1bULL,
     0xb28d1996144f0207ULL,
     0x3f5538efU,
     {0x98ec31113e5e35d2ULL, 0x5e4aeb853f1b9aa7ULL},
     {0xbcf5c8fe4465b7c8ULL, 0xb1ea3a8243996f15ULL}},
    {144,
     12,
     0xe3f6828b6017086dULL,
     0x21b4d1900554b3b0ULL,
     0xbef38be1809e24f1ULL,
     0x894a52efU,
     {0xd93251758985ee6cULL, 0x32a9e9f82ba2a932ULL},
     {0x3822aacaa95f3329ULL, 0xdb349b2f90a490d8ULL}},
    {169,
     13,
     0x851fff285561dca0ULL,
     0x4d1277d73cdf416fULL,
     0x28ccffa61010ebe2ULL,
     0x9cde6a54U,
     {0x77a4ccacd131d9eeULL, 0xe1d08eeb2f0e29aaULL},
     {0x70b9e3051383fa45ULL, 0x0582d0120425cabaULL}},
    {225,
     15,
     0x44473e03be306c88ULL,
     0x30097761f872472aULL,
     0x9fd1b669bfad82d7ULL,
     0x13e1978eU,
     {0x3bab18b164396783ULL, 0x047e385ff9d4c06fULL},
     {0x018062081bf558dfULL, 0x63416eb68f104a36ULL}},
    {256,
     16,
     0x03ead5f21d344056ULL,
     0xfb6420393cfb05c3ULL,
     0x407932394cbbd303ULL,
     0x051b4ba8U,
     {0xac059617f5906673ULL, 0x94d50d3dcd3069a7ULL},
     {0x02b26c3b92dea0f0ULL, 0x99b7374cc78fc3fbULL}},
    {289,
     17,
     0x6abbfde37ee03b5bULL,
     0x83febf188d2cc113ULL,
     0xcda7b62d94d5b8eeULL,
     0xb6b06e40U,
     {0xa4375590b8ae7c82ULL, 0x168fd42f9ecae4ffULL},
     {0x23bbde43de2cb214ULL, 0xa8c333112a243c8cULL}},
    {400,
     20,
     0x4182832b52d63735ULL,
     0x337097e123eea414ULL,
     0xb5a72ca0456df910ULL,
     0x7a48b105U,
     {0x7ebc034235bc122fULL, 0xd9a7783d4edd8049ULL},
     {0x5f8b04a15ae42361ULL, 0xfc193363336453ddULL}},
    {576,
     24,
     0x36a097aa49519d97ULL,
     0x08204380a73c4065ULL,
     0x77c2004bdd9e276aULL,
     0x45177e0bU,
     {0x6ee1f817ce0b7aeeULL, 0xe9dcb3507f0596caULL},
     {0x6bc63c666b5100e2ULL, 0xe0b056f1821752afULL}},
    {625,
     25,
     0x0dc78cb032c49217ULL,
     0x112464083f83e03aULL,
     0x96ae53e28170c0f5ULL,
     0x7c6fffe4U,
     {0x0d367ff54952a958ULL, 0xcdad930657371147ULL},
     {0xaa24dc2a9573d5feULL, 0xeb136daa89da5110ULL}},
    {961,
     31,
     0x55bdb0e71e3edebdULL,
     0xc7ab562bcf0568bcULL,
     0x43166332f9ee684fULL,
     0x6e7ac474U,
     {0xb2e25964cd409117ULL, 0xa010599d6287c412ULL},
     {0xfa5d6461e768dda2ULL, 0xcb3ce74e8ec4f906ULL}},
    {1024,
     32,
     0x0782fa1b08b475e7ULL,
     0xfb7138951c61b23bULL,
     0x9829105e234fb11eULL,
     0x1fb4b518U,
     {0x9a8c431f500ef06eULL, 0xd848581a580b6c12ULL},
     {0xfecfe11e13a2bdb4ULL, 0x6c4fa0273d7db08cULL}},
    {1089,
     33,
     0xc5dc19b876d37a80ULL,
     0x15ffcff666cfd710ULL,
     0xe8c30c72003103e2ULL,
     0x31d13d6dU,
     {0x7870765b470b2c5dULL, 0x078a9103ff960d82ULL},
     {0x7bb50ffc9fac74b3ULL, 0x477e70ab2b347db2ULL}},
    {1600,
     40,
     0x4ec0b54cf1566affULL,
     0x30d2c7269b206bf4ULL,
     0x77c22e82295e1061ULL,
     0x72c39beaU,
     {0x3df9b04434771542ULL, 0xfeddce785ccb661fULL},
     {0xa644aff716928297ULL, 0xdd46aee73824b4edULL}},
    {2304,
     48,
     0x584f28543864844fULL,
     0xd7cee9fc2d46f20dULL,
     0xa38dca5657387205ULL,
     0x8331c5d8U,
     {0x7a0b6dbab9a14e69ULL, 0xc6d0a9d6b0e31ac4ULL},
     {0x0a674d85812c7cf6ULL, 0x63538c0351049940ULL}},
    {3969,
     63,
     0x12807833c463737cULL,
     0x58e927ea3b3776b4ULL,
     0x72dd20ef1c2f8ad0ULL,
     0x9ea21004U,
     {0x910b610de7a967bfULL, 0x801bc862120f6bf5ULL},
     {0x9653efeed5897681ULL, 0xf5367ff83e9ebbb3ULL}},
    {4096,
     64,
     0xe88419922b87176fULL,
     0xbcf32f41a7ddbf6fULL,
     0xd6ebefd8085c1a0fULL,
     0x9c9cfe88U,
     {0xd1d44fe99451ef72ULL, 0xec951ba8e51e3545ULL},
     {0xc0ca86b360746e96ULL, 0xaa679cc066a8040bULL}},
    {4225,
     65,
     0x105191e0ec8f7f60ULL,
     0x5918dbfcca971e79ULL,
     0x6b285c8a944767b9ULL,
     0xb70a6dddU,
     {0xd3e86ac4f5eccfa4ULL, 0x0e5399df2b106ca1ULL},
     {0x814aadfacd217f1dULL, 0x2754e3def1c405a9ULL}},
    {10000,
     100,
     0x6369163565814de6ULL,
     0x8feb86fb38d08c2fULL,
     0x4976933485cc9a20ULL,
     0x9d90eaf5U,
     {0x7d3e82d5ba29a90dULL, 0xd5983cc93a9d126aULL},
     {0x37e9dfd950e7b692ULL, 0x80673be6a7888b87ULL}},
    {16129,
     127,
     0xcbaa3cb8f64f54e0ULL,
     0x76c3b48ee5c08417ULL,
     0x09f7d24e87e61ce9ULL,
     0xde287a64U,
     {0x85b8e53f22e19507ULL, 0xbb57137739ca486bULL},
     {0xc77f131cca38f761ULL, 0xc56ac3cf275be121ULL}},
    {16384,
     128,
     0xb2e23e8116c2ba9fULL,
     0x7e4d9c0060101151ULL,
     0x3310da5e5028f367ULL,
     0x878e55b9U,
     {0xadc52dddb76f6e5eULL, 0x4aad4e925a962b68ULL},
     {0x204b79b7f7168e64ULL, 0xdf29ed6671c36952ULL}},
    {16641,
     129,
     0x8aa77f52d7868eb9ULL,
     0x4d55bd587584e6e2ULL,
     0x0d2db37041f495f5ULL,
     0x07648486U,
     {0x0ce030d15b5fe2f4ULL, 0x86b4a7a0780c2431ULL},
     {0xee070a9ae5b51db7ULL, 0xedc293d9595be5d8ULL}},
    {36481,
     191,
     0x053c1a66d0b13003ULL,
     0x731f060e6fe797fcULL,
     0xdaa56811791371e3ULL,
     0x88a474a7U,
     {0x57466046cf6896edULL, 0x8ac37e0e8b25b0c6ULL},
     {0x3e6074b52ad3cf18ULL, 0xaa491ce7b45db297ULL}},
    {36864,
     192,
     0x0d3a2efec0f047e9ULL,
     0x1cabce58853e58eaULL,
     0x7a17b2eae3256be4ULL,
     0x05b5beddU,
     {0xc2dcc9758c910171ULL, 0xcb5cddaeff4ddb40ULL},
     {0x5d7cc5869baefef1ULL, 0x9644c5853af9cfebULL}},
    {37249,
     193,
     0x43c64d7484f7f9b2ULL,
     0x5da002b64aafaeb7ULL,
     0xb576c1e45800a716ULL,
     0x1aaddfa7U,
     {0x3ee84d3d5b4ca00bULL, 0x5cbc6d701894c3f9ULL},
     {0x0d9e946f5ae1ca95ULL, 0x24ca06e67f0b1833ULL}},
    {65025,
     255,
     0x915263c671b28809ULL,
     0xa815378e7ad762fdULL,
     0xabec6dc9b669f559ULL,
     0x17f148e9U,
     {0xd17c928c5342477fULL, 0x745130b795254ad5ULL},
     {0x8c5db926fe88f8baULL, 0x742a95c953e6d974ULL}},
    {65536,
     256,
     0x2b67cdd38c307a5eULL,
     0x0cb1d45bb5c9fe1cULL,
     0x800baf2a02ec18adULL,
     0xbfd94880U,
     {0x6531c1fe32bcb417ULL, 0x8c970d8df8cdbeb4ULL},
     {0x917ba5fc67e72b40ULL, 0x4b65e4e263e0a426ULL}},
    {66049,
     257,
     0x2d107419073b9cd0ULL,
     0xa96db0740cef8f54ULL,
     0xec41ee91b3ecdc1bULL,
     0xbb1fa7f3U,
     {0xffe319654c8e7ebcULL, 0x6a67b8f13ead5a72ULL},
     {0x6dd10a34f80d532fULL, 0x06e9cfaece9fbca4ULL}},
    {90000,
     300,
     0x23a24c72439c0e80ULL,
     0xe8c541e469a2d5b6ULL,
     0x97c4d8dc43a40eb1ULL,
     0x8897aef1U,
     {0xfa17713a232929f3ULL, 0xe589977b75dac915ULL},
     {0x021d440d00579769ULL, 0x7bddc9bbc643f9c9ULL}},
    {1000000,
     1000,
     0x10d71445d6484202ULL,
     0x24568d5ce617bb05ULL,
     0x1baa06951a374f23ULL,
     0x1159f5a2U,
     {0xcbc92661458d03a8ULL, 0xe4793420511eece6ULL},
     {0x28ef553fcdbf0947ULL, 0xb546135a99923646ULL}},
    {37888,
     1024,
     0x9df70d4563813660ULL,
     0xaad5bc992c58dd46ULL,
     0x7cd137c58f62e612ULL,
     0x3e92f500U,
     {0xe9e74db2bd40f3ccULL, 0x9402a643b918e86cULL},
     {0xdcfc5d8bf331ac79ULL, 0x9bb78e11c310c2b8ULL}},
    {151811,
     4103,
     0x785e0061cf766f11ULL,
     0x7bf42cbd146aad46ULL,
     0x619013dcf73138ddULL,
     0x4c98f99dU,
     {0x529e3aca8925616dULL, 0x7efd3d7c516be24aULL},
     {0x0f22c29476be5b80ULL, 0x50d3506a133302b0ULL}},
    {458750,
     65536,
     0x7a4b240e7a6252f2ULL,
     0x19fd8b5bea92d5ceULL,
     0xcf9081623805677aULL,
     0xbb95d381U,
     {0xc93d2b3a3b67a031ULL, 0x93267eb01565189eULL},
     {0x2364d31aa6d72fa4ULL, 0x35bc6fa53eb23a4bULL}},
    {0,
     1048576,
     0x5fb5e48ac7b7fa4fULL,
     0xa96170f08f5acbc7ULL,
     0xbbf5c63d4f52a1e5ULL,
     0x5398210cU,
     {0x6cc09e60700563e9ULL, 0xd18f23221e964791ULL},
     {0xffc23eeef7af26ebULL, 0x693a954a3622a315ULL}},
};

// The fixture holds no state of its own. It exists to hand one table row to each test through
// GetParam().
class CityHashTable : public ::testing::TestWithParam<Case> {};

// Runs once for each table row and puts the same slice through all six functions. The hash checks
// don't stop at a failure, so one run shows which of the functions disagree for that length.
TEST_P(CityHashTable, MatchesPublishedValues) {
  const Case& c = GetParam();
  // This check must come before the pointer is formed and must stop the test, because a wrong row
  // would otherwise make the hashes read past the buffer. Equality is allowed: the last row gives
  // 0 + 1048576, exactly the size.
  ASSERT_LE(c.offset + c.length, test_data().size());
  // Many offsets are odd, such as 289 or 4225, so the functions also get pointers that are not
  // aligned to a word.
  const char* s = test_data().data() + c.offset;
  EXPECT_EQ(yq::city::CityHash64(s, c.length), c.hash64);
  EXPECT_EQ(yq::city::CityHash64WithSeed(s, c.length, seed0), c.hash64_seed);
  // The order of the seeds matters: seed0 goes first and k0 second, as when the expected values
  // were computed.
  EXPECT_EQ(yq::city::CityHash64WithSeeds(s, c.length, seed0, seed1), c.hash64_seeds);
  EXPECT_EQ(yq::city::CityHash32(s, c.length), c.hash32);
  EXPECT_EQ(yq::city::CityHash128(s, c.length), c.hash128);
  // The 128-bit function takes the same two seeds packed into one uint128, seed0 as the first
  // word.
  EXPECT_EQ(yq::city::CityHash128WithSeed(s, c.length, uint128(seed0, seed1)), c.hash128_seed);
}

// ValuesIn turns every row of the array into a separate test, so a new row needs no further
// registration.
INSTANTIATE_TEST_SUITE_P(AllLengthBranches, CityHashTable, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Gives names such as length_17, so a failure points to its row.
                           // GoogleTest requires these names to be unique and made of letters,
                           // digits and underscores. A second row with an existing length would
                           // need something more in the name, such as its offset.
                           return "length_" + std::to_string(info.param.length);
                         });

// Both calls pass a null pointer, since a default string_view has null data. The functions must
// therefore return for length zero without reading through the pointer. The expected value is the
// same as in the first table row.
TEST(CityHash, EmptyInputGivesTheConstantK2) {
  EXPECT_EQ(yq::city::CityHash64(nullptr, 0), 0x9ae16a3b2f90404fULL);
  EXPECT_EQ(yq::city::CityHash64(std::string_view()), 0x9ae16a3b2f90404fULL);
}

// Checks short readable texts through both overloads, so the string_view form can't drift away
// from the pointer and length form.
TEST(CityHash, Texts) {
  struct TextCase {
    // The views refer to string literals, which live as long as the program. Their size leaves out
    // the terminating zero, so that byte is not part of the hashed input.
    std::string_view text;
    std::uint64_t hash64;
  };
  // The lengths run from 0 to 43 bytes; gp.resource.tracker, for example, has 19 and the sentence
  // about the fox 43.
  const TextCase texts[] = {
      {"", 0x9ae16a3b2f90404fULL},
      {"a", 0xb3454265b6df75e3ULL},
      {"gp", 0x2524453a0fb2c77cULL},
      {"gp.resource.tracker", 0xae45201eefd0ab60ULL},
      {"hello world", 0x588fb7478bd6b01bULL},
      {"ControllerUpdater", 0x86d47926541f0b19ULL},
      {"yq_logging_categories", 0x8db9b4cdeef97b7dULL},
      {"The quick brown fox jumps over the lazy dog", 0xc268724928feca7dULL},
  };
  for (const TextCase& t : texts) {
    EXPECT_EQ(yq::city::CityHash64(t.text), t.hash64) << t.text;
    // For the empty text this passes a pointer that is not null with length zero, unlike the test
    // above.
    EXPECT_EQ(yq::city::CityHash64(t.text.data(), t.text.size()), t.hash64) << t.text;
  }
}

// A read outside the range that reached the result would show here, because the bytes around the
// copies differ from those around the original. A result that depended on the address would show
// as well.
TEST(CityHash, ReadsOnlyTheGivenBytesAtAnyAlignment) {
  // The same bytes at every alignment, with different neighbours, hash alike.
  const std::vector<char>& data = test_data();
  // The lengths fall into different ranges: 3, 8, 17 and 40 bytes are handled as short inputs, 100
  // goes past 64 bytes, and 200 is long enough for the 128-byte loop of the 128-bit hash.
  for (std::size_t len : {3u, 8u, 17u, 40u, 100u, 200u}) {
    // The reference hashes are taken in place, where the neighbours are other pseudo-random bytes.
    const std::uint64_t want64 = yq::city::CityHash64(data.data() + 1000, len);
    const uint128 want128 = yq::city::CityHash128(data.data() + 1000, len);
    // Eight consecutive start addresses cover every remainder modulo 8, wherever the vector's
    // memory begins.
    for (std::size_t shift = 0; shift < 8; ++shift) {
      // The filler changes with each shift, from 0x5A up to 0x61. The 16 extra bytes leave room on
      // both sides: at shift 7 there are 7 filler bytes before the data and 9 after it, at shift 0
      // none before and 16 after.
      std::vector<char> copy(len + 16, static_cast<char>(0x5A + shift));
      std::memcpy(copy.data() + shift, data.data() + 1000, len);
      EXPECT_EQ(yq::city::CityHash64(copy.data() + shift, len), want64) << len << " " << shift;
      EXPECT_EQ(yq::city::CityHash128(copy.data() + shift, len), want128) << len << " " << shift;
    }
  }
}

}  // namespace
