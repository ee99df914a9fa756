// The carried firmware: the payload loader, the embedding of resources
// into a program, and the generator of the build's default image.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <iterator>
#include <string>
#include <vector>

#include "FirmwarePayload.hpp"
#include "platform/module_resources.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace {

// A file that cannot be opened gives an empty vector instead of an error, so callers assert the
// size before they rely on the content.
std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FirmwarePayload, TheTestProgramCarriesNoPayloadOfItsOwn) {
  // 77 is a marker value: it is still there afterwards only if the loader did not write to its
  // argument.
  unsigned size = 77;
  EXPECT_EQ(YQ::loadFirmwarePayload(size), nullptr);
  EXPECT_EQ(size, 77u) << "the size is left alone when there is no payload";
}

TEST(FirmwarePayload, ThePayloadIsHandedOutInPlace) {
  const std::vector<std::uint8_t> bytes(10000, 0xA5);
  // Type and name are spelled in another case here than in the next test, and the same loader has
  // to find both. `bytes` is declared first, so it outlives the registration that points at it.
  platform::ScopedModuleResource res("fwpl", "PAYLOAD", bytes.data(), bytes.size());
  ASSERT_TRUE(res.registered());
  unsigned size = 0;
  // Comparing addresses, not contents, proves that no copy is made: the pointer is good only while
  // the registered bytes live.
  EXPECT_EQ(YQ::loadFirmwarePayload(size), bytes.data());
  EXPECT_EQ(size, bytes.size());
}

TEST(FirmwarePayload, EmptyAndUnusablePayloads) {
  static const std::uint8_t byte = 0;
  {
    // Each block ends its registration before the next one registers the same type and name. A
    // real address with length 0 still counts as a payload, so the pointer comes back and the size
    // becomes 0.
    platform::ScopedModuleResource empty("FWPL", "payload", &byte, 0);
    unsigned size = 77;
    EXPECT_EQ(YQ::loadFirmwarePayload(size), &byte);
    EXPECT_EQ(size, 0u);
  }
  {
    platform::ScopedModuleResource noBytes("FWPL", "payload", nullptr, 0);
    unsigned size = 77;
    // With a null address there is nothing to hand out, so this counts as no payload and the
    // marker stays.
    EXPECT_EQ(YQ::loadFirmwarePayload(size), nullptr);
    EXPECT_EQ(size, 77u);
  }
  {
    // More than 32 bits can describe (the bytes are never looked at).
    platform::ScopedModuleResource huge("FWPL", "payload", &byte, std::size_t{1} << 33);
    unsigned size = 77;
    // 2^33 has only zeros in its low 32 bits, so a plain narrowing to `unsigned` would report an
    // empty payload instead of refusing it.
    EXPECT_EQ(YQ::loadFirmwarePayload(size), nullptr);
    EXPECT_EQ(size, 77u);
  }
}

// ---------------------------------------------------------------------------
// The check of an image (the program's before it touches a keyboard, the
// build's before it embeds one)

// An image of `size` bytes (at least 16) ending in a DFU suffix with these
// fields; dwCRC matches unless `crcDelta` moves it.
struct SuffixFields {
  // The defaults describe a suffix that the check accepts for release 0x0213, so a test case names
  // just the fields it wants to differ.
  std::uint16_t bcdDevice = 0x0213;
  std::uint16_t bcdDfu = 0x0100;
  const char* signature = "UFD";
  std::uint8_t bLength = 16;
  // Added modulo 2^32, so 0xFFFFFFFF moves the stored CRC down by one.
  std::uint32_t crcDelta = 0;
};

