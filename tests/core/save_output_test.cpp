/*
 * Tests for save_output, which copies a job's output out of the host's working directory
 * (cache/jobs) to a destination the caller names, and for copy_file_contents. Each test gets a
 * fixture that creates jobs holding one 0640 output file and a TestHost rooted at cache. The tests
 * cover which source spellings count as inside jobs, the error codes and wire texts returned, and
 * how a destination is written. Bytes and permission bits are copied, links and pipes are written
 * through, and a failed or killed copy leaves the old file and no stray name.
 */
#include "core/save_output.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/unique_fd.hpp"
#include "fixtures.hpp"
#include "test_host.hpp"

namespace klarvo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::TestHost;
using testing::write_file;

// Wire texts are the error code, a newline, then the detail.
const std::string not_regular =
    "save_failed\nthe source path is neither a regular file nor a symlink to a regular file";
const std::string same_file = "save_failed\nthe destination is the source file itself";

// Keeps the permission, setuid, setgid and sticky bits. It returns 0 if stat fails, so a missing
// file never matches an expected mode.
mode_t permission_bits(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

class SaveOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(jobs);
    write_file(output, payload);
    fs::permissions(output, fs::perms(0640));
  }

  ErrorOr<void> save(const fs::path& source, const fs::path& destination) {
    return save_output(host, source.string(), destination.string());
  }

  TempDir temp;
  fs::path cache = temp / "cache";
  fs::path jobs = cache / "jobs";
  fs::path output = jobs / "output-1733871234567.mp3";
  // The explicit length keeps the embedded NUL bytes. The payload is 70018 bytes, and half of
  // that, 35009, is the file-size limit in the two interrupted-copy tests.
  std::string payload = std::string("ID3\x03\0\0 audio bytes", 18) + std::string(70000, '\x7f');
  TestHost host{cache};
};

TEST_F(SaveOutput, CopiesBytesAndPermissionBitsAndKeepsTheSource) {
  const fs::path destination = temp / "Song - fixed.mp3";
  auto saved = save(output, destination);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_file(destination), payload);
  EXPECT_EQ(permission_bits(destination), 0640u);
  // Saving copies; the output in jobs must still hold every byte.
  EXPECT_EQ(read_file(output), payload);
}

TEST_F(SaveOutput, ReplacesAnExistingFileAndItsPermissionBits) {
  const fs::path destination = temp / "existing.mp3";
  write_file(destination, std::string(200000, 'x'));
  fs::permissions(destination, fs::perms(0600));
  auto saved = save(output, destination);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_file(destination), payload);
  // The destination's old 0600 gives way to the source's 0640.
  EXPECT_EQ(permission_bits(destination), 0640u);
}

TEST_F(SaveOutput, EmptySourceGivesAnEmptyCopy) {
  // An empty source must still truncate a destination that held "old".
  write_file(output, "");
  const fs::path destination = temp / "empty.mp3";
  write_file(destination, "old");
  auto saved = save(output, destination);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_file(destination), "");
}

TEST_F(SaveOutput, SourcesOutsideTheWorkingDirectoryAreNotFound) {
  const fs::path input = temp / "input.mp3";
  write_file(input, "input");
  fs::create_directories(cache / "jobs2");
  write_file(cache / "jobs2" / "output-1.mp3", "sibling");
  fs::create_symlink(input, jobs / "link.mp3");

  // The cases are a file outside, a file in the sibling jobs2, a symlink inside jobs that points
  // out, a missing file, and ".." climbing out. Each is not_found, and no destination is created.
  for (const fs::path& source : {input, cache / "jobs2" / "output-1.mp3", jobs / "link.mp3", jobs / "missing.mp3",
                                 jobs / ".." / ".." / "input.mp3"}) {
    SCOPED_TRACE(source);
    const fs::path destination = temp / "copy.mp3";
    auto saved = save(source, destination);
    ASSERT_FALSE(saved);
    EXPECT_EQ(wire_text(saved.error()), "not_found");
    EXPECT_FALSE(fs::exists(destination));
  }
}

TEST_F(SaveOutput, OtherSpellingsResolvingInsideAreAccepted) {
  fs::create_directories(temp / "elsewhere");
  fs::create_symlink(jobs, temp / "jobs-link");
  // The paths reach the output through "..", "." or a directory symlink and all resolve into jobs.
  // The copy is removed after each case so the next one starts without a destination.
  const std::vector<fs::path> sources = {jobs / ".." / "jobs" / output.filename(),
                                         temp / "elsewhere" / ".." / "cache" / "jobs" / "." / output.filename(),
                                         temp / "jobs-link" / output.filename()};
  for (const auto& source : sources) {
    SCOPED_TRACE(source);
    const fs::path destination = temp / "copy.mp3";
    auto saved = save(source, destination);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(read_file(destination), payload);
    fs::remove(destination);
  }
}

