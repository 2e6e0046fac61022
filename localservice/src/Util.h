#pragma once

// Small helpers shared by the parts of the local service: randomness, encodings, strict
// percent-decoding and private files.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace localservice {

// Cryptographically strong random bytes; throws std::runtime_error when the generator fails.
std::string randomBytes(std::size_t count);
// `bytes` random bytes as base64url without padding: one-time codes and addresses.
std::string randomToken(std::size_t bytes = 32);
// `bytes` random bytes as lower-case hexadecimal: job identifiers.
std::string randomHex(std::size_t bytes);

std::string toHex(std::string_view data);

std::string base64UrlEncode(std::string_view data);
// Strict base64url: the URL alphabet, no padding, no white space; nullopt for anything else.
std::optional<std::string> base64UrlDecode(std::string_view text);

std::string sha256(std::string_view data);                           // 32 raw bytes
std::string hmacSha256(std::string_view key, std::string_view data); // 32 raw bytes
bool constantTimeEqual(std::string_view a, std::string_view b);

// Percent-decoding that refuses malformed escapes ("%4", "%zz"); '+' becomes a space only in
// form bodies and queries.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace = false);
// A path segment as the application escapes it: letters, digits and ",$_-.*!'" stay, every
// other byte becomes "%" and two upper-case hexadecimal digits.
std::string escapePathSegment(std::string_view text);
// A query value: the unreserved characters of RFC 3986 stay.
std::string escapeQueryValue(std::string_view text);

using Fields = std::vector<std::pair<std::string, std::string>>;

// "name=value&name2=value2" (a query or a form body), decoded. Returns nullopt and sets `error`
// for malformed escapes, more than `maxFields` fields, a name or value longer than
// `maxValueBytes` once decoded, or a name given twice.
std::optional<Fields> parseFields(std::string_view text, std::size_t maxFields, std::size_t maxValueBytes,
                                  std::string& error);
const std::string* findField(const Fields& fields, std::string_view name);

bool isAsciiPrintable(std::string_view text); // 0x20 to 0x7e only
bool startsWith(std::string_view text, std::string_view prefix);
std::string toLower(std::string_view text);

// True when `text` has no JSON array or object nested deeper than `maxDepth` (strings skipped),
// so that a parser never recurses deeply on hostile input.
bool jsonNestingWithin(std::string_view text, int maxDepth);

// A folder only this user can enter: created with mode 0700 when missing (with its parents), and
// refused when it is a symbolic link or belongs to someone else; wider modes are narrowed.
void ensurePrivateDirectory(const std::filesystem::path& dir);

// Writes a whole file through a temporary file in the same folder, flushed to disk and renamed
// over the target, so readers see the old or the new content, never a part.
void writeFileAtomically(const std::filesystem::path& path, std::string_view data, mode_t mode);

// The content of a regular file of at most `maxBytes`; nullopt when missing, not a regular file,
// unreadable or larger.
std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::size_t maxBytes);

// A unique name for a temporary file beside `path`.
std::filesystem::path temporarySibling(const std::filesystem::path& path);

// The value of GLIBC_TUNABLES that also asks glibc's malloc for transparent huge pages, given the
// current value (null when unset); nullopt when the current value already says either way.
std::optional<std::string> tunablesWithHugePages(const char* current);

} // namespace localservice