std::vector<std::uint8_t> imageWith(std::size_t size, const SuffixFields& f) {
  std::vector<std::uint8_t> image(size);
  // Written as `i + 16 < size` because `size - 16` is unsigned and would wrap for a smaller size.
  // At 16 the loop writes nothing; at 17 it writes the single byte 11. The factor 37 makes
  // neighbouring bytes differ.
  for (std::size_t i = 0; i + 16 < size; ++i) image[i] = static_cast<std::uint8_t>(i * 37 + 11);
  std::uint8_t* s = image.data() + size - 16;
  // Low byte first whatever the host's byte order: 0x0213 becomes 13 02.
  const auto put16 = [](std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
  };
  put16(s + 0, f.bcdDevice);
  put16(s + 2, 0xFFFF);
  put16(s + 4, 0x2E5C);
  put16(s + 6, f.bcdDfu);
  // Exactly three characters are copied; the terminator is left out because the next byte is
  // bLength.
  std::copy_n(f.signature, 3, s + 8);
  s[11] = f.bLength;
  // The CRC covers all but its own four bytes, suffix fields included, so it must be computed
  // after they are set. zlib inverts its result at the end while a DFU suffix stores the value
  // without that inversion, hence the `~`.
  const std::uint32_t crc =
      ~static_cast<std::uint32_t>(crc32(0L, image.data(), static_cast<uInt>(size - 4))) + f.crcDelta;
  for (int i = 0; i < 4; ++i) s[12 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  return image;
}

// One row of the table below: an image size, the suffix fields, and the answer expected when
// release 0x0213 is asked for.
struct ImageCase {
  const char* name;
  std::size_t size;
  SuffixFields fields;
  YQ::FirmwareImageProblem problem;
};

TEST(FirmwareImageCheck, EachRuleRefusesWithItsOwnReasonAtItsBoundary) {
  using P = YQ::FirmwareImageProblem;
  // Most rows use 116 bytes, 100 of firmware and 16 of suffix, and change one field. The bLength
  // rows walk the boundary: 115 leaves one byte of firmware, 116 leaves none, and 117 claims more
  // than the image has. The rows with two faults pin down which rule answers first.
  const ImageCase cases[] = {
      {"a valid image", 116, {}, P::none},
      {"one firmware byte", 17, {}, P::none},
      {"15 bytes", 15, {}, P::tooShort},
      {"only the suffix", 16, {}, P::noFirmware},
      {"signature UFE", 116, {.signature = "UFE"}, P::noDfuSuffix},
      {"signature DFU", 116, {.signature = "DFU"}, P::noDfuSuffix},
      {"bLength 15", 116, {.bLength = 15}, P::suffixLengthTooSmall},
      {"bLength 0", 116, {.bLength = 0}, P::suffixLengthTooSmall},
      {"bLength 17, a longer suffix", 116, {.bLength = 17}, P::none},
      {"bLength one below the size", 116, {.bLength = 115}, P::none},
      {"bLength the size", 116, {.bLength = 116}, P::noFirmware},
      {"bLength one above the size", 116, {.bLength = 117}, P::suffixLongerThanImage},
      {"bLength 255 in 116 bytes", 116, {.bLength = 255}, P::suffixLongerThanImage},
      {"bLength 255 in 256 bytes", 256, {.bLength = 255}, P::none},
      {"bLength 255 in 255 bytes", 255, {.bLength = 255}, P::noFirmware},
      {"bcdDFU 0x011A (DfuSe)", 116, {.bcdDfu = 0x011A}, P::anotherDfuVersion},
      {"bcdDFU 0x0101", 116, {.bcdDfu = 0x0101}, P::anotherDfuVersion},
      {"bcdDFU 0x00FF", 116, {.bcdDfu = 0x00FF}, P::anotherDfuVersion},
      {"bcdDFU 0x0110", 116, {.bcdDfu = 0x0110}, P::anotherDfuVersion},
      {"CRC one above", 116, {.crcDelta = 1}, P::checksumWrong},
      {"CRC one below", 116, {.crcDelta = 0xFFFFFFFF}, P::checksumWrong},
      {"another release", 116, {.bcdDevice = 0x0214}, P::anotherVersion},
      // The suffix's own fields are looked at before the CRC, the CRC before
      // the release.
      {"bLength 255 and a wrong CRC", 116, {.bLength = 255, .crcDelta = 1}, P::suffixLongerThanImage},
      {"bcdDFU 0x011A and a wrong CRC", 116, {.bcdDfu = 0x011A, .crcDelta = 1}, P::anotherDfuVersion},
      {"another release and a wrong CRC", 116, {.bcdDevice = 0x0200, .crcDelta = 1}, P::checksumWrong},
  };
  for (const auto& c : cases) {
    // `imageWith` needs room for a whole suffix, so a shorter image is a plain fill instead.
    const auto image = c.size >= 16 ? imageWith(c.size, c.fields) : std::vector<std::uint8_t>(c.size, 0x55);
    static const std::uint8_t none = 0;
    // The data pointer of an empty vector may be null, and null is reported as missing, so an
    // empty image is passed with a real address.
    const YQ::FirmwareImageProblem got =
        YQ::checkFirmwareImage(image.empty() ? &none : image.data(), image.size(), 0x0213);
    EXPECT_EQ(got, c.problem) << c.name << ": " << YQ::describeFirmwareImageProblem(got);
  }
  // 116 is a size that passes with real bytes, so the null pointer alone must cause this answer.
  EXPECT_EQ(YQ::checkFirmwareImage(nullptr, 116, 0x0213), P::missing);
  // A size that 32 bits cannot describe is refused before a byte is read.
  static const std::uint8_t byte = 0;
  // 2^32 is the first size past the 32-bit range. Only one byte really exists behind the pointer,
  // so the size has to be judged first.
  EXPECT_EQ(YQ::checkFirmwareImage(&byte, std::size_t{1} << 32, 0x0213), P::tooLarge);
}

TEST(FirmwareImageCheck, EveryProblemHasItsOwnReason) {
  using P = YQ::FirmwareImageProblem;
  // Holds the texts seen so far. Each new one is looked up before it is added, so a text shared by
  // two problems fails at the second. The list of problems is written by hand, so a new enumerator
  // has to be added to it.
  std::vector<std::string> reasons;
  for (P p : {P::none, P::missing, P::tooLarge, P::tooShort, P::noDfuSuffix, P::suffixLengthTooSmall,
              P::suffixLongerThanImage, P::noFirmware, P::anotherDfuVersion, P::checksumWrong, P::anotherVersion}) {
    const std::string reason = YQ::describeFirmwareImageProblem(p);
    EXPECT_NE(reason, "unknown problem");
    EXPECT_EQ(std::count(reasons.begin(), reasons.end(), reason), 0) << reason;
    reasons.push_back(reason);
  }
}

// The test program embeds tests/logic/data/embed_test.rc the way the updater
// embeds its payload.
TEST(EmbeddedResources, ResourcesOfTheScriptAreEmbeddedAndRegisteredBeforeMain) {
  const auto expected = readFile(std::filesystem::path(YQ_LOGIC_TEST_DATA) / "sample.bin");
  // Keeps a data file that was not found, read as empty, from passing as a match. 1005 is also no
  // multiple of 4 or 64, so padding counted into the embedded size would show.
  ASSERT_EQ(expected.size(), 1005u);

  // Nothing in this test registers the resource, so finding it shows that the embedding did so by
  // itself.
  const auto sample = platform::find_module_resource("TEST", "SAMPLE");
  ASSERT_TRUE(sample.has_value());
  ASSERT_EQ(sample->size, expected.size());
  EXPECT_EQ(std::vector<std::uint8_t>(sample->data, sample->data + sample->size), expected);
  // The embedded bytes have to start on a 64-byte boundary.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(sample->data) % 64, 0u);
  // Written lower-case in the script, found in any case.
  EXPECT_TRUE(platform::find_module_resource("test", "sample").has_value());

  const auto empty = platform::find_module_resource("TEST", "EMPTY");
  // An empty resource is still found: having a value with size 0 is different from having no
  // value.
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->size, 0u);
}

