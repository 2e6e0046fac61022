/*
 * Turns bytes into text and back (hexadecimal, base64url, percent-escapes), draws random values,
 * hashes, parses form fields, and reads and writes files. The functions keep no state between
 * calls and report trouble in two ways: unacceptable input yields nullopt, false or a null
 * pointer, while a failing system or OpenSSL call throws, except in readSmallFile. They build on
 * one another: randomToken and randomHex encode what randomBytes draws, parseFields relies on
 * percentDecode and findField, and writeFileAtomically takes its temporary name from
 * temporarySibling.
 */
#include "Util.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace localservice {

namespace {

// The position of a character is its 6-bit value, and base64UrlDecode spells out the same order in
// its ranges, so the two must change together.
constexpr char base64UrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char hexDigits[] = "0123456789abcdef";
constexpr char upperHexDigits[] = "0123456789ABCDEF";

// Returns 0 to 15 for a digit in either case and -1 for any other character, which percentDecode
// takes as a malformed escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Compares ASCII ranges directly, so the locale has no influence and bytes from 0x80 up are never
// letters.
bool isAlphaNumeric(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Works byte by byte: a multi-byte UTF-8 character becomes one escape per byte, and '%' is escaped
// too unless `keep` lists it. With "-._~" kept, "a/b" becomes "a%2Fb", since '/' is 0x2F: high
// half 2, low half 15.
std::string escapeKeeping(std::string_view text, std::string_view keep) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // A plain char may be signed; without the cast a byte such as 0xE9 would give a negative
        // table index after the shift.
        const auto c = static_cast<unsigned char>(ch);
        if (isAlphaNumeric(c) || keep.find(ch) != std::string_view::npos) {
            out += ch;
        } else {
            out += '%';
            out += upperHexDigits[c >> 4];
            out += upperHexDigits[c & 15];
        }
    }
    return out;
}

// Reads errno when it is called, so a caller that cleans up first has to preserve the value, as
// writeFileAtomically does after a failed rename.
[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// write() may accept only part of the data, so the view shrinks by what was taken until it is
// empty. An interrupted call is repeated with the same remainder.
void writeAll(int fd, std::string_view data, const std::string& what) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwErrno(what);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

// A count of 0 returns an empty string without calling the generator. Otherwise `count` must fit
// in an int, the type RAND_bytes takes.
std::string randomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("the random number generator failed");
    return bytes;
}

// The default of 32 bytes gives 43 characters: ten groups of three make 40, and the two bytes left
// make 3 more.
std::string randomToken(std::size_t bytes) {
    return base64UrlEncode(randomBytes(bytes));
}

std::string randomHex(std::size_t bytes) {
    return toHex(randomBytes(bytes));
}

std::string toHex(std::string_view data) {
    std::string out;
    out.reserve(data.size() * 2);
    for (const char ch : data) {
        const auto c = static_cast<unsigned char>(ch);
        out += hexDigits[c >> 4];
        out += hexDigits[c & 15];
    }
    return out;
}

std::string base64UrlEncode(std::string_view data) {
    std::string out;
    // Rounds up to whole groups of four, the padded length; the unpadded result is at most this
    // long.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
    // Written as i + 3 <= size because size - 3 would wrap around for inputs shorter than three
    // bytes.
    for (; i + 3 <= data.size(); i += 3) {
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += base64UrlAlphabet[(v >> 18) & 63];
        out += base64UrlAlphabet[(v >> 12) & 63];
        out += base64UrlAlphabet[(v >> 6) & 63];
        out += base64UrlAlphabet[v & 63];
    }
    // One byte left over fills two characters, the second padded with four zero bits: "f" (0x66)
    // splits into 25 and 32, giving "Zg". Two bytes left over fill three characters with two zero
    // bits at the end.
    if (data.size() - i == 1) {
        const unsigned v = byte(i) << 16;
        out += base64UrlAlphabet[(v >> 18) & 63];
        out += base64UrlAlphabet[(v >> 12) & 63];
    } else if (data.size() - i == 2) {
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
        out += base64UrlAlphabet[(v >> 18) & 63];
        out += base64UrlAlphabet[(v >> 12) & 63];
        out += base64UrlAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::optional<std::string> base64UrlDecode(std::string_view text) {
    // A final group of one character carries only 6 bits, too few for a byte, so no encoder
    // produces this length.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : text) {
        int v = -1;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '-')
            v = 62;
        else if (c == '_')
            v = 63;
        if (v < 0)
            return std::nullopt;
        // Bytes already output stay in the upper bits and eventually shift out; only the lowest
        // `bits` bits still count.
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        // At most 6 bits wait from earlier rounds, so one new character completes at most one
        // byte. For "Zg", 12 bits are collected, the upper 8 give 0x66 and 4 zero bits remain;
        // "Zh" would leave a 1 there and be refused.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    // Leftover bits must be zero, so that every text has one decoding only.
    if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0)
        return std::nullopt;
    return out;
}

