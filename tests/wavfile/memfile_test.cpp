/*
 * Tests the in-memory file layer and the store that puts its bytes on disk. A MEMFILE opened to
 * read hands out the file's bytes through fgetc, fread and fseek. One opened to write collects
 * bytes in a growing buffer that reaches the disk only at memfile_fclose; memfile_discard drops
 * the buffer and leaves the disk alone. The later tests call memfile_store and
 * memfile_store_stoppable directly. They check what a replaced file keeps, how pipes, held
 * descriptors, links in shared directories and leftover partial files are treated, and which words
 * memfile_error_text gives for a failure.
 */
#include "wavfile/memfile.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <errno.h>
#include <filesystem>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Each test gets a fresh TempDir, so names made with dir.file() never meet files left by another
// test.
class MemFileTest : public testing::Test
{
protected:
    TempDir dir;
};

TEST_F(MemFileTest, ReadsTheWholeFileByteByByteThenReportsTheEnd)
{
    // 600 bytes of i * 7 taken mod 256, so the content varies and wraps; for example i = 37 gives
    // 259, stored as 3.
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 600; ++i)
        bytes.push_back(static_cast<uint8_t>(i * 7));
    writeBytes(dir.file("in"), bytes);

    MEMFILE *mf = memfile_fopen(dir.file("in").c_str(), "rb");
    ASSERT_NE(mf, nullptr);
    std::vector<uint8_t> read;
    // memfile_fgetc gives a byte as 0 to 255 and -1 once nothing is left, so the loop ends on the
    // first negative value; inside it feof must still be 0.
    for (int c; (c = memfile_fgetc(mf)) >= 0;) {
        EXPECT_EQ(memfile_feof(mf), 0);
        read.push_back(static_cast<uint8_t>(c));
    }
    EXPECT_EQ(read, bytes);
    // The end is reported only after a read has run past the last byte, not when the last byte
    // itself is read.
    EXPECT_EQ(memfile_feof(mf), 1);
    EXPECT_EQ(memfile_fgetc(mf), -1);
    // A handle opened to read refuses writes with -1 and stays closable.
    EXPECT_EQ(memfile_fputc('x', mf), -1);
    EXPECT_EQ(memfile_fclose(mf), 0);
}

TEST_F(MemFileTest, OpensAnEmptyFileThatEndsAtOnce)
{
    // A zero-length file still opens; the very first fgetc hits the end and sets feof.
    writeBytes(dir.file("empty"), {});
    MEMFILE *mf = memfile_fopen(dir.file("empty").c_str(), "r");
    ASSERT_NE(mf, nullptr);
    EXPECT_EQ(memfile_fgetc(mf), -1);
    EXPECT_EQ(memfile_feof(mf), 1);
    memfile_fclose(mf);
}

TEST_F(MemFileTest, RefusesWhatItCannotOpen)
{
    writeBytes(dir.file("in"), {1, 2, 3});
    // MEMFILE_PATH_SIZE characters leave no room for the terminating null, so this name is exactly
    // one too long.
    const std::string tooLong(MEMFILE_PATH_SIZE, 'a');
    // Each case must fail to open: a missing file, a directory, the append mode, an empty mode and
    // an overlong name.
    struct Case {
        std::string name;
        const char *mode;
    } cases[] = {
        {dir.file("missing"), "rb"},
        {dir.path(), "rb"},
        {dir.file("in"), "a"},
        {dir.file("in"), ""},
        {tooLong, "wb"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.substr(0, 80) + " mode " + c.mode);
        EXPECT_EQ(memfile_fopen(c.name.c_str(), c.mode), nullptr);
    }
    // A null name is refused as well and gives no handle.
    EXPECT_EQ(memfile_fopen(nullptr, "rb"), nullptr);
}

// Every call checks for a null handle, returning -1, and memfile_discard ignores it.
TEST_F(MemFileTest, NullObjectIsRefusedEverywhere)
{
    EXPECT_EQ(memfile_fgetc(nullptr), -1);
    EXPECT_EQ(memfile_fputc('a', nullptr), -1);
    EXPECT_EQ(memfile_feof(nullptr), -1);
    EXPECT_EQ(memfile_fseek(nullptr, 0, MEMFILE_SEEK_SET), -1);
    EXPECT_EQ(memfile_fclose(nullptr), -1);
    memfile_discard(nullptr);
}