TEST_F(SaveOutput, MissingWorkingDirectoryIsCreatedAndTheSourceIsNotFound) {
  // With jobs removed, save recreates it first and only then finds no source.
  fs::remove_all(jobs);
  auto saved = save(output, temp / "copy.mp3");
  ASSERT_FALSE(saved);
  EXPECT_EQ(wire_text(saved.error()), "not_found");
  EXPECT_TRUE(fs::is_directory(jobs));
}

TEST_F(SaveOutput, WorkingDirectoryErrorIsPassedOn) {
  // A TestHost built without a cache path makes the working-directory step fail. Its io_failed
  // error comes back with a detail instead of being turned into not_found.
  TestHost no_cache;
  auto saved = save_output(no_cache, output.string(), (temp / "copy.mp3").string());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, ErrorCode::io_failed) << saved.error();
  EXPECT_TRUE(saved.error().detail) << saved.error();
}

TEST_F(SaveOutput, DestinationFailuresCarryTheSystemText) {
  struct Case {
    fs::path destination;
    std::string expected;
  };
  fs::create_directories(temp / "a-directory");
  const std::vector<Case> cases = {
      {temp / "missing" / "copy.mp3", "save_failed\n" + os_error_text(ENOENT)},
      {temp / "a-directory", "save_failed\n" + os_error_text(EISDIR)},
  };
  // os_error_text gives the system message followed by the errno number in parentheses.
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EISDIR), "Is a directory (os error 21)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    auto saved = save(output, c.destination);
    ASSERT_FALSE(saved);
    EXPECT_EQ(wire_text(saved.error()), c.expected);
  }
}

TEST_F(SaveOutput, WorkingDirectoryItselfIsNotARegularFile) {
  const fs::path destination = temp / "copy.mp3";
  // jobs lies inside the working directory but is a directory, so it fails the regular-file check.
  auto saved = save(jobs, destination);
  ASSERT_FALSE(saved);
  EXPECT_EQ(wire_text(saved.error()), not_regular);
  EXPECT_FALSE(fs::exists(destination));
}

TEST_F(SaveOutput, DestinationThatIsTheSourceItselfIsRefusedAndTheSourceKept) {
  fs::create_symlink(output, temp / "link-to-output.mp3");
  fs::create_hard_link(output, temp / "hard-link.mp3");
  // The cases are the file itself, a "." spelling, a symlink and a hard link, all naming the
  // source. Each must be refused before anything truncates it, which the byte and mode checks
  // confirm.
  for (const fs::path& destination :
       {output, jobs / "." / output.filename(), temp / "link-to-output.mp3", temp / "hard-link.mp3"}) {
    SCOPED_TRACE(destination);
    auto saved = save(output, destination);
    ASSERT_FALSE(saved);
    EXPECT_EQ(wire_text(saved.error()), same_file);
    EXPECT_EQ(read_file(output), payload);
    EXPECT_EQ(permission_bits(output), 0640u);
  }
}

// Sorted entry names, compared before and after a save to catch a leftover temporary file.
std::vector<std::string> names_in(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The disk (here: the largest file this process may write) fills up in the
// middle of the copy: the file being replaced keeps every byte and its bits,
// and no temporary file stays beside it.
TEST_F(SaveOutput, AFailedCopyLeavesTheReplacedFileAsItWas) {
  const fs::path destination = temp / "Song.mp3";
  const std::string old_bytes(200000, 'o');
  write_file(destination, old_bytes);
  fs::permissions(destination, fs::perms(0604));
  const auto before = names_in(temp.path());

  struct rlimit saved_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
  struct rlimit small = saved_limit;
  // The limit sits at half the payload, so the copy fails partway. Ignoring SIGXFSZ turns the
  // over-limit write into an EFBIG error.
  small.rlim_cur = payload.size() / 2;
  const auto saved_action = ::signal(SIGXFSZ, SIG_IGN);  // EFBIG instead of the signal
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto saved = save(output, destination);
  ::setrlimit(RLIMIT_FSIZE, &saved_limit);
  ::signal(SIGXFSZ, saved_action);

  ASSERT_FALSE(saved);
  EXPECT_EQ(wire_text(saved.error()), "save_failed\n" + os_error_text(EFBIG));
  // A plain == is used so that a failure does not print 200000 bytes.
  EXPECT_TRUE(read_file(destination) == old_bytes) << "the replaced file changed";
  EXPECT_EQ(permission_bits(destination), 0604u);
  EXPECT_EQ(names_in(temp.path()), before);
}

// A save killed in the middle of the copy (here by the signal for a file
// grown past the size limit) leaves the replaced file as it was and no hidden
// file beside it, where the file system can hold a file without a name.
using SaveOutputDeathTest = SaveOutput;
TEST_F(SaveOutputDeathTest, ASaveKilledHalfwayLeavesNothingBehind) {
  // The probe skips the test where temp cannot hold an O_TMPFILE file.
  if (const UniqueFd unnamed(::open(temp.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)); !unnamed)
    GTEST_SKIP() << "no unnamed files here: " << os_error_text(errno);
  // Forked as it is, so that the save runs in this test's directory.
  GTEST_FLAG_SET(death_test_style, "fast");
  const fs::path destination = temp / "Song.mp3";
  const std::string old_bytes(200000, 'o');
  write_file(destination, old_bytes);
  const auto before = names_in(temp.path());

  // Inside the child, core dumps are switched off and SIGXFSZ is set back to its default action,
  // so writing past the limit kills the process. If save returns instead, _Exit(0) makes the
  // expected death by SIGXFSZ fail.
  EXPECT_EXIT(
      {
        const struct rlimit no_core {};
        struct rlimit small {};
        ::getrlimit(RLIMIT_FSIZE, &small);
        small.rlim_cur = payload.size() / 2;
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::signal(SIGXFSZ, SIG_DFL);
        ::setrlimit(RLIMIT_FSIZE, &small);
        (void)save(output, destination);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGXFSZ), "");

  // After the child is killed, the destination still holds the old bytes and the directory has no
  // new name.
  EXPECT_TRUE(read_file(destination) == old_bytes) << "the replaced file changed";
  EXPECT_EQ(names_in(temp.path()), before);
}

// A link keeps pointing where it did and its target gets the copy; a pipe
// is written into, never replaced by a regular file.
TEST_F(SaveOutput, LinksAndPipesAreWrittenThroughNotReplaced) {
  fs::create_directories(temp / "links");
  fs::create_directories(temp / "deep" / "inner");
  fs::create_symlink("../real.mp3", temp / "links" / "relative.mp3");
  fs::create_symlink(temp / "links" / "relative.mp3", temp / "chained.mp3");
  fs::create_symlink("../other.mp3", temp / "deep" / "inner" / "up.mp3");
  fs::create_directory_symlink(temp / "deep" / "inner", temp / "shortcut");
  struct Case {
    fs::path link, target;
  };
  // The cases are a relative link, a chain of two links, and a link reached through a directory
  // symlink. In the last, "../other.mp3" counts from deep/inner, so the copy lands in
  // deep/other.mp3, not temp/other.mp3.
  const std::vector<Case> cases = {{temp / "links" / "relative.mp3", temp / "real.mp3"},
                                   {temp / "chained.mp3", temp / "real.mp3"},
                                   // ".." counts from where the link really lies
                                   {temp / "shortcut" / "up.mp3", temp / "deep" / "other.mp3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    write_file(c.target, "old");
    auto saved = save(output, c.link);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(fs::is_symlink(c.link));
    EXPECT_EQ(read_file(c.target), payload);
    EXPECT_EQ(permission_bits(c.target), 0640u);
  }
  // No temporary file is left in links, and nothing appears where a purely textual ".." would have
  // pointed.
  EXPECT_EQ(names_in(temp / "links"), std::vector<std::string>{"relative.mp3"});
  EXPECT_FALSE(fs::exists(temp / "other.mp3"));

  const fs::path pipe = temp / "pipe.mp3";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // A reader must exist before the save opens the pipe for writing.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // lets the writer in
  ASSERT_GE(reader, 0);
  // F_SETPIPE_SZ returns the size it set. At 1 MiB the 70018-byte payload fits, so the save never
  // blocks on a pipe nobody drains while it runs.
  ASSERT_EQ(::fcntl(reader, F_SETPIPE_SZ, 1 << 20), 1 << 20);  // the whole copy fits
  auto saved = save(output, pipe);
  EXPECT_TRUE(saved) << saved.error();
  EXPECT_TRUE(testing::read_available(reader) == payload);
  ::close(reader);
  EXPECT_TRUE(fs::is_fifo(pipe));

  // copy_file_contents also writes into a character device and leaves it a device.
  auto to_device = copy_file_contents(output.string(), "/dev/null");
  EXPECT_TRUE(to_device) << to_device.error();
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// The system would see only the part before the NUL: nothing is written
// there, nor anywhere else.
TEST_F(SaveOutput, ADestinationWithANulByteIsRefused) {
  const auto before = names_in(temp.path());
  // The NUL is added with an explicit length so it is not lost when the string is built.
  const std::string destination = (temp / "Song").string() + std::string(1, '\0') + ".mp3";
  auto saved = save_output(host, output.string(), destination);
  ASSERT_FALSE(saved);
  EXPECT_EQ(wire_text(saved.error()), "save_failed\nthe destination path contains a NUL byte");
  EXPECT_EQ(names_in(temp.path()), before);

  // A NUL in the source gives not_found, like any source that cannot be found, not save_failed.
  auto from_nul_source = save_output(host, output.string() + std::string(1, '\0') + "x", (temp / "c.mp3").string());
  ASSERT_FALSE(from_nul_source);
  EXPECT_EQ(wire_text(from_nul_source.error()), "not_found");
}

}  // namespace
}  // namespace klarvo
