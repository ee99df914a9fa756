#pragma once
// Reading the tables of contents of a file container.
//
// A parser walks the metadata blocks and the chain of TOCs of a byte range,
// keeps one descriptor per TOC and looks contents up by id or name. The
// container storage embeds the parser of its outermost container; selecting
// a content hangs a chain of plain parsers below it.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "yq/gp/containers/FileContainerFormat.hpp"

namespace YQ::GP {

class FileContainerStorage;

struct TocDescriptor {
  std::int64_t position = 0;
  std::uint32_t entryCount = 0;
  std::uint64_t dataLength = 0;
  // (entry index, id) pairs of the mapping table, when the TOC has one.
  std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> mapping;
  std::uint32_t version = 1;

  std::size_t recordSize() const { return FileContainerFormat::recordSize(version); }
  std::int64_t mappingBytes() const { return mapping ? 8 * static_cast<std::int64_t>(entryCount) : 0; }
  // First entry record, and start of the data area.
  std::int64_t entriesStart() const { return position + static_cast<std::int64_t>(recordSize()) + mappingBytes(); }
  std::int64_t dataStart() const {
    return entriesStart() + static_cast<std::int64_t>(recordSize()) * (static_cast<std::int64_t>(entryCount) + 1);
  }
};

struct ContentInfo {
  std::string name = "/\\/\\";
  std::uint32_t id = 0;
  std::uint32_t revision = 0;
  std::uint64_t attribute1 = 0;
  std::uint64_t attribute2 = 0;
  std::uint32_t partIndex = 0;
  std::int64_t offset = 0;
  std::int64_t length = 0;
  std::int64_t tocPosition = 0;
  std::filesystem::path sourcePath;
  const void* data = nullptr;
};

struct ContentLocation {
  std::uint32_t partIndex = 0;
  std::int64_t partOffset = 0;
  std::int64_t bytesInPart = 0;
  std::uint32_t nextPartIndex = 0;
  std::int64_t nextPartOffset = 0;
  std::int64_t offset = 0;
  std::int64_t length = 0;
};

class FileContainerParser {
 public:
  FileContainerParser(FileContainerStorage* storage, FileContainerParser* parent, const ContentInfo& content,
                      std::string pathText);
  FileContainerParser(const FileContainerParser&) = delete;
  FileContainerParser& operator=(const FileContainerParser&) = delete;
  virtual ~FileContainerParser();

  virtual bool readTocs();
  // A plain parser does not search: it reports not found.
  virtual bool findContentById(std::uint32_t id, std::uint32_t revision, ContentInfo& out);
  virtual bool findContentByName(const std::string& name, std::uint32_t revision, ContentInfo& out);
  virtual bool selectContentById(std::uint32_t id, std::uint32_t revision, ContentLocation& out);
  virtual bool selectContentByName(const std::string& name, std::uint32_t revision, ContentLocation& out);
  virtual bool getParentPath(std::string& text);
  // Wraps the text in the path of the parser chain ("<outer<a<b...");
  // returns whether more than one character was added.
  virtual bool getPath(std::string& text);

  // Appends a descriptor for every TOC found in [offset, offset + length) of
  // the storage. Values that cannot be trusted end the walk with false.
  static bool getAvailableTocsFromRange(FileContainerStorage& storage, std::vector<TocDescriptor>& tocs,
                                        std::int64_t offset, std::int64_t length);

  const std::vector<TocDescriptor>& tocs() const { return m_tocs; }
  const std::vector<FileContainerFormat::MetadataBlock>& metadataBlocks() const { return m_metadataBlocks; }
  const ContentInfo& content() const { return m_content; }
  const std::string& pathText() const { return m_pathText; }
  FileContainerParser* parent() const { return m_parent; }
  FileContainerParser* child() const { return m_child.get(); }
  std::uint32_t tocVersion() const { return m_tocVersion; }

 protected:
  friend class FileContainerStorage;

  std::vector<TocDescriptor> m_tocs;
  std::vector<FileContainerFormat::MetadataBlock> m_metadataBlocks;
  ContentInfo m_content;
  std::string m_pathText;
  FileContainerStorage* m_storage = nullptr;
  FileContainerParser* m_parent = nullptr;
  std::unique_ptr<FileContainerParser> m_child;
  std::uint32_t m_tocVersion = 1;
};

}  // namespace YQ::GP
