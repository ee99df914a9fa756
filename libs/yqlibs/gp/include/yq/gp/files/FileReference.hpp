#pragma once
// A reference to a file that another document stored in a stream, restored
// as a path.
//
// Record, in the stream's byte order:
//   u32 version   1 and 2: the component form; 3 and above: the URL form
//   u8  style     the system the components were written on: 1 Windows,
//                 2 classic Mac (':' separates folders), 3 slash-separated
//                 ('/' separates folders); in version 1 a style of 3 is 2
//   i8  kind      component form: which components follow; URL form: 0
//                 when the reference is not set
//   component form: Strings (u32 length, bytes): kind 1 volume, folder, file
//                 name, extension; kind 2 volume, folder; kind 3 volume;
//                 other kinds none
//   URL form:     bytes up to a NUL (at most 4,095 are kept): a file URL,
//                 optionally followed by a tag ("file:///C:/a.wav<7>")
//
// The path is the Windows-form text the record names, as UTF-8: the
// components joined by the Windows path rules ("C:\Samples\kick.wav"), or the
// path of the file URL. Nothing is reported: a short or unreadable stream
// gives empty components, and the path built from them.
#include <filesystem>
#include <string>

namespace YQ::GP {

class Stream;

class FileReference {
 public:
  // Reads one record at the stream's position.
  explicit FileReference(Stream& stream);

  // Empty when the record holds none.
  std::filesystem::path path;
  // The tag after the URL, with its leading '<'; empty otherwise.
  std::string tag;
};

// Finds the last '/' of the text, then the first '<' after it (from the
// start when there is no '/'): when there is one, `tag` receives the text
// from the '<' on and the text is cut before it. Otherwise both stay as
// they are.
void splitTag(std::string& text, std::string& tag);

// When the text is a file URL whose path fits 259 characters, `path` becomes
// that path; otherwise it stays as it was. The text is emptied either way.
void assignFromUrl(std::filesystem::path& path, std::string& text);

// The drive that the components of a reference written on another system
// are put on: "C:", the drive of the root folder.
std::string systemDriveName();

}  // namespace YQ::GP
