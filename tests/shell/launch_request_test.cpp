/*
 * Tests read_launch_request, which turns argv into a LaunchRequest: the --automation flag plus the
 * files in command-line order. Other options are dropped, everything after "--" is taken as a
 * file, relative paths are made absolute against the working directory, and file URIs become
 * decoded local paths.
 */
#include "shell/startup_environment.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace klarvo::shell {
namespace {

using Files = std::vector<std::string>;

// Puts a program name in argv[0] and ends argv with a null pointer, as the C runtime does. The
// pointers point into arguments, which lives until the call returns.
LaunchRequest read(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "klarvo-audio");
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return read_launch_request(static_cast<int>(arguments.size()), argv.data());
}

// Restores the working directory the test changed.
class InDirectory {
 public:
  // The previous directory is saved before the change, so the destructor restores it even when an
  // assertion leaves the scope early.
  explicit InDirectory(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

TEST(LaunchRequest, NoArgumentsAsksForTheBareWindow) {
  const auto request = read({});
  EXPECT_FALSE(request.automation);
  EXPECT_TRUE(request.files.empty());
}

TEST(LaunchRequest, ReadsAutomationAndFilesInAnyOrder) {
  const auto request = read({"/music/a.mp3", "--automation", "/music/b b.m4a"});
  EXPECT_TRUE(request.automation);
  EXPECT_EQ(request.files, (Files{"/music/a.mp3", "/music/b b.m4a"}));
}

TEST(LaunchRequest, IgnoresOtherOptionsButNotFilesAfterTheEndOfOptions) {
  // After "--", "--automation" and "-dash.mp3" are relative file names and gain the working
  // directory in front, which is why only their endings are checked.
  const auto request = read({"--unknown", "-x", "--", "--automation", "-dash.mp3", "/m/c.mp3"});
  EXPECT_FALSE(request.automation);
  ASSERT_EQ(request.files.size(), 3u);
  EXPECT_TRUE(request.files[0].ends_with("/--automation"));
  EXPECT_TRUE(request.files[1].ends_with("/-dash.mp3"));
  EXPECT_EQ(request.files[2], "/m/c.mp3");
}

// A second launch runs elsewhere: the running window must get a path that
// does not depend on the launching shell's directory.
TEST(LaunchRequest, MakesRelativePathsAbsoluteAndUrisLocal) {
  // mkdtemp replaces the X's in place, so pattern then holds the new directory's name.
  char pattern[] = "/tmp/klarvo-launch-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  // The canonical form spells the directory the way the working directory is reported, so the
  // expected paths match the absolute paths the reader builds.
  const std::filesystem::path dir = std::filesystem::canonical(pattern);
  {
    InDirectory inside(dir);
    // "./sub/../" is normalised away even though sub does not exist. The URI's percent escapes
    // decode to UTF-8 bytes and a space.
    const auto request = read({"song.mp3", "./sub/../Mein Lied.m4a", "file:///music/%C3%BCber%20uns.mp3"});
    EXPECT_EQ(request.files, (Files{(dir / "song.mp3").string(), (dir / "Mein Lied.m4a").string(),
                                    "/music/\xC3\xBC"
                                    "ber uns.mp3"}));
  }
  // Runs after InDirectory has restored the previous directory, so the test does not remove its
  // own working directory.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace klarvo::shell
