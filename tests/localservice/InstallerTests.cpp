// Which installer the update feed publishes, and the cache that keeps the feed from reading a
// package of tens of megabytes at every check for updates.

#include "../../localservice/src/Installer.h"
#include "../../localservice/src/Util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using localservice::DigestCache;

// Gives each test a fresh directory of its own, made on construction and removed with its contents
// on destruction, so that no file left by one test can reach another.
class Folder {
public:
    Folder() {
        // The string must be writable: mkdtemp replaces the six X's in place and returns a pointer
        // into the same buffer, which dir copies before pattern goes away.
        std::string pattern = (fs::temp_directory_path() / "varnu-installer-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
    }
    ~Folder() {
        // With an error code a failed removal is ignored instead of thrown; an exception leaving a
        // destructor would end the test program.
        std::error_code error;
        fs::remove_all(dir, error);
    }
    const fs::path& path() const { return dir; }

private:
    fs::path dir;
};

void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    // Writing to an existing path truncates that same file, which the in-place changes below rely
    // on. The temporary stream closes at the end of the statement, so the bytes are in the file
    // before a caller looks at it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// The one-shot digest the service uses elsewhere, against the streamed one under test.
std::string sha256Hex(const std::string& data) {
    return localservice::toHex(localservice::sha256(data));
}

// Sets a file's modification time, so that a rewrite can keep it.
void setModified(const fs::path& file, const timespec& when) {
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

timespec modifiedOf(const fs::path& file) {
    struct stat info {};
    ::stat(file.c_str(), &info);
    return info.st_mtim;
}

TEST(InstallerDigest, StreamsFilesOfEverySizeAroundItsBlock) {
    Folder folder;
    // Empty, one byte, the 64 KiB block and either side of it, several blocks and a part.
    for (const std::size_t size : {0ul, 1ul, 65535ul, 65536ul, 65537ul, 3ul * 65536 + 17}) {
        std::string bytes(size, '\0');
        // Neighbouring 64 KiB blocks get different bytes, so a block repeated or left out changes
        // the digest: byte 0 is 0, while byte 65536 is 0 ^ (65536 >> 9), which is 128.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
        const fs::path file = folder.path() / (std::to_string(size) + ".bin");
        write(file, bytes);
        EXPECT_EQ(localservice::fileSha256Hex(file), sha256Hex(bytes)) << size;
        DigestCache cache;
        EXPECT_EQ(cache.sha256Hex(file), sha256Hex(bytes)) << size;
    }
    EXPECT_FALSE(localservice::fileSha256Hex(folder.path() / "missing"));
    DigestCache cache;
    EXPECT_FALSE(cache.sha256Hex(folder.path() / "missing"));
    EXPECT_FALSE(cache.sha256Hex(folder.path())) << "a folder is no installer";
    // The link points at the one-byte file the loop left behind, so a refusal is due to the link
    // itself and not to a missing target.
    fs::create_symlink(folder.path() / "1.bin", folder.path() / "link.deb");
    EXPECT_FALSE(cache.sha256Hex(folder.path() / "link.deb")) << "a link is not followed";
}

TEST(InstallerDigest, ReadsAFileAgainOnlyWhenItChanged) {
    Folder folder;
    const fs::path file = folder.path() / "varnu-stems_2.3.0_amd64.deb";
    // Ten minutes in the past, so that the file counts as settled and its digest may be kept; with
    // a fresh time all five requests would read it.
    const timespec settled{::time(nullptr) - 600, 0};
    write(file, std::string(100000, 'a'));
    setModified(file, settled);
    DigestCache cache;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(cache.sha256Hex(file), sha256Hex(std::string(100000, 'a')));
    EXPECT_EQ(cache.computations(), 1u);

    enum class Write { inPlace, renamedOver };
    struct Change {
        const char* name;
        std::string bytes;
        Write how;
        timespec modified;
    };
    // The order matters, as each row starts from the file the row before left. Of size,
    // modification time and file identity each row alters just one: 100000 to 100001 bytes, then 0
    // to 5 nanoseconds, then another file under the same name, then an hour earlier. The last
    // shows that any other time counts, not only a newer one.
    const std::vector<Change> changes = {
        {"longer, same time", std::string(100001, 'a'), Write::inPlace, settled},
        {"same size, another time", std::string(100001, 'b'), Write::inPlace, {settled.tv_sec, 5}},
        {"same size and time, another file renamed over it",
         std::string(100001, 'c'),
         Write::renamedOver,
         {settled.tv_sec, 5}},
        {"same size, an earlier time", std::string(100001, 'd'), Write::inPlace, {settled.tv_sec - 3600, 0}},
    };
    std::size_t expected = 1;
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        const fs::path written = change.how == Write::inPlace ? file : folder.path() / "next";
        write(written, change.bytes);
        setModified(written, change.modified);
        if (written != file)
            fs::rename(written, file);
        // Asked twice for each change, but counted once: the first request reads the file and the
        // second must come from the entry, so expected goes from 1 to 5 over the four rows.
        EXPECT_EQ(cache.sha256Hex(file), sha256Hex(change.bytes));
        EXPECT_EQ(cache.sha256Hex(file), sha256Hex(change.bytes));
        EXPECT_EQ(cache.computations(), ++expected);
    }

    // Each path has its own entry: two packages asked for in turn are each read once.
    const fs::path other = folder.path() / "other.deb";
    write(other, "other");
    setModified(other, settled);
    // The entry for file is still valid from the last change, so these six requests add one read,
    // for other. A cache with a single slot would read at each turn and add six.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cache.sha256Hex(other), sha256Hex("other"));
        EXPECT_EQ(cache.sha256Hex(file), sha256Hex(changes.back().bytes));
    }
    EXPECT_EQ(cache.computations(), ++expected);
}

