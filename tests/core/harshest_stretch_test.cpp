#include "core/harshest_stretch.hpp"

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/inspect.hpp"
#include "fixtures.hpp"
#include "test_host.hpp"

namespace klarvo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(ScanSplit, SplitsALongSongOnABlockNearItsMiddle) {
  struct Case {
    double duration, expected;
  };
  const double block = 0.75;
  for (const Case& c : {Case{59.9, 0}, Case{60, 30}, Case{181, 90.75}, Case{0, 0}, Case{NAN, 0}}) {
    const double split = scan_split_seconds(c.duration, block);
    EXPECT_DOUBLE_EQ(split, c.expected) << c.duration;
    EXPECT_DOUBLE_EQ(std::fmod(split, block), 0) << c.duration;
  }
}

// A 90 s song decoded as two halves at once: a treble burst in the second
// half is found where it is, and the blocks of both halves add up to the
// song's, none lost or doubled at the split.
TEST(HarshestStretchOfASong, IsFoundWhereItIsWhenTheSongIsDecodedInHalves) {
  TempDir temp;
  testing::TestHost host{temp / "cache"};
  const testing::ScopedEnv ffmpeg("KLARVO_FFMPEG", testing::delivered_ffmpeg().c_str());
  testing::write_tones(temp / "mids.wav", 90, 44100, 2, {{300, 0.3}, {1500, 0.1}}, 0.01);
  testing::write_tones(temp / "treble.wav", 90, 44100, 2, {{10000, 0.2}});
  for (const char* name : {"song.mp3", "song.m4a"}) {
    SCOPED_TRACE(name);
    const fs::path song = temp / name;
    testing::run_ffmpeg({"-i", (temp / "mids.wav").string(), "-i", (temp / "treble.wav").string(), "-filter_complex",
                         "[1:a]volume=0:enable=lt(t\\,62)+gte(t\\,72)[burst];[0:a][burst]amix=inputs=2", "-b:a", "192k",
                         song.string()});
    auto info = inspect_media(host, song.string());
    ASSERT_TRUE(info.has_value()) << info.error();
    StopSignal stop;
    auto scan = scan_harshness(host, *info, stop);
    ASSERT_TRUE(scan.has_value()) << scan.error();
    ASSERT_GT(scan_split_seconds(info->duration_seconds, scan->block_seconds), 0);
    // Whole blocks, and a last one of at least one of its four windows.
    const double blocks_in_song = 90 / scan->block_seconds;
    const auto whole_blocks = static_cast<std::size_t>(blocks_in_song);
    EXPECT_EQ(scan->blocks.size(), whole_blocks + (blocks_in_song - whole_blocks >= 0.25 ? 1 : 0));
    // The stretch starts on the block nearest the burst; one block lost or
    // doubled at the split would put it most of a block off.
    const Stretch found = harshest_stretch(*scan, 10);
    EXPECT_NEAR(found.from_seconds, 62, 0.35);
  }
}

}  // namespace
}  // namespace klarvo
