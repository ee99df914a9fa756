/*
 * Rebuilds a file path from a stream, out of separate volume, folder, name and extension strings
 * before version 3 and out of a URL text from version 3 on. The constructor must read the fields
 * in their stored order, as each one decides what follows. A URL text first gives up its tag in
 * splitTag and then goes through assignFromUrl.
 */
#include "yq/gp/files/FileReference.hpp"

#include <algorithm>
#include <cstdint>

#include "platform/shell_url.hpp"
#include "yq/gp/storage/IStorage.hpp"
#include "yq/gp/storage/Stream.hpp"
#include "yq/gp/text/TextConversions.hpp"
#include "yq/gp/text/WindowsPathText.hpp"

namespace YQ::GP {
namespace {

enum : std::uint8_t { StyleWindows = 1, StyleMac = 2, StyleSlashes = 3 };

// The URL form keeps at most this many bytes of its text.
constexpr std::size_t MaxUrlBytes = 4095;

std::string readUrlText(Stream& stream) {
  std::string text;
  while (text.size() < MaxUrlBytes) {
    const char c = static_cast<char>(stream.readUInt8());
    const IStorage* storage = stream.storage();
    // The state is checked after the read, so a byte from a failed read is not added; reaching the
    // end is still accepted.
    if (storage == nullptr || (storage->state() != StorageOk && storage->state() != StorageAtEnd)) break;
    if (c == '\0') break;
    text += c;
  }
  return text;
}

}  // namespace

FileReference::FileReference(Stream& stream) {
  const std::uint32_t version = stream.readUInt32();
  std::uint8_t style = stream.readUInt8();
  const std::int8_t kind = stream.readInt8();
  if (kind == 0 && version <= 2) return;
  if (version < 2 && style == StyleSlashes) style = StyleMac;

  if (version >= 3) {
    // Read even for kind 0, so that the stream ends up past the text.
    std::string text = readUrlText(stream);
    if (kind == 0) return;
    splitTag(text, tag);
    assignFromUrl(path, text);
    return;
  }

  std::string volume, folder, fileName, extension;
  // Kind 1 stores all four strings, kind 2 volume and folder, kind 3 the volume alone.
  if (kind >= 1 && kind <= 3) volume = stream.readString();
  if (kind == 1 || kind == 2) folder = stream.readString();
  if (kind == 1) {
    fileName = stream.readString();
    extension = stream.readString();
  }
  const TextEncoding encoding = style == StyleMac ? TextEncoding::SystemMac : TextEncoding::SystemAnsi;
  // The stored volume is read but replaced for the other two styles: the Mac folder "Docs:Work"
  // ends up as "Docs\Work" under "C:".
  if (style != StyleWindows) volume = systemDriveName();
  if (style == StyleMac) std::replace(folder.begin(), folder.end(), ':', '\\');
  if (style == StyleSlashes) std::replace(folder.begin(), folder.end(), '/', '\\');

  std::string text = decodeText(volume, encoding);
  const std::string decodedFolder = decodeText(folder, encoding);
  const std::string decodedName = decodeText(fileName, encoding);
  const std::string decodedExtension = decodeText(extension, encoding);
  // Without a folder, the name and extension are left out and the path is the volume alone.
  if (!decodedFolder.empty()) {
    appendWindowsPath(text, decodedFolder);
    if (!decodedName.empty()) {
      appendWindowsPath(text, decodedName);
      if (!decodedExtension.empty()) replaceWindowsExtension(text, decodedExtension);
    }
  }
  path = std::filesystem::path(text);
}

void splitTag(std::string& text, std::string& tag) {
  const std::size_t slash = text.rfind('/');
  const std::size_t open = text.find('<', slash == std::string::npos ? 0 : slash + 1);
  if (open == std::string::npos) return;
  tag = text.substr(open);
  text.resize(open);
}

void assignFromUrl(std::filesystem::path& path, std::string& text) {
  // Through UTF-16, as the URL routines of the Windows shell take it: what is
  // not UTF-8 does not reach the path.
  const std::string url = wideToUtf8(utf8ToWide(text));
  // The caller's text is emptied whatever follows, while path keeps its old value if the URL is
  // refused.
  text.clear();
  if (!platform::url_is_file_url(url)) return;
  std::string converted;
  if (platform::path_create_from_url(url, converted, platform::max_path_length) != platform::hresult::s_ok) return;
  path = std::filesystem::path(converted);
}

std::string systemDriveName() { return "C:"; }

}  // namespace YQ::GP
