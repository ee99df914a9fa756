#pragma once
// Windows-form path texts, handled on their text by the rules of the Windows
// path library, on any system: references that documents store name files of
// a Windows machine ("C:\Samples\kick.wav"), whatever system reads them.
//
// '\' and '/' both separate; '\' is the one written. A root name is a drive
// ("C:") or a network host ("\\server"); the root directory is the run of
// separators right after the root name. A path is absolute when it has a
// drive and a root directory, or a network host.
#include <string>
#include <string_view>

namespace YQ::GP {

std::string_view windowsRootName(std::string_view path);
std::string_view windowsRootDirectory(std::string_view path);
bool isAbsoluteWindowsPath(std::string_view path);
// The last element, empty when the path ends in a separator or has nothing
// after its root.
std::string_view windowsFileName(std::string_view path);
// From the last '.' of the file name; empty for "." and "..", for a name
// whose only '.' is its first character and for a name without one.
std::string_view windowsExtension(std::string_view path);

// Appends `more` as the library's path append does: an absolute `more`, or
// one with another root name, replaces the path; a `more` with a root
// directory keeps only the path's root name; otherwise one separator is put
// between them when the path has a file name (or is a bare network host).
void appendWindowsPath(std::string& path, std::string_view more);
// Replaces the extension (or adds one); a '.' is put before `extension`
// unless it is empty or starts with one.
void replaceWindowsExtension(std::string& path, std::string_view extension);

}  // namespace YQ::GP
