// CityHash v1.1, written for little-endian machines (x86-64, AArch64 as run
// here). Every fetch is an unaligned little-endian load done with memcpy.
#include "yq/cityhash.hpp"

#include <bit>
#include <cstring>

// Turns a byte range into a 32-, 64- or 128-bit hash by choosing a routine from the length. Short
// inputs are read as a few words taken from both ends, which overlap when the length is not a
// round number, so no byte-by-byte remainder is needed. Long inputs run through a block loop with
// a small running state, and the partial block is covered by reading backwards from the end. The
// length helpers do not check their range: the public functions must dispatch correctly, or the
// fetches would fall outside the input. Nothing is kept between calls, so a result depends on the
// arguments alone.
static_assert(std::endian::native == std::endian::little, "CityHash here assumes a little-endian machine");

namespace yq::city {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// The input may start at any address, and dereferencing a cast pointer would be undefined for a
// misaligned one; copying the bytes avoids that.
inline u64 Fetch64(const char* p) noexcept {
  u64 r;
  std::memcpy(&r, p, sizeof r);
  return r;
}

inline u32 Fetch32(const char* p) noexcept {
  u32 r;
  std::memcpy(&r, p, sizeof r);
  return r;
}

// Multiplication carries a changed bit towards higher positions only. Reversing the bytes
// afterwards brings the well-mixed high bytes down, so the next multiplication can spread them
// again.
inline u32 bswap32(u32 x) noexcept { return __builtin_bswap32(x); }
inline u64 bswap64(u64 x) noexcept { return __builtin_bswap64(x); }

// Some primes between 2^63 and 2^64.
constexpr u64 k0 = 0xc3a5c85c97cb3127ULL;
constexpr u64 k1 = 0xb492b66fbe98f273ULL;
constexpr u64 k2 = 0x9ae16a3b2f90404fULL;

// Magic numbers for 32-bit hashing (from Murmur3).
constexpr u32 c1 = 0xcc9e2d51;
constexpr u32 c2 = 0x1b873593;

// Murmur3's 32-bit finaliser.
inline u32 fmix(u32 h) noexcept {
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  h ^= h >> 16;
  return h;
}

// Shift 0 needs its own case because the left shift would then be by the full 32 bits, which is
// undefined. The valid range is 0 to 31.
inline u32 Rotate32(u32 val, int shift) noexcept { return shift == 0 ? val : ((val >> shift) | (val << (32 - shift))); }

inline u64 Rotate(u64 val, int shift) noexcept { return shift == 0 ? val : ((val >> shift) | (val << (64 - shift))); }

// Combines two 32-bit values (Murmur3 helper).
inline u32 Mur(u32 a, u32 h) noexcept {
  a *= c1;
  a = Rotate32(a, 17);
  a *= c2;
  h ^= a;
  h = Rotate32(h, 19);
  return h * 5 + 0xe6546b64;
}

// Needs 13 to 24 bytes. Six four-byte reads cover them all: at 24 they start at 0, 4, 8, 12, 16
// and 20 without overlap, while at 13 they start at 0, 2, 4, 5, 6 and 9 and overlap. The length
// seeds the innermost Mur, and the nesting fixes the order in which the words enter.
u32 Hash32Len13to24(const char* s, std::size_t len) noexcept {
  u32 a = Fetch32(s - 4 + (len >> 1));
  u32 b = Fetch32(s + 4);
  u32 c = Fetch32(s + len - 8);
  u32 d = Fetch32(s + (len >> 1));
  u32 e = Fetch32(s);
  u32 f = Fetch32(s + len - 4);
  u32 h = static_cast<u32>(len);
  return fmix(Mur(f, Mur(e, Mur(d, Mur(c, Mur(b, Mur(a, h)))))));
}

u32 Hash32Len0to4(const char* s, std::size_t len) noexcept {
  u32 b = 0;
  u32 c = 9;
  for (std::size_t i = 0; i < len; i++) {
    // The bytes are taken as signed values.
    signed char v = static_cast<signed char>(s[i]);
    // Sign extension makes byte 0x80 add 0xffffff80 rather than 0x80. Using plain char instead
    // would make the hash depend on the platform, since its signedness differs between targets.
    b = b * c1 + static_cast<u32>(static_cast<std::int32_t>(v));
    c ^= b;
  }
  return fmix(Mur(b, Mur(static_cast<u32>(len), c)));
}

u32 Hash32Len5to12(const char* s, std::size_t len) noexcept {
  u32 a = static_cast<u32>(len), b = static_cast<u32>(len) * 5, c = 9, d = b;
  a += Fetch32(s);
  b += Fetch32(s + len - 4);
  // The middle read starts at 0 for lengths 5 to 7 and at 4 for 8 to 12. With length 12 the three
  // reads are bytes 0-3, 8-11 and 4-7; with length 7, the first two already reach every byte.
  c += Fetch32(s + ((len >> 1) & 4));
  return fmix(Mur(c, Mur(b, Mur(a, d))));
}

inline u64 ShiftMix(u64 val) noexcept { return val ^ (val >> 47); }

inline u64 HashLen16(u64 u, u64 v) noexcept { return Hash128to64(uint128(u, v)); }

// The same mixing steps as Hash128to64, but with a multiplier from the caller, which lets the
// short-input routines work the length into every multiplication.
inline u64 HashLen16(u64 u, u64 v, u64 mul) noexcept {
  u64 a = (u ^ v) * mul;
  a ^= (a >> 47);
  u64 b = (v ^ a) * mul;
  b ^= (b >> 47);
  b *= mul;
  return b;
}

u64 HashLen0to16(const char* s, std::size_t len) noexcept {
  if (len >= 8) {
    // k2 is odd and twice the length is even, so the multiplier stays odd. Multiplying by an odd
    // number modulo 2^64 loses no information.
    u64 mul = k2 + len * 2;
    u64 a = Fetch64(s) + k2;
    u64 b = Fetch64(s + len - 8);
    u64 c = Rotate(b, 37) * mul + a;
    u64 d = (Rotate(a, 25) + b) * mul;
    return HashLen16(c, d, mul);
  }
  if (len >= 4) {
    u64 mul = k2 + len * 2;
    u64 a = Fetch32(s);
    return HashLen16(len + (a << 3), Fetch32(s + len - 4), mul);
  }
  if (len > 0) {
    // One to three bytes: first, middle and last cover them all, with repeats when there are fewer
    // than three. Length 2 reads indexes 0, 1 and 1; the length added to z below helps tell such
    // cases apart. The bytes are unsigned here, unlike in Hash32Len0to4.
    std::uint8_t a = static_cast<std::uint8_t>(s[0]);
    std::uint8_t b = static_cast<std::uint8_t>(s[len >> 1]);
    std::uint8_t c = static_cast<std::uint8_t>(s[len - 1]);
    u32 y = static_cast<u32>(a) + (static_cast<u32>(b) << 8);
    u32 z = static_cast<u32>(len) + (static_cast<u32>(c) << 2);
    return ShiftMix(y * k2 ^ z * k0) * k2;
  }
  // Empty input gives this constant without touching the pointer.
  return k2;
}

u64 HashLen17to32(const char* s, std::size_t len) noexcept {
  u64 mul = k2 + len * 2;
  u64 a = Fetch64(s) * k1;
  u64 b = Fetch64(s + 8);
  u64 c = Fetch64(s + len - 8) * mul;
  u64 d = Fetch64(s + len - 16) * k2;
  return HashLen16(Rotate(a + b, 43) + Rotate(c, 30) + d, a + Rotate(b + k2, 18) + c, mul);
}

// A 16-byte hash of 48 bytes; quick and dirty.
inline std::pair<u64, u64> WeakHashLen32WithSeeds(u64 w, u64 x, u64 y, u64 z, u64 a, u64 b) noexcept {
  a += w;
  b = Rotate(b + a + z, 21);
  // Saves a + w before x and y are added, because the second result needs that earlier value.
  u64 c = a;
  a += x;
  a += y;
  b += Rotate(a, 44);
  return {a + z, b + c};
}

// A 16-byte hash of s[0] .. s[31], a and b.
inline std::pair<u64, u64> WeakHashLen32WithSeeds(const char* s, u64 a, u64 b) noexcept {
  return WeakHashLen32WithSeeds(Fetch64(s), Fetch64(s + 8), Fetch64(s + 16), Fetch64(s + 24), a, b);
}

// Needs 33 to 64 bytes: it reads the first 32 and the last 32, which overlap in all cases but 64.
u64 HashLen33to64(const char* s, std::size_t len) noexcept {
  u64 mul = k2 + len * 2;
  u64 a = Fetch64(s) * k2;
  u64 b = Fetch64(s + 8);
  u64 c = Fetch64(s + len - 24);
  u64 d = Fetch64(s + len - 32);
  u64 e = Fetch64(s + 16) * k2;
  u64 f = Fetch64(s + 24) * 9;
  u64 g = Fetch64(s + len - 8);
  u64 h = Fetch64(s + len - 16) * mul;
  u64 u = Rotate(a + g, 43) + (Rotate(b, 30) + c) * 9;
  u64 v = ((a + g) ^ d) + f + 1;
  u64 w = bswap64((u + v) * mul) + h;
  u64 x = Rotate(e + f, 42) + c;
  u64 y = (bswap64((v + w) * mul) + g) * mul;
  u64 z = e + f + c;
  a = bswap64((x + z) * mul + y) + b;
  b = ShiftMix((z + a) * mul + d + h) * mul;
  return b + x;
}

// The 128-bit hash of texts shorter than 128 bytes (City and Murmur).
uint128 CityMurmur(const char* s, std::size_t len, uint128 seed) noexcept {
  u64 a = Uint128Low64(seed);
  u64 b = Uint128High64(seed);
  u64 c = 0;
  u64 d = 0;
  if (len <= 16) {
    a = ShiftMix(a * k1) * k1;
    c = b * k1 + HashLen0to16(s, len);
    // Eight bytes can be fetched only when the input has them; shorter input uses c, which already
    // depends on its bytes.
    d = ShiftMix(a + (len >= 8 ? Fetch64(s) : c));
  } else {
    c = HashLen16(Fetch64(s + len - 8) + k1, a);
    d = HashLen16(b + len, c + Fetch64(s + len - 16));
    a += d;
    // Steps of 16 bytes while more than 16 remain beyond the start.
    std::ptrdiff_t l = static_cast<std::ptrdiff_t>(len) - 16;
    // The last 16 bytes went into c and d above, so the loop may stop short of the end. Length 32
    // gives l = 16 and one pass over bytes 0-15; length 33 gives l = 17 and two passes.
    do {
      a ^= ShiftMix(Fetch64(s) * k1) * k1;
      a *= k1;
      b ^= a;
      c ^= ShiftMix(Fetch64(s + 8) * k1) * k1;
      c *= k1;
      d ^= c;
      s += 16;
      l -= 16;
    } while (l > 0);
  }
  a = HashLen16(a, c);
  b = HashLen16(d, b);
  return uint128(a ^ b, HashLen16(b, a));
}

}  // namespace

