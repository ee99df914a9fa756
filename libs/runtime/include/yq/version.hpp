#pragma once
// Software versions: three numbers with Semantic Versioning 2.0.0 pre-release
// identifiers and build metadata, or, for texts that are not Semantic
// Versioning, up to four numbers. Parsing, printing and ordering, and the two
// attributes of an update offer (its priority and its language).
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace yq {

class version {
 public:
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t patch = 0;
  std::int32_t fourth = 0;
  std::vector<std::string> pre_release;  // empty: a release version
  std::string build_metadata;            // empty: none
  bool has_fourth = false;               // the fourth number was given

  // The zero version: all numbers 0, no identifiers, no metadata.
  version() = default;
  version(std::int32_t major, std::int32_t minor, std::int32_t patch, std::vector<std::string> pre_release = {},
          std::string build_metadata = {});
  // From the packed form major * 10,000,000 + minor * 100,000 + patch
  // (non-negative).
  explicit version(int packed);

  version(const version&) = default;
  version(version&&) noexcept = default;
  version& operator=(const version&) = default;
  version& operator=(version&&) noexcept = default;

  // Reads a Semantic Versioning text (1.2.3-rc.1+build), else a loose text of
  // up to four numbers ("1.2", " 7 ", "1_2_3 (RC2)", "1.2.3.4"); any other
  // text gives the zero version. A number that does not fit in 32 signed bits
  // throws std::out_of_range. Texts of any length are read without deep
  // recursion.
  static version parse(std::string_view text);
  void assign(std::string_view text) { *this = parse(text); }

  // The first `components` parts: 1 major, 2 .minor, 3 .patch, 4 the
  // pre-release identifiers (or .fourth when there are neither identifiers
  // nor metadata), 5 also +metadata. Numbers are written unsigned.
  std::string to_string(unsigned components = 5) const;

  // Semantic Versioning precedence, then the fourth number when both sides
  // carry one. Build metadata never takes part. Numeric identifiers of any
  // length compare by value.
  std::weak_ordering compare(const version& other) const;

  // All four numbers are 0 (identifiers, metadata and has_fourth aside).
  bool is_zero() const { return major == 0 && minor == 0 && patch == 0 && fourth == 0; }
  void clear() { *this = version(); }

  friend bool operator==(const version& a, const version& b) { return a.compare(b) == 0; }
  friend std::weak_ordering operator<=>(const version& a, const version& b) { return a.compare(b); }
};

enum class update_priority : int { none = 0, critical = 1, important = 2, maintenance = 3, optional = 4 };

enum class update_language : int { none = 0, all = 1, english = 2, german = 3, spanish = 4, french = 5, japanese = 6 };

// "critical", "important", "maintenance", "optional"; none and unknown
// values give the empty text.
std::string to_string(update_priority priority);
// "all", "en", "de", "es", "fr", "jp"; none and unknown values give the
// empty text.
std::string to_string(update_language language);

// Lower-cases the text (global locale) and looks it up exactly; unknown
// texts give none.
update_priority update_priority_from_string(std::string_view text);
// Also takes the three-letter codes "eng", "deu", "spa", "fra", "jpn".
update_language update_language_from_string(std::string_view text);

namespace detail {

// The captures of the two version grammars; `matched` is false when the text
// does not match. Groups that did not take part are empty.
struct version_match {
  bool matched = false;
  std::string_view groups[6];
};

// ^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(?:-(pre-release))?(?:\+(build))?$
// of Semantic Versioning 2.0.0: groups 1-3 the numbers, 4 the pre-release
// identifiers, 5 the build metadata.
version_match match_semver(std::string_view text);

// ^\s*(\d+)(?:[.\-_/ ](\d+))?(?:[.\-_/ ](\d+))?(?:[.\-_/ ]*(?:\([CR]|\(RC)?(\d+)\)?)?\s*$
// with the captures an ECMAScript matcher gives (greedy, first match in
// priority order); groups 1-4 the numbers.
version_match match_loose_version(std::string_view text);

}  // namespace detail

}  // namespace yq