std::string sha256(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    // The length is passed explicitly because a digest may contain zero bytes, which would end a C
    // string early.
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string hmacSha256(std::string_view key, std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length) == nullptr)
        throw std::runtime_error("HMAC-SHA-256 failed");
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// CRYPTO_memcmp takes a time that does not depend on where the contents differ. The sizes are
// compared first, since it reads a.size() bytes from both; a difference in length therefore
// returns at once.
bool constantTimeEqual(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Decodes in one pass and never looks again at its own output: "%2B" yields '+' even when
// `plusIsSpace` is set, and "%2541" yields "%41".
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: "%41" has size 3 and passes at i = 0, "%4" has
            // size 2 and is refused.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string escapePathSegment(std::string_view text) {
    return escapeKeeping(text, ",$_-.*!'");
}

// A space becomes "%20" and '+' becomes "%2B", so percentDecode restores the value whichever way
// `plusIsSpace` is set.
std::string escapeQueryValue(std::string_view text) {
    return escapeKeeping(text, "-._~");
}

// Splits at '&' and '=' before decoding, so an escaped "%26" or "%3D" stays part of a name or
// value. Fields keep their order, and an empty text is a valid list of none.
std::optional<Fields> parseFields(std::string_view text, std::size_t maxFields, std::size_t maxValueBytes,
                                  std::string& error) {
    Fields fields;
    if (text.empty())
        return fields;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('&', start), text.size());
        const std::string_view pair = text.substr(start, end - start);
        // For the last pair `end` is text.size(), so `start` passes the size and the loop ends.
        start = end + 1;
        // Empty pairs are skipped and do not count towards `maxFields`: "a=1&&b=2" has two fields.
        if (pair.empty())
            continue;
        if (fields.size() >= maxFields) {
            error = "too many fields";
            return std::nullopt;
        }
        // Only the first '=' separates: "a=b=c" gives the value "b=c". Without any '=', the whole
        // pair is the name and the value is empty.
        const std::size_t equals = pair.find('=');
        const auto name = percentDecode(pair.substr(0, equals), true);
        const auto value = equals == std::string_view::npos ? std::optional<std::string>("")
                                                            : percentDecode(pair.substr(equals + 1), true);
        if (!name || !value) {
            error = "malformed percent-encoding";
            return std::nullopt;
        }
        if (name->empty()) {
            error = "a field without a name";
            return std::nullopt;
        }
        if (name->size() > maxValueBytes || value->size() > maxValueBytes) {
            error = "the field \"" + (name->size() > 64 ? name->substr(0, 64) + "..." : *name) + "\" is too long";
            return std::nullopt;
        }
        // Compares decoded names, so "a=1&%61=2" counts as a repetition. Each field scans all
        // earlier ones, a cost that `maxFields` bounds.
        if (findField(fields, *name) != nullptr) {
            error = "the field \"" + *name + "\" is given twice";
            return std::nullopt;
        }
        fields.emplace_back(std::move(*name), std::move(*value));
    }
    return fields;
}

// The pointer leads into `fields` and is valid only while that vector lives unchanged; null means
// the name is absent, while an empty value still gives a pointer.
const std::string* findField(const Fields& fields, std::string_view name) {
    for (const auto& [key, value] : fields)
        if (key == name)
            return &value;
    return nullptr;
}

