/*
 * Tests jobs_dir and clear_jobs_dir against a real temporary tree. jobs_dir makes the jobs
 * directory under the host's cache directory, creating missing parents. It answers the path as
 * given rather than resolved, and turns filesystem failures into io_failed errors carrying the
 * system text. clear_jobs_dir removes that directory and everything in it without following
 * symlinks and keeps the cache directory. When there is nothing to clear, it does nothing. Each
 * test gets a fresh fixture whose cache path does not exist yet.
 */
#include "core/working_files.hpp"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "test_host.hpp"

namespace klarvo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestHost;
using testing::write_file;

class WorkingFiles : public ::testing::Test {
 protected:
  TempDir temp;
  // Two levels below the temp dir, so the first jobs_dir call must create more than one missing
  // parent.
  fs::path cache = temp / "cache" / "com.klarvo.audio";
  TestHost host{cache};
};

TEST_F(WorkingFiles, JobsDirIsCreatedWithParentsOnDemand) {
  ASSERT_FALSE(fs::exists(temp / "cache"));
  auto dir = jobs_dir(host);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, cache / "jobs");
  EXPECT_TRUE(fs::is_directory(*dir));
  EXPECT_TRUE(fs::is_empty(*dir));
}

TEST_F(WorkingFiles, JobsDirTwiceAnswersTheSamePathAndKeepsContents) {
  auto first = jobs_dir(host);
  ASSERT_TRUE(first) << first.error();
  write_file(*first / "output-1.mp3", "x");
  auto second = jobs_dir(host);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*first, *second);
  EXPECT_TRUE(fs::exists(*second / "output-1.mp3"));
}

TEST_F(WorkingFiles, JobsDirPathIsNotCanonicalised) {
  fs::create_directories(temp / "real");
  fs::create_directory_symlink(temp / "real", temp / "link");
  // The link and the dot stay in the answered path, while the directory itself lands under the
  // link's target.
  TestHost linked(temp / "link" / "." / "app");
  auto dir = jobs_dir(linked);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, temp / "link" / "." / "app" / "jobs");
  EXPECT_TRUE(fs::is_directory(temp / "real" / "app" / "jobs"));
}

// The file in the way is left in place; jobs_dir reports it rather than replacing it.
TEST_F(WorkingFiles, FileNamedJobsInTheWayIsIoFailed) {
  fs::create_directories(cache);
  write_file(cache / "jobs", "not a directory");
  auto dir = jobs_dir(host);
  ASSERT_FALSE(dir);
  EXPECT_EQ(wire_text(dir.error()), "io_failed\nFile exists (os error 17)");
  EXPECT_TRUE(fs::is_regular_file(cache / "jobs"));
}

TEST_F(WorkingFiles, FileInPlaceOfAParentIsIoFailed) {
  write_file(temp / "cache", "");
  auto dir = jobs_dir(host);
  ASSERT_FALSE(dir);
  EXPECT_EQ(wire_text(dir.error()), "io_failed\nNot a directory (os error 20)");
}

TEST_F(WorkingFiles, UnwritableCacheIsIoFailedWithTheSystemText) {
  // Root ignores the read-only mode, so the expected failure would not happen.
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  fs::create_directories(cache);
  // Read and search but no write, so creating jobs inside fails.
  fs::permissions(cache, fs::perms::owner_read | fs::perms::owner_exec);
  auto dir = jobs_dir(host);
  ASSERT_FALSE(dir);
  EXPECT_EQ(wire_text(dir.error()), "io_failed\nPermission denied (os error 13)");
}

TEST_F(WorkingFiles, NewDirectoriesFollowTheUmask) {
  // With mask 027, full permissions less the masked bits give the expected 0750. The old mask is
  // restored before any assertion can end the test early.
  const mode_t old_mask = ::umask(027);
  auto dir = jobs_dir(host);
  ::umask(old_mask);
  ASSERT_TRUE(dir) << dir.error();
  // All three levels are new here, so each must show the masked mode, not only the leaf.
  for (const fs::path& made : {temp / "cache", cache, *dir}) {
    struct stat info;
    ASSERT_EQ(::stat(made.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u) << made;
  }
}

TEST_F(WorkingFiles, NoCacheDirFromTheHost) {
  TestHost without_cache;
  auto dir = jobs_dir(without_cache);
  ASSERT_FALSE(dir);
  EXPECT_EQ(wire_text(dir.error()), "io_failed\nno cache directory");
  // clear_jobs_dir returns nothing to check; the test asserts only that it completes without a
  // cache directory.
  clear_jobs_dir(without_cache);  // does nothing, fails nothing
}

TEST_F(WorkingFiles, ClearRemovesEverythingButKeepsTheCacheDir) {
  auto dir = jobs_dir(host);
  ASSERT_TRUE(dir) << dir.error();
  write_file(*dir / "output-1.m4a", "a");
  fs::create_directories(*dir / "sub" / "deeper");
  write_file(*dir / "sub" / "deeper" / "f", "b");
  write_file(cache / "other", "kept");

  clear_jobs_dir(host);
  // symlink_status makes a dangling link left behind still count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(*dir)));
  EXPECT_TRUE(fs::is_directory(cache));
  EXPECT_EQ(testing::read_file(cache / "other"), "kept");

  // After clearing, jobs_dir recreates an empty directory.
  auto again = jobs_dir(host);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(fs::is_empty(*again));
}

TEST_F(WorkingFiles, ClearRemovesSymlinksWithoutFollowingThem) {
  const fs::path outside = temp / "outside";
  fs::create_directories(outside / "nested");
  write_file(outside / "precious", "keep me");
  write_file(outside / "nested" / "also", "keep me too");

  auto dir = jobs_dir(host);
  ASSERT_TRUE(dir) << dir.error();
  // The linked directory has nested contents, so a removal that recursed through the link would
  // show up as a missing file.
  fs::create_directory_symlink(outside, *dir / "link-to-dir");
  fs::create_symlink(outside / "precious", *dir / "link-to-file");

  clear_jobs_dir(host);
  EXPECT_FALSE(fs::exists(fs::symlink_status(*dir)));
  EXPECT_EQ(testing::read_file(outside / "precious"), "keep me");
  EXPECT_EQ(testing::read_file(outside / "nested" / "also"), "keep me too");
}

TEST_F(WorkingFiles, ClearWhenJobsIsASymlinkRemovesOnlyTheLink) {
  const fs::path outside = temp / "outside";
  fs::create_directories(outside);
  write_file(outside / "precious", "keep me");
  fs::create_directories(cache);
  // Here jobs itself is the link: clearing must remove the link and leave its target's contents
  // alone.
  fs::create_directory_symlink(outside, cache / "jobs");

  clear_jobs_dir(host);
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache / "jobs")));
  EXPECT_EQ(testing::read_file(outside / "precious"), "keep me");
}

TEST_F(WorkingFiles, ClearWithoutJobsDirIsFine) {
  // First neither cache nor jobs exists, then only the cache does; neither call creates jobs.
  clear_jobs_dir(host);  // nothing exists at all
  fs::create_directories(cache);
  clear_jobs_dir(host);
  EXPECT_TRUE(fs::is_directory(cache));
  EXPECT_FALSE(fs::exists(cache / "jobs"));
}

}  // namespace
}  // namespace klarvo
