#include "core/save_output.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "fixtures.hpp"
#include "test_host.hpp"

namespace klarvo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::TestHost;
using testing::write_file;

const std::string not_regular =
    "save_failed\nthe source path is neither a regular file nor a symlink to a regular file";
const std::string same_file = "save_failed\nthe destination is the source file itself";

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

  Status save(const fs::path& source, const fs::path& destination) {
    return save_output(host, source.string(), destination.string());
  }

  TempDir temp;
  fs::path cache = temp / "cache";
  fs::path jobs = cache / "jobs";
  fs::path output = jobs / "output-1733871234567.mp3";
  std::string payload = std::string("ID3\x03\0\0 audio bytes", 18) + std::string(70000, '\x7f');
  TestHost host{cache};
};

TEST_F(SaveOutput, CopiesBytesAndPermissionBitsAndKeepsTheSource) {
  const fs::path destination = temp / "Song - fixed.mp3";
  auto saved = save(output, destination);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_file(destination), payload);
  EXPECT_EQ(permission_bits(destination), 0640u);
  EXPECT_EQ(read_file(output), payload);
}

TEST_F(SaveOutput, ReplacesAnExistingFileAndItsPermissionBits) {
  const fs::path destination = temp / "existing.mp3";
  write_file(destination, std::string(200000, 'x'));
  fs::permissions(destination, fs::perms(0600));
  auto saved = save(output, destination);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_file(destination), payload);
  EXPECT_EQ(permission_bits(destination), 0640u);
}

TEST_F(SaveOutput, EmptySourceGivesAnEmptyCopy) {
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

  for (const fs::path& source : {input, cache / "jobs2" / "output-1.mp3", jobs / "link.mp3",
                                 jobs / "missing.mp3", jobs / ".." / ".." / "input.mp3"}) {
    SCOPED_TRACE(source);
    const fs::path destination = temp / "copy.mp3";
    auto saved = save(source, destination);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "not_found");
    EXPECT_FALSE(fs::exists(destination));
  }
}

TEST_F(SaveOutput, OtherSpellingsResolvingInsideAreAccepted) {
  fs::create_directories(temp / "elsewhere");
  fs::create_symlink(jobs, temp / "jobs-link");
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
  fs::remove_all(jobs);
  auto saved = save(output, temp / "copy.mp3");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "not_found");
  EXPECT_TRUE(fs::is_directory(jobs));
}

TEST_F(SaveOutput, WorkingDirectoryErrorIsPassedOn) {
  TestHost no_cache;
  auto saved = save_output(no_cache, output.string(), (temp / "copy.mp3").string());
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("io_failed\n")) << saved.error();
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
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EISDIR), "Is a directory (os error 21)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    auto saved = save(output, c.destination);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.expected);
  }
}

TEST_F(SaveOutput, WorkingDirectoryItselfIsNotARegularFile) {
  const fs::path destination = temp / "copy.mp3";
  auto saved = save(jobs, destination);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), not_regular);
  EXPECT_FALSE(fs::exists(destination));
}

TEST_F(SaveOutput, DestinationThatIsTheSourceItselfIsRefusedAndTheSourceKept) {
  fs::create_symlink(output, temp / "link-to-output.mp3");
  fs::create_hard_link(output, temp / "hard-link.mp3");
  for (const fs::path& destination : {output, jobs / "." / output.filename(),
                                      temp / "link-to-output.mp3", temp / "hard-link.mp3"}) {
    SCOPED_TRACE(destination);
    auto saved = save(output, destination);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), same_file);
    EXPECT_EQ(read_file(output), payload);
    EXPECT_EQ(permission_bits(output), 0640u);
  }
}

TEST(CopyFileContents, WritesIntoANonRegularDestination) {
  TempDir temp;
  const fs::path source = temp / "source.mp3";
  write_file(source, "bytes for the null device");
  auto copied = copy_file_contents(source.string(), "/dev/null");
  EXPECT_TRUE(copied) << copied.error();
}

}  // namespace
}  // namespace klarvo