// A file just written may be written again within the same tick of the file clock, at the same
// size, and look unchanged: until it has settled it is read at every request.
TEST(InstallerDigest, AFileJustWrittenIsReadAgainUntilItSettles) {
    Folder folder;
    const fs::path file = folder.path() / "package.deb";
    write(file, "first");
    DigestCache cache;
    EXPECT_EQ(cache.sha256Hex(file), sha256Hex("first"));
    // Both texts are five bytes long. With the first write's time put back, path, size and
    // modification time all match, and only reading the file again gives the right digest.
    const timespec written = modifiedOf(file);
    write(file, "again");
    setModified(file, written);
    EXPECT_EQ(cache.sha256Hex(file), sha256Hex("again"));
    EXPECT_EQ(cache.computations(), 2u);

    // Two seconds beyond the recent window. The new time makes the first request read the file,
    // and the second is then answered from the entry: 2 becomes 3, not 4.
    setModified(file, {written.tv_sec - DigestCache::recentSeconds - 2, 0});
    EXPECT_EQ(cache.sha256Hex(file), sha256Hex("again"));
    EXPECT_EQ(cache.sha256Hex(file), sha256Hex("again"));
    EXPECT_EQ(cache.computations(), 3u);
}

TEST(InstallerChoice, APackageComesBeforeTheScriptAndTheDataFolderBeforeTheBuildTree) {
    Folder folder;
    const fs::path data = folder.path() / "data";
    const fs::path tree = folder.path() / "build";
    const std::string package = localservice::packageFileName("2.3.0");
    EXPECT_EQ(package, std::string("varnu-stems_2.3.0_") + localservice::packageArchitecture() + ".deb");
    const fs::path dataPackage = data / "installers" / package;
    const fs::path treePackage = tree / package;
    const fs::path script = data / "installers" / "varnu-stems-2.3.0-linux.sh";

    struct Case {
        const char* name;
        std::vector<fs::path> present;
        fs::path buildTree;
        fs::path expected; // empty: the placeholder
    };
    // The rows fix the order of preference: package in the data folder, package in the build tree,
    // script, placeholder. An empty build tree path means that no tree is searched, even though
    // the package lies on the disk.
    const std::vector<Case> cases = {
        {"nothing", {}, tree, {}},
        {"a script", {script}, tree, script},
        {"a package in the build tree", {script, treePackage}, tree, treePackage},
        {"not run from a build tree", {script, treePackage}, {}, script},
        {"a package in the data folder", {script, treePackage, dataPackage}, tree, dataPackage},
        {"another version's package", {data / "installers" / localservice::packageFileName("2.2.9")}, tree, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both folders are emptied first, or a file of an earlier row could be chosen in a later
        // one.
        fs::remove_all(data);
        fs::remove_all(tree);
        for (const fs::path& file : c.present)
            write(file, "x");
        const auto found = localservice::findInstaller(data, c.buildTree, "2.3.0");
        EXPECT_EQ(found.file, c.expected);
        // An empty expected path has no extension, so the placeholder is checked under the
        // script's name; only its content type tells it from a real script.
        const bool isPackage = c.expected.extension() == ".deb";
        EXPECT_EQ(found.name, isPackage ? package : "varnu-stems-2.3.0-linux.sh");
        EXPECT_EQ(found.contentType, isPackage            ? "application/vnd.debian.binary-package"
                                     : c.expected.empty() ? "application/x-sh"
                                                          : "application/octet-stream");
    }
    // Neither a folder of the package's name, nor a link to a package, nor (where the test may
    // give a file away) another user's package is published.
    fs::remove_all(data);
    fs::create_directories(dataPackage);
    EXPECT_TRUE(localservice::findInstaller(data, {}, "2.3.0").file.empty());
    fs::remove_all(data);
    write(folder.path() / "elsewhere.deb", "x");
    fs::create_directories(dataPackage.parent_path());
    fs::create_symlink(folder.path() / "elsewhere.deb", dataPackage);
    EXPECT_TRUE(localservice::findInstaller(data, {}, "2.3.0").file.empty());
    if (::geteuid() == 0) {
        // The link has to go first: writing through it would change elsewhere.deb and leave a link
        // at the package's path.
        fs::remove(dataPackage);
        write(dataPackage, "x");
        ASSERT_EQ(::chown(dataPackage.c_str(), 65534, 65534), 0);
        EXPECT_TRUE(localservice::findInstaller(data, {}, "2.3.0").file.empty());
    }
}

} // namespace
