/*
 * Exercises the steps of media inspection. parse_clock turns an h:m:s clock into seconds, and
 * path_extension and path_file_name split the last path component. read_description pulls
 * duration, bit rate, the first audio stream and cover pictures from ffmpeg's text. inspect_media
 * joins these, judging extension, existence and size before running ffmpeg and admitting the file
 * to the host. The Inspect fixture points KLARVO_FFMPEG at a script that records its arguments and
 * prints a canned description, or at the delivered ffmpeg, so whether the probe ran shows the
 * order of the checks.
 */
#include "core/inspect.hpp"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "test_host.hpp"

namespace klarvo {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::TestHost;
using testing::write_file;
using testing::write_script;
namespace fs = std::filesystem;

// ---- parse_clock ----

TEST(ParseClock, ReadsThreeWholeDecimalParts) {
  // Each of the three parts is trimmed and read whole as a number, so signs, exponents and
  // infinities pass. A part that cannot be read counts as 0: "1:xx:30" is 3600 + 0 + 30 = 3630,
  // and "00:00:05x" is 0. Any count of parts other than three gives 0.
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    double seconds;
  };
  const std::vector<Case> cases = {
      {"00:03:25.12", 205.12},
      {"01:00:00.00", 3600},
      {"1:xx:30", 3630},
      {"12.5", 0},
      {"1:2:3:4", 0},
      {"00:03:", 180},
      {"", 0},
      {"::", 0},
      {" \t00:00:05\r\n", 5},
      {"01: 01:05", 3605},
      {"00:00:05 ", 5},
      {"00:00:05x", 0},
      {"0x10:00:01", 1},
      {"-1:00:00", -3600},
      {"+1:30:00", 5400},
      {"1e1:00:00", 36000},
      {".5:00:00", 1800},
      {"1.:00:00", 3600},
      {"1e:00:07", 7},
      {".:00:07", 7},
      {"1e+2:00:00", 360000},
      {"inf:00:00", inf},
      {"00:-Infinity:00", -inf},
      {"00:00:1e400", inf},
      {"infinit:00:00", 0},
      {"nan(1):00:00", 0},
      {"٣:00:00", 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(parse_clock(c.text), c.seconds) << '"' << c.text << '"';
  // A NaN part makes the whole result NaN, which EXPECT_DOUBLE_EQ cannot compare, so isnan checks
  // it instead.
  EXPECT_TRUE(std::isnan(parse_clock("NaN:00:00")));
}

// ---- path_extension / path_file_name ----

TEST(PathParts, ExtensionAndNameOfTheLastComponent) {
  struct Case {
    const char* path;
    const char* extension;
    const char* name;
  };
  // Trailing slashes and a trailing "." are dropped before the last component is taken, while ".."
  // and "/" have no name. The extension follows the last dot and is lowered. A name that is only a
  // dot plus letters (".mp3") has none, yet "..mp3" has "mp3".
  const std::vector<Case> cases = {
      {"/music/Track.MP3", "mp3", "Track.MP3"},
      {"/music/Track.M4A", "m4a", "Track.M4A"},
      {"/music/.mp3", "", ".mp3"},
      {"/music/track", "", "track"},
      {"/music/track.mp3.bak", "bak", "track.mp3.bak"},
      {"a/Song.mp3/", "mp3", "Song.mp3"},
      {"a/Song.mp3//", "mp3", "Song.mp3"},
      {"a/Song.mp3/.", "mp3", "Song.mp3"},
      {"relative.mp3", "mp3", "relative.mp3"},
      {"..", "", ""},
      {"a/..", "", ""},
      {"/", "", ""},
      {"", "", ""},
      {"x.", "", "x."},
      {"..mp3", "mp3", "..mp3"},
      {"album.mp3/track", "", "track"},
      {"/m/\xC3\x84rger.Mp3", "mp3", "\xC3\x84rger.Mp3"},
      {"/m/x.MP\xC3\x84", "mp\xC3\x84", "x.MP\xC3\x84"},  // only A-Z are lowered
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_extension(c.path), c.extension) << c.path;
    EXPECT_EQ(path_file_name(c.path), c.name) << c.path;
  }
}

// ---- read_description ----

constexpr const char* mp3_description =
    "Input #0, mp3, from '/music/song.mp3':\n"
    "  Metadata:\n"
    "    encoder         : Lavf60.3.100\n"
    "  Duration: 00:03:25.12, start: 0.025057, bitrate: 320 kb/s\n"
    "  Stream #0:0: Audio: mp3 (mp3float), 44100 Hz, stereo, fltp, 320 kb/s\n"
    "At least one output file must be specified\n";

TEST(ReadDescription, ReadsDurationBitRateAndTheAudioStream) {
  // The codec is the word after "Audio: " without its parenthesised decoder, and the trailing
  // complaint about a missing output file is ignored.
  const MediaDescription d = read_description(mp3_description);
  EXPECT_TRUE(d.has_audio);
  EXPECT_DOUBLE_EQ(d.duration_seconds, 205.12);
  EXPECT_EQ(d.bit_rate, "320 kb/s");
  EXPECT_EQ(d.codec, "mp3");
  EXPECT_EQ(d.sample_rate_hz, 44100);
  EXPECT_EQ(d.channels, "stereo");
}

TEST(ReadDescription, CarriageReturnsAndTabsAreTrimmed) {
  std::string crlf;
  // Each line gets "\t\r" before its line feed, imitating CRLF output with trailing tabs.
  for (char c : std::string(mp3_description)) {
    if (c == '\n') crlf += "\t\r";
    crlf += c;
  }
  const MediaDescription d = read_description(crlf);
  EXPECT_DOUBLE_EQ(d.duration_seconds, 205.12);
  EXPECT_EQ(d.bit_rate, "320 kb/s");
  EXPECT_EQ(d.codec, "mp3");
  EXPECT_EQ(d.sample_rate_hz, 44100);
  EXPECT_EQ(d.channels, "stereo");
}

TEST(ReadDescription, CoverPictureBeforeAudioAndOnlyTheFirstAudioStream) {
  // The picture stream comes first, yet only an Audio line sets codec, rate and channels. The
  // second audio stream (mp3, 22050 Hz, mono) is ignored.
  const MediaDescription d = read_description(
      "  Duration: 00:00:10.00, start: 0.000000, bitrate: 256 kb/s\n"
      "  Stream #0:0: Video: mjpeg (Baseline), 500x500, 90k tbr (attached pic)\n"
      "  Stream #0:1[0x1](und): Audio: aac (LC), 48000 Hz, stereo, fltp, 256 kb/s (default)\n"
      "  Stream #0:2[0x2](eng): Audio: mp3, 22050 Hz, mono, fltp, 64 kb/s\n");
  EXPECT_TRUE(d.has_audio);
  EXPECT_EQ(d.codec, "aac");
  EXPECT_EQ(d.sample_rate_hz, 48000);
  EXPECT_EQ(d.channels, "stereo");
}

TEST(ReadDescription, CoverPicturesAreTheAttachedPicturesInAPictureFormat) {
  struct Case {
    std::string name;
    std::string streams;
    std::vector<int> pictures;
  };
  // A picture counts only if it is an attached-pic Video stream of input 0 in png or mjpeg. Its
  // stream number is kept as written, so 12 stays 12, while h264 video, a webp picture and input
  // 1's picture are left out.
  const std::vector<Case> cases = {
      {"none", "  Stream #0:0: Audio: mp3 (mp3float), 44100 Hz, stereo, fltp, 320 kb/s\n", {}},
      {"MP3 with an undecoded PNG after the audio",
       "  Stream #0:0: Audio: mp3 (mp3float), 44100 Hz, stereo, fltp, 128 kb/s\n"
       "  Stream #0:1: Video: png, none, 90k tbr, 90k tbn (attached pic)\n"
       "      Metadata:\n        comment         : Cover (front)\n",
       {1}},
      {"M4A with a JPEG before the audio and a second picture",
       "  Stream #0:0[0x0]: Video: mjpeg (Baseline), yuvj420p(pc), 500x500, 90k tbr, 90k tbn (attached pic)\n"
       "  Stream #0:1[0x1](und): Audio: aac (LC), 48000 Hz, stereo, fltp, 256 kb/s (default)\n"
       "  Stream #0:12[0x0]: Video: png, none, 90k tbr, 90k tbn (attached pic) (timed thumbnails)\n",
       {0, 12}},
      {"a real video stream",
       "  Stream #0:0: Audio: aac (LC), 44100 Hz, stereo\n"
       "  Stream #0:1[0x2](und): Video: h264 (High), yuv420p, 640x360, 25 fps (default)\n",
       {}},
      {"a picture format neither container keeps",
       "  Stream #0:0: Audio: mp3, 44100 Hz, stereo\n  Stream #0:1: Video: webp, none (attached pic)\n",
       {}},
      {"a picture of another input", "  Stream #1:1: Video: png, none (attached pic)\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_description(c.streams).attached_pictures, c.pictures) << c.name;
}

TEST(ReadDescription, DurationLinesAreReadInOrderAndNotApplicableKeepsTheDuration) {
  // The second Duration line's N/A leaves the first clock in place, but its bit rate N/A replaces
  // the earlier value.
  const MediaDescription d = read_description(
      "Duration: 00:00:10.00, bitrate: 128 kb/s\n"
      "Stream #0:0: Audio: mp3, 44100 Hz, stereo\n"
      "Duration: N/A, bitrate: N/A\n");
  EXPECT_DOUBLE_EQ(d.duration_seconds, 10);
  EXPECT_EQ(d.bit_rate, "N/A");

  // Pieces: empty ones skipped, the last clock wins, "start:" never a clock.
  const MediaDescription e = read_description("Duration: ,00:00:01, start: 0:0:9,00:00:02,bitrate:  64 kb/s ");
  EXPECT_DOUBLE_EQ(e.duration_seconds, 2);
  EXPECT_EQ(e.bit_rate, "64 kb/s");
  // A Duration line alone carries no audio stream.
  EXPECT_FALSE(e.has_audio);

  // Exact case, no space before the colon.
  const MediaDescription f = read_description("duration: 00:00:01\nDuration : 00:00:02\n");
  // Neither line matches "Duration: " exactly, so the duration stays 0.
  EXPECT_EQ(f.duration_seconds, 0);
}

TEST(ReadDescription, MissingPiecesStayEmpty) {
  const MediaDescription no_duration = read_description("Stream #0:0: Audio: flac, 44100 Hz, stereo\n");
  EXPECT_TRUE(no_duration.has_audio);
  EXPECT_EQ(no_duration.duration_seconds, 0);
  EXPECT_EQ(no_duration.bit_rate, "");

  const MediaDescription no_hz = read_description("Stream #0:0: Audio: opus, stereo, fltp\n");
  EXPECT_TRUE(no_hz.has_audio);
  EXPECT_EQ(no_hz.codec, "opus");
  EXPECT_EQ(no_hz.sample_rate_hz, std::nullopt);
  EXPECT_EQ(no_hz.channels, "");

  // An empty codec piece stays empty, and "8000 Hz" is found even as the last piece, leaving no
  // channels after it.
  const MediaDescription hz_last = read_description("Stream #0:0: Audio: , 8000 Hz\n");
  EXPECT_EQ(hz_last.codec, "");
  EXPECT_EQ(hz_last.sample_rate_hz, 8000);
  EXPECT_EQ(hz_last.channels, "");

  // "Audio:" without its space, or not at the start of the line, is no stream.
  EXPECT_FALSE(read_description("Stream #0:0: Audio:mp3, 44100 Hz\n x Stream #0:1: Audio: mp3\n").has_audio);
  EXPECT_FALSE(read_description("").has_audio);
}

TEST(ReadDescription, InvalidUtf8DoesNotHideTheStream) {
  // The file name and the byte after "stereo" are invalid UTF-8. The stray byte becomes the
  // replacement character instead of hiding the stream line.
  const MediaDescription d = read_description(
      "Input #0, mp3, from '/m/\xFF\xFE.mp3':\n"
      "  Stream #0:0: Audio: mp3 (mp3float), 44100 Hz, stereo\xC3, fltp\n");
  EXPECT_TRUE(d.has_audio);
  EXPECT_EQ(d.codec, "mp3");
  EXPECT_EQ(d.channels, "stereo\xEF\xBF\xBD");
}

// ---- inspect_media ----

class Inspect : public ::testing::Test {
 protected:
  // A fake ffmpeg that records its arguments and prints the given description.
  void fake_ffmpeg(const std::string& description, int exit_code = 1) {
    // The script writes each argument on its own line to args.txt, sends the description to stderr
    // and exits with the given status, 1 by default.
    write_file(dir_ / "description.txt", description);
    write_script(dir_ / "ffmpeg", "printf '%s\\n' \"$@\" > '" + (dir_ / "args.txt").string() + "'\n" + "cat '" +
                                      (dir_ / "description.txt").string() + "' >&2\nexit " + std::to_string(exit_code));
    override_ = std::make_unique<ScopedEnv>("KLARVO_FFMPEG", (dir_ / "ffmpeg").c_str());
  }
  void real_ffmpeg() { override_ = std::make_unique<ScopedEnv>("KLARVO_FFMPEG", testing::delivered_ffmpeg().c_str()); }
  // args.txt exists only once the script has run, so its absence shows inspect_media stopped
  // before probing.
  bool probe_ran() const { return fs::exists(dir_ / "args.txt"); }
  fs::path file(const std::string& name, const std::string& content = "data") {
    write_file(dir_ / name, content);
    return dir_ / name;
  }

  // dir_ is declared first and so is destroyed last, after host_ and override_.
  TempDir dir_;
  TestHost host_;
  std::unique_ptr<ScopedEnv> override_;
};

TEST_F(Inspect, BuildsTheRecordFromTheProbeAndAdmitsTheFile) {
  fake_ffmpeg(mp3_description);  // a failing exit status means nothing
  const std::string path = file("My Song.MP3", std::string(1234, 'x')).string();
  auto info = inspect_media(host_, path);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->path, path);
  EXPECT_EQ(info->name, "My Song.MP3");
  EXPECT_EQ(info->extension, "mp3");
  EXPECT_EQ(info->size_bytes, 1234u);
  EXPECT_DOUBLE_EQ(info->duration_seconds, 205.12);
  EXPECT_EQ(info->codec, "mp3");
  EXPECT_EQ(info->sample_rate_hz, 44100);
  EXPECT_EQ(info->channels, "stereo");
  EXPECT_EQ(info->bit_rate, "320 kb/s");
  // The probe is exactly -hide_banner -i path with no output, which is why ffmpeg's failing exit
  // is expected.
  EXPECT_EQ(testing::read_file(dir_ / "args.txt"), "-hide_banner\n-i\n" + path + "\n");
  // The path is admitted as given, and only after a successful inspection.
  EXPECT_EQ(host_.admitted(), std::vector<std::string>{path});
}

TEST_F(Inspect, ExtensionIsCheckedBeforeTheFileIsLookedAt) {
  fake_ffmpeg(mp3_description);
  file("track");
  file("track.mp3.bak");
  file("track.mp4");
  file(".mp3");
  for (const fs::path& path : {dir_ / ".mp3", dir_ / "track", dir_ / "track.mp3.bak", dir_ / "track.mp4",
                               dir_ / "x.wav", fs::path("/music/.mp3")})
    EXPECT_EQ(wire_text(inspect_media(host_, path.string()).error()), "unsupported") << path;
  EXPECT_FALSE(probe_ran());
  EXPECT_TRUE(host_.admitted().empty());
}

TEST_F(Inspect, MissingFilesAndNonFilesAreNotFound) {
  fake_ffmpeg(mp3_description);
  fs::create_directory(dir_ / "album.mp3");
  fs::create_symlink(dir_ / "gone.mp3", dir_ / "dangling.mp3");
  file("plain.mp3");
  // A directory, a dangling link, a trailing slash after a file and a file that does not exist all
  // read not_found. Only an existing regular file, reached through links, passes.
  for (const fs::path& path : {dir_ / "x.mp3", dir_ / "no/such/dir/x.m4a", dir_ / "album.mp3", dir_ / "dangling.mp3",
                               dir_ / "plain.mp3/", fs::path("/dev/null.mp3")})
    EXPECT_EQ(wire_text(inspect_media(host_, path.string()).error()), "not_found") << path;
  // An embedded NUL must not cut the path down to an existing file.
  file("real");
  // The string keeps the NUL, so the name ends in .mp3; a C-string reading of it would stop at the
  // existing file "real".
  EXPECT_EQ(wire_text(inspect_media(host_, (dir_ / "real").string() + std::string("\0.mp3", 5)).error()), "not_found");
  EXPECT_FALSE(probe_ran());
}

TEST_F(Inspect, SymbolicLinkKeepsItsOwnPathAndName) {
  fake_ffmpeg(mp3_description);
  const fs::path target = file("real-file.bin", "abc");
  // The target has no audio extension, yet the link's own name is what is checked, while the size
  // (3 bytes) comes from the target.
  fs::create_symlink(target, dir_ / "a.mp3");
  auto info = inspect_media(host_, (dir_ / "a.mp3").string());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->path, (dir_ / "a.mp3").string());
  EXPECT_EQ(info->name, "a.mp3");
  EXPECT_EQ(info->size_bytes, 3u);
  EXPECT_EQ(host_.admitted(), std::vector<std::string>{(dir_ / "a.mp3").string()});
}

TEST_F(Inspect, SizeMustBeOneByteToOneHundredMebibytes) {
  fake_ffmpeg(mp3_description);
  const fs::path path = file("big.m4a", "");
  // An empty file is too_large too, since the accepted size starts at one byte.
  EXPECT_EQ(wire_text(inspect_media(host_, path.string()).error()), "too_large");
  fs::resize_file(path, max_input_bytes + 1);  // sparse: no disk space used
  EXPECT_EQ(wire_text(inspect_media(host_, path.string()).error()), "too_large");
  EXPECT_FALSE(probe_ran());

  // Exactly max_input_bytes passes: 100 × 1024 × 1024 = 104857600.
  fs::resize_file(path, max_input_bytes);
  auto info = inspect_media(host_, path.string());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->size_bytes, 104857600u);
  EXPECT_EQ(info->extension, "m4a");
}