// Gives the sorted names in a directory, so comparisons do not depend on iteration order; the
// tests use it to prove that no temporary or partial file is left behind.
std::vector<std::string> listing(const std::string &path)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A scratch file ("s", not flushed to disk) is stored the same way, whole at the close.
TEST_F(MemFileTest, WriteReachesTheDiskOnlyAtTheClose)
{
    // Both modes start from the same three-byte "old" file, so each pass shows the replacement
    // anew.
    for (const char *mode : {"wb", "wbs"}) {
        SCOPED_TRACE(mode);
        const std::string path = dir.file("out");
        writeBytes(path, {'o', 'l', 'd'});
        MEMFILE *mf = memfile_fopen(path.c_str(), mode);
        ASSERT_NE(mf, nullptr);
        // fputc returns the byte it stored.
        EXPECT_EQ(memfile_fputc('n', mf), 'n');
        // Only the low byte of the int is kept, so 0x1FF is stored and returned as 0xFF.
        EXPECT_EQ(memfile_fputc(0x1FF, mf), 0xFF);
        // A write handle gives nothing to read: fgetc returns -1 while feof stays 0.
        EXPECT_EQ(memfile_fgetc(mf), -1);
        EXPECT_EQ(memfile_feof(mf), 0);
        // Until the close the old content is untouched on disk.
        EXPECT_EQ(readBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
        EXPECT_EQ(memfile_fclose(mf), 0);
        // After the close the file holds exactly the two new bytes, and the listing shows nothing
        // else beside it.
        EXPECT_EQ(readBytes(path), (std::vector<uint8_t>{'n', 0xFF}));
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out"});
    }
}

TEST_F(MemFileTest, DiscardLeavesTheDiskAlone)
{
    const std::string path = dir.file("out");
    writeBytes(path, {'o', 'l', 'd'});
    MEMFILE *mf = memfile_fopen(path.c_str(), "wb");
    ASSERT_NE(mf, nullptr);
    memfile_fputc('n', mf);
    // Discarding frees the handle without storing, so "old" survives.
    memfile_discard(mf);
    EXPECT_EQ(readBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));

    // A name that never existed is not created by a discard.
    mf = memfile_fopen(dir.file("never").c_str(), "wb");
    memfile_discard(mf);
    struct stat st;
    EXPECT_NE(stat(dir.file("never").c_str(), &st), 0);
}

// Written byte by byte or in runs of any size (one run larger than the whole initial
// buffer), the content crosses the buffer's growth intact and reads back the same,
// byte by byte or in runs.
TEST_F(MemFileTest, GrowsPastTheInitialBufferAndReadsBackInRuns)
{
    // Three times the initial capacity plus five cannot fit the first buffer, so the content must
    // cross several growths.
    const size_t length = 3 * MEMFILE_INITIAL_CAPACITY + 5;
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(i % 251);
    // Runs of one byte go through fputc; the other two go through fwrite, and the last run alone
    // is larger than the initial buffer.
    for (size_t run : {size_t{1}, size_t{4093}, size_t{MEMFILE_INITIAL_CAPACITY + 3}}) {
        SCOPED_TRACE(run);
        MEMFILE *mf = memfile_fopen(dir.file("big").c_str(), "wb");
        ASSERT_NE(mf, nullptr);
        for (size_t at = 0; at < length; at += run) {
            // The last run is cut to what remains, so every run size writes exactly length bytes.
            const size_t n = std::min(run, length - at);
            if (run == 1)
                ASSERT_EQ(memfile_fputc(bytes[at], mf), bytes[at]);
            else
                ASSERT_EQ(memfile_fwrite(bytes.data() + at, n, mf), n);
        }
        ASSERT_EQ(memfile_fclose(mf), 0);
        ASSERT_TRUE(readBytes(dir.file("big")) == bytes) << "the stored file differs";

        mf = memfile_fopen(dir.file("big").c_str(), "rb");
        ASSERT_NE(mf, nullptr);
        // Ten spare bytes: a read that returned too much would show in got and fail the comparison
        // instead of overflowing.
        std::vector<uint8_t> read(length + 10);
        size_t got = 0;
        if (run == 1) {
            for (int c; (c = memfile_fgetc(mf)) >= 0;)
                read[got++] = static_cast<uint8_t>(c);
        } else {
            // fread returns 0 once the data is used up; the counts it returns add up to the bytes
            // read.
            for (size_t n; (n = memfile_fread(read.data() + got, run, mf)) > 0;)
                got += n;
        }
        EXPECT_EQ(memfile_feof(mf), 1);
        read.resize(got);
        EXPECT_TRUE(read == bytes) << "read back " << got << " bytes of " << length;
        memfile_fclose(mf);
    }
}

