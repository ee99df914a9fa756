#pragma once
// A file container opened as one storage over its part files.
//
// The container file is part 0; part N lies beside it as <stem>.part<N>.
// Through a symbolic link the container is the file the link names (its
// chain followed as a replacement follows it, FileReplacement.hpp), in every
// mode: the parts are named after that file and lie beside it, so a
// container saved through a link is read, appended to and deleted through
// it.
// `open` recognises an existing container (and checks that every TOC lies
// inside the part files), or starts a new one with a layout block; a sub-path
// selects a content. Parts are written unbuffered, so their sizes on disk are
// right while they are written and a refused write shows at once.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "yq/gp/containers/FileContainerParser.hpp"
#include "yq/gp/containers/MultiPartStorage.hpp"
#include "yq/gp/containers/ProgressListener.hpp"
#include "yq/gp/files/FileReplacement.hpp"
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
  // existing file must then hold a layout block). Mode 2 writes a new
  // container beside the file (a temporary and its parts), which takes the
  // file's place at `close` only when every write succeeded; else the old
  // container stays as it was, the temporary goes and `close` leaves state 3
  // and the reason in errno. A storage destroyed without `close`, or opened
  // again, drops the new container. Mode 3 appends in place: a failed append
  // is cut off again. A link that names nothing, or that may not be
  // followed, is refused. A refused file (mode 2: one the caller may not
  // write, /dev/stdout, a folder it may not write in) leaves the reason in
  // errno, as open(2) does, and in the diagnostic text.
  virtual bool open(const std::filesystem::path& path, const std::string& subPath, int mode,
                    std::int64_t maxPartSize = NoLimit);
  virtual std::uint64_t readLarge(void* buffer, std::uint64_t count);
  virtual std::uint64_t writeLarge(const void* data, std::uint64_t count);
  virtual std::string getPartFileName(std::int32_t index) const;
  virtual bool locateContent(const ContentInfo& info, ContentLocation& location);

  // The part's name and path (those of the file being replaced while a new
  // container is written in mode 2).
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
  // Writing. Each append is one new TOC where the walk over the TOCs ends
  // (bytes after the last TOC the walk reaches, such as the remains of an
  // append that never finished, are cut off first); the contents get the ids
  // after the largest id of the container. An append is durable (fsync) when
  // it reports success; one that fails is cut off again, leaving the
  // container as it was.
  void computeLastId();
  std::uint32_t lastId() const { return m_lastId; }
  // The new content's id, 0 on failure.
  std::uint32_t appendContent(const ContentInfo& record, bool resetSelection);
  // One id per record in list order; empty on failure.
  std::vector<std::uint32_t> appendContentList(const std::vector<ContentInfo>& records, bool withMapping,
                                               bool resetSelection);
  // The selected content.
  bool readSelectedContent(std::vector<std::uint8_t>& out);
  // Writes the selected content into `folder` (the container's folder when
  // empty) under `fileName` (the content's name when empty), which must be
  // one plain file-name component.
  bool extractSelectedContent(const std::filesystem::path& folder, std::filesystem::path& written,
                              const std::string& fileName);
  bool replaceSelectedContentData(const std::vector<std::uint8_t>& bytes, std::uint32_t revision);
  bool replaceSelectedContent(const ContentInfo& record);
  bool updateContent(const std::string& name, std::uint32_t revision, const ContentInfo& record);
  bool updateContent(std::uint32_t id, std::uint32_t revision, const ContentInfo& record);
  // Removing a content is not supported: selects it and reports false.
  bool removeContent(const std::string& name, std::uint32_t revision);
  bool removeContent(std::uint32_t id, std::uint32_t revision);
  bool listPartFiles(std::vector<std::string>& out) const;
  // Progress of the writing operations. The listener is owned by the storage.
  void setProgressListener(std::unique_ptr<ProgressListener> listener, std::uint32_t cookie);
  std::uint32_t progressPercent() const { return m_progressPercent; }
  std::uint32_t progressState() const { return m_progressState; }
  std::uint32_t progressCookie() const { return m_progressCookie; }

  std::uint32_t metadataFlags() const { return m_metadataFlags; }
  // Mode 2: the new container is incomplete and must not replace the file.
  void markWriteFailed() { m_writeFailed = true; }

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
  // Calls visit(entry record) for every entry of every TOC, from the first,
  // until a read fails; the position is restored.
  template <class Visit>
  void scanAllEntries(Visit&& visit);
  void setPercent(std::uint32_t percent, bool notify = true);
  void setProgressState(std::uint32_t state);
  FileContainerParser* selectedParser() const;
  // Progress state 1 and the selected parser; state 4 and null without one.
  FileContainerParser* startSelectedOperation();
  // Where part `index` is written: its path, or in mode 2 the temporary's.
  std::filesystem::path partFilePath(std::int32_t index) const;
  bool prepareAppend(bool resetSelection);
  // Cuts the byte space to `length`: the part holding that position is
  // truncated, the parts after it removed (and the layout block's count
  // follows).
  bool truncateTo(std::int64_t length);
  // Writes buffered bytes of every open part and makes them durable.
  bool syncParts();
  // Undoes a failed append that began at `start`.
  void undoAppend(std::int64_t start, std::uint32_t lastId);
  // Mode 2: commits the new container (with `commit`, when every write
  // succeeded) or drops it with its parts; false when it was not committed,
  // with the errno of the first failure in `error` (EIO for a write that
  // failed before).
  bool finishReplacement(bool commit, int* error = nullptr);
  enum class CopyResult { Done, ReadFailed, WriteFailed };
  CopyResult writeContentData(const ContentInfo& record);
  bool writeEntry(std::size_t r, std::uint64_t offset, std::uint32_t id, const ContentInfo& record);
  bool findSelectedEntry(const ContentInfo& selected, std::size_t& r, std::vector<std::uint8_t>& entry,
                         bool& headerRead);
  std::uint32_t m_progressPercent = 0;
  std::uint32_t m_progressState = 0;
  std::uint32_t m_progressCookie = 0;
  std::unique_ptr<ProgressListener> m_progressListener;

  std::string m_folder;
  std::string m_stem;
  std::string m_extension;
  // Mode 2: the stem of the temporary files (the extension is the target's).
  std::string m_fileStem;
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
  // Where the next append goes (the end of the walk over the TOCs).
  std::int64_t m_appendAt = 0;
  // Mode 2: the temporary that replaces the target at close, and whether a
  // write failed meanwhile.
  yq::filesystem::file_replacement m_replacement;
  bool m_writeFailed = false;
};

