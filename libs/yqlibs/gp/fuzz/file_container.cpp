// Fuzz target: a file from outside opened as a file container. The walk, the
// lookups, the listing, a sub-path and the metadata blocks all read it; an
// append to it must be found again.
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "yq/gp/containers/FileContainerStorage.hpp"
#include "platform/testing/scratch_dir.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A scratch folder of the process's own, removed at its exit.
  static const platform::testing::ScratchDir scratch;
  static const std::filesystem::path path = scratch / "input.dat";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  using namespace YQ::GP;
  std::vector<FileContainerFormat::MetadataBlock> blocks;
  isFileContainer(path, &blocks);
  readFileContainerTag(path);
  isFileContainerAt(path, 256, &blocks);
  {
    FileContainerStorage storage;
    if (storage.open(path, "", StorageModeRead)) {
      storage.getContainerName();
      std::vector<ContentInfo> list;
      storage.listContents(nullptr, list);
      ContentInfo info;
      storage.findContentById(1, 0xFFFFFFFFu, info);
      storage.findContentByName("a", 0xFFFFFFFFu, info);
      storage.getLatestRevision(1, "");
      if (!list.empty() && storage.openContent(list.front().name, list.front().revision)) {
        std::vector<ContentInfo> nested;
        storage.listContents(storage.child(), nested);
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(list.front().length, 4096)));
        storage.seek(list.front().offset, SeekFromBeginning);
        storage.read(buffer.data(), buffer.size());
      }
      storage.openContentFromSubpath("<<1><a", 0xFFFFFFFFu);
    }
  }
  {
    // Writing: opening for writing and appending keep every content a
    // reader found before, and an append that reports an id is found again
    // (unless the container already held entries a lookup refuses).
    bool clean = false;
    std::vector<ContentInfo> listed;
    {
      FileContainerStorage before;
      ContentInfo probe;
      clean = before.open(path, "", StorageModeRead) && !before.findContentById(0xFFFFFFF0u, 0xFFFFFFFFu, probe) &&
              before.state() != StorageFailed;
      std::vector<ContentInfo> all;
      if (clean) before.listContents(nullptr, all);
      // Those a lookup by id finds (a mapping table may hide others).
      for (const ContentInfo& item : all) {
        if (before.findContentById(item.id, item.revision, probe)) listed.push_back(item);
      }
    }
    FileContainerStorage writer;
    if (writer.open(path, "", StorageModeReadWrite)) {
      static const char bytes[] = "appended content";
      ContentInfo record;
      record.name = "appended";
      record.length = 16;
      record.data = bytes;
      const std::uint32_t id = writer.appendContent(record, true);
      writer.close();
      if (clean) {
        FileContainerStorage reader;
        ContentInfo info;
        if (!reader.open(path, "", StorageModeRead)) std::abort();
        for (const ContentInfo& item : listed) {
          if (!reader.findContentById(item.id, item.revision, info)) std::abort();
        }
        if (id != 0 &&
            (!reader.findContentById(id, 0xFFFFFFFFu, info) || info.length != 16 || info.name != "appended")) {
          std::abort();
        }
      }
    }
  }
  std::filesystem::remove(path);
  return 0;
}