// Trace: "abcdef"; seek to 1 and write B gives aBcdef at position 2; +2 from there puts E at 4;
// the unknown origin leaves the position at 5, where F lands; the end seek goes to 6 and g
// appends, so the file is "aBcdEFg".
TEST_F(MemFileTest, SeekingOverwritesWithoutLengthening)
{
    MEMFILE *mf = memfile_fopen(dir.file("out").c_str(), "wb");
    ASSERT_NE(mf, nullptr);
    for (char c : std::string("abcdef"))
        memfile_fputc(c, mf);
    EXPECT_EQ(memfile_fseek(mf, 1, MEMFILE_SEEK_SET), 0);
    memfile_fputc('B', mf);
    EXPECT_EQ(memfile_fseek(mf, 2, MEMFILE_SEEK_CUR), 0);
    memfile_fputc('E', mf);
    EXPECT_EQ(memfile_fseek(mf, 99, 7), 0); // an unknown origin changes nothing
    memfile_fputc('F', mf);
    EXPECT_EQ(memfile_fseek(mf, 99, MEMFILE_SEEK_END), 0); // to the length; the offset is not applied
    memfile_fputc('g', mf);
    memfile_fclose(mf);
    const std::vector<uint8_t> stored = readBytes(dir.file("out"));
    EXPECT_EQ(std::string(stored.begin(), stored.end()), "aBcdEFg");
}

TEST_F(MemFileTest, SeekingFarPastTheBufferLeavesAZeroGap)
{
    // A seek far beyond the buffer followed by one write grows the file to far + 1 bytes, with
    // zeros between 'a' and 'z'.
    const uint64_t far = 5 * static_cast<uint64_t>(MEMFILE_INITIAL_CAPACITY) + 3;
    MEMFILE *mf = memfile_fopen(dir.file("out").c_str(), "wb");
    ASSERT_NE(mf, nullptr);
    memfile_fputc('a', mf);
    ASSERT_EQ(memfile_fseek(mf, far, MEMFILE_SEEK_SET), 0);
    ASSERT_EQ(memfile_fputc('z', mf), 'z');
    ASSERT_EQ(memfile_fclose(mf), 0);
    const std::vector<uint8_t> stored = readBytes(dir.file("out"));
    ASSERT_EQ(stored.size(), far + 1);
    EXPECT_EQ(stored.front(), 'a');
    EXPECT_EQ(stored.back(), 'z');
    // Gap bytes are sampled every 997 bytes to keep the check quick.
    for (uint64_t i = 1; i < far; i += 997)
        ASSERT_EQ(stored[i], 0);
}

TEST_F(MemFileTest, SeekingBeyondAnyMemoryFailsAndKeepsThePosition)
{
    MEMFILE *mf = memfile_fopen(dir.file("out").c_str(), "wb");
    ASSERT_NE(mf, nullptr);
    memfile_fputc('a', mf);
    // A position this large cannot be backed by memory: the seek returns -1 and the position stays
    // at 1, so 'b' directly follows 'a'.
    EXPECT_EQ(memfile_fseek(mf, UINT64_MAX - 1, MEMFILE_SEEK_SET), -1);
    memfile_fputc('b', mf);
    memfile_fclose(mf);
    EXPECT_EQ(readBytes(dir.file("out")), (std::vector<uint8_t>{'a', 'b'}));
}

TEST_F(MemFileTest, ReadSeekMovesTheNextByte)
{
    writeBytes(dir.file("in"), {10, 11, 12, 13});
    MEMFILE *mf = memfile_fopen(dir.file("in").c_str(), "rb");
    ASSERT_NE(mf, nullptr);
    EXPECT_EQ(memfile_fseek(mf, 2, MEMFILE_SEEK_SET), 0);
    EXPECT_EQ(memfile_fgetc(mf), 12);
    // SEEK_END with offset 0 puts the position at the length, 4, so the next fgetc finds nothing.
    EXPECT_EQ(memfile_fseek(mf, 0, MEMFILE_SEEK_END), 0);
    EXPECT_EQ(memfile_fgetc(mf), -1);
    memfile_fclose(mf);
}

TEST_F(MemFileTest, CloseReportsAStoreThatFailed)
{
    for (const char *mode : {"wb", "wbs"}) {
        // Opening succeeds because nothing touches the disk yet; the missing directory shows only
        // when the close stores, and the close returns -1.
        MEMFILE *mf = memfile_fopen(dir.file("no-such-dir/out").c_str(), mode);
        ASSERT_NE(mf, nullptr);
        memfile_fputc('a', mf);
        EXPECT_EQ(memfile_fclose(mf), -1) << mode;
    }
}

// The three-byte content each store test writes.
const std::vector<uint8_t> kNew = {'n', 'e', 'w'};


