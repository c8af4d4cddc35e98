#include "core/file_argument.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace klarvo {
namespace {

// Only names ffmpeg would take for "protocol:rest" change, and then only by
// a leading "./"; every name it reads as a file already stays as it is.
TEST(FfmpegFileArgument, GuardsOnlyNamesFfmpegTakesForAProtocol) {
  struct Case {
    std::string path, expected;
  };
  const std::vector<Case> cases = {
      {"track:01.mp3", "./track:01.mp3"},
      {"http:song.mp3", "./http:song.mp3"},
      {"concat:a.mp3|b.mp3", "./concat:a.mp3|b.mp3"},
      {"a+b-c.d:e.m4a", "./a+b-c.d:e.m4a"},
      {":leading.mp3", "./:leading.mp3"},
      {"subfile,,start,0,end,0,,:x.mp3", "./subfile,,start,0,end,0,,:x.mp3"},
      {"/music/track:01.mp3", "/music/track:01.mp3"},
      {"music/track:01.mp3", "music/track:01.mp3"},
      {"./track:01.mp3", "./track:01.mp3"},
      {"my song: live.mp3", "my song: live.mp3"},
      {"Song.mp3", "Song.mp3"},
      {"subfile,x.mp3", "subfile,x.mp3"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ffmpeg_file_argument(c.path), c.expected) << c.path;
}

}  // namespace
}  // namespace klarvo