// --- The generator of the default image ----------------------------------------------

class ImageGenerator : public ::testing::Test {
 public:
  // Runs the generator through the shell and returns its exit code, or -1 if it did not exit
  // normally. `args` goes in unchanged, so paths must already be quoted. It is public because the
  // lambdas of the check cases below call it from outside the class.
  int run(const std::string& args) {
    const std::string command = std::string("\"") + YQ_MAKE_FIRMWARE_IMAGE + "\" " + args + " 2>/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The quotes keep a folder name with spaces together as one shell argument.
  std::string path(const char* name) const { return "\"" + (dir / name).string() + "\""; }

  // Must stay above `dir`: members are initialized in the order of declaration, and `dir` takes
  // its value from this one.
  platform::testing::ScratchDir scratch;
  const std::filesystem::path dir = scratch.path();
};

TEST_F(ImageGenerator, WritesDeterministicBytesWithADfuSuffix) {
  ASSERT_EQ(run(path("a.bin") + " 3000000"), 0);
  ASSERT_EQ(run(path("b.bin") + " 3000000"), 0);
  const auto a = readFile(dir / "a.bin");
  const auto b = readFile(dir / "b.bin");
  ASSERT_EQ(a.size(), 3000000u);
  EXPECT_TRUE(a == b) << "two runs give the same image";
  EXPECT_FALSE(std::filesystem::exists(dir / "a.bin.partial"));

  const std::uint8_t* s = a.data() + a.size() - 16;
  auto le16 = [](const std::uint8_t* p) { return static_cast<unsigned>(p[0] | (p[1] << 8)); };
  EXPECT_EQ(le16(s + 0), 0x0213u);  // bcdDevice: the carried version
  EXPECT_EQ(le16(s + 2), 0xFFFFu);  // any product
  EXPECT_EQ(le16(s + 4), 0x2E5Cu);  // the maker's vendor id
  EXPECT_EQ(le16(s + 6), 0x0100u);  // DFU 1.0 suffix layout
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s + 8), 3), "UFD");
  EXPECT_EQ(s[11], 16);
  // The last byte is widened before the shift because it would otherwise be promoted to a signed
  // int, which cannot hold a value of 0x80 or more moved up by 24 bits.
  const std::uint32_t stored = s[12] | (s[13] << 8) | (s[14] << 16) | (static_cast<std::uint32_t>(s[15]) << 24);
  const std::uint32_t crc = ~static_cast<std::uint32_t>(crc32(0L, a.data(), static_cast<uInt>(a.size() - 4)));
  EXPECT_EQ(stored, crc);

  // The bytes before the suffix are not a constant fill.
  EXPECT_NE(std::vector<std::uint8_t>(a.begin(), a.begin() + 64),
            std::vector<std::uint8_t>(a.begin() + 64, a.begin() + 128));
}