bool isAsciiPrintable(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            return false;
    return true;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string toLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Scans once without recursion or parsing, so it can run ahead of a JSON parser; true does not
// mean the text is valid JSON. For [{"a":"["}] the depth reaches 2, because the bracket inside the
// string is skipped.
bool jsonNestingWithin(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is passed over, so an escaped quote does not end the
            // string, while the quote after an escaped backslash does.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

void ensurePrivateDirectory(const std::filesystem::path& dir) {
    struct stat info {};
    // lstat examines the link itself, where stat would report the folder behind it and hide the
    // link from the check below.
    if (::lstat(dir.c_str(), &info) != 0) {
        if (errno != ENOENT)
            throwErrno("cannot examine " + dir.string());
        // Ends the recursion: the root is its own parent, and a single relative name has none.
        if (dir.has_parent_path() && dir.parent_path() != dir) {
            // Parents that already exist are left as they are (they may be shared, like ~/.local).
            struct stat parentInfo {};
            if (::stat(dir.parent_path().c_str(), &parentInfo) != 0)
                ensurePrivateDirectory(dir.parent_path());
        }
        // EEXIST is accepted because another process may create the folder after the first lstat;
        // the second lstat then subjects whatever is there to the same checks.
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            throwErrno("cannot create " + dir.string());
        if (::lstat(dir.c_str(), &info) != 0)
            throwErrno("cannot examine " + dir.string());
    }
    if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode))
        throw std::runtime_error(dir.string() + " is not a folder (a symbolic link or a file is in its place)");
    if (info.st_uid != ::geteuid())
        throw std::runtime_error(dir.string() + " belongs to another user");
    // Touches the mode only when group or others have some access: 0755 & 077 is 055, so it
    // becomes 0700.
    if ((info.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        throwErrno("cannot make " + dir.string() + " private");
}

// The name stays in the target's folder because rename() cannot cross file systems. For "/x/key"
// it is "/x/.key.tmp-" and 16 hexadecimal digits.
std::filesystem::path temporarySibling(const std::filesystem::path& path) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "." + string.
    std::string name(".");
    name.append(path.filename().string());
    name.append(".tmp-");
    name.append(randomHex(8));
    return path.parent_path() / name;
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view data, mode_t mode) {
    const std::filesystem::path temporary = temporarySibling(path);
    // O_EXCL makes an existing file or link of that name an error, so nothing already there is
    // written to.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        throwErrno("cannot create " + temporary.string());
    try {
        writeAll(fd, data, "cannot write " + temporary.string());
        // The umask may have removed bits from the mode given to open(), so it is set again
        // exactly. fsync comes before the rename, so the new name does not appear ahead of its
        // data.
        if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)
            throwErrno("cannot write " + temporary.string());
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    if (::close(fd) != 0) {
        ::unlink(temporary.c_str());
        throwErrno("cannot write " + temporary.string());
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        // unlink may overwrite errno; restoring it makes the exception report why the rename
        // failed.
        errno = saved;
        throwErrno("cannot replace " + path.string());
    }
}

// An empty file gives an empty string, distinct from nullopt. O_NOFOLLOW refuses a symbolic link
// as the last part of the path.
std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::size_t maxBytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::optional<std::string> result;
    // fstat examines the opened descriptor, so the checks concern the very file that is read, even
    // if the path is replaced meanwhile.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) <= maxBytes) {
        std::string data;
        char buffer[65536];
        bool ok = true;
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0)
                break;
            data.append(buffer, static_cast<std::size_t>(n));
            // Checked again while reading, as the file can grow after fstat; at most one buffer
            // beyond the limit is held before giving up.
            if (data.size() > maxBytes) {
                ok = false;
                break;
            }
        }
        if (ok)
            result = std::move(data);
    }
    ::close(fd);
    return result;
}

// "a=1" becomes "a=1:glibc.malloc.hugetlb=1"; null or an empty text gives the setting alone. An
// existing setting wins whatever its value, even 0.
std::optional<std::string> tunablesWithHugePages(const char* current) {
    constexpr std::string_view prefix = "glibc.malloc.hugetlb=";
    const std::string_view text = current ? current : "";
    // Tunables are "name=value" pairs separated by colons; only a whole name counts.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find(':', start), text.size());
        if (startsWith(text.substr(start, end - start), prefix))
            return std::nullopt;
        start = end + 1;
    }
    const std::string setting = std::string(prefix) + "1";
    return text.empty() ? setting : std::string(text) + ":" + setting;
}

} // namespace localservice