TEST_F(Inspect, NoAudioStreamLineIsNoAudio) {
  // The description has only a picture stream, so nothing marks audio.
  fake_ffmpeg(
      "Duration: 00:00:10.00, bitrate: 128 kb/s\n"
      "Stream #0:0: Video: mjpeg (Baseline), 500x500, 90k tbr (attached pic)\n");
  EXPECT_EQ(wire_text(inspect_media(host_, file("x.mp3").string()).error()), "no_audio");
  EXPECT_TRUE(host_.admitted().empty());
}

TEST_F(Inspect, FfmpegThatCannotStartIsMissing) {
  TempDir empty_path;
  ScopedEnv path_env("PATH", empty_path.path().c_str());
  ScopedEnv no_override("KLARVO_FFMPEG", nullptr);
  const std::string path = file("x.mp3").string();
  // With PATH pointing at an empty directory and no override, ffmpeg cannot be found. ENOENT's
  // text follows the code after a line feed.
  EXPECT_EQ(wire_text(inspect_media(host_, path).error()), "ffmpeg_missing\nNo such file or directory (os error 2)");

  write_file(dir_ / "not-executable", "#!/bin/sh\n");
  ScopedEnv override_path("KLARVO_FFMPEG", (dir_ / "not-executable").c_str());
  // The override names a file without execute permission, so the start fails with os error 13.
  EXPECT_EQ(wire_text(inspect_media(host_, path).error()), "ffmpeg_missing\nPermission denied (os error 13)");
  EXPECT_TRUE(host_.admitted().empty());
}