TEST_F(ImageGenerator, OtherVersionAndBadArguments) {
  ASSERT_EQ(run(path("v.bin") + " 17 0300"), 0);
  const auto v = readFile(dir / "v.bin");
  ASSERT_EQ(v.size(), 17u);
  // In 17 bytes the suffix starts at index 1, right after the single firmware byte. The version
  // argument is read as hexadecimal, so 0300 is stored as 00 03.
  EXPECT_EQ(v[1], 0x00);
  EXPECT_EQ(v[2], 0x03);

  // 16 bytes would be the suffix alone, an image without firmware.
  for (const char* args : {" 16", " 15", " -5", " 12x", " 99999999999", " 100 10000", " 100 zz", ""}) {
    SCOPED_TRACE(args);
    const std::string out = path("bad.bin");
    // The empty entry runs the generator with no arguments at all; the others follow the output
    // path. Among them 10000 is a hexadecimal version one past 16 bits.
    EXPECT_NE(run(std::string(*args ? out + args : "")), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.bin"));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The build's check of the image it embeds (the program's own check of the
// image it carries, on a file)

struct CheckCase {
  // Also becomes the last part of the test's name, so it must be unique and made of letters,
  // digits or underscores.
  const char* name;
  // Makes the image at `file` in `fixture`'s folder; empty: no file at all.
  std::function<void(ImageGenerator& fixture, const std::filesystem::path& file)> make;
  int exitCode;
  // A part of the expected error text, compared only when the exit code is not 0.
  const char* message;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `CheckCase`. Without it a failure would print the raw bytes of the object.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class ImageCheck : public ImageGenerator, public ::testing::WithParamInterface<CheckCase> {};

void writeBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
  // Opening truncates, so an existing file is replaced, and an empty vector still leaves an empty
  // file behind.
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST_P(ImageCheck, AcceptsOnlyADfuImageOfTheCarriedVersion) {
  const CheckCase& cc = GetParam();
  const std::filesystem::path file = dir / "image.bin";
  cc.make(*this, file);
  const std::filesystem::path messages = dir / "messages.txt";
  // Calls the shell directly because `run` starts the generator and discards stderr, while here
  // the messages are captured in a file and examined.
  const std::string command =
      std::string("\"") + YQ_CHECK_FIRMWARE_IMAGE + "\" \"" + file.string() + "\" 0213 2>\"" + messages.string() + "\"";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), cc.exitCode);
  const auto text = readFile(messages);
  const std::string err(text.begin(), text.end());
  if (cc.exitCode == 0) {
    // An accepted image must produce no output on stderr.
    EXPECT_TRUE(err.empty()) << err;
  } else {
    EXPECT_NE(err.find(file.string() + " cannot be the updater's firmware image: "), std::string::npos) << err;
    EXPECT_NE(err.find(cc.message), std::string::npos) << err;
    // The rule follows the reason, said once.
    const std::string rule = YQ::firmwareImageRequirements();
    const auto at = err.find(rule);
    EXPECT_NE(at, std::string::npos) << err;
    // The search resumes one character after the first match, so a second copy of the rule
    // anywhere later fails the test.
    EXPECT_EQ(err.find(rule, at + 1), std::string::npos) << err;
    EXPECT_EQ(err.find("bLength 16"), std::string::npos) << err;
  }
}

// Some images come from the real generator and others from `imageWith`, so the checker is tried on
// both. The case for a missing file has a function that does nothing, which leaves the path
// without a file.
INSTANTIATE_TEST_SUITE_P(
    Images, ImageCheck,
    ::testing::Values(
        CheckCase{"TheGeneratedImage",
                  [](ImageGenerator& f, const std::filesystem::path& file) {
                    ASSERT_EQ(f.run("\"" + file.string() + "\" 300000"), 0);
                  },
                  0, ""},
        CheckCase{"AnotherVersion",
                  [](ImageGenerator& f, const std::filesystem::path& file) {
                    // The generator computes a matching CRC for 0300 too, so the image gets past
                    // the checksum and is refused for its release.
                    ASSERT_EQ(f.run("\"" + file.string() + "\" 300000 0300"), 0);
                  },
                  1, "another firmware release"},
        CheckCase{"FlippedBit",
                  [](ImageGenerator& f, const std::filesystem::path& file) {
                    ASSERT_EQ(f.run("\"" + file.string() + "\" 300000"), 0);
                    auto bytes = readFile(file);
                    // Byte 1000 lies in the firmware, far before the suffix at 299984, so the
                    // suffix fields stay valid and only the CRC no longer matches.
                    bytes[1000] ^= 1;
                    writeBytes(file, bytes);
                  },
                  1, "CRC"},
        CheckCase{"NoSuffix",
                  [](ImageGenerator&, const std::filesystem::path& file) {
                    writeBytes(file, std::vector<std::uint8_t>(300000, 0xA5));
                  },
                  1, "DFU suffix"},
        CheckCase{"SevenBytes",
                  [](ImageGenerator&, const std::filesystem::path& file) {
                    writeBytes(file, {1, 2, 3, 4, 5, 6, 7});
                  },
                  1, "shorter than a DFU suffix"},
        CheckCase{"Empty", [](ImageGenerator&, const std::filesystem::path& file) { writeBytes(file, {}); }, 1,
                  "shorter than a DFU suffix"},
        CheckCase{"SuffixLongerThanTheFile",
                  [](ImageGenerator&, const std::filesystem::path& file) {
                    writeBytes(file, imageWith(116, {.bLength = 255}));
                  },
                  1, "the bLength of its DFU suffix is larger than the image"},
        CheckCase{"DfuSeVersion",
                  [](ImageGenerator&, const std::filesystem::path& file) {
                    // `imageWith` computes the CRC over the changed field, so the version is the
                    // only thing wrong.
                    writeBytes(file, imageWith(116, {.bcdDfu = 0x011A}));
                  },
                  1, "bcdDFU of its DFU suffix is not 0x0100"},
        CheckCase{"OnlyTheSuffix",
                  [](ImageGenerator&, const std::filesystem::path& file) { writeBytes(file, imageWith(16, {})); }, 1,
                  "it holds no firmware"},
        CheckCase{"SuffixLengthBelow16",
                  [](ImageGenerator&,
                     const std::filesystem::path& file) { writeBytes(file, imageWith(116, {.bLength = 15})); },
                  1, "the bLength of its DFU suffix is below 16"},
        CheckCase{"OneFirmwareByte",
                  [](ImageGenerator&, const std::filesystem::path& file) { writeBytes(file, imageWith(17, {})); }, 0,
                  ""},
        CheckCase{"Missing", [](ImageGenerator&, const std::filesystem::path&) {}, 1, "cannot be opened"}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });
