// Overhead of the command surface: process_file and inspect_file through the
// dispatcher against the bare ffmpeg runs they make, with identical argument
// vectors, on a generated stereo MP3. Each round runs both sides back to
// back, alternating which goes first, so drift in the machine's speed hits
// both alike.
//
//   dispatch_bench <ffmpeg> [process runs] [probe runs] [seconds of audio]
//
// Exits 1 when the median of the per-round wall-time ratios misses its
// target (process ≤ 1.02, inspect ≤ 1.05).
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/worker_pool.hpp"
#include "core/child_process.hpp"
#include "core/presets.hpp"
#include "core/processing_job.hpp"

namespace fs = std::filesystem;
using namespace klarvo;
using Clock = std::chrono::steady_clock;

namespace {

// A Host without a window; events are only counted.
class BenchHost : public Host {
 public:
  explicit BenchHost(fs::path cache) : cache_(std::move(cache)) {}
  Result<fs::path> resource_dir() const override { return fail("none"); }
  Result<fs::path> app_cache_dir() const override { return cache_; }
  void admit_file(const std::string&) override {}
  void emit_event(const std::string&, const std::string&) override { ++events; }
  std::atomic<int> events{0};

 private:
  fs::path cache_;
};

class FutureReply : public ReplyChannel {
 public:
  void succeed(Json value) override { promise_.set_value(value.dump()); }
  void fail(std::string text) override { promise_.set_value("failure: " + text); }
  std::future<std::string> answer() { return promise_.get_future(); }

 private:
  std::promise<std::string> promise_;
};

std::string dispatch(AppContext& app, const std::string& name, const Json& args) {
  auto reply = std::make_shared<FutureReply>();
  auto answer = reply->answer();
  if (!dispatch_command(app, name, args, reply)) return "failure: not handled";
  return answer.get();
}

// A probe's exit status means nothing; a processing run must succeed.
bool run_bare(const Command& command, bool must_succeed = true) {
  auto child = ChildProcess::spawn(command);
  if (!child) return false;
  UniqueFd err = child->take_stderr();
  const std::string errors = err ? read_all(err.get()) : std::string();
  auto status = child->wait();
  if (status && (status->success() || !must_succeed)) return true;
  std::fprintf(stderr, "%s failed:\n%s\n", command.program.c_str(), errors.c_str());
  return false;
}

void put_le(std::ofstream& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A chord with bright overtones and some hiss, 16-bit stereo at 44.1 kHz.
void write_wav(const fs::path& file, int seconds) {
  const std::uint32_t rate = 44100, frames = rate * static_cast<std::uint32_t>(seconds);
  std::ofstream out(file, std::ios::binary);
  out.write("RIFF", 4);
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
  std::mt19937 noise(7);
  std::uniform_real_distribution<double> hiss(-1.0, 1.0);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double v = 0.3 * std::sin(2 * M_PI * 220 * t) + 0.12 * std::sin(2 * M_PI * 9500 * t) +
                     0.06 * std::sin(2 * M_PI * 14000 * t) + 0.02 * hiss(noise);
    const auto sample = static_cast<std::int16_t>(std::lround(v * 32000));
    put_le(out, static_cast<std::uint16_t>(sample), 2);
    put_le(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(0.9 * sample)), 2);
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// CPU seconds (user + system) used so far by this process and by its
// waited-for children: the work done, whatever else the machine runs.
double cpu_seconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    ::getrusage(who, &usage);
    total += usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
             usage.ru_stime.tv_usec / 1e6;
  }
  return total;
}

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

struct Comparison {
  std::vector<Sample> app, bare;
};

std::vector<double> walls(const std::vector<Sample>& samples) {
  std::vector<double> values;
  for (const auto& s : samples) values.push_back(s.wall);
  return values;
}

// The target applies to the median of the per-round ratios: each round runs
// both sides back to back (alternating which goes first), so slow phases of
// a shared machine fall on both, and the median drops the rounds that other
// load disturbed on one side only. The ratio of the fastest runs and the
// CPU-time ratio (work done, whatever the load) are printed beside it.
bool report(const char* name, const Comparison& c, double target, bool list_rounds) {
  const auto app = walls(c.app), bare = walls(c.bare);
  std::vector<double> ratios;
  double app_cpu = 0, bare_cpu = 0;
  for (std::size_t i = 0; i < app.size(); ++i) {
    ratios.push_back(app[i] / bare[i]);
    app_cpu += c.app[i].cpu;
    bare_cpu += c.bare[i].cpu;
  }
  const double ratio = median(ratios);
  const bool met = ratio <= target;
  const double best_app = *std::min_element(app.begin(), app.end());
  const double best_bare = *std::min_element(bare.begin(), bare.end());
  std::printf("%s, %zu rounds:\n  median of round ratios %.4f (target <= %.2f): %s\n"
              "  median: app %.4f s, bare %.4f s; fastest: app %.4f s, bare %.4f s (ratio %.4f); "
              "CPU time ratio %.4f\n",
              name, app.size(), ratio, target, met ? "met" : "MISSED", median(app), median(bare), best_app,
              best_bare, best_app / best_bare, app_cpu / bare_cpu);
  if (list_rounds)
    for (std::size_t i = 0; i < app.size(); ++i)
      std::printf("  round %zu: app %.3f s (cpu %.3f), bare %.3f s (cpu %.3f)\n", i + 1, app[i], c.app[i].cpu,
                  bare[i], c.bare[i].cpu);
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: dispatch_bench <ffmpeg> [process runs] [probe runs] [seconds]\n");
    return 2;
  }
  const fs::path ffmpeg = fs::absolute(argv[1]);
  const int process_runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const int probe_runs = argc > 3 ? std::atoi(argv[3]) : 200;
  const int seconds = argc > 4 ? std::atoi(argv[4]) : 60;
  ::setenv("KLARVO_FFMPEG", ffmpeg.c_str(), 1);

  std::string pattern = (fs::temp_directory_path() / "klarvo-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 2;
  const fs::path temp = pattern;
  const fs::path input = temp / "input.mp3";
  write_wav(temp / "input.wav", seconds);
  Command encode{ffmpeg, {"-y", "-v", "error", "-i", (temp / "input.wav").string(), "-c:a", "libmp3lame",
                          "-q:a", "2", input.string()}};
  if (!run_bare(encode)) {
    std::fprintf(stderr, "dispatch_bench: encoding the input failed\n");
    return 2;
  }

  BenchHost host(temp / "cache");
  JobState jobs;
  AnalysisState analyses;
  int status = 0;
  {
    WorkerPool pool;
    AppContext app{host, jobs, pool, analyses};

    FileInfo info;
    info.path = input.string();
    info.extension = "mp3";
    Command bare_process{ffmpeg,
                         processing_arguments(info, build_filter_graph(*find_preset("balanced")),
                                              (temp / "bare-output.mp3").string()),
                         Stdio::null_device, Stdio::pipe};
    Command bare_probe{ffmpeg, {"-hide_banner", "-i", input.string()}, Stdio::null_device, Stdio::pipe};
    const Json process_args = {{"path", input.string()}, {"preset", "balanced"}};
    const Json inspect_args = {{"path", input.string()}};

    std::printf("== command surface: %d s stereo MP3, balanced preset ==\n", seconds);
    Comparison process, probe;
    bool ok = true;
    // One untimed round warms the file cache, the pool and the dynamic loader.
    for (int i = -1; i < process_runs && ok; ++i) {
      auto app_run = [&] {
        const auto answer = dispatch(app, "process_file", process_args);
        if (answer.starts_with("failure")) std::fprintf(stderr, "process_file: %s\n", answer.c_str()), ok = false;
      };
      auto bare_run = [&] { ok = run_bare(bare_process) && ok; };
      // Alternate which side goes first.
      Sample app_sample, bare_sample;
      if (i % 2 == 0) {
        app_sample = measure(app_run);
        bare_sample = measure(bare_run);
      } else {
        bare_sample = measure(bare_run);
        app_sample = measure(app_run);
      }
      if (i >= 0) {
        process.app.push_back(app_sample);
        process.bare.push_back(bare_sample);
      }
      for (const auto& entry : fs::directory_iterator(temp / "cache" / "jobs")) fs::remove(entry.path());
    }
    for (int i = 0; i < probe_runs && ok; ++i) {
      auto app_run = [&] {
        const auto answer = dispatch(app, "inspect_file", inspect_args);
        if (answer.starts_with("failure")) std::fprintf(stderr, "inspect_file: %s\n", answer.c_str()), ok = false;
      };
      auto bare_run = [&] { ok = run_bare(bare_probe, false) && ok; };
      if (i % 2 == 0) {
        probe.app.push_back(measure(app_run));
        probe.bare.push_back(measure(bare_run));
      } else {
        probe.bare.push_back(measure(bare_run));
        probe.app.push_back(measure(app_run));
      }
    }
    if (!ok) {
      std::fprintf(stderr, "dispatch_bench: a run failed\n");
      status = 2;
    } else {
      const bool process_met = report("process_file vs bare ffmpeg", process, 1.02, true);
      const bool probe_met = report("inspect_file vs bare probe ", probe, 1.05, false);
      status = process_met && probe_met ? 0 : 1;
    }
  }
  std::error_code ignored;
  fs::remove_all(temp, ignored);
  return status;
}
