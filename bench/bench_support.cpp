/*
 * Gives the benchmarks their shared machinery. dispatch turns the dispatcher's reply channel into
 * a blocking call: it hands over a promise-backed channel and waits on its future. run_bare runs
 * ffmpeg directly. make_mp3 encodes either the synthetic WAV from write_wav or a song named in the
 * environment. cpu_seconds, read before and after each run by the header's measure, sums the CPU
 * time of the process and its reaped children. The benchmarks call prepare_bench first, since it
 * exports KLARVO_FFMPEG and creates the temporary directory the rest works in.
 */
#include "bench_support.hpp"

#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

namespace klarvo::bench {

namespace fs = std::filesystem;

namespace {

// Settles its promise once per command. succeed stores the value's JSON text and fail prefixes
// "failure: ", which is the prefix callers test with starts_with.
class FutureReply : public ReplyChannel {
 public:
  void succeed(Json value) override { promise_.set_value(value.dump()); }
  void fail(std::string text) override { promise_.set_value("failure: " + text); }
  // A promise gives out its future only once, so dispatch takes it as soon as it has made the
  // channel, before handing the channel on.
  std::future<std::string> answer() { return promise_.get_future(); }

 private:
  std::promise<std::string> promise_;
};

// Writes the low `bytes` bytes of value, least significant first, as RIFF needs; 44100 (0xAC44) in
// 4 bytes becomes 44 AC 00 00.
void put_le(std::ofstream& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

std::string dispatch(AppContext& app, const std::string& name, const Json& args) {
  auto reply = std::make_shared<FutureReply>();
  auto answer = reply->answer();
  // The command was not taken, so there is no answer to wait for.
  if (!dispatch_command(app, name, args, reply)) return "failure: not handled";
  return answer.get();
}

bool run_bare(const Command& command, bool must_succeed) {
  auto child = ChildProcess::spawn(command);
  if (!child) return false;
  UniqueFd err = child->take_stderr();
  // Standard error is read to its end before waiting, so a child that writes a lot there cannot
  // stall on a full pipe while this thread waits.
  const std::string errors = err ? read_all(err.get()) : std::string();
  auto status = child->wait();
  // With must_succeed false, any exit status passes as long as the wait itself worked.
  if (status && (status->success() || !must_succeed)) return true;
  std::fprintf(stderr, "%s failed:\n%s\n", command.program.c_str(), errors.c_str());
  return false;
}

void write_wav(const fs::path& file, int seconds) {
  // A frame is two 16-bit samples, 4 bytes; 60 s gives 2,646,000 frames and 10,584,000 data bytes.
  const std::uint32_t rate = 44100, frames = rate * static_cast<std::uint32_t>(seconds);
  std::ofstream out(file, std::ios::binary);
  out.write("RIFF", 4);
  // The RIFF size counts everything after this field: the 36 bytes from "WAVE" through the data
  // size field, plus the data.
  put_le(out, 36 + frames * 4, 4);
  out.write("WAVEfmt ", 8);
  put_le(out, 16, 4);
  put_le(out, 1, 2);
  put_le(out, 2, 2);
  put_le(out, rate, 4);
  put_le(out, rate * 4, 4);
  put_le(out, 4, 2);
  put_le(out, 16, 2);
  out.write("data", 4);
  put_le(out, frames * 4, 4);
  // A fixed seed makes every run produce the same hiss, and so the same input file.
  std::mt19937 noise(7);
  std::uniform_real_distribution<double> hiss(-1.0, 1.0);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    // The amplitudes add up to at most 0.5, so v * 32000 stays within ±16000, well inside int16.
    const double v = 0.3 * std::sin(2 * M_PI * 220 * t) + 0.12 * std::sin(2 * M_PI * 9500 * t) +
                     0.06 * std::sin(2 * M_PI * 14000 * t) + 0.02 * hiss(noise);
    const auto sample = static_cast<std::int16_t>(std::lround(v * 32000));
    put_le(out, static_cast<std::uint16_t>(sample), 2);
    // The right channel is 0.9 times the left, truncated toward zero, so the two channels differ.
    put_le(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(0.9 * sample)), 2);
  }
}

bool make_mp3(const fs::path& ffmpeg, const fs::path& mp3, int seconds) {
  // Real music when the script names a song (bench/music-set), looped or cut
  // to the length; the generated chord otherwise.
  if (const char* song = std::getenv("KLARVO_BENCH_SONG"); song && *song)
    return run_bare(Command{ffmpeg,
                            {"-y", "-v", "error", "-stream_loop", "-1", "-i", song, "-t", std::to_string(seconds),
                             "-c:a", "libmp3lame", "-q:a", "2", mp3.string()}});
  const fs::path wav = fs::path(mp3).replace_extension(".wav");
  write_wav(wav, seconds);
  const bool made = run_bare(
      Command{ffmpeg, {"-y", "-v", "error", "-i", wav.string(), "-c:a", "libmp3lame", "-q:a", "2", mp3.string()}});
  std::error_code ignored;
  fs::remove(wav, ignored);
  return made;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // Odd counts take the middle value; even counts average the two middle values, so {1, 2, 3, 4}
  // gives 2.5.
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double cpu_seconds() {
  double total = 0;
  // RUSAGE_CHILDREN counts only children already waited for, so an ffmpeg run adds its time once
  // it has been reaped.
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    ::getrusage(who, &usage);
    total +=
        usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  }
  return total;
}

std::optional<BenchPlace> prepare_bench(const char* ffmpeg_argument) {
  BenchPlace place;
  place.ffmpeg = fs::absolute(ffmpeg_argument);
  ::setenv("KLARVO_FFMPEG", place.ffmpeg.c_str(), 1);
  std::string pattern = (fs::temp_directory_path() / "klarvo-bench-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place and creates the directory, which is why it is given the
  // string's writable buffer.
  if (!::mkdtemp(pattern.data())) return std::nullopt;
  place.temp = pattern;
  return place;
}

void clear_jobs(const std::filesystem::path& cache) {
  for (const auto& entry : fs::directory_iterator(cache / "jobs")) fs::remove(entry.path());
}

}  // namespace klarvo::bench
