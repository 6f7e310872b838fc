// The safe reader of attribute files: what it reads, and what it refuses
// without blocking (FIFOs with no writer, devices that never end, folders).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/linux/fake_sysfs.h"
#include "platform/posix/local_file.h"

namespace hostcaps::platform {
namespace {

using hostcaps::testing::FakeSysfs;

// A scratch folder: a fake sysfs's root.
class Scratch {
public:
    // Only joins the name to the root and creates nothing, so a test can use it for a missing file
    // or as the place for a FIFO, link or folder.
    std::string Path(const char* name) const { return tree_.root() + "/" + name; }
    // Returns the path that the tests hand straight to the reader.
    std::string Write(const char* name, const std::string& text) const { return tree_.WriteFile(name, text); }

private:
    FakeSysfs tree_;
};

TEST(RegularFile, ReadsAtMostTheLimit) {
    Scratch dir;
    const struct {
        const char* label;
        // Built with an explicit length in the last case, because a string made from a plain
        // literal would stop at the NUL byte.
        std::string content;
        std::size_t limit;
        std::string text;
        bool truncated;
    } cases[] = {
        {"a short attribute", "8589934592\n", 64, "8589934592\n", false},
        {"an empty file", "", 64, "", false},
        {"exactly the limit", "0123456789", 10, "0123456789", false},
        {"one byte past it", "0123456789A", 10, "0123456789", true},
        {"zero bytes allowed", "1\n", 0, "", true},
        {"bytes of every value", std::string("a\0\xff\n", 4), 8, std::string("a\0\xff\n", 4), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const FileText got = ReadRegularFile(dir.Write("attr", c.content), c.limit);
        EXPECT_EQ(got.status, FileStatus::kRead);
        EXPECT_TRUE(got.read());
        EXPECT_EQ(got.text, c.text);
        // Truncation is not a failure: the status stays kRead and the text holds the first bytes.
        // With a limit of 10, ten bytes are whole, while eleven give the first ten and set the
        // flag.
        EXPECT_EQ(got.truncated, c.truncated);
    }
}

TEST(RegularFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
    Scratch dir;
    ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);
    // The target has to exist by the time of the read: a dangling link would fail to open with
    // ENOENT instead of being refused for its kind.
    ASSERT_EQ(symlink(dir.Path("fifo").c_str(), dir.Path("link-to-fifo").c_str()), 0);
    ASSERT_EQ(mkdir(dir.Path("folder").c_str(), 0755), 0);
    // Each of these held a plain open()/read() forever (a FIFO with no
    // writer) or fed it without end (/dev/zero).
    for (const std::string& path : {dir.Path("fifo"), dir.Path("link-to-fifo"), dir.Path("folder"),
                                    std::string("/dev/zero"), std::string("/dev/null"), std::string("/dev/urandom")}) {
        SCOPED_TRACE(path);
        const FileText got = ReadRegularFile(path, 64);
        // The status is what tells /dev/null from an empty regular file, since both give empty
        // text.
        EXPECT_EQ(got.status, FileStatus::kNotRegular);
        EXPECT_FALSE(got.read());
        EXPECT_EQ(got.text, "");
    }
}

TEST(RegularFile, NamesTheErrorOfAFailedOpen) {
    Scratch dir;
    const std::string file = dir.Write("file", "1\n");
    const struct {
        std::string path;
        int error;
    } cases[] = {
        {dir.Path("missing"), ENOENT},
        {file + "/below-a-file", ENOTDIR},
        {"", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const FileText got = ReadRegularFile(c.path, 64);
        EXPECT_EQ(got.status, FileStatus::kOpenFailed);
        EXPECT_EQ(got.error, c.error);
    }
    // Both start at values the call must overwrite, so an untouched output fails the checks below.
    // A null path is EINVAL, unlike the empty path above, which is ENOENT.
    FileStatus status = FileStatus::kRead;
    int error = 0;
    EXPECT_EQ(OpenRegularFile(nullptr, &status, &error), -1);
    EXPECT_EQ(status, FileStatus::kOpenFailed);
    EXPECT_EQ(error, EINVAL);
}

TEST(RegularFile, KeepsNoDescriptor) {
    Scratch dir;
    ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);
    const std::string file = dir.Write("file", "1\n");
    // open() returns the lowest free number, so once this one is closed the next open gets it
    // again, unless a read in the loop kept a descriptor. If probe is 5 and one leaked, fd would
    // be 6. Nothing else may open or close descriptors in between.
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // the lowest free descriptor
    ASSERT_GE(probe, 0);
    ::close(probe);
    // Covers a read cut off by its limit (two bytes, limit 1) and two refusals, each leaving by a
    // different way out.
    for (int i = 0; i < 3; ++i) {
        ReadRegularFile(file, 1);
        ReadRegularFile(dir.Path("fifo"), 1);
        ReadRegularFile("/dev/zero", 1);
    }
    FileStatus status;
    int error;
    // On success the caller owns the descriptor and must close it.
    const int fd = OpenRegularFile(file.c_str(), &status, &error);
    EXPECT_EQ(fd, probe);
    EXPECT_EQ(status, FileStatus::kRead);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
}

TEST(RegularFile, TrimsTrailingWhiteSpaceOnly) {
    // The mixed run at the end goes, the leading space stays.
    EXPECT_EQ(TrimTrailingSpace(" 0x1002 \t\r\n\n"), " 0x1002");
    EXPECT_EQ(TrimTrailingSpace("\n"), "");
    EXPECT_EQ(TrimTrailingSpace("a b"), "a b");
}

}  // namespace
}  // namespace hostcaps::platform
