#pragma once
// What the command-surface benchmarks share: a windowless host, calling a
// command through the dispatcher and waiting for its answer, bare ffmpeg
// runs, a generated input, and timing with CPU time beside wall time.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/dispatcher.hpp"
#include "core/child_process.hpp"

namespace klarvo::bench {

using Clock = std::chrono::steady_clock;

// A Host without a window; events are only counted.
class BenchHost : public Host {
 public:
  explicit BenchHost(std::filesystem::path cache) : cache_(std::move(cache)) {}
  Result<std::filesystem::path> resource_dir() const override { return fail("none"); }
  Result<std::filesystem::path> app_cache_dir() const override { return cache_; }
  void admit_file(const std::string&) override {}
  void emit_event(const std::string&, const std::string&) override { ++events; }
  std::atomic<int> events{0};

 private:
  std::filesystem::path cache_;
};

// The command's answer as JSON text, or "failure: " and its failure text.
std::string dispatch(AppContext& app, const std::string& name, const Json& args);

// A probe's exit status means nothing; a processing run must succeed.
bool run_bare(const Command& command, bool must_succeed = true);

// A chord with bright overtones and some hiss, 16-bit stereo at 44.1 kHz.
void write_wav(const std::filesystem::path& file, int seconds);

// That WAV encoded like a typical download (libmp3lame, -q:a 2), or, when
// KLARVO_BENCH_SONG names a song, that song looped or cut to the length and
// encoded alike; false when ffmpeg failed.
bool make_mp3(const std::filesystem::path& ffmpeg, const std::filesystem::path& mp3, int seconds);

double median(std::vector<double> values);

// CPU seconds (user + system) used so far by this process and by its
// waited-for children: the work done, whatever else the machine runs.
double cpu_seconds();

struct Sample {
  double wall = 0, cpu = 0;
};

template <class F>
Sample measure(F&& work) {
  const auto start = Clock::now();
  const double cpu_start = cpu_seconds();
  work();
  return {std::chrono::duration<double>(Clock::now() - start).count(), cpu_seconds() - cpu_start};
}

// Times both sides of one round, the side that goes first alternating with
// the round, so that drift in the machine's speed hits both alike. Answers
// {first's sample, second's sample}.
template <class First, class Second>
std::pair<Sample, Sample> measure_alternating(int round, First&& first, Second&& second) {
  if (round % 2 == 0) {
    const Sample first_sample = measure(first);
    return {first_sample, measure(second)};
  }
  const Sample second_sample = measure(second);
  return {measure(first), second_sample};
}

// What every benchmark starts from: the ffmpeg its command line names, made
// absolute and handed to the code under test (KLARVO_FFMPEG), and a fresh
// temporary directory. Nothing when the directory cannot be made.
struct BenchPlace {
  std::filesystem::path ffmpeg;
  std::filesystem::path temp;
};
std::optional<BenchPlace> prepare_bench(const char* ffmpeg_argument);

// Removes what the jobs left in the host's working directory under cache.
void clear_jobs(const std::filesystem::path& cache);

}  // namespace klarvo::bench
