/*
 * Takes Windows paths apart and joins them purely as text, so the results do not depend on the
 * host system's path rules. A path is read as root name, root directory and the rest; rootNameEnd
 * finds the first boundary and the other functions build on it. The returned views point into the
 * caller's characters and last only as long as those do.
 */
#include "yq/gp/text/WindowsPathText.hpp"

namespace YQ::GP {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool hasDrive(std::string_view path) { return path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == ':'; }

// The length of the root name.
std::size_t rootNameEnd(std::string_view path) {
  if (hasDrive(path)) return 2;
  // "\\server": two separators and a name up to the next separator.
  if (path.size() >= 3 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2])) {
    // Index 2 is already known to be no separator, so the scan starts at 3. "\\srv\x" gives 5.
    std::size_t end = 3;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    return end;
  }
  return 0;
}

// A run of separators counts as one root directory, however long it is.
std::size_t rootDirectoryEnd(std::string_view path) {
  std::size_t end = rootNameEnd(path);
  while (end < path.size() && isSeparator(path[end])) ++end;
  return end;
}

}  // namespace

std::string_view windowsRootName(std::string_view path) { return path.substr(0, rootNameEnd(path)); }

std::string_view windowsRootDirectory(std::string_view path) {
  const std::size_t start = rootNameEnd(path);
  return path.substr(start, rootDirectoryEnd(path) - start);
}

// Both a drive and a separator are needed: "C:a" and "\a" are relative, while a server name alone
// is absolute.
bool isAbsoluteWindowsPath(std::string_view path) {
  if (hasDrive(path)) return path.size() >= 3 && isSeparator(path[2]);
  return rootNameEnd(path) != 0;
}

// The scan stops at the root, so "C:a.txt" gives "a.txt" and "C:\" gives an empty name, as does
// any path ending in a separator.
std::string_view windowsFileName(std::string_view path) {
  const std::size_t relative = rootDirectoryEnd(path);
  std::size_t start = path.size();
  while (start > relative && !isSeparator(path[start - 1])) --start;
  return path.substr(start);
}

std::string_view windowsExtension(std::string_view path) {
  const std::string_view name = windowsFileName(path);
  if (name == "." || name == "..") return {};
  const std::size_t dot = name.rfind('.');
  // A leading dot belongs to the name, so ".profile" has no extension; "a.tar.gz" has ".gz".
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot);
}

// The second argument must not view the first, whose storage may move before the append. "C:\a"
// with "D:b" becomes "D:b", with "C:b" it becomes "C:\a\b".
void appendWindowsPath(std::string& path, std::string_view more) {
  const std::size_t moreRootEnd = rootNameEnd(more);
  if (isAbsoluteWindowsPath(more) || (moreRootEnd != 0 && windowsRootName(path) != more.substr(0, moreRootEnd))) {
    path.assign(more);
    return;
  }
  const std::size_t rootEnd = rootNameEnd(path);
  if (moreRootEnd < more.size() && isSeparator(more[moreRootEnd])) {
    // A rooted second path without a new root name keeps only the old one: "C:\a" with "\x"
    // becomes "C:\x".
    path.resize(rootEnd);
  } else if (rootEnd == path.size()) {
    // Nothing after the root name: only a network host wants a separator
    // ("\\server" is absolute; "C:" and "" are not).
    if (rootEnd >= 3) path += '\\';
  } else if (!isSeparator(path.back())) {
    path += '\\';
  }
  path.append(more.substr(moreRootEnd));
}

// An empty extension just removes the old one, and the dot is optional: "a.txt" with "dat" or
// ".dat" becomes "a.dat".
void replaceWindowsExtension(std::string& path, std::string_view extension) {
  path.resize(path.size() - windowsExtension(path).size());
  if (extension.empty()) return;
  if (extension.front() != '.') path += '.';
  path.append(extension);
}

}  // namespace YQ::GP