// A replaced file's permission bits, owner and group carry over; nothing is left
// beside it.
TEST_F(MemFileTest, StoreReplacesAFileKeepingItsModeAndOwner)
{
    const std::string path = dir.file("out");
    writeBytes(path, {'o', 'l', 'd', '!'});
    // The mode is set apart from the default so that a kept mode can be told from a fresh one.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const bool root = geteuid() == 0;
    // Only root may give a file to another owner and group, so ownership is checked only when
    // running as root.
    if (root) {
        ASSERT_EQ(chown(path.c_str(), 4242, 4343), 0);
    }

    ASSERT_EQ(memfile_store(path.c_str(), kNew.data(), kNew.size()), 0);

    EXPECT_EQ(readBytes(path), kNew);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4242u);
        EXPECT_EQ(st.st_gid, 4343u);
    }
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out"});
}

// What cannot be replaced: a pipe is written in place, the reader gets every byte; a
// directory is refused and left alone.
TEST_F(MemFileTest, StoreWritesAPipeInPlaceAndRefusesADirectory)
{
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<uint8_t> received;
    // Opening a FIFO to write waits for a reader, and 200000 bytes would fill the pipe with no one
    // draining it, so a thread reads while the store writes.
    std::thread reader([&] { received = readBytes(fifo); });
    std::vector<uint8_t> bytes(200000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 13);
    EXPECT_EQ(memfile_store(fifo.c_str(), bytes.data(), bytes.size()), 0);
    reader.join();
    EXPECT_TRUE(received == bytes);
    struct stat st;
    // lstat shows the name is still a FIFO: it was written through, not replaced by a regular
    // file.
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    const std::string directory = dir.file("directory");
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    // A directory cannot be replaced: the store returns -1 and creates nothing inside it.
    EXPECT_EQ(memfile_store(directory.c_str(), kNew.data(), kNew.size()), -1);
    EXPECT_TRUE(std::filesystem::is_empty(directory));
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"directory", "fifo"}));
}

} // namespace

namespace {

// A store asked to stop at its n-th look ends with -3 and leaves the name as it was,
// with no partial file beside it; asked never, it stores.
TEST_F(MemFileTest, AStoppedStoreLeavesTheNameAsItWas)
{
    const std::string name = dir.file("stream.wav");
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    const std::vector<uint8_t> bytes(9u << 20, 0x5A); // three pieces, so four looks
    struct Stop {
        int looks = 0;
        int stopAt = 0; // 0: never
    };
    // Counts each look and asks to stop when the count reaches stopAt; stopAt 0 never matches
    // because the first look already counts 1.
    const auto ask = [](void *data) {
        Stop *stop = static_cast<Stop *>(data);
        return ++stop->looks == stop->stopAt;
    };
    // Every look from the first to the last is tried as the stopping point.
    for (int stopAt = 1; stopAt <= 4; ++stopAt) {
        SCOPED_TRACE(stopAt);
        // The old three bytes are written again with stdio before each attempt.
        FILE *file = fopen(name.c_str(), "wb");
        fwrite(old.data(), 1, old.size(), file);
        fclose(file);
        Stop stop;
        stop.stopAt = stopAt;
        EXPECT_EQ(memfile_store_stoppable(name.c_str(), bytes.data(), bytes.size(), ask, &stop), -3);
        EXPECT_EQ(std::filesystem::file_size(name), old.size());
        // Exactly one entry in the directory: the old file, and no partial file beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
                  1)
            << "no partial file";
    }
    Stop never;
    EXPECT_EQ(memfile_store_stoppable(name.c_str(), bytes.data(), bytes.size(), ask, &never), 0);
    EXPECT_EQ(std::filesystem::file_size(name), bytes.size());
    // An uninterrupted store of 9 MiB looks exactly four times.
    EXPECT_EQ(never.looks, 4);
}

} // namespace

namespace {

// A name for a descriptor this process holds is written through it, where it stands:
// at the end of a file opened to append, whose earlier lines stay.
TEST_F(MemFileTest, StoreWritesAHeldDescriptorWhereItStands)
{
    const std::string log = dir.file("log.txt");
    writeBytes(log, {'l', 'i', 'n', 'e', '\n'});
    // O_APPEND makes each write land at the end whatever the offset; O_CLOEXEC keeps the
    // descriptor out of child processes.
    const int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Both names refer to the same held descriptor, so the two stores append one after the other.
    for (const std::string &name : {"/dev/fd/" + std::to_string(fd), "/proc/self/fd/" + std::to_string(fd)}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(memfile_store(name.c_str(), kNew.data(), kNew.size()), 0);
    }
    close(fd);
    // Both stores appended "new" after the original line, and no other file was made.
    EXPECT_EQ(readBytes(log), (std::vector<uint8_t>{'l', 'i', 'n', 'e', '\n', 'n', 'e', 'w', 'n', 'e', 'w'}));
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"log.txt"});
}

