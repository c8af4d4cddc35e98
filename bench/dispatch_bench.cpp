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

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/worker_pool.hpp"
#include "bench_support.hpp"
#include "core/child_process.hpp"
#include "core/presets.hpp"
#include "core/processing_job.hpp"

namespace fs = std::filesystem;
using namespace klarvo;
using namespace klarvo::bench;

namespace {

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
  std::printf(
      "%s, %zu rounds:\n  median of round ratios %.4f (target <= %.2f): %s\n"
      "  median: app %.4f s, bare %.4f s; fastest: app %.4f s, bare %.4f s (ratio %.4f); "
      "CPU time ratio %.4f\n",
      name, app.size(), ratio, target, met ? "met" : "MISSED", median(app), median(bare), best_app, best_bare,
      best_app / best_bare, app_cpu / bare_cpu);
  if (list_rounds)
    for (std::size_t i = 0; i < app.size(); ++i)
      std::printf("  round %zu: app %.3f s (cpu %.3f), bare %.3f s (cpu %.3f)\n", i + 1, app[i], c.app[i].cpu, bare[i],
                  c.bare[i].cpu);
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: dispatch_bench <ffmpeg> [process runs] [probe runs] [seconds]\n");
    return 2;
  }
  const int process_runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const int probe_runs = argc > 3 ? std::atoi(argv[3]) : 200;
  const int seconds = argc > 4 ? std::atoi(argv[4]) : 60;
  const auto place = prepare_bench(argv[1]);
  if (!place) return 2;
  const fs::path& ffmpeg = place->ffmpeg;
  const fs::path& temp = place->temp;
  const fs::path input = temp / "input.mp3";
  if (!make_mp3(ffmpeg, input, seconds)) {
    std::fprintf(stderr, "dispatch_bench: encoding the input failed\n");
    return 2;
  }

  BenchHost host(temp / "cache");
  JobState jobs;
  AnalysisState analyses;
  PreviewState previews;
  int status = 0;
  {
    WorkerPool pool;
    AppContext app{host, jobs, pool, analyses, previews};

    FileInfo info;
    info.path = input.string();
    info.extension = "mp3";
    Command bare_process{
        ffmpeg,
        processing_arguments(info, build_filter_graph(*find_preset("balanced")), (temp / "bare-output.mp3").string()),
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
      const auto [app_sample, bare_sample] = measure_alternating(i, app_run, bare_run);
      if (i >= 0) {
        process.app.push_back(app_sample);
        process.bare.push_back(bare_sample);
      }
      clear_jobs(temp / "cache");
    }
    for (int i = 0; i < probe_runs && ok; ++i) {
      auto app_run = [&] {
        const auto answer = dispatch(app, "inspect_file", inspect_args);
        if (answer.starts_with("failure")) std::fprintf(stderr, "inspect_file: %s\n", answer.c_str()), ok = false;
      };
      auto bare_run = [&] { ok = run_bare(bare_probe, false) && ok; };
      const auto [app_sample, bare_sample] = measure_alternating(i, app_run, bare_run);
      probe.app.push_back(app_sample);
      probe.bare.push_back(bare_sample);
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