std::uint64_t Hash128to64(const uint128& x) noexcept {
  constexpr u64 kMul = 0x9ddfea08eb382d69ULL;
  u64 a = (Uint128Low64(x) ^ Uint128High64(x)) * kMul;
  a ^= (a >> 47);
  u64 b = (Uint128High64(x) ^ a) * kMul;
  b ^= (b >> 47);
  b *= kMul;
  return b;
}

std::uint32_t CityHash32(const char* s, std::size_t len) noexcept {
  if (len <= 24) {
    return len <= 12 ? (len <= 4 ? Hash32Len0to4(s, len) : Hash32Len5to12(s, len)) : Hash32Len13to24(s, len);
  }

  // len > 24
  u32 h = static_cast<u32>(len), g = c1 * static_cast<u32>(len), f = g;
  // These five words are the last 20 bytes. They are mixed in before the loop, which leaves
  // between 1 and 20 bytes at the end unread.
  u32 a0 = Rotate32(Fetch32(s + len - 4) * c1, 17) * c2;
  u32 a1 = Rotate32(Fetch32(s + len - 8) * c1, 17) * c2;
  u32 a2 = Rotate32(Fetch32(s + len - 16) * c1, 17) * c2;
  u32 a3 = Rotate32(Fetch32(s + len - 12) * c1, 17) * c2;
  u32 a4 = Rotate32(Fetch32(s + len - 20) * c1, 17) * c2;
  h ^= a0;
  h = Rotate32(h, 19);
  h = h * 5 + 0xe6546b64;
  h ^= a2;
  h = Rotate32(h, 19);
  h = h * 5 + 0xe6546b64;
  g ^= a1;
  g = Rotate32(g, 19);
  g = g * 5 + 0xe6546b64;
  g ^= a3;
  g = Rotate32(g, 19);
  g = g * 5 + 0xe6546b64;
  f += a4;
  f = Rotate32(f, 19);
  f = f * 5 + 0xe6546b64;
  // Subtracting 1 leaves an exact final block to the tail reads: 40 bytes give one iteration, 41
  // give two. Length is above 24 here, so the count starts at 1 or more and the countdown cannot
  // wrap.
  std::size_t iters = (len - 1) / 20;
  do {
    u32 b0 = Rotate32(Fetch32(s) * c1, 17) * c2;
    u32 b1 = Fetch32(s + 4);
    u32 b2 = Rotate32(Fetch32(s + 8) * c1, 17) * c2;
    u32 b3 = Rotate32(Fetch32(s + 12) * c1, 17) * c2;
    u32 b4 = Fetch32(s + 16);
    h ^= b0;
    h = Rotate32(h, 18);
    h = h * 5 + 0xe6546b64;
    f += b1;
    f = Rotate32(f, 19);
    f = f * c1;
    g += b2;
    g = Rotate32(g, 18);
    g = g * 5 + 0xe6546b64;
    h ^= b3 + b1;
    h = Rotate32(h, 19);
    h = h * 5 + 0xe6546b64;
    g ^= b4;
    g = bswap32(g) * 5;
    h += b4 * 5;
    h = bswap32(h);
    f += b0;
    // Rotate the three lanes: (f, h, g) <- (g, f, h).
    std::swap(f, h);
    std::swap(f, g);
    s += 20;
  } while (--iters != 0);
  g = Rotate32(g, 11) * c1;
  g = Rotate32(g, 17) * c1;
  f = Rotate32(f, 11) * c1;
  f = Rotate32(f, 17) * c1;
  h = Rotate32(h + g, 19);
  h = h * 5 + 0xe6546b64;
  h = Rotate32(h, 17) * c1;
  h = Rotate32(h + f, 19);
  h = h * 5 + 0xe6546b64;
  h = Rotate32(h, 17) * c1;
  return h;
}

