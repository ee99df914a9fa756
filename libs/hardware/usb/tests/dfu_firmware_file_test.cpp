// Firmware containers: the suffix layout, the checksum, validity and the
// file round trip.
#include <yq/ember2/DFUFirmwareFile.hpp>

#include <gtest/gtest.h>

#include <platform/service.hpp>
#include <platform/testing/file_access.hpp>
#include <platform/testing/scratch_dir.hpp>
#include <platform/testing/small_file_system.hpp>
#include <sys/stat.h>
#include <yq/gp/files/FileReplacement.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

using YQ::Ember2::DFUFirmwareFile;

namespace {

// The iterator pair selects the vector's range constructor, so a null byte inside the view is kept
// and no terminator is added.
std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// The bytes of the ids, the release and the version all differ, so a swapped byte or field shows
// in the layout test. The checksum is filled in when a DFUFirmwareFile is built from the suffix.
DFUFirmwareFile::Suffix sampleSuffix(std::uint32_t tag = DFUFirmwareFile::kTagDFU) {
  DFUFirmwareFile::Suffix s;
  s.deviceRelease = 0x0213;
  s.productId = 0x2110;
  s.vendorId = 0x2E5C;
  s.dfuVersion = 0x011A;
  s.setTag(tag);
  s.suffixLength = 16;
  return s;
}

// A file in a scratch folder of its own, removed with it at the end of the
// test.
struct TempFile {
  // dir has to stay above path: members are initialized in the order they are declared, and path
  // is built from dir.
  platform::testing::ScratchDir dir;
  std::string path;
  explicit TempFile(const std::string& name) : path((dir / name).string()) {}
};

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  // data() of an empty vector may be null, so the write is skipped and the file is just created
  // with no bytes.
  if (!bytes.empty()) {
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
  }
  ASSERT_EQ(std::fclose(out), 0);
}

// --- The checksum ---------------------------------------------------------------

struct CrcCase {
  const char* input;
  std::uint32_t crc32;  // the usual CRC-32 of the input
};

class Checksum : public ::testing::TestWithParam<CrcCase> {};

TEST_P(Checksum, IsTheComplementOfTheStandardCrc32) {
  const CrcCase c = GetParam();
  const auto bytes = bytesOf(c.input);
  // The standard CRC-32 inverts its register as a last step, and the complement takes that step
  // back. The empty input has CRC 0, so its checksum is 0xFFFFFFFF.
  EXPECT_EQ(DFUFirmwareFile::checksum(bytes), ~c.crc32) << c.input;
}

INSTANTIATE_TEST_SUITE_P(KnownValues, Checksum,
                         ::testing::Values(CrcCase{"", 0x00000000}, CrcCase{"a", 0xE8B7BE43},
                                           CrcCase{"abc", 0x352441C2}, CrcCase{"123456789", 0xCBF43926},
                                           CrcCase{"The quick brown fox jumps over the lazy dog", 0x414FA339}));

TEST(ChecksumValue, OfTheCheckStringIs340BC6D9) {
  EXPECT_EQ(DFUFirmwareFile::checksum(bytesOf("123456789")), 0x340BC6D9u);
}

// --- Building and reading a container --------------------------------------------

TEST(FirmwareFile, TheSuffixIsWrittenMostSignificantByteFirstWithTheTagReversed) {
  auto suffix = sampleSuffix();
  const std::vector<std::uint8_t> payload = bytesOf("123456789");
  const DFUFirmwareFile file(payload, suffix);

  ASSERT_EQ(file.size(), payload.size() + 16);
  // Of the 25 bytes, 0 to 8 are the payload, 9 to 20 the suffix fields taken here and 21 to 24 the
  // checksum.
  const std::vector<std::uint8_t> tail(file.bytes().end() - 16, file.bytes().end() - 4);
  const std::vector<std::uint8_t> expectedTail{0x02, 0x13, 0x21, 0x10, 0x2E, 0x5C, 0x01, 0x1A, 'U', 'F', 'D', 16};
  EXPECT_EQ(tail, expectedTail);

  // The checksum covers the payload and the first 12 suffix bytes; the
  // caller's record receives it.
  std::vector<std::uint8_t> covered(file.bytes().begin(), file.bytes().end() - 4);
  const std::uint32_t expected = DFUFirmwareFile::checksum(covered);
  EXPECT_EQ(suffix.checksum, expected);
  const std::vector<std::uint8_t> stored(file.bytes().end() - 4, file.bytes().end());
  EXPECT_EQ(stored, (std::vector<std::uint8_t>{
                        static_cast<std::uint8_t>(expected >> 24), static_cast<std::uint8_t>(expected >> 16),
                        static_cast<std::uint8_t>(expected >> 8), static_cast<std::uint8_t>(expected)}));

  EXPECT_EQ(file.payloadSize(), payload.size());
  EXPECT_EQ(file.tag(), DFUFirmwareFile::kTagDFU);
  EXPECT_EQ(file.suffix(), suffix);
  EXPECT_TRUE(file.hasKnownTag());
  EXPECT_TRUE(file.checkCrc());
  EXPECT_TRUE(file.isValid());
}

