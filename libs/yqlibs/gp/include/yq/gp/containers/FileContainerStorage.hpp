#pragma once
// A file container opened as one storage over its part files.
//
// The container file is part 0; part N lies beside it as <stem>.part<N>.
// `open` recognises an existing container (and checks that every TOC lies
// inside the part files), or starts a new one with a layout block; a sub-path
// selects a content. Parts are written unbuffered, so their sizes on disk are
// right while they are written and a refused write shows at once.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "yq/gp/containers/FileContainerParser.hpp"
#include "yq/gp/containers/MultiPartStorage.hpp"
#include "yq/gp/storage/FileStorage.hpp"

namespace YQ::GP {

class FileContainerStorage : public MultiPartStorage<FileStorage>, public FileContainerParser {
 public:
  using DiagnosticHook = std::function<void(const std::string&)>;

  FileContainerStorage();
  ~FileContainerStorage() override;

  // The container storage is open while it knows its container's file name.
  bool isOpen() const override { return !m_stem.empty(); }
  void close() override;
  // Flushes the current part and marks the size as changed.
  void flush() override;
  // 0 when not open; else the size of the part's file on disk (raises
  // std::filesystem::filesystem_error when it cannot be read).
  std::int64_t getPartSize(std::int32_t index) override;
  bool openPart(std::int32_t index) override;
  bool findPart(std::int64_t offset, std::int32_t& index, std::int64_t& partStart) override;

  // Mode 1 reads, mode 2 replaces the file, mode 3 reads and writes (an
  // existing file must then hold a layout block).
  virtual bool open(const std::filesystem::path& path, const std::string& subPath, int mode,
                    std::int64_t maxPartSize = NoLimit);
  virtual std::uint64_t readLarge(void* buffer, std::uint64_t count);
  virtual std::uint64_t writeLarge(const void* data, std::uint64_t count);
  virtual std::string getPartFileName(std::int32_t index) const;
  virtual bool locateContent(const ContentInfo& info, ContentLocation& location);

  std::filesystem::path getPartPath(std::int32_t index) const;
  void setPathNames(const std::filesystem::path& path);
  bool checkIntegrity();

  // The embedded parser's lookups.
  bool readTocs() override;
  bool findContentById(std::uint32_t id, std::uint32_t revision, ContentInfo& out) override;
  bool findContentByName(const std::string& name, std::uint32_t revision, ContentInfo& out) override;
  bool selectContentById(std::uint32_t id, std::uint32_t revision, ContentLocation& out) override;
  bool selectContentByName(const std::string& name, std::uint32_t revision, ContentLocation& out) override;

  // Selection of a content of the outermost container.
  bool openContent(const std::string& name, std::uint32_t revision);
  bool openContent(std::uint32_t id, std::uint32_t revision);
  bool openContentFromSubpath(const std::string& subPath, std::uint32_t revision);
  void clearSelection();
  // Highest revision of the entries with this id (or, for id 4294967295,
  // this name); 4294967295 when there is none.
  std::uint32_t getLatestRevision(std::uint32_t id, const std::string& name);
  // Appends every entry of every TOC of the parser (the embedded one when
  // null), with the absolute position of its data.
  void listContents(FileContainerParser* parser, std::vector<ContentInfo>& list);

  // Metadata blocks.
  void readMetadataBlocks();
  bool writeLayoutBlock(std::uint32_t tag, const std::string& name);
  bool writeDescriptionBlock(const void* payload, std::uint32_t size, bool atStart);
  std::uint32_t getContainerTag();
  bool setContainerTag(std::uint32_t tag);
  std::string getContainerName();
  bool setContainerName(const std::string& name);
  std::uint32_t metadataFlags() const { return m_metadataFlags; }

  const std::string& folder() const { return m_folder; }
  const std::string& stem() const { return m_stem; }
  const std::string& extension() const { return m_extension; }
  const std::string& currentContentPath() const { return m_currentContentPath; }

  // Receives the diagnostic texts of failed operations.
  void setDiagnosticHook(DiagnosticHook hook) { m_diagnostics = std::move(hook); }
  void diagnose(const std::string& text) const {
    if (m_diagnostics) m_diagnostics(text);
  }

 private:
  template <class Visit>
  bool walkEntries(const TocDescriptor& toc, std::size_t r, Visit&& visit);
  bool findContent(const std::uint32_t* id, const std::string* name, std::uint32_t revision, ContentInfo& out);
  bool selectFound(bool found, ContentLocation& out);
  bool attachChild(FileContainerParser& parent, const ContentInfo& info, std::string pathText);
  bool readExactly(void* buffer, std::uint64_t count) { return read(buffer, count) == count; }
  void restorePosition(std::int64_t position);

  std::string m_folder;
  std::string m_stem;
  std::string m_extension;
  std::string m_currentContentPath;
  std::uint32_t m_containerTag = 0;
  std::string m_containerName;
  std::uint32_t m_metadataFlags = 0;
  std::uint32_t m_lastId = 0;
  bool m_lockParts = false;
  // Parts present when the container was opened; a part created beyond them
  // starts empty even when a stale file of that name exists.
  std::int32_t m_partsAtOpen = 0;
  // Where each listed metadata block stands, and where the metadata ends.
  std::vector<std::int64_t> m_metadataOffsets;
  std::int64_t m_metadataEnd = 0;
  std::int64_t m_layoutOffset = -1;
  DiagnosticHook m_diagnostics;
};

bool isFileContainer(const std::filesystem::path& path, std::vector<FileContainerFormat::MetadataBlock>* blocks);
bool isFileContainerAt(const std::filesystem::path& path, std::int64_t offset,
                       std::vector<FileContainerFormat::MetadataBlock>* blocks);
bool isMultiPartFileContainer(const std::filesystem::path& path,
                              std::vector<FileContainerFormat::MetadataBlock>* blocks);
std::uint32_t readFileContainerTag(const std::filesystem::path& path);

}  // namespace YQ::GP