std::uint64_t CityHash64(const char* s, std::size_t len) noexcept {
  if (len <= 32) {
    if (len <= 16) return HashLen0to16(s, len);
    return HashLen17to32(s, len);
  }
  if (len <= 64) return HashLen33to64(s, len);

  // Over 64 bytes: hash the end first, then loop over 64-byte chunks keeping
  // 56 bytes of state: v, w, x, y and z.
  u64 x = Fetch64(s + len - 40);
  u64 y = Fetch64(s + len - 16) + Fetch64(s + len - 56);
  u64 z = HashLen16(Fetch64(s + len - 48) + len, Fetch64(s + len - 24));
  std::pair<u64, u64> v = WeakHashLen32WithSeeds(s + len - 64, len, z);
  std::pair<u64, u64> w = WeakHashLen32WithSeeds(s + len - 32, y + k1, x);
  x = x * k1 + Fetch64(s);

  // Round len down to a multiple of 64 (a whole multiple counts one chunk
  // less: the last chunk was covered by the tail above).
  len = (len - 1) & ~static_cast<std::size_t>(63);
  // Length 65 and length 128 both run one chunk, and 129 runs two. The rounded length is at least
  // 64, so testing it after the chunk is sound. Statement order matters: each line uses values the
  // previous ones have just changed.
  do {
    x = Rotate(x + y + v.first + Fetch64(s + 8), 37) * k1;
    y = Rotate(y + v.second + Fetch64(s + 48), 42) * k1;
    x ^= w.second;
    y += v.first + Fetch64(s + 40);
    z = Rotate(z + w.first, 33) * k1;
    v = WeakHashLen32WithSeeds(s, v.second * k1, x + w.first);
    w = WeakHashLen32WithSeeds(s + 32, z + w.second, y + Fetch64(s + 16));
    std::swap(z, x);
    s += 64;
    len -= 64;
  } while (len != 0);
  return HashLen16(HashLen16(v.first, w.first) + ShiftMix(y) * k1 + z, HashLen16(v.second, w.second) + x);
}

