/*
 * Keeps a tree of case-insensitive keys and typed values under two roots and mirrors it in a JSON
 * file that several processes may share. A read takes m_, lets refresh() load the file if it
 * changed, checks the key and copies out the answer. A change takes m_, gets the file lock and
 * rereads through begin_change(), alters the nodes and calls save_change(), which replaces the
 * file by rename; when the save fails the nodes are put back. Open keys point at nodes, so a
 * reload merges into the existing nodes through adopt().
 */
#include "platform/registry_store.hpp"

#include "platform/utf.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <system_error>
#include <unordered_set>

#include "platform/fd_write.hpp"
#include "platform/win_time.hpp"

namespace platform {

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;
constexpr std::size_t kMaxDepth = 512;
constexpr int kFileFormat = 1;

// ---------------------------------------------------------------------------
// Text helpers

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Compares as unsigned bytes after folding ASCII letters only, so the bytes of non-ASCII
// characters sort after ASCII and keep their case. The order of Node::children rests on this
// function: "ab" equals "AB" and sorts before "ABC".
int compare_folded(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(fold(a[i]));
    const auto cb = static_cast<unsigned char>(fold(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool equal_folded(std::string_view a, std::string_view b) { return compare_folded(a, b) == 0; }

using utf::utf16_to_utf8;
using utf::utf8_to_utf16;
using utf::valid_utf8;

// Reads little-endian pairs whatever the host's byte order; an odd last byte is dropped.
std::u16string units_of(const std::vector<std::uint8_t>& data) {
  std::u16string out;
  out.reserve(data.size() / 2);
  for (std::size_t i = 0; i + 1 < data.size(); i += 2)
    out.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  return out;
}

void append_units(std::vector<std::uint8_t>& data, std::u16string_view text) {
  for (char16_t c : text) {
    data.push_back(static_cast<std::uint8_t>(c & 0xFF));
    data.push_back(static_cast<std::uint8_t>(c >> 8));
  }
}

bool is_text(RegType t) { return t == RegType::sz || t == RegType::expand_sz || t == RegType::multi_sz; }

std::string to_hex(const std::vector<std::uint8_t>& data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

// An odd length or a character that is no hex digit gives false. The output may then hold the
// bytes decoded so far, so callers drop it.
bool from_hex(std::string_view text, std::vector<std::uint8_t>& out) {
  if (text.size() % 2) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out.clear();
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return true;
}

std::chrono::system_clock::time_point wall_now() { return std::chrono::system_clock::now(); }

// Incremented before use for each store, so ids start at 1 and two stores of one process differ;
// check() relies on it to refuse another store's keys.
std::atomic<std::uint64_t> g_next_store_id{0};

}  // namespace

// ---------------------------------------------------------------------------
// RegValue

RegValue RegValue::dword(std::uint32_t v) {
  RegValue r;
  r.type = RegType::dword;
  // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) r.data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return r;
}

RegValue RegValue::qword(std::uint64_t v) {
  RegValue r;
  r.type = RegType::qword;
  for (int i = 0; i < 8; ++i) r.data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return r;
}

RegValue RegValue::string(std::u16string_view text, RegType type) {
  RegValue r;
  r.type = type;
  append_units(r.data, text);
  // The length 1 is needed: built from the literal alone, the view would stop at the NUL and
  // append nothing. "A" becomes 41 00 00 00.
  append_units(r.data, std::u16string_view(u"\0", 1));
  return r;
}

RegValue RegValue::string(std::string_view utf8, RegType type) { return string(utf8_to_utf16(utf8), type); }

// The list "a", "b" becomes a NUL b NUL NUL. An empty list is a single NUL, and an empty string in
// the list reads back as its end.
RegValue RegValue::multi_string(const std::vector<std::string>& utf8) {
  RegValue r;
  r.type = RegType::multi_sz;
  for (const std::string& s : utf8) {
    append_units(r.data, utf8_to_utf16(s));
    append_units(r.data, std::u16string_view(u"\0", 1));
  }
  append_units(r.data, std::u16string_view(u"\0", 1));
  return r;
}

RegValue RegValue::binary(std::span<const std::uint8_t> bytes, RegType type) {
  RegValue r;
  r.type = type;
  r.data.assign(bytes.begin(), bytes.end());
  return r;
}

// Both the type and the exact size must match; a dword of any other length yields nothing rather
// than a partial number.
std::optional<std::uint32_t> RegValue::as_dword() const {
  if (type != RegType::dword || data.size() != 4) return std::nullopt;
  return static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
         static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
}

std::optional<std::uint64_t> RegValue::as_qword() const {
  if (type != RegType::qword || data.size() != 8) return std::nullopt;
  std::uint64_t v = 0;
  // Runs from the last byte down, so the highest byte is shifted in first.
  for (int i = 7; i >= 0; --i) v = v << 8 | data[static_cast<std::size_t>(i)];
  return v;
}

// Cuts at the first NUL; data without one is taken whole, since binary() can store text of any
// shape.
std::optional<std::u16string> RegValue::as_u16string() const {
  if (!is_text(type)) return std::nullopt;
  std::u16string units = units_of(data);
  const std::size_t zero = units.find(u'\0');
  if (zero != std::u16string::npos) units.resize(zero);
  return units;
}

std::optional<std::string> RegValue::as_string() const {
  auto units = as_u16string();
  if (!units) return std::nullopt;
  return utf16_to_utf8(*units);
}

std::optional<std::vector<std::string>> RegValue::as_multi_string() const {
  if (!is_text(type)) return std::nullopt;
  // A plain string counts as a list of one. as_string() has a value here, as is_text() has passed.
  if (type != RegType::multi_sz) return std::vector<std::string>{*as_string()};
  std::vector<std::string> out;
  const std::u16string units = units_of(data);
  std::size_t start = 0;
  // For a NUL b NUL NUL: start 0 finds the NUL at 1 and takes "a", start 2 finds 3 and takes "b",
  // start 4 finds 4 and stops. A last string without its NUL is still taken.
  while (start < units.size()) {
    std::size_t end = units.find(u'\0', start);
    if (end == std::u16string::npos) end = units.size();
    if (end == start) break;  // the empty string ends the list
    out.push_back(utf16_to_utf8(std::u16string_view(units).substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Nodes

struct RegistryStore::Node {
  std::string name;
  std::vector<std::shared_ptr<Node>> children;  // sorted by name without regard to case
  // In the order they were added, which enum_value() shows; searched one by one without regard to
  // case.
  std::vector<std::pair<std::string, RegValue>> values;
  std::chrono::system_clock::time_point last_write{};
  // Set once the key is out of the tree. Open keys still hold the node, and check() reads this
  // flag to answer key_deleted.
  bool deleted = false;
  bool denied = false;  // refuses changes (deny_changes)

  // Whether this key or one below it refuses changes.
  bool tree_denied() const {
    if (denied) return true;
    for (const auto& c : children)
      if (c->tree_denied()) return true;
    return false;
  }

  // The first child not less than n: the match if there is one, else the place to insert. Callers
  // must compare the name themselves.
  std::vector<std::shared_ptr<Node>>::iterator lower(std::string_view n) {
    return std::lower_bound(
        children.begin(), children.end(), n,
        [](const std::shared_ptr<Node>& c, std::string_view v) { return compare_folded(c->name, v) < 0; });
  }

  std::shared_ptr<Node> child(std::string_view n) {
    auto it = lower(n);
    return it != children.end() && equal_folded((*it)->name, n) ? *it : nullptr;
  }

  // The pointer is good only until values changes; null when no name matches.
  std::pair<std::string, RegValue>* value(std::string_view n) {
    for (auto& v : values)
      if (equal_folded(v.first, n)) return &v;
    return nullptr;
  }

  void mark_deleted() {
    deleted = true;
    for (auto& c : children) c->mark_deleted();
  }
};

namespace {

std::shared_ptr<RegistryStore::Node> make_node(std::string name) {
  auto n = std::make_shared<RegistryStore::Node>();
  n->name = std::move(name);
  n->last_write = wall_now();
  return n;
}

// Appends to out without clearing it. An empty path names the root and adds nothing; a leading,
// trailing or doubled backslash makes an empty part and is refused.
WinError split_path(std::string_view path, std::vector<std::string>& out) {
  if (path.empty()) return win_error::success;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('\\', start);
    const std::string_view part =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty()) return win_error::bad_pathname;
    if (part.size() > kMaxKeyNameLength) return win_error::invalid_parameter;
    out.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out.size() > kMaxDepth ? win_error::invalid_parameter : win_error::success;
}

// The 32-bit view of the machine root sees "SOFTWARE\WOW6432Node" as "SOFTWARE".
void redirect(RegRoot root, RegView view, std::vector<std::string>& components) {
  if (root != RegRoot::local_machine || view != RegView::view32 || components.empty()) return;
  if (!equal_folded(components[0], "SOFTWARE")) return;
  // A path that already names the 32-bit branch is left alone, so redirecting twice changes
  // nothing; SOFTWARE\App becomes SOFTWARE\WOW6432Node\App just once.
  if (components.size() >= 2 && equal_folded(components[1], "WOW6432Node")) return;
  components.insert(components.begin() + 1, "WOW6432Node");
}

std::string join(std::string_view base, std::string_view sub) {
  if (base.empty()) return std::string(sub);
  if (sub.empty()) return std::string(base);
  std::string out(base);
  out += '\\';
  out += sub;
  return out;
}

// --- file form ---

json name_to_json(const std::string& name) {
  // JSON text must be UTF-8, so a name of other bytes goes out as an object with its hex form: the
  // single byte FF becomes {"hex": "ff"}.
  if (valid_utf8(name)) return name;
  return json{{"hex", to_hex(std::vector<std::uint8_t>(name.begin(), name.end()))}};
}

bool name_from_json(const json& j, std::string& out) {
  if (j.is_string()) {
    out = j.get<std::string>();
    return true;
  }
  if (j.is_object() && j.size() == 1 && j.contains("hex") && j["hex"].is_string()) {
    std::vector<std::uint8_t> bytes;
    if (!from_hex(j["hex"].get<std::string>(), bytes)) return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
  }
  return false;
}

// Writes the whole subtree by recursion. The deleted and denied flags are left out: they describe
// the nodes in memory, not the stored registry.
json node_to_json(const RegistryStore::Node& n) {
  json values = json::array();
  for (const auto& [name, v] : n.values)
    values.push_back(
        json{{"name", name_to_json(name)}, {"type", static_cast<std::uint32_t>(v.type)}, {"data", to_hex(v.data)}});
  json keys = json::array();
  for (const auto& c : n.children) keys.push_back(node_to_json(*c));
  return json{
      {"name", name_to_json(n.name)},
      {"modified", std::chrono::duration_cast<std::chrono::microseconds>(n.last_write.time_since_epoch()).count()},
      {"values", std::move(values)},
      {"keys", std::move(keys)}};
}

// Fills a fresh node and recurses with depth + 1, the roots being depth 0. On failure the node may
// be half filled, so the caller must not use it.
bool node_from_json(const json& j, RegistryStore::Node& n, std::size_t depth, std::string& error) {
  if (depth > kMaxDepth) return error = "keys nested too deeply", false;
  if (!j.is_object() || !j.contains("name") || !j.contains("values") || !j.contains("keys") ||
      !j["values"].is_array() || !j["keys"].is_array())
    return error = "malformed key", false;
  if (!name_from_json(j["name"], n.name)) return error = "malformed key name", false;
  // Root names are not checked, as the store keeps its own fixed names for them.
  if (depth > 0 && (n.name.empty() || n.name.size() > kMaxKeyNameLength || n.name.find('\\') != std::string::npos))
    return error = "invalid key name", false;
  if (j.contains("modified")) {
    if (!j["modified"].is_number_integer()) return error = "malformed time", false;
    // Microseconds that the clock's own duration can hold, and nothing else.
    using clock_duration = std::chrono::system_clock::duration;
    // Whole microseconds lose the fraction of the clock's limits; one step inward keeps the
    // conversion back from overflowing.
    constexpr auto lowest = std::chrono::duration_cast<std::chrono::microseconds>(clock_duration::min()).count() + 1;
    constexpr auto highest = std::chrono::duration_cast<std::chrono::microseconds>(clock_duration::max()).count() - 1;
    const json& m = j["modified"];
    // Numbers above the signed range arrive as unsigned and would turn negative in
    // get<std::int64_t>(), so unsigned ones are compared as such.
    if (m.is_number_unsigned() ? m.get<std::uint64_t>() > static_cast<std::uint64_t>(highest)
                               : (m.get<std::int64_t>() < lowest || m.get<std::int64_t>() > highest))
      return error = "time out of range", false;
    n.last_write = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<clock_duration>(std::chrono::microseconds(m.get<std::int64_t>())));
  }
  for (const json& v : j["values"]) {
    if (!v.is_object() || !v.contains("name") || !v.contains("type") || !v.contains("data") ||
        !v["type"].is_number_unsigned() || !v["data"].is_string())
      return error = "malformed value", false;
    std::string name;
    if (!name_from_json(v["name"], name) || name.size() > kMaxValueNameLength)
      return error = "malformed value name", false;
    const auto type = v["type"].get<std::uint64_t>();
    if (type > 0xFFFFFFFFu) return error = "malformed value type", false;
    RegValue value;
    value.type = static_cast<RegType>(type);
    if (!from_hex(v["data"].get<std::string>(), value.data)) return error = "malformed value data", false;
    if (n.value(name)) return error = "duplicate value name", false;
    n.values.emplace_back(std::move(name), std::move(value));
  }
  for (const json& k : j["keys"]) {
    auto child = std::make_shared<RegistryStore::Node>();
    if (!node_from_json(k, *child, depth + 1, error)) return false;
    // Inserted in sorted place whatever the order in the file, since child lookups are binary
    // searches. Names that differ only in case count as duplicates.
    auto it = n.lower(child->name);
    if (it != n.children.end() && equal_folded((*it)->name, child->name)) return error = "duplicate key name", false;
    n.children.insert(it, std::move(child));
  }
  return true;
}

// Parses a store file into the two roots; false with the reason in `error`.
bool parse_store(const std::string& text, RegistryStore::Node& user, RegistryStore::Node& machine, std::string& error) {
  const json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    error = "not a registry file";
  } else if (!doc.contains("format") || doc["format"] != kFileFormat) {
    error = "unknown registry file format";
  } else if (!doc.contains("HKEY_CURRENT_USER") || !doc.contains("HKEY_LOCAL_MACHINE")) {
    error = "registry file without its roots";
  } else {
    // The machine root is read only when the user root succeeded. The error text must come in
    // empty, as the result is judged by it.
    node_from_json(doc["HKEY_CURRENT_USER"], user, 0, error) &&
        node_from_json(doc["HKEY_LOCAL_MACHINE"], machine, 0, error);
  }
  return error.empty();
}

// Makes `n` hold what `f` holds, keeping the nodes (and so the open keys and
// the refusals) of keys that both have; keys that `f` lacks are deleted.
void adopt(RegistryStore::Node& n, RegistryStore::Node& f) {
  // Empties f as it goes. The children of f are already sorted, so kept is too, and the search in
  // n stays valid because n.children is replaced only at the end.
  n.values = std::move(f.values);
  n.last_write = f.last_write;
  std::vector<std::shared_ptr<RegistryStore::Node>> kept;
  kept.reserve(f.children.size());
  std::unordered_set<const RegistryStore::Node*> still;
  for (auto& fc : f.children) {
    if (auto nc = n.child(fc->name)) {
      nc->name = fc->name;
      adopt(*nc, *fc);
      still.insert(nc.get());
      kept.push_back(std::move(nc));
    } else {
      kept.push_back(fc);
    }
  }
  for (auto& c : n.children)
    if (!still.count(c.get())) c->mark_deleted();
  n.children = std::move(kept);
}

// The Windows number of a file error.
WinError error_of(int e) {
  // Errors that mean no room or no permission get their own number and the rest become
  // write_fault. Failures to open, stat or lock pass through here too.
  switch (e) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return win_error::disk_full;
    case EACCES:
    case EPERM:
    case EROFS:
      return win_error::access_denied;
    default:
      return win_error::write_fault;
  }
}

std::string reason(int e) { return std::error_code(e, std::generic_category()).message(); }

// "<file>.damaged-<UTC time>" for a store that does not parse.
std::string damaged_suffix() {
  const std::time_t t = static_cast<std::time_t>(calendar_now());
  std::tm utc{};
  // Stays as it is when the time can't be broken down, so there is still a name to move the file
  // to.
  char text[32] = "unknown-time";
  if (::gmtime_r(&t, &utc) != nullptr) std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return std::string(".damaged-") + text;
}

}  // namespace

// ---------------------------------------------------------------------------
// RegistryStore

RegistryStore::RegistryStore() : id_(++g_next_store_id) {
  roots_[0] = make_node("HKEY_CURRENT_USER");
  roots_[1] = make_node("HKEY_LOCAL_MACHINE");
}

RegistryStore::RegistryStore(std::filesystem::path file) : RegistryStore() {
  file_ = std::move(file);
  if (file_.empty()) return;  // no place for it: in memory only
  persist_ = true;
  std::lock_guard g(m_);
  refresh();
}

// Keys that outlive their store keep its nodes alive; no other store accepts them.
RegistryStore::~RegistryStore() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

// The lock on "<file>.lock", held for one change.
class RegistryStore::FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }
  // Waits without limit, and starts again when a signal breaks in. An open-file-description lock
  // also keeps out another store of this process with its own descriptor, which a per-process lock
  // would not.
  bool hold(int fd) {
    // These locks require l_pid to be 0, and l_len 0 covers the whole file; the empty braces set
    // both.
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    while (::fcntl(fd, F_OFD_SETLKW, &l) != 0)
      if (errno != EINTR) return false;
    fd_ = fd;
    return true;
  }
  void release() {
    // Only unlocks; the descriptor belongs to the store and is kept for the next change.
    if (fd_ < 0) return;
    struct flock l {};
    l.l_type = F_UNLCK;
    l.l_whence = SEEK_SET;
    ::fcntl(fd_, F_OFD_SETLK, &l);
    fd_ = -1;
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

namespace {

// The store's folder must be the user's own and closed to others' writes:
// nothing is read from or written to another's.
WinError folder_check(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return error_of(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return win_error::access_denied;
  return win_error::success;
}

}  // namespace

// Opens the lock file once and keeps it. The lock sits on a file of its own because save_locked()
// replaces the store file by rename, which would leave a lock on the old inode guarding nothing.
WinError RegistryStore::take_lock(FileLock& lock, bool make_folder) const {
  const fs::path folder = file_.has_parent_path() ? file_.parent_path() : fs::path(".");
  if (lock_fd_ >= 0 && lock_pid_ != ::getpid()) {
    // A forked child shares the parent's lock description: it needs its own.
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
  if (lock_fd_ < 0) {
    if (make_folder) {
      fs::path at;
      // Makes each missing level from the top down: for a/b/c it tries a, then a/b, then a/b/c. A
      // level already there gives EEXIST and is passed over.
      for (const fs::path& part : folder) {
        at /= part;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return error_of(errno);
      }
    }
    if (const WinError e = folder_check(folder)) return e;
    fs::path lock_path = file_;
    lock_path += ".lock";
    // O_NOFOLLOW makes the open fail when the name is a symbolic link.
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return error_of(errno);
    lock_fd_ = fd;
    lock_pid_ = ::getpid();
  }
  return lock.hold(lock_fd_) ? win_error::success : error_of(errno);
}

// Call with m_ held, before reading nodes. One stat() decides: while device, inode, size and time
// are those last seen, the nodes in memory are taken as current.
void RegistryStore::refresh() const {
  if (!persist_) return;
  struct stat st {};
  FileState now;
  if (::stat(file_.c_str(), &st) == 0) {
    now = {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
           static_cast<std::uint64_t>(st.st_size),
           static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  }
  if (now == seen_) return;
  if (now.exists && folder_check(file_.has_parent_path() ? file_.parent_path() : fs::path(".")) != 0) {
    load_error_ = file_.string() + ": the folder is not the user's own, or others may write it";
    return;
  }
  // A damaged file is set aside only under the lock; a reader that cannot
  // take it still reads.
  FileLock lock;
  const bool locked = now.exists && take_lock(lock, false) == win_error::success;
  reread(locked);
}

// The lock passes to the caller's FileLock and lasts until that is destroyed, after the save.
// Rereading under it lays the change on top of what other processes wrote, so their changes are
// not overwritten; but it may delete the caller's key, so check() must run again.
WinError RegistryStore::begin_change(FileLock& lock) {
  if (!persist_) return win_error::success;
  if (const WinError e = take_lock(lock, true)) {
    save_error_ = "cannot lock " + file_.string();
    return e;
  }
  reread(true);
  // reread() turns persist_ off when the file can't be read; the change that meets this is
  // refused.
  return persist_ ? win_error::success : win_error::access_denied;
}

void RegistryStore::reread(bool locked) const {
  const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  FileState now;
  std::string text;
  if (fd < 0) {
    if (errno != ENOENT) {
      load_error_ = "cannot read " + file_.string() + ": " + reason(errno);
      persist_ = false;  // leave it alone; changes stay in memory
      return;
    }
  } else {
    struct stat st {};
    // Taken from the open descriptor, so the state recorded belongs to the very file read below
    // even if the name is replaced meanwhile.
    if (::fstat(fd, &st) == 0) {
      now = {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
             static_cast<std::uint64_t>(st.st_size),
             static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }
    if (now == seen_) {
      ::close(fd);
      return;
    }
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        load_error_ = "cannot read " + file_.string() + ": " + reason(errno);
        ::close(fd);
        persist_ = false;
        return;
      }
      if (n == 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
  if (!now.exists) {
    // No file (yet, or removed by hand): what this store holds is written
    // at the next change.
    seen_ = now;
    return;
  }

  RegistryStore::Node user, machine;
  std::string error;
  if (!parse_store(text, user, machine, error)) {
    if (!locked) {
      load_error_ = file_.string() + ": " + error;  // the next change sets it aside, under the lock
      return;
    }
    // Set aside, never over another file; the store starts afresh.
    const std::string base = file_.string() + damaged_suffix();
    std::string aside;
    int e = EEXIST;
    // RENAME_NOREPLACE fails with EEXIST on a taken name: tries the base, then base-2 up to
    // base-100. Any other error ends the loop at once.
    for (int n = 1; n <= 100 && e == EEXIST; ++n) {
      aside = n == 1 ? base : base + "-" + std::to_string(n);
      e = ::renameat2(AT_FDCWD, file_.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    }
    if (e != 0) {
      load_error_ = file_.string() + ": " + error + "; cannot set it aside: " + reason(e);
      persist_ = false;
      return;
    }
    load_error_ = file_.string() + ": " + error + "; kept as " + aside;
    std::fprintf(stderr, "registry store: %s does not hold a registry (%s); kept as %s, starting afresh\n",
                 file_.c_str(), error.c_str(), aside.c_str());
    // parse_store() may have half filled the two. Adopting empty ones marks every key below the
    // roots deleted, and the blank state fits a file that is no longer there.
    user = RegistryStore::Node{};
    machine = RegistryStore::Node{};
    user.last_write = machine.last_write = wall_now();
    now = FileState{};
  }
  adopt(*roots_[0], user);
  adopt(*roots_[1], machine);
  roots_[0]->name = "HKEY_CURRENT_USER";
  roots_[1]->name = "HKEY_LOCAL_MACHINE";
  seen_ = now;
}

std::filesystem::path RegistryStore::default_file() {
  fs::path base;
  // A relative XDG_CONFIG_HOME is ignored and HOME is tried next.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = fs::path(home) / ".config";
  } else {
    // The home of the user's password entry; never a shared folder.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() gives -1 when there is no fixed limit; 16384 is used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    // Without a usable entry the path is empty, which makes a store that lives in memory only.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
        result->pw_dir == nullptr || result->pw_dir[0] != '/')
      return {};
    base = fs::path(result->pw_dir) / ".config";
  }
  return base / "Korvane" / "registry.json";
}

// A refusal on the node beats any access. A read-only root stops read_write keys but not
// administrator ones; a read key never passes.
bool RegistryStore::may_change(const Key& key) const {
  if (key.node_->denied) return false;
  switch (key.access_) {
    case RegAccess::administrator:
      return true;
    case RegAccess::read_write:
      return !read_only_[static_cast<int>(key.root_)];
    case RegAccess::read:
      break;
  }
  return false;
}

// The mark sits on the node in memory, not in the file, and survives a reload as long as the key
// does, since adopt() keeps the node.
WinError RegistryStore::deny_changes(const Key& key, bool deny) {
  std::lock_guard g(m_);
  refresh();
  if (const WinError e = check(key)) return e;
  key.node_->denied = deny;
  return win_error::success;
}

// Must pass before the key's node is used. A key without a node or of another store is
// invalid_handle; one whose node has left the tree is key_deleted.
WinError RegistryStore::check(const Key& key) const {
  if (!key.node_ || key.store_id_ != id_) return win_error::invalid_handle;
  if (key.node_->deleted) return win_error::key_deleted;
  return win_error::success;
}

WinError RegistryStore::resolve_path(RegRoot root, RegView view, std::string_view base, std::string_view sub,
                                     std::vector<std::string>& components, std::string& logical) const {
  // Keeps the path as the caller gave it, before redirection; keys store this form, and later
  // calls redirect it afresh.
  logical = join(base, sub);
  components.clear();
  if (const WinError e = split_path(logical, components)) return e;
  redirect(root, view, components);
  // Checked again, because redirect() may have added a level.
  return components.size() > kMaxDepth ? win_error::invalid_parameter : win_error::success;
}

WinError RegistryStore::open_key(RegRoot root, std::string_view path, RegAccess access, Key& out, RegView view) const {
  std::lock_guard g(m_);
  refresh();
  std::vector<std::string> components;
  std::string logical;
  if (const WinError e = resolve_path(root, view, {}, path, components, logical)) return e;
  if (access == RegAccess::read_write && read_only_[static_cast<int>(root)]) return win_error::access_denied;
  std::shared_ptr<Node> n = roots_[static_cast<int>(root)];
  for (const std::string& c : components) {
    n = n->child(c);
    if (!n) return win_error::file_not_found;
  }
  // Only the key itself is asked here, not those above it. Reading stays allowed.
  if (access != RegAccess::read && n->denied) return win_error::access_denied;
  Key k;
  k.node_ = std::move(n);
  k.store_id_ = id_;
  k.root_ = root;
  k.view_ = view;
  k.access_ = access;
  k.path_ = std::move(logical);
  // Set only on success; a failed call leaves the caller's key as it was.
  out = std::move(k);
  return win_error::success;
}

WinError RegistryStore::open_key(const Key& parent, std::string_view sub_path, RegAccess access, Key& out) const {
  std::string base;
  RegRoot root;
  RegView view;
  {
    // The parent's data is copied and the lock released first, as the overload takes m_ itself. It
    // walks from the root by path, so the parent's node is not used again.
    std::lock_guard g(m_);
    refresh();
    if (const WinError e = check(parent)) return e;
    base = parent.path_;
    root = parent.root_;
    view = parent.view_;
  }
  return open_key(root, join(base, sub_path), access, out, view);
}

WinError RegistryStore::create_key(RegRoot root, std::string_view path, Key& out, RegView view, bool* created,
                                   RegAccess access) {
  if (access == RegAccess::read) return win_error::invalid_parameter;
  std::lock_guard g(m_);
  std::vector<std::string> components;
  std::string logical;
  if (const WinError e = resolve_path(root, view, {}, path, components, logical)) return e;
  if (access != RegAccess::administrator && read_only_[static_cast<int>(root)]) return win_error::access_denied;
  FileLock lock;
  if (const WinError e = begin_change(lock)) return e;
  std::shared_ptr<Node> n = roots_[static_cast<int>(root)];
  {
    // The key itself, or the deepest one that exists when keys are missing,
    // must accept the change.
    std::shared_ptr<Node> deepest = n;
    for (const std::string& c : components) {
      std::shared_ptr<Node> next = deepest->child(c);
      if (!next) break;
      deepest = std::move(next);
    }
    if (deepest->denied) return win_error::access_denied;
  }
  // The first key made hangs below one that was there: taking it away again
  // takes every key made.
  std::shared_ptr<Node> first_parent, first_made;
  std::chrono::system_clock::time_point first_parent_write;
  // With only A present, A\B\C makes B under A, then C under B; first_parent is A and first_made
  // is B.
  for (const std::string& c : components) {
    std::shared_ptr<Node> next = n->child(c);
    if (!next) {
      next = make_node(c);
      if (!first_made) {
        first_parent = n;
        first_made = next;
        first_parent_write = n->last_write;
      }
      n->children.insert(n->lower(c), next);
      n->last_write = wall_now();
    }
    n = std::move(next);
  }
  // A path that was all there needs no save. On failure only first_parent needs its time back, as
  // the other parents touched are new nodes that go with first_made.
  if (first_made) {
    if (const WinError e = save_change()) {
      first_parent->children.erase(first_parent->lower(first_made->name));
      first_parent->last_write = first_parent_write;
      return e;
    }
  }
  Key k;
  k.node_ = std::move(n);
  k.store_id_ = id_;
  k.root_ = root;
  k.view_ = view;
  k.access_ = access;
  k.path_ = std::move(logical);
  out = std::move(k);
  if (created) *created = first_made != nullptr;
  return win_error::success;
}

WinError RegistryStore::create_key(const Key& parent, std::string_view sub_path, Key& out, bool* created) {
  std::string base;
  RegRoot root;
  RegView view;
  {
    std::lock_guard g(m_);
    refresh();
    if (const WinError e = check(parent)) return e;
    base = parent.path_;
    root = parent.root_;
    view = parent.view_;
    if (parent.access_ == RegAccess::read) {
      // A read handle may open what exists but not create below it.
      std::vector<std::string> components;
      std::string logical;
      if (const WinError e = resolve_path(root, view, base, sub_path, components, logical)) return e;
      std::shared_ptr<Node> n = roots_[static_cast<int>(root)];
      for (const std::string& c : components)
        if (!(n = n->child(c))) return win_error::access_denied;
    }
  }
  return create_key(root, join(base, sub_path), out, view, created,
                    parent.access_ == RegAccess::administrator ? RegAccess::administrator : RegAccess::read_write);
}

WinError RegistryStore::set_value(const Key& key, std::string_view name, const RegValue& value) {
  std::lock_guard g(m_);
  if (const WinError e = check(key)) return e;
  FileLock lock;
  if (const WinError e = begin_change(lock)) return e;
  // begin_change() may have loaded a file without this key, so it is checked again before the node
  // is touched.
  if (const WinError e = check(key)) return e;
  if (!may_change(key)) return win_error::access_denied;
  if (name.size() > kMaxValueNameLength) return win_error::invalid_parameter;
  std::optional<RegValue> before;
  // An existing value is overwritten in place and keeps the case of its stored name.
  if (auto* v = key.node_->value(name)) {
    before = std::move(v->second);
    v->second = value;
  } else {
    key.node_->values.emplace_back(std::string(name), value);
  }
  const auto write_before = key.node_->last_write;
  key.node_->last_write = wall_now();
  if (const WinError e = save_change()) {
    // A new value was appended last, so pop_back() removes just that one.
    if (before)
      key.node_->value(name)->second = std::move(*before);
    else
      key.node_->values.pop_back();
    key.node_->last_write = write_before;
    return e;
  }
  return win_error::success;
}

WinError RegistryStore::query_value(const Key& key, std::string_view name, RegValue& out) const {
  std::lock_guard g(m_);
  refresh();
  if (const WinError e = check(key)) return e;
  const auto* v = key.node_->value(name);
  if (!v) return win_error::file_not_found;
  out = v->second;
  return win_error::success;
}

WinError RegistryStore::delete_value(const Key& key, std::string_view name) {
  std::lock_guard g(m_);
  if (const WinError e = check(key)) return e;
  FileLock lock;
  if (const WinError e = begin_change(lock)) return e;
  if (const WinError e = check(key)) return e;
  if (!may_change(key)) return win_error::access_denied;
  auto& values = key.node_->values;
  auto it = std::find_if(values.begin(), values.end(), [&](const auto& v) { return equal_folded(v.first, name); });
  if (it == values.end()) return win_error::file_not_found;
  // The position is kept so that a failed save puts the value back where it was and enum_value()
  // indexes don't shift.
  const auto at = it - values.begin();
  auto removed = std::move(*it);
  values.erase(it);
  const auto write_before = key.node_->last_write;
  key.node_->last_write = wall_now();
  if (const WinError e = save_change()) {
    values.insert(values.begin() + at, std::move(removed));
    key.node_->last_write = write_before;
    return e;
  }
  return win_error::success;
}

WinError RegistryStore::delete_key(const Key& parent, std::string_view sub_path) {
  return remove(parent, sub_path, false);
}

WinError RegistryStore::delete_tree(const Key& parent, std::string_view sub_path) {
  return remove(parent, sub_path, true);
}

// An empty sub_path names the parent itself. Without tree a key that has children is refused; with
// it the whole subtree goes, unless a key in it refuses changes.
WinError RegistryStore::remove(const Key& parent, std::string_view sub_path, bool tree) {
  std::lock_guard g(m_);
  if (const WinError e = check(parent)) return e;
  std::vector<std::string> components;
  std::string logical;
  if (const WinError e = resolve_path(parent.root_, parent.view_, parent.path_, sub_path, components, logical))
    return e;
  if (components.empty()) return win_error::access_denied;  // a root key stays
  if (parent.access_ != RegAccess::administrator && read_only_[static_cast<int>(parent.root_)])
    return win_error::access_denied;
  FileLock lock;
  if (const WinError e = begin_change(lock)) return e;
  if (const WinError e = check(parent)) return e;
  std::shared_ptr<Node> above = roots_[static_cast<int>(parent.root_)];
  for (std::size_t i = 0; i + 1 < components.size(); ++i)
    if (!(above = above->child(components[i]))) return win_error::file_not_found;
  auto it = above->lower(components.back());
  if (it == above->children.end() || !equal_folded((*it)->name, components.back())) return win_error::file_not_found;
  if (!tree && !(*it)->children.empty()) return win_error::access_denied;
  if ((*it)->tree_denied()) return win_error::access_denied;
  const auto at = it - above->children.begin();
  std::shared_ptr<Node> removed = *it;
  above->children.erase(it);
  const auto write_before = above->last_write;
  above->last_write = wall_now();
  if (const WinError e = save_change()) {
    above->children.insert(above->children.begin() + at, std::move(removed));
    above->last_write = write_before;
    return e;
  }
  // Only after the save succeeded: had it failed, the subtree would be back in place and its open
  // keys still in use.
  removed->mark_deleted();
  return win_error::success;
}

// Indexes follow the sorted children at the moment of the call, so a key added or deleted between
// calls shifts those after it.
WinError RegistryStore::enum_key(const Key& key, std::size_t index, std::string& name) const {
  std::lock_guard g(m_);
  refresh();
  if (const WinError e = check(key)) return e;
  if (index >= key.node_->children.size()) return win_error::no_more_items;
  name = key.node_->children[index]->name;
  return win_error::success;
}

WinError RegistryStore::enum_value(const Key& key, std::size_t index, std::string& name, RegValue* value) const {
  std::lock_guard g(m_);
  refresh();
  if (const WinError e = check(key)) return e;
  if (index >= key.node_->values.size()) return win_error::no_more_items;
  name = key.node_->values[index].first;
  if (value) *value = key.node_->values[index].second;
  return win_error::success;
}

WinError RegistryStore::query_info(const Key& key, RegKeyInfo& out) const {
  std::lock_guard g(m_);
  refresh();
  if (const WinError e = check(key)) return e;
  const Node& n = *key.node_;
  RegKeyInfo info;
  info.sub_keys = n.children.size();
  info.values = n.values.size();
  // Name lengths are counted in bytes, without a terminator.
  for (const auto& c : n.children) info.max_sub_key_name = std::max(info.max_sub_key_name, c->name.size());
  for (const auto& v : n.values) info.max_value_name = std::max(info.max_value_name, v.first.size());
  info.last_write = n.last_write;
  out = info;
  return win_error::success;
}

WinError RegistryStore::flush() {
  std::lock_guard g(m_);
  if (!persist_) return win_error::success;
  FileLock lock;
  // Writes even when nothing changed here: begin_change() first takes in the file's newer content,
  // then the whole tree is saved.
  if (const WinError e = begin_change(lock)) return e;
  return save_change();
}

// Takes effect at once for keys already open, since may_change() looks at the flag at each change;
// it is not written to the file.
void RegistryStore::set_read_only(RegRoot root, bool read_only) {
  std::lock_guard g(m_);
  read_only_[static_cast<int>(root)] = read_only;
}

bool RegistryStore::read_only(RegRoot root) const {
  std::lock_guard g(m_);
  return read_only_[static_cast<int>(root)];
}

std::string RegistryStore::load_error() const {
  std::lock_guard g(m_);
  return load_error_;
}

std::string RegistryStore::save_error() const {
  std::lock_guard g(m_);
  return save_error_;
}

WinError RegistryStore::save_change() { return persist_ ? save_locked() : win_error::success; }

// Call with m_ and the file lock held. The text goes to a temporary file, is synced and then
// renamed over the store, so a reader sees the old file or the new one, never a part.
WinError RegistryStore::save_locked() {
  const json doc{{"format", kFileFormat},
                 {"HKEY_CURRENT_USER", node_to_json(*roots_[0])},
                 {"HKEY_LOCAL_MACHINE", node_to_json(*roots_[1])}};
  const std::string text = doc.dump(1) + '\n';
  const fs::path folder = file_.has_parent_path() ? file_.parent_path() : fs::path(".");
  // A new file of the user's only, in the store's own folder.
  std::string temp = (folder / (file_.filename().string() + ".tmp-XXXXXX")).string();
  // Replaces the X's in temp with the name chosen; using the same folder keeps the rename within
  // one file system.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    save_error_ = "cannot make a temporary file in " + folder.string() + ": " + reason(e);
    return error_of(e);
  }
  auto fail = [&](int e, const char* what) {
    ::unlink(temp.c_str());
    save_error_ = std::string(what) + " " + file_.string() + ": " + reason(e);
    return error_of(e);
  };
  struct stat st {};
  if (!write_all(fd, text) || ::fsync(fd) != 0 || ::fstat(fd, &st) != 0) {
    // Kept before close(), which may change errno.
    const int e = errno;
    ::close(fd);
    return fail(e, "cannot write");
  }
  if (::close(fd) != 0) return fail(errno, "cannot write");
  if (::rename(temp.c_str(), file_.c_str()) != 0) return fail(errno, "cannot replace");
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  // rename() keeps inode, size and modification time, so the state taken from the temporary file
  // is that of the new store file, and the next refresh() doesn't reload what was just written.
  seen_ = {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
           static_cast<std::uint64_t>(st.st_size),
           static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  save_error_.clear();
  return win_error::success;
}

// ---------------------------------------------------------------------------
// Process-wide store

namespace {

std::shared_ptr<RegistryStore> make_default_store() {
  return std::make_shared<RegistryStore>(RegistryStore::default_file());
}

}  // namespace

Service<RegistryStore>& registry_store_service() {
  // Never destroyed, so the store can still be reached during static destruction.
  static Service<RegistryStore>& service = *new Service<RegistryStore>(&make_default_store);
  return service;
}

std::shared_ptr<RegistryStore> registry_store() { return registry_store_service().get(); }

std::shared_ptr<RegistryStore> set_registry_store(std::shared_ptr<RegistryStore> store) {
  return registry_store_service().set(std::move(store));
}

}  // namespace platform
