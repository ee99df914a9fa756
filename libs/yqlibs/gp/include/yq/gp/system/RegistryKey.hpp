#pragma once
// One registry key, addressed by a path below the current user's or the
// local machine's root and opened with a set of flags. A key is one of:
//
// - a single key under one root, in the machine root's 64-bit or 32-bit
//   view, opened for reading, for reading and writing, or created when
//   missing;
// - a read-only merged view of the same path in three places (the user
//   root, the machine root's 64-bit view, its 32-bit view), whose reads take
//   the first place that holds the value;
// - a machine key reached through the elevated registry broker, for a
//   process without the rights to change machine-wide settings.
//
// Paths, names and texts are UTF-8 (invalid sequences are skipped, a name
// ends at its first NUL); every form of a call, std::string or C text,
// addresses the same value. Failures are reported as false; outputs of
// failed reads keep their values.
//
// Every operation that opens, reads, writes, lists or deletes holds the
// registry module's mutex (Registry.hpp) for its whole duration; close,
// isOpen, flags, path, flush and forceElevation do not.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace YQ::GP {

enum class RegistryValueKind : std::int32_t {
  Number = 1,  // REG_DWORD, REG_QWORD
  Text = 2,    // REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ
};

// One listed value.
struct RegistryValueInfo {
  std::string name;  // UTF-8
  RegistryValueKind kind = RegistryValueKind::Number;
  // The merged view's place (0 user, 1 machine, 2 machine 32-bit view), or
  // the single key's source.
  std::int32_t source = 0;
};

class RegistryKey {
 public:
  // Open flags, combined by OR.
  enum Flag : std::uint32_t {
    Read = 0x01,      // read access
    Write = 0x02,     // read and write access
    Create = 0x04,    // all access; the key is created when it cannot be opened
    User = 0x08,      // the current user's root
    Machine = 0x10,   // the local machine's root (User wins when both are set)
    Elevated = 0x20,  // a machine key through the broker; dropped when the process runs elevated
    View32 = 0x40,    // the machine root's 32-bit view
    AllRoots = 0x80,  // with Read: the merged view
    NoUser = 0x100,   // with Read and AllRoots: the merged view leaves out the user root
  };

  // Where an open single key lives.
  enum class Source : std::int32_t { User = 0, Machine = 1, Machine32 = 2, None = 3 };

  RegistryKey();
  // Closes the key (flushing a single key first) and zeroes the object.
  ~RegistryKey();
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  bool open(const std::string& path, std::uint32_t flags);
  // open(parent's path + "\" + name, parent's flags).
  bool openChild(const RegistryKey& parent, const std::string& name);
  // Opens `key` at this key's path + "\" + name with this key's flags,
  // without Create (openSubKey) or with it (createSubKey).
  bool openSubKey(RegistryKey& key, const std::string& name) const;
  bool createSubKey(RegistryKey& key, const std::string& name) const;
  // open("Software\Korvane\" + name, flags).
  bool openProductKey(const std::string& name, std::uint32_t flags);
  void close();

  bool isOpen() const;
  std::uint32_t flags() const;
  const std::string& path() const;
  Source source() const;
  // Writes the key's changes out when it is open for writing.
  void flush();

  // Appends the names of the direct sub-keys (in a merged view, of each
  // place in turn). False when the key is not open.
  bool getSubKeyNames(std::vector<std::string>& names) const;
  // Whether a direct sub-key of that name opens; with `recursive` also
  // whether a sub-key anywhere below has exactly that name.
  bool hasSubKey(const std::string& name, bool recursive) const;
  // Appends the number and text values; true when `values` is not empty
  // afterwards.
  bool getValues(std::vector<RegistryValueInfo>& values) const;
  std::uint64_t valueCount() const;

  // Whether a non-empty number or text value of that name exists.
  bool hasValue(const std::string& name) const;
  bool hasValue(const char* name) const;

  // A REG_DWORD of 4 bytes (a float takes its bit pattern).
  bool getInt(const std::string& name, std::int32_t& out) const;
  bool getInt(const char* name, std::int32_t& out) const;
  bool getUInt(const std::string& name, std::uint32_t& out) const;
  bool getUInt(const char* name, std::uint32_t& out) const;
  bool getFloat(const std::string& name, float& out) const;
  bool getFloat(const char* name, float& out) const;
  // True for a number other than 0.
  bool getBool(const std::string& name, bool& out) const;
  bool getBool(const char* name, bool& out) const;
  // A text value up to its first NUL (of a multi-string the first string),
  // not expanded.
  bool getString(const std::string& name, std::string& out) const;
  bool getString(const char* name, std::string& out) const;

  bool setInt(const std::string& name, std::int32_t value);
  bool setInt(const char* name, std::int32_t value);
  bool setUInt(const std::string& name, std::uint32_t value);
  bool setUInt(const char* name, std::uint32_t value);
  bool setFloat(const std::string& name, float value);
  bool setFloat(const char* name, float value);
  bool setBool(const std::string& name, bool value);
  bool setBool(const char* name, bool value);
  bool setString(const std::string& name, const std::string& value);
  bool setString(const std::string& name, const char* value);
  bool setString(const char* name, const std::string& value);
  bool setString(const char* name, const char* value);

  // Deletes a sub-key (with everything below it when recursive).
  bool deleteSubKey(const std::string& name, bool recursive);
  // Deletes the key itself and leaves this object closed. A merged view
  // cannot be deleted: false.
  bool deleteKey(bool recursive);
  bool deleteValue(const std::string& name);
  // The key's last write time (UTC).
  bool getLastWriteTime(boost::posix_time::ptime& out) const;

  // Whether the key opens with `flags` (Create is ignored: nothing is
  // created).
  static bool keyExists(const std::string& path, std::uint32_t flags);
  // The same, then hasValue(name) on it.
  static bool valueExists(const std::string& path, std::uint32_t flags, const std::string& name);
  // From now on machine keys opened with Write or Create go through the
  // broker.
  static void forceElevation();

  struct Impl;

 private:
  Impl& impl() noexcept;
  const Impl& impl() const noexcept;

  alignas(std::max_align_t) unsigned char area_[256];
};

namespace DETAIL {
// Forgets forceElevation (tests).
void resetForcedElevation();
}  // namespace DETAIL

}  // namespace YQ::GP