bool isFileContainer(const std::filesystem::path& path, std::vector<FileContainerFormat::MetadataBlock>* blocks);
bool isFileContainerAt(const std::filesystem::path& path, std::int64_t offset,
                       std::vector<FileContainerFormat::MetadataBlock>* blocks);
bool isMultiPartFileContainer(const std::filesystem::path& path,
                              std::vector<FileContainerFormat::MetadataBlock>* blocks);
std::uint32_t readFileContainerTag(const std::filesystem::path& path);

// Whether the container at `path` opens and holds the content the sub-path
// names.
bool containsSubpath(const std::filesystem::path& path, const std::string& subPath);
// Writes the content the sub-path names into a fresh private folder under the
// temporary folder, under the content's own name.
bool extractContentToTemp(const std::filesystem::path& path, const std::string& subPath,
                          std::filesystem::path& written);
// Appends the contents of B after those of A, with new ids from 1, in a new
// container that replaces A (and its part files) only once it is complete
// (through a link, the container the link names; the link stays).
bool mergeFileContainers(const std::filesystem::path& pathA, const std::filesystem::path& pathB);
// Removes a container file and all its part files (through a link, the
// container the link names, and the link).
bool deleteFileContainer(const std::filesystem::path& path);

// The records of `items` (from listContents of `source`) with their data read
// into `buffers`, which own it; false when any read falls short.
bool loadContentData(FileContainerStorage& source, const std::vector<ContentInfo>& items,
                     std::vector<ContentInfo>& records, std::vector<std::vector<std::uint8_t>>& buffers);

}  // namespace YQ::GP
