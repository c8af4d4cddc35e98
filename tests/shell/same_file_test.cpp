/*
 * Tests same_file, which says whether two paths name one existing file. A symlinked directory, a
 * ".." segment, a file symlink and a hard link all count as the same file. A different file, a
 * missing file (even compared with itself) and an empty path do not.
 */
#include "shell/file_locations.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class SameFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so pattern then names the new directory.
    char pattern[] = "/tmp/klarvo-same-file-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ / "song.mp3") << "audio";
    std::ofstream(dir_ / "other.mp3") << "audio";
    fs::create_directory(dir_ / "music");
    // A link back to dir_ inside music lets "music/linked-dir/song.mp3" reach song.mp3 through a
    // directory symlink.
    fs::create_symlink(dir_, dir_ / "music" / "linked-dir");
    fs::create_symlink(dir_ / "song.mp3", dir_ / "link.mp3");
    // The hard link is a second name with no symlink to resolve, so resolving the paths alone
    // would not show the two names as one file.
    fs::create_hard_link(dir_ / "song.mp3", dir_ / "hard.mp3");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(SameFileTest, NamesOfOneFileAreTheSameWhicheverWayTheyGo) {
  const struct {
    std::string first, second;
    bool same;
  } cases[] = {
      {path("song.mp3"), path("song.mp3"), true},
      {path("song.mp3"), path("music/linked-dir/song.mp3"), true},
      {path("song.mp3"), path("music/../song.mp3"), true},
      {path("link.mp3"), path("song.mp3"), true},
      {path("hard.mp3"), path("song.mp3"), true},
      {path("other.mp3"), path("song.mp3"), false},
      {path("missing.mp3"), path("song.mp3"), false},
      {path("missing.mp3"), path("missing.mp3"), false},
      {"", path("song.mp3"), false},
  };
  // Each pair is compared in the order given, and a failure prints both paths.
  for (const auto& c : cases)
    EXPECT_EQ(klarvo::shell::same_file(c.first, c.second), c.same) << c.first << " / " << c.second;
}

}  // namespace