// The kernel's rule for links in a sticky world-writable directory: a link is followed
// only when it is this user's own or the directory owner's. Another user's link there is
// refused and its target left alone; the same link elsewhere is followed.
TEST_F(MemFileTest, StoreRefusesALinkAnotherUserPlantedInASharedDirectory)
{
    // A user id different from the effective one; as root 4242 is used.
    const uid_t other = geteuid() == 0 ? 4242 : geteuid() + 1;
    const struct {
        const char *name;
        mode_t directoryMode;
        bool othersLink;
        bool refused;
    } cases[] = {
        {"another user's link in a sticky world-writable directory", 01777, true, true},
        {"my own link in a sticky world-writable directory", 01777, false, false},
        {"another user's link in a directory that is not sticky", 0777, true, false},
        {"another user's link in a sticky directory that is not world-writable", 01775, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shared = dir.file("shared");
        const std::string target = dir.file("target");
        const std::string link = shared + "/out.wav";
        std::filesystem::remove_all(shared);
        writeBytes(target, {'o', 'l', 'd'});
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(chmod(shared.c_str(), c.directoryMode), 0);
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        // lchown changes the link itself rather than its target.
        if (c.othersLink && lchown(link.c_str(), other, static_cast<gid_t>(-1)) != 0) {
            // Only root gives a link away; this user cannot plant one of another user.
            continue;
        }

        const int stored = memfile_store(link.c_str(), kNew.data(), kNew.size());
        // errno is saved right after the store, before the checks below can change it.
        const int cause = errno;

        EXPECT_EQ(stored, c.refused ? -1 : 0);
        const std::vector<uint8_t> old = {'o', 'l', 'd'};
        EXPECT_EQ(readBytes(target), c.refused ? old : kNew);
        if (c.refused) {
            EXPECT_STREQ(memfile_error_text(cause), "a link another user put in a shared directory");
        }
        std::error_code ignored;
        // The link itself is never replaced; only its target changes when the link is followed.
        EXPECT_TRUE(std::filesystem::is_symlink(link, ignored));
    }
}

// A partial file whose writer is gone (killed before it could clean up) is removed by
// the next store into that directory; one of a writer that lives, and another file, stay.
TEST_F(MemFileTest, StoreRemovesPartialFilesOfWritersThatAreGone)
{
    // The child exits at once and waitpid reaps it, so its pid names a process that has ended.
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    // A partial file named with the ended pid, and another named with the parent's pid, a process
    // that is still running.
    const std::string deadPart = ".vorlane-" + std::to_string(gone) + "-3.part";
    const std::string livePart = ".vorlane-" + std::to_string(getppid()) + "-0.part";
    writeBytes(dir.file(deadPart), {'x'});
    writeBytes(dir.file(livePart), {'x'});
    // A file with the same prefix but not in the partial-file form must be left alone.
    writeBytes(dir.file(".vorlane-notes"), {'x'});

    ASSERT_EQ(memfile_store(dir.file("out.wav").c_str(), kNew.data(), kNew.size()), 0);

    // The sorted listing lacks only the ended writer's partial file.
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{livePart, ".vorlane-notes", "out.wav"}));
}

// A store that cannot be made says why, in words the command line and the window show.
TEST_F(MemFileTest, AFailedStoreSaysWhy)
{
    const std::string directory = dir.file("directory");
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    const std::string locked = dir.file("locked");
    // Mode 0500 lets the owner enter the directory but not create files in it.
    ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
    const struct {
        const char *name;
        std::string path;
        const char *cause;
        bool asRootToo; // root may write where the mode forbids it
    } cases[] = {
        {"a missing directory", dir.file("missing/out.wav"), "no such directory", true},
        {"a directory", directory, "is a directory", true},
        {"a directory this user may not write", locked + "/out.wav", "permission denied", false},
        {"a full disk", "/dev/full", "disk full", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Root passes the permission check, so that case is skipped when running as root.
        if (geteuid() == 0 && !c.asRootToo)
            continue;
        // errno is cleared so that a value left by an earlier call cannot match by chance.
        errno = 0;
        EXPECT_LT(memfile_store(c.path.c_str(), kNew.data(), kNew.size()), 0);
        EXPECT_STREQ(memfile_error_text(errno), c.cause);
    }
}

} // namespace