TEST_F(Inspect, GeneratedMp3AndM4aAreDescribedByTheDeliveredFfmpeg) {
  real_ffmpeg();
  // The upper-case M4A keeps its name as written but reports the extension lowered.
  for (const char* name : {"tone.mp3", "tone.M4A"}) {
    const fs::path path = dir_ / name;
    testing::make_audio(path, 3.0);
    auto info = inspect_media(host_, path.string());
    ASSERT_TRUE(info) << info.error();
    const bool mp3 = std::string(name).ends_with("mp3");
    EXPECT_EQ(info->name, name);
    EXPECT_EQ(info->extension, mp3 ? "mp3" : "m4a");
    EXPECT_EQ(info->size_bytes, fs::file_size(path));
    // 0.1 s of tolerance for encoder padding around the 3-second tone.
    EXPECT_NEAR(info->duration_seconds, 3.0, 0.1);
    EXPECT_EQ(info->codec, mp3 ? "mp3" : "aac");
    EXPECT_EQ(info->sample_rate_hz, 44100);
    EXPECT_EQ(info->channels, "stereo");
    EXPECT_TRUE(info->bit_rate.ends_with(" kb/s")) << info->bit_rate;
  }
  EXPECT_EQ(host_.admitted(), (std::vector<std::string>{(dir_ / "tone.mp3").string(), (dir_ / "tone.M4A").string()}));
}

TEST_F(Inspect, TextFileNamedMp3HasNoAudio) {
  real_ffmpeg();
  // The real ffmpeg finds no audio stream in plain text, so the result is no_audio rather than an
  // ffmpeg failure.
  EXPECT_EQ(wire_text(inspect_media(host_, file("x.mp3", "just some words\n").string()).error()), "no_audio");
}

}  // namespace
}  // namespace klarvo