TEST(FirmwareFile, TheSuffixRecordIsTheFilesSuffixReversed) {
  auto suffix = sampleSuffix(DFUFirmwareFile::kTagSFR);
  const DFUFirmwareFile file(std::vector<std::uint8_t>(5, 0xAA), suffix);
  const auto record = suffix.recordBytes();
  // record[0] is the last byte of the file, the lowest byte of the checksum, and record[15] is the
  // first suffix byte, the high byte of deviceRelease. Read in this direction, the tag has its
  // letters in normal order.
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(record[i], file.bytes()[file.size() - 1 - i]) << i;
  EXPECT_EQ(suffix.tagValue(), DFUFirmwareFile::kTagSFR);
  EXPECT_EQ(std::string(suffix.tag, 3), "SFR");
}

TEST(FirmwareFile, KnownTagsAndTheirValues) {
  // A tag value holds its three letters in the upper three bytes and 0 in the lowest: D, F and U
  // are 0x44, 0x46 and 0x55, which gives 0x44465500.
  const std::pair<const char*, std::uint32_t> tags[] = {
      {"DFU", 0x44465500}, {"IMG", 0x494D4700}, {"PGA", 0x50474100}, {"PIC", 0x50494300}, {"SFR", 0x53465200}};
  for (const auto& [text, value] : tags) {
    auto suffix = sampleSuffix(value);
    EXPECT_EQ(std::string(suffix.tag, 3), text);
    const DFUFirmwareFile file(std::vector<std::uint8_t>{1, 2, 3}, suffix);
    EXPECT_EQ(file.tag(), value) << text;
    EXPECT_TRUE(file.isValid()) << text;
  }
  auto other = sampleSuffix(0x44465800);  // "DFX"
  const DFUFirmwareFile file(std::vector<std::uint8_t>{1, 2, 3}, other);
  // The checksum is right for these bytes, so isValid() turns the file down for its tag alone.
  // Validity needs both.
  EXPECT_TRUE(file.checkCrc());
  EXPECT_FALSE(file.hasKnownTag());
  EXPECT_FALSE(file.isValid());
}

TEST(FirmwareFile, DamagedContainersFailTheirCheck) {
  auto suffix = sampleSuffix();
  const DFUFirmwareFile good(bytesOf("firmware bytes"), suffix);
  ASSERT_TRUE(good.isValid());

  // Checksum stored least significant byte first.
  {
    std::vector<std::uint8_t> bytes = good.bytes();
    std::reverse(bytes.end() - 4, bytes.end());
    TempFile f("dfu-lsb");
    writeFile(f.path, bytes);
    DFUFirmwareFile loaded;
    // load() succeeds on a damaged container. It takes the bytes as they are and leaves the
    // verdict to hasKnownTag(), checkCrc() and isValid(), so a caller has to ask.
    ASSERT_TRUE(loaded.load(f.path));
    EXPECT_TRUE(loaded.hasKnownTag());
    EXPECT_FALSE(loaded.checkCrc());
    EXPECT_FALSE(loaded.isValid());
  }
  // One payload bit flipped.
  {
    std::vector<std::uint8_t> bytes = good.bytes();
    bytes[3] ^= 0x10;
    TempFile f("dfu-flip");
    writeFile(f.path, bytes);
    DFUFirmwareFile loaded;
    ASSERT_TRUE(loaded.load(f.path));
    EXPECT_FALSE(loaded.checkCrc());
  }
}

