/*
 * Checks Base64, digests and UUIDs, mostly by comparing them with a second way to get the same
 * answer: OpenSSL called directly, a plain decoder written here, or known digests. The digest
 * functions take memory, streams and files, and the tests require the same result from each form
 * for the same bytes. A source that cannot be read gives an empty digest, whereas malformed Base64
 * or UUID text raises an exception. Random data comes from generators with fixed seeds, so a
 * failing case comes back on the next run.
 */
#include "yq/gp/text/Encoders.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/testing/scratch_dir.hpp"
#include "yq/gp/storage/MemoryStorage.hpp"
#include "yq/gp/storage/Stream.hpp"
#include "text/FileBlocks.hpp"

namespace {

using namespace YQ::GP;
using platform::testing::ScratchDir;

std::string opensslEncode(const std::string& bytes) {
  // Each started group of 3 bytes gives 4 characters, and EVP_EncodeBlock writes a NUL after them.
  // For 4 bytes that makes 4 * 2 + 1 = 9, and the returned length 8 then cuts off the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string decodeText(const std::string& text) {
  const std::vector<std::uint8_t> bytes = base64Decode(text);
  return {bytes.begin(), bytes.end()};
}

// Turns the exception into its text, so that a table can hold the expected errors. "no error"
// differs from the messages and so marks a text that was accepted.
std::string decodeError(const std::string& text) {
  try {
    base64Decode(text);
  } catch (const std::logic_error& e) {
    return e.what();
  }
  return "no error";
}

TEST(EncodersTest, Base64RoundTripsAgainstOpenSsl) {
  std::mt19937 random(23);
  // Covers each remainder of the length by 3, and with it no, one and two padding characters, many
  // times over.
  for (std::size_t length = 0; length < 70; ++length) {
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const std::string text = base64Encode(bytes);
    EXPECT_EQ(text, opensslEncode(bytes)) << length;
    EXPECT_EQ(decodeText(text), bytes) << length;
  }
  // Long enough that the decoder checks and decodes it in several pieces.
  std::string large(40000, '\0');
  for (char& c : large) c = static_cast<char>(random());
  std::string largeText = base64Encode(large);
  EXPECT_EQ(decodeText(largeText), large);
  // 30000 is a multiple of 4, so this hits the first character of a group deep inside the text.
  // The '=' written next is a valid character only at the very end and must fail here too.
  largeText[30000] = '!';
  EXPECT_EQ(decodeError(largeText), "error: base64 decode error");
  largeText[30000] = '=';
  EXPECT_EQ(decodeError(largeText), "error: base64 decode error");
  EXPECT_EQ(base64Encode("abc"), "YWJj");
  EXPECT_EQ(base64Encode(""), "");
  EXPECT_EQ(decodeText("YWJj"), "abc");
  EXPECT_EQ(decodeText("YQ=="), "a");
  EXPECT_EQ(decodeText("YWI="), "ab");
  EXPECT_TRUE(base64Decode("").empty());
}

TEST(EncodersTest, Base64RejectsMalformedText) {
  const std::string padding = "error: missing padding in base64 input string";
  const std::string bad = "error: base64 decode error";
  // The length is checked before the characters: texts of 3 or 5 characters report missing
  // padding, and those of 4 report a decode error. The text with a NUL is built with an explicit
  // length, since it would otherwise end at the NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"YWJ", padding}, {"YWJjY", padding}, {"YW!j", bad}, {"YQ==YWJj", bad}, {"=YWJ", bad},
      {" YWJ", bad},    {"YW=j", bad},      {"Y===", bad}, {"YWJ\n", bad},    {std::string("YW\0j", 4), bad},
      {"YWJ-", bad},    {"YW_j", bad},      {"====", bad},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(decodeError(text), error) << text;
}

// A plain decoder of the contract, independent of OpenSSL: the bytes, or the
// error text.
std::string referenceDecode(const std::string& text) {
  if (text.size() % 4 != 0) return "error: missing padding in base64 input string";
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t padding = 0;
  // The length is a multiple of 4 and not 0 at this point, so there is a character before the last
  // one. At most two '=' count as padding; in "Y===" the first of the three is looked up as a
  // digit and fails.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::size_t digit = 0;
    // Padding positions keep the digit 0, so the last group still fills its 24 bits.
    if (i < text.size() - padding) {
      digit = alphabet.find(text[i]);
      if (digit == std::string::npos) return "error: base64 decode error";
    }
    bits = bits << 6 | static_cast<std::uint32_t>(digit);
    if (++count == 4) {
      // The casts keep the low 8 bits of each shift. "YWJj" has the digits 24, 22, 9 and 35, which
      // join to 0x616263, the bytes of "abc".
      out += {static_cast<char>(bits >> 16), static_cast<char>(bits >> 8), static_cast<char>(bits)};
      bits = 0;
      count = 0;
    }
  }
  // Drops the bytes that came from padding: "YQ==" first gives "a" and two NULs. Bits left over in
  // the last digit are not checked, so "Qz==" and "Qw==" both decode to "C".
  out.resize(out.size() - padding);
  return out;
}

