/*
 * Tests how the ffmpeg program is found: a usable path in KLARVO_FFMPEG wins, otherwise a
 * delivered copy picked from candidate paths, otherwise the bare name "ffmpeg". The Locator
 * fixture clears that variable and builds a TestHost over a temporary cache and resource
 * directory. Its deliver() plants a copy with mode 0640, so a later mode of 0755 shows the locator
 * added the execute bits. Free tests cover the candidate order, the pick among candidates and the
 * empty command built for a program.
 */
#include "core/locator.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "test_host.hpp"

namespace klarvo {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::TestHost;
namespace fs = std::filesystem;

// Keeps only the permission bits (mask 07777), so the result compares directly with the octal
// constants below.
fs::perms mode_of(const fs::path& file) { return fs::status(file).permissions() & fs::perms::mask; }

constexpr fs::perms mode_0755 = static_cast<fs::perms>(0755);
constexpr fs::perms mode_0640 = static_cast<fs::perms>(0640);

class Locator : public ::testing::Test {
 protected:
  // Members are built before this body runs, so host_ already refers to dir_/resources; the body
  // then creates resources/bin, which holds the first candidate.
  Locator() : host_(dir_ / "cache", dir_ / "resources") { fs::create_directories(dir_ / "resources/bin"); }
  fs::path delivered() { return dir_ / "resources/bin/ffmpeg"; }
  void deliver() {
    testing::write_file(delivered(), "#!/bin/sh\n");
    // 0640 has no execute bit, so finding 0755 afterwards proves find_ffmpeg set it.
    fs::permissions(delivered(), mode_0640);
  }

  // Declared first so the variable is unset before the rest is built and restored last; dir_ must
  // precede host_ because host_'s initializer reads dir_.
  ScopedEnv no_override_{"KLARVO_FFMPEG", nullptr};
  TempDir dir_;
  TestHost host_;
};

TEST_F(Locator, NothingFoundGivesTheBareName) {
  EXPECT_EQ(find_ffmpeg(host_), fs::path("ffmpeg"));
  // A default-built host has no resource directory, and the result is still the bare name.
  EXPECT_EQ(find_ffmpeg(TestHost()), fs::path("ffmpeg"));  // no resource directory
}

TEST_F(Locator, DeliveredCopyIsReturnedAndMadeExecutable) {
  deliver();
  EXPECT_EQ(find_ffmpeg(host_), delivered());
  EXPECT_EQ(mode_of(delivered()), mode_0755);
}

TEST_F(Locator, OverrideWinsAndKeepsItsPermissions) {
  deliver();
  const fs::path mine = dir_ / "my-ffmpeg";
  testing::write_file(mine, "#!/bin/sh\n");
  fs::permissions(mine, mode_0640);
  ScopedEnv override_path("KLARVO_FFMPEG", mine.c_str());
  EXPECT_EQ(find_ffmpeg(host_), mine);
  // The override's file keeps 0640: only a delivered copy has its mode changed.
  EXPECT_EQ(mode_of(mine), mode_0640);

  // A link is accepted as given, not resolved.
  fs::create_symlink(mine, dir_ / "link");
  // While both ScopedEnv objects live, this later one sets the value; the link path itself must
  // come back, not its target mine.
  ScopedEnv link_override("KLARVO_FFMPEG", (dir_ / "link").c_str());
  EXPECT_EQ(find_ffmpeg(host_), dir_ / "link");
}

TEST_F(Locator, UnusableOverrideIsIgnored) {
  deliver();
  fs::create_symlink(dir_ / "missing", dir_ / "dangling");
  // Each value is unusable: a directory, a missing path, an empty string and a link to a missing
  // file; every one falls back to the delivered copy.
  for (const fs::path& value : {dir_.path(), dir_ / "missing", fs::path(), dir_ / "dangling"}) {
    ScopedEnv override_path("KLARVO_FFMPEG", value.c_str());
    EXPECT_EQ(find_ffmpeg(host_), delivered()) << value;
  }
}

TEST(FfmpegCandidates, ResourceDirThenExecutableDirBinThenExecutableDir) {
  // The order is resource/bin, then executable/bin, then the executable directory; an absent
  // directory drops only its own entries.
  EXPECT_EQ(ffmpeg_candidates(fs::path("/res"), fs::path("/exe")),
            (std::vector<fs::path>{"/res/bin/ffmpeg", "/exe/bin/ffmpeg", "/exe/ffmpeg"}));
  EXPECT_EQ(ffmpeg_candidates(std::nullopt, fs::path("/exe")),
            (std::vector<fs::path>{"/exe/bin/ffmpeg", "/exe/ffmpeg"}));
  EXPECT_EQ(ffmpeg_candidates(fs::path("/res"), std::nullopt), (std::vector<fs::path>{"/res/bin/ffmpeg"}));
}

TEST(PickDeliveredFfmpeg, FirstRegularFileWins) {
  TempDir exe;
  fs::create_directories(exe / "bin");
  // exe/none as resource directory makes the first candidate a path that does not exist, leaving
  // exe/bin/ffmpeg and then exe/ffmpeg.
  const auto candidates = ffmpeg_candidates(exe / "none", exe.path());
  EXPECT_EQ(pick_delivered_ffmpeg(candidates), std::nullopt);

  testing::write_file(exe / "ffmpeg", "x");
  EXPECT_EQ(pick_delivered_ffmpeg(candidates), exe / "ffmpeg");

  fs::create_directory(exe / "bin/ffmpeg");  // a directory does not count
  // The directory at bin/ffmpeg is skipped, so the later exe/ffmpeg is still chosen.
  EXPECT_EQ(pick_delivered_ffmpeg(candidates), exe / "ffmpeg");
  fs::remove(exe / "bin/ffmpeg");

  // A link to a regular file counts, as itself.
  fs::create_symlink(exe / "ffmpeg", exe / "bin/ffmpeg");
  // The link is picked ahead of exe/ffmpeg because it comes first in the list.
  EXPECT_EQ(pick_delivered_ffmpeg(candidates), exe / "bin/ffmpeg");
  // The link's target ends at 0755, so the execute bits reached the file.
  EXPECT_EQ(mode_of(exe / "ffmpeg"), mode_0755);
}

TEST(FfmpegCommand, StartsEmptyWithNullStreams) {
  // A command just built for a program has no arguments and sends both output streams to the null
  // device.
  const Command command = ffmpeg_command("/opt/ffmpeg");
  EXPECT_EQ(command.program, fs::path("/opt/ffmpeg"));
  EXPECT_TRUE(command.args.empty());
  EXPECT_EQ(command.stdout_to, Stdio::null_device);
  EXPECT_EQ(command.stderr_to, Stdio::null_device);
}

}  // namespace
}  // namespace klarvo