std::uint64_t CityHash64WithSeed(const char* s, std::size_t len, std::uint64_t seed) noexcept {
  return CityHash64WithSeeds(s, len, k2, seed);
}

std::uint64_t CityHash64WithSeeds(const char* s, std::size_t len, std::uint64_t seed0, std::uint64_t seed1) noexcept {
  // The seeds are applied to the finished 64-bit hash, so two inputs with equal CityHash64 values
  // stay equal under every pair of seeds.
  return HashLen16(CityHash64(s, len) - seed0, seed1);
}

uint128 CityHash128WithSeed(const char* s, std::size_t len, uint128 seed) noexcept {
  if (len < 128) return CityMurmur(s, len, seed);

  // 128 bytes or more: keep 56 bytes of state: v, w, x, y and z.
  std::pair<u64, u64> v, w;
  u64 x = Uint128Low64(seed);
  u64 y = Uint128High64(seed);
  // Takes the full length into the state now, because the loop below counts len down.
  u64 z = len * k1;
  v.first = Rotate(y ^ k1, 49) * k1 + Fetch64(s);
  v.second = Rotate(v.first, 42) * k1 + Fetch64(s + 8);
  w.first = Rotate(y + z, 35) * k1 + x;
  w.second = Rotate(x + Fetch64(s + 88), 53) * k1;

  // The inner loop of CityHash64, two chunks per round.
  do {
    // Each round consumes 128 bytes with no check between the halves, so the outer condition must
    // guarantee that many remain.
    for (int half = 0; half < 2; ++half) {
      x = Rotate(x + y + v.first + Fetch64(s + 8), 37) * k1;
      y = Rotate(y + v.second + Fetch64(s + 48), 42) * k1;
      x ^= w.second;
      y += v.first + Fetch64(s + 40);
      z = Rotate(z + w.first, 33) * k1;
      v = WeakHashLen32WithSeeds(s, v.second * k1, x + w.first);
      w = WeakHashLen32WithSeeds(s + 32, z + w.second, y + Fetch64(s + 16));
      std::swap(z, x);
      s += 64;
    }
    len -= 128;
  } while (len >= 128);
  x += Rotate(v.first + z, 49) * k0;
  y = y * k0 + Rotate(w.second, 37);
  z = z * k0 + Rotate(w.first, 27);
  w.first *= 9;
  v.first *= k0;
  // When 0 < len < 128, hash up to four 32-byte chunks from the end of s.
  for (std::size_t tail_done = 0; tail_done < len;) {
    // Reads run backwards from the end and may reach before s. With 40 bytes left they start at s
    // + 8 and then s - 24; this stays inside the input because the loop has already passed at
    // least 128 bytes.
    tail_done += 32;
    y = Rotate(x + y, 42) * k0 + v.second;
    w.first += Fetch64(s + len - tail_done + 16);
    x = x * k0 + w.first;
    z += w.second + Fetch64(s + len - tail_done);
    w.second += v.first;
    v = WeakHashLen32WithSeeds(s + len - tail_done, v.first + z, v.second);
    v.first *= k0;
  }
  // Two different 56-byte-to-8-byte hashes give the 16-byte result.
  x = HashLen16(x, v.first);
  y = HashLen16(y + z, w.first);
  // Both halves use the x and y just reduced above, so those two assignments must come first.
  return uint128(HashLen16(x + v.second, w.second) + y, HashLen16(x + w.second, y + v.second));
}

uint128 CityHash128(const char* s, std::size_t len) noexcept {
  // The first 16 bytes become the seed and are not hashed again, so the block loop starts at a
  // total length of 144. A 16-byte input leaves an empty remainder, and its bytes count through
  // the seed alone. Shorter input cannot supply a seed and uses fixed constants.
  return len >= 16 ? CityHash128WithSeed(s + 16, len - 16, uint128(Fetch64(s), Fetch64(s + 8) + k0))
                   : CityHash128WithSeed(s, len, uint128(k0, k1));
}

}  // namespace yq::city