// Puts bytes and error text into one string, so a single comparison covers both outcomes. The
// short inputs used with it decode to 6 bytes at most, too few to be mistaken for a message.
std::string decodeOrError(const std::string& text) {
  try {
    return decodeText(text);
  } catch (const std::logic_error& e) {
    return e.what();
  }
}

TEST(EncodersTest, Base64DecodeAgreesWithAPlainDecoderOnTheBytesOpenSslTreatsSpecially) {
  // White space, line ends, '-' and '=' are what OpenSSL's decoder skips or
  // takes; every placement of them in one and two groups is compared.
  const std::string letters = std::string("Qz0+/= \t\r\n-!\x80\xFF") + '\0';
  std::string text(4, ' ');
  for (const char a : letters)
    for (const char b : letters)
      for (const char c : letters)
        for (const char d : letters) {
          text = {a, b, c, d};
          // ASSERT rather than EXPECT, so the first difference ends the test instead of flooding
          // the output.
          ASSERT_EQ(decodeOrError(text), referenceDecode(text)) << testing::PrintToString(text);
        }
  std::mt19937 random(5);
  // Two groups would have 15^8 combinations, too many to try, so 20,000 random ones stand in for
  // them.
  for (int i = 0; i < 20000; ++i) {
    text.assign(8, ' ');
    for (char& ch : text) ch = letters[random() % letters.size()];
    ASSERT_EQ(decodeOrError(text), referenceDecode(text)) << testing::PrintToString(text);
  }
}

TEST(EncodersTest, Base64ErrorsAreFoundAnywhereInALongText) {
  // 1,572,864 bytes, a multiple of 3, encode to 2,097,152 characters without padding. An '='
  // written anywhere in the loop below is therefore misplaced.
  std::string bytes(3u << 19, '\0');
  std::mt19937 random(9);
  for (char& c : bytes) c = static_cast<char>(random());
  std::string text = base64Encode(bytes);
  ASSERT_EQ(decodeText(text), bytes);
  // Tries the powers of two from 65,536 to 1,048,576 and the places on either side, where a
  // decoder that works in blocks could miss a character at a seam.
  for (std::size_t block = std::size_t{1} << 16; block < text.size(); block <<= 1)
    for (const std::size_t at : {block - 1, block, block + 1})
      for (const char wrong : {' ', '\n', '-', '=', '*'}) {
        const char kept = text[at];
        text[at] = wrong;
        EXPECT_EQ(decodeError(text), "error: base64 decode error") << at << ' ' << int{wrong};
        // Restored before the next try, so each text has exactly one wrong character.
        text[at] = kept;
      }
}

