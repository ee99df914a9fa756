#pragma once
// A scratch folder for tests that work on real files, removed with everything
// in it.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace platform::testing {

class ScratchDir {
 public:
  // A new, empty folder every time: a name made from the process id alone
  // could meet the leftovers of an earlier process with the same id that
  // was killed before it cleaned up.
  ScratchDir() {
    std::string name = (std::filesystem::temp_directory_path() / "yq_scratch_XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr)
      throw std::filesystem::filesystem_error("cannot make a scratch folder", name,
                                              std::error_code(errno, std::generic_category()));
    m_path = name;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Writes `content` to the file `name` in the folder (replacing it),
  // creating the folders of a name like "a/b/c".
  std::filesystem::path file(const std::string& name, const std::string& content) const {
    const std::filesystem::path p = m_path / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    return p;
  }
  // Creates the folder `name` (with its parents) in the folder.
  std::filesystem::path folder(const std::string& name) const {
    const std::filesystem::path p = m_path / name;
    std::filesystem::create_directories(p);
    return p;
  }
  std::filesystem::path operator/(const std::string& name) const { return m_path / name; }
  const std::filesystem::path& path() const { return m_path; }

  static std::string contents(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path m_path;
};

}  // namespace platform::testing