TEST(FirmwareFile, ContainersOfSixteenBytesOrLessHoldNothing) {
  for (std::size_t size : {0u, 1u, 15u, 16u}) {
    TempFile f("dfu-tiny");
    std::vector<std::uint8_t> bytes(size, 0x55);
    // size is unsigned, so size - 8 would wrap round for 0 and 1. With 16 bytes the letters land
    // at 8, 9 and 10, where a suffix has its tag, and the file still counts as holding nothing
    // because no payload comes before it.
    if (size >= 8) {
      bytes[size - 8] = 'U';
      bytes[size - 7] = 'F';
      bytes[size - 6] = 'D';
    }
    writeFile(f.path, bytes);

    DFUFirmwareFile file;
    // Of these sizes load() refuses just the empty file. Files of 1, 15 and 16 bytes load, but the
    // accessors then answer with zeros and a default suffix.
    EXPECT_EQ(file.load(f.path), size != 0) << size;
    EXPECT_EQ(file.payloadSize(), 0u) << size;
    EXPECT_EQ(file.tag(), 0u) << size;
    EXPECT_EQ(file.suffix(), DFUFirmwareFile::Suffix{}) << size;
    EXPECT_FALSE(file.hasKnownTag()) << size;
    EXPECT_FALSE(file.checkCrc()) << size;
    EXPECT_FALSE(file.isValid()) << size;
  }
}

// --- Files -------------------------------------------------------------------------

TEST(FirmwareFile, SaveAndLoadRoundTrip) {
  auto suffix = sampleSuffix(DFUFirmwareFile::kTagIMG);
  std::vector<std::uint8_t> payload(100000);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  const DFUFirmwareFile file(payload, suffix);

  TempFile f("dfu-round");
  ASSERT_TRUE(file.save(f.path));
  EXPECT_EQ(std::filesystem::file_size(f.path), payload.size() + 16);

  DFUFirmwareFile loaded;
  ASSERT_TRUE(loaded.load(f.path));
  EXPECT_EQ(loaded.bytes(), file.bytes());
  EXPECT_TRUE(loaded.isValid());
  EXPECT_EQ(loaded.suffix(), suffix);
  EXPECT_EQ(std::vector<std::uint8_t>(loaded.data(), loaded.data() + loaded.payloadSize()), payload);
}

TEST(FirmwareFile, FilesThatCannotBeReadOrWrittenFailCleanly) {
  auto suffix = sampleSuffix();
  const DFUFirmwareFile file(bytesOf("payload"), suffix);

  DFUFirmwareFile loaded(bytesOf("kept"), suffix);
  // This is a copy, so it does not follow a change in loaded. Comparing with it shows that a
  // failed load leaves the earlier contents in place.
  const auto before = loaded.bytes();
  EXPECT_FALSE(loaded.load("/nonexistent-folder/none.dfu"));
  EXPECT_EQ(loaded.bytes(), before);

  TempFile empty("dfu-empty");
  writeFile(empty.path, {});
  EXPECT_FALSE(loaded.load(empty.path));
  EXPECT_EQ(loaded.bytes(), before);

  // A folder is not a file.
  EXPECT_FALSE(loaded.load(empty.dir.path().string()));

  const std::string unwritable = "/nonexistent-folder/out.dfu";
  EXPECT_FALSE(file.save(unwritable));
  EXPECT_FALSE(std::filesystem::exists(unwritable));
}

// A sync that fails, as on a disk reporting an I/O error.
class FailingSyncer final : public yq::filesystem::file_syncer {
 public:
  // The errno set here has to come through whatever save() still does before it returns, such as
  // clearing up the file it could not sync.
  bool sync(int) override {
    errno = EIO;
    return false;
  }
};