TEST(EncodersTest, StandardDigestsOfAbc) {
  EXPECT_EQ(computeHashHex(std::string("abc"), HashAlgorithm::MD5), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(computeHashHex(std::string("abc"), HashAlgorithm::SHA1), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(computeHashHex(std::string("abc"), HashAlgorithm::SHA256),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(computeHashHex(std::string("abc"), HashAlgorithm::None), "");
  // A number outside the enumeration is treated like None and gives no digest, not an error.
  EXPECT_EQ(computeHashHex(std::string("abc"), static_cast<HashAlgorithm>(7)), "");
  // A null pointer counts as empty data whatever the size says: this is the MD5 of zero bytes.
  EXPECT_EQ(computeHashHex(nullptr, 5, HashAlgorithm::MD5), "d41d8cd98f00b204e9800998ecf8427e");
  const std::vector<std::uint8_t> bytes{'a', 'b', 'c'};
  EXPECT_EQ(computeHash(bytes, HashAlgorithm::SHA1), computeHash(std::string("abc"), HashAlgorithm::SHA1));
  // Two lower-case digits for each byte, with the leading zero kept.
  EXPECT_EQ(toHex({0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
}

TEST(EncodersTest, AlgorithmNames) {
  EXPECT_EQ(hashAlgorithmName(HashAlgorithm::MD5), "md5");
  EXPECT_EQ(hashAlgorithmName(HashAlgorithm::SHA1), "sha-1");
  // SHA256 can be computed but has no name here, and "sha-256" is not recognized below either.
  // Names are matched without regard to case, but the hyphen in "sha-1" is required.
  EXPECT_EQ(hashAlgorithmName(HashAlgorithm::SHA256), "");
  EXPECT_EQ(hashAlgorithmName(HashAlgorithm::None), "");
  EXPECT_EQ(hashAlgorithmFromName("SHA-1"), HashAlgorithm::SHA1);
  EXPECT_EQ(hashAlgorithmFromName("Md5"), HashAlgorithm::MD5);
  EXPECT_EQ(hashAlgorithmFromName("sha1"), HashAlgorithm::None);
  EXPECT_EQ(hashAlgorithmFromName("sha-256"), HashAlgorithm::None);
  // Malformed UTF-8 in a name raises an exception, unlike a name that is merely unknown.
  EXPECT_ANY_THROW(hashAlgorithmFromName("md\xff"));
}

// Data longer than one 8,192-byte chunk, so the chunked forms join chunks.
std::string longData() {
  // 20,000 bytes are two full chunks and a last one of 3,616, so a partly filled chunk is covered
  // as well.
  std::string data(20000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  return data;
}

TEST(EncodersTest, StreamFormsHashTheRestOfTheData) {
  std::string data = longData();
  MemoryStorage storage;
  ASSERT_TRUE(storage.openBuffer(StorageModeRead, data.data(), data.size()));
  // The digest starts at the current position of the storage, so the expected value leaves out the
  // first 100 bytes.
  storage.seek(100, 0);
  Stream stream(&storage);
  EXPECT_EQ(computeHashHex(stream, HashAlgorithm::SHA256), computeHashHex(data.substr(100), HashAlgorithm::SHA256));

  MemoryStorage failed;
  ASSERT_TRUE(failed.openBuffer(StorageModeRead, data.data(), data.size()));
  failed.markFailed();
  ASSERT_EQ(failed.state(), StorageFailed);
  Stream failedStream(&failed);
  // A failed storage gives an empty text, which can be told apart from the digest of empty data.
  // The same holds for a stream without a storage.
  EXPECT_EQ(computeHashHex(failedStream, HashAlgorithm::SHA256), "");
  Stream noStorage;
  EXPECT_EQ(computeHashHex(noStorage, HashAlgorithm::SHA256), "");

  std::istringstream in(data);
  // Starts at a value that is neither result, to show that the count is written. On failure it is
  // set to 0 and does not keep the earlier 20,000.
  std::uint64_t count = 99;
  EXPECT_EQ(computeHashHex(in, HashAlgorithm::MD5, &count), computeHashHex(data, HashAlgorithm::MD5));
  EXPECT_EQ(count, data.size());
  std::istringstream bad(data);
  bad.setstate(std::ios::failbit);
  EXPECT_EQ(computeHashHex(bad, HashAlgorithm::MD5, &count), "");
  EXPECT_EQ(count, 0u);
}

TEST(EncodersTest, FileForm) {
  const ScratchDir dir;
  const std::filesystem::path file = dir / "data.bin";
  const std::string data = longData();
  {
    // The inner block closes the file, which writes out its buffer before the digest reads it.
    std::ofstream out(file, std::ios::binary);
    out << data;
  }
  EXPECT_EQ(computeHashHex(file, HashAlgorithm::SHA1), computeHashHex(data, HashAlgorithm::SHA1));
  // Empty, and longer than one of the blocks the file is read in.
  for (const std::size_t size : {std::size_t{0}, std::size_t{600001}}) {
    std::string other(size, '\0');
    // i * 13 alone would repeat every 256 bytes. Adding i / 251 shifts the pattern along the file,
    // so blocks read twice or in the wrong order change the digest.
    for (std::size_t i = 0; i < size; ++i) other[i] = static_cast<char>(i * 13 + i / 251);
    std::ofstream(file, std::ios::binary) << other;
    EXPECT_EQ(computeHashHex(file, HashAlgorithm::SHA256), computeHashHex(other, HashAlgorithm::SHA256)) << size;
  }
  std::filesystem::remove(file);
  EXPECT_EQ(computeHashHex(dir.path(), HashAlgorithm::SHA1), "");  // a folder
  // The file was removed above. A missing file gives an empty text, as a folder does, and no
  // exception.
  EXPECT_EQ(computeHashHex(file, HashAlgorithm::SHA1), "");
  // A kernel file reports size 0 but has content: not read whole by size.
  if (std::filesystem::exists("/proc/self/status")) {
    EXPECT_EQ(computeHashHex(std::filesystem::path("/proc/self/status"), HashAlgorithm::SHA1), "");
  }
}

// A file large enough to be read on a second thread while the digest runs:
// the same digest as OpenSSL's over its bytes, for every algorithm.
TEST(EncodersTest, LargeFileDigestsMatchOpenSsl) {
  const ScratchDir dir;
  const std::filesystem::path file = dir / "large.bin";
  // Past the size at which overlapped reading begins, with an odd remainder so that the last block
  // is not full.
  std::string data(YQ::GP::DETAIL::OverlappedFrom + (1u << 20) + 4099, '\0');
  std::mt19937 random(7);
  for (char& c : data) c = static_cast<char>(random());
  std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  const std::pair<HashAlgorithm, const EVP_MD*> algorithms[] = {
      {HashAlgorithm::MD5, EVP_md5()}, {HashAlgorithm::SHA1, EVP_sha1()}, {HashAlgorithm::SHA256, EVP_sha256()}};
  for (const auto& [algorithm, md] : algorithms) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ASSERT_EQ(EVP_Digest(data.data(), data.size(), digest, &length, md, nullptr), 1);
    // The digest array has room for the longest digest, so only the `length` bytes that OpenSSL
    // wrote are compared.
    EXPECT_EQ(computeHash(file, algorithm), std::vector<std::uint8_t>(digest, digest + length))
        << static_cast<int>(algorithm);
  }
}

// Only std::invalid_argument is caught, so another kind of exception fails the test.
std::string uuidError(const char* text) {
  try {
    UUID u(text);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "no error";
}

TEST(EncodersTest, UuidTexts) {
  // Braces, hyphens and upper-case digits are accepted on input; toString() writes lower case with
  // hyphens and no braces. Each byte is its index times 0x11, up to 15 * 0x11 = 0xFF, so bytes in
  // the wrong order would be noticed.
  const UUID u("{00112233-4455-6677-8899-AABBCCDDEEFF}");
  for (int i = 0; i < 16; ++i) EXPECT_EQ(u.bytes()[i], i * 0x11) << i;
  EXPECT_EQ(u.toString(), "00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_EQ(UUID(std::string("00112233445566778899aabbccddeeff")), u);
  EXPECT_EQ(UUID().toString(), "00000000-0000-0000-0000-000000000000");
  const std::string message = "input string cannot be interpreted as UUID (must contain exactly 32 hex digits)";
  // 31 hex digits here and 33 in the next text, one off on each side of 32. A null pointer is
  // reported by the same exception.
  EXPECT_EQ(uuidError("0112233-4455-6677-8899-aabbccddeeff"), message);
  EXPECT_EQ(uuidError("000112233-4455-6677-8899-aabbccddeeff"), message);
  EXPECT_EQ(uuidError(nullptr), message);
}

TEST(EncodersTest, RandomUuidsAreVersion4) {
  const UUID a = randomUUID();
  const UUID b = randomUUID();
  EXPECT_NE(a, b);
  for (const UUID& u : {a, b}) {
    // The high half of byte 6 holds the version, 4. The top two bits of byte 8 hold the variant,
    // binary 10, which is 2 after the shift.
    EXPECT_EQ(u.bytes()[6] >> 4, 4);
    EXPECT_EQ(u.bytes()[8] >> 6, 2);
    EXPECT_EQ(UUID(u.toString()), u);
  }
}

}  // namespace
