/*
 * Checks where the program puts its cache, how it finds the running executable's directory and how
 * it picks its resource directory. Cache rules: an absolute XDG_CACHE_HOME wins, otherwise
 * HOME/.cache, otherwise the password database's home directory. Resource rules, first match wins:
 * a build tree holding CMakeCache.txt beside the executable, then prefix/lib/klarvo-audio, then an
 * AppImage mount (which needs both APPIMAGE and APPDIR set), then /usr/lib/klarvo-audio.
 */
#include "core/app_dirs.hpp"

#include <errno.h>  // program_invocation_name
#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace klarvo {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(AppCacheDir, AbsoluteXdgCacheHomeWins) {
  ScopedEnv xdg("XDG_CACHE_HOME", "/tmp/c");
  ScopedEnv home("HOME", "/home/someone");
  // The application's own subdirectory is appended to the XDG directory.
  EXPECT_EQ(default_app_cache_dir().value(), fs::path("/tmp/c/com.klarvo.audio"));
}

TEST(AppCacheDir, RelativeOrEmptyXdgCacheHomeFallsBackToHome) {
  ScopedEnv home("HOME", "/home/someone");
  // A relative value, an empty value and an unset variable (nullptr) are all ignored in the same
  // way.
  for (const char* value : {"relative/cache", "", static_cast<const char*>(nullptr)}) {
    ScopedEnv xdg("XDG_CACHE_HOME", value);
    EXPECT_EQ(default_app_cache_dir().value(), fs::path("/home/someone/.cache/com.klarvo.audio"))
        << (value ? value : "(unset)");
  }
}

TEST(AppCacheDir, UnsetHomeComesFromThePasswordDatabase) {
  const passwd* entry = ::getpwuid(::getuid());
  // Without a database entry there is no expected value to compare against, so the test is
  // skipped.
  if (!entry) GTEST_SKIP() << "this user has no password database entry";
  const fs::path expected = fs::path(entry->pw_dir) / ".cache" / "com.klarvo.audio";
  ScopedEnv xdg("XDG_CACHE_HOME", nullptr);
  ScopedEnv home("HOME", nullptr);
  EXPECT_EQ(default_app_cache_dir().value(), expected);
}

TEST(ExecutableDir, HoldsTheRunningTestBinary) {
  const auto dir = executable_dir();
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->is_absolute());
  // Only the file name of program_invocation_name is used, since the binary may have been started
  // through a relative or absolute path.
  EXPECT_TRUE(fs::exists(*dir / fs::path(program_invocation_name).filename()));
}

TEST(ResourceDir, RulesInOrder) {
  ScopedEnv appimage("APPIMAGE", nullptr);
  ScopedEnv appdir("APPDIR", nullptr);
  TempDir root;
  const fs::path exe_dir = root / "prefix/bin";
  fs::create_directories(exe_dir);

  // Nothing beside the executable: the system location.
  EXPECT_EQ(resource_dir_for(exe_dir).value(), fs::path("/usr/lib/klarvo-audio"));
  // Without any executable directory, the system location is still returned.
  EXPECT_EQ(resource_dir_for(std::nullopt).value(), fs::path("/usr/lib/klarvo-audio"));
  {
    // Inside an AppImage: its root, both variables being set.
    ScopedEnv only_appdir("APPDIR", "/tmp/.mount_x");
    // APPDIR alone is not enough to select the AppImage root.
    EXPECT_EQ(resource_dir_for(exe_dir).value(), fs::path("/usr/lib/klarvo-audio"));
    ScopedEnv set_appimage("APPIMAGE", "/home/u/Klarvo.AppImage");
    EXPECT_EQ(resource_dir_for(exe_dir).value(), fs::path("/tmp/.mount_x/usr/lib/klarvo-audio"));
    EXPECT_EQ(resource_dir_for(std::nullopt).value(), fs::path("/tmp/.mount_x/usr/lib/klarvo-audio"));

    // An installed layout beside the executable comes before the AppImage.
    fs::create_directories(root / "prefix/lib/klarvo-audio");
    // For an executable in prefix/bin, the installed layout is the sibling
    // prefix/lib/klarvo-audio.
    EXPECT_EQ(resource_dir_for(exe_dir).value(), root / "prefix/lib/klarvo-audio");
  }
  // A development build tree comes first of all.
  testing::write_file(exe_dir / "CMakeCache.txt", "");
  // The lib directory made above still exists, yet the build tree wins over it.
  EXPECT_EQ(resource_dir_for(exe_dir).value(), exe_dir);
}

}  // namespace
}  // namespace klarvo