// A refused or failed save says why, in errno, as open(2) or fsync(2)
// would. Each case starts with errno 0, which is what a reason lost on the
// way leaves. As an unprivileged caller (the suites run as root).
TEST(FirmwareFile, ARefusedSaveLeavesTheReasonInErrno) {
  auto suffix = sampleSuffix();
  const DFUFirmwareFile file(bytesOf("payload"), suffix);
  platform::testing::ScratchDir dir;
  const std::filesystem::path shut = dir / "shut";
  std::filesystem::create_directory(shut);
  // Mode 0555 takes write permission from the owner too, so creating a file in this folder fails
  // with EACCES unless the caller may override permissions.
  ASSERT_EQ(::chmod(shut.c_str(), 0555), 0);
  struct Case {
    const char* what;
    std::string path;
    int error;
  };
  const Case cases[] = {
      {"/dev/stdout", "/dev/stdout", EINVAL},
      {"a folder the caller may not write", (shut / "new.dfu").string(), EACCES},
      {"a folder that is not there", (dir / "none" / "new.dfu").string(), ENOENT},
  };
  // Root passes permission checks through CAP_DAC_OVERRIDE, which would let the save into the
  // closed folder succeed. The override stays dropped until the test ends.
  platform::testing::WithoutFileAccessOverride unprivileged;
  ASSERT_TRUE(unprivileged.dropped() || ::geteuid() != 0) << "cannot drop CAP_DAC_OVERRIDE";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errno = 0;
    EXPECT_FALSE(file.save(c.path));
    EXPECT_EQ(errno, c.error) << std::strerror(errno);
  }
  // From here to the end of the test the failing syncer is in place. The target folder exists and
  // can be written, so the sync is the step that fails.
  platform::ScopedService<yq::filesystem::file_syncer> failing(yq::filesystem::file_syncer_service(),
                                                               std::make_shared<FailingSyncer>());
  errno = 0;
  EXPECT_FALSE(file.save((dir / "new.dfu").string()));
  EXPECT_EQ(errno, EIO) << std::strerror(errno);
  EXPECT_EQ(platform::testing::folderListing(dir.path()), (std::set<std::string>{"shut"}));
}

// A save over an existing firmware file on a nearly full disk (a private
// tmpfs) and under a file-size limit: the save reports failure, the old file
// stays byte for byte and nothing is left beside it; once the fault is gone
// the save is on the disk.
std::string saveOverOldFile(const std::filesystem::path& folder, const std::function<void()>& startFault,
                            const std::function<void()>& endFault) {
  auto suffix = sampleSuffix();
  std::vector<std::uint8_t> big(200000);
  // i / 253 shifts the pattern as it goes, so it does not simply repeat after 256 bytes and a
  // block written in the wrong place would show. The finished file has 200016 bytes, well above
  // the 64 KiB limit used below.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 13 + i / 253);
  const DFUFirmwareFile next(big, suffix);
  const DFUFirmwareFile old(bytesOf("old firmware"), suffix);
  const std::string path = (folder / "keyboard.dfu").string();
  if (!old.save(path)) return "the old file could not be made";
  const auto listing = platform::testing::folderListing(folder);
  // Problems are gathered as text and not asserted, so one run reports them together and the text
  // can be handed on as a result.
  std::string problems;
  startFault();
  const bool saved = next.save(path);
  // The fault has to end before the checks, since the save further down must succeed on the same
  // path.
  endFault();
  DFUFirmwareFile back;
  if (saved) problems += "a failed save reported success; ";
  if (!back.load(path) || back.bytes() != old.bytes()) problems += "the old file changed; ";
  if (platform::testing::folderListing(folder) != listing) problems += "debris left; ";
  if (!next.save(path)) problems += "the save without the fault failed; ";
  if (!back.load(path) || back.bytes() != next.bytes()) problems += "the saved file differs; ";
  if (platform::testing::folderListing(folder) != listing) problems += "debris after the save; ";
  return problems;
}

TEST(FirmwareFile, SaveOnAFullDiskKeepsTheOldFile) {
  const auto outcome = platform::testing::runOnSmallFileSystem(1024 * 1024, [](const std::filesystem::path& root) {
    // The filler file sits in root, outside the folder whose listings are compared. The text
    // returned from here arrives as outcome.problems.
    const std::filesystem::path folder = root / "files";
    std::filesystem::create_directory(folder);
    return saveOverOldFile(
        folder, [&] { platform::testing::fillFileSystem(root, 16 * 1024); },
        [&] { std::filesystem::remove(root / "filler"); });
  });
  if (!outcome.ran) GTEST_SKIP() << "no private tmpfs: " << outcome.problems;
  EXPECT_EQ(outcome.problems, "");
}

TEST(FirmwareFile, SaveUnderAFileSizeLimitKeepsTheOldFile) {
  platform::testing::ScratchDir dir;
  // The limit lasts as long as this object: the first lambda creates it and the second destroys
  // it. The pointer is declared out here because the limit has to outlive the lambda that makes
  // it.
  std::unique_ptr<platform::testing::FileSizeLimit> limit;
  EXPECT_EQ(saveOverOldFile(
                dir.path(), [&] { limit = std::make_unique<platform::testing::FileSizeLimit>(64 * 1024); },
                [&] { limit.reset(); }),
            "");
}

}  // namespace
