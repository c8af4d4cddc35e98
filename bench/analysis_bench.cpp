// What the analysis adds to the time from pressing the process button to a
// result with its picture: process_file and then analyse_result through the
// dispatcher (the original measured beside ffmpeg, then the processed file)
// against the same processing job alone, on generated stereo MP3s of 60 s
// and 5 min. Each round runs both sides back to back, alternating which goes
// first, so drift in the machine's speed hits both alike.
//
//   analysis_bench <ffmpeg> [rounds at 60 s] [rounds at 5 min]
//
// Exits 1 when the median of the per-round wall-time ratios misses the
// target (at most 1.10) for either length.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/worker_pool.hpp"
#include "bench_support.hpp"
#include "core/processing_job.hpp"

namespace fs = std::filesystem;
using namespace klarvo;
using namespace klarvo::bench;

namespace {

constexpr double target = 1.10;

struct Rounds {
  std::vector<Sample> with_analysis, alone;
  std::vector<double> waits;  // from the job's answer to the analysis's
};

// The window's sequence: the job, then the analysis of its result.
bool process_and_analyse(AppContext& app, const fs::path& input, double& wait) {
  const std::string answer = dispatch(app, "process_file", {{"path", input.string()}, {"preset", "balanced"}});
  if (answer.starts_with("failure")) {
    std::fprintf(stderr, "process_file: %s\n", answer.c_str());
    return false;
  }
  const auto answered = Clock::now();
  const std::string output = Json::parse(answer)["outputPath"];
  const std::string analysis = dispatch(app, "analyse_result", {{"input", input.string()}, {"output", output}});
  wait = std::chrono::duration<double>(Clock::now() - answered).count();
  if (analysis.starts_with("failure")) {
    std::fprintf(stderr, "analyse_result: %s\n", analysis.c_str());
    return false;
  }
  return true;
}

// The same job without any analysis (the core's process_file, which the
// command wraps).
bool process_alone(AppContext& app, const fs::path& input) {
  auto result = process_file(app.host, app.jobs, input.string(), "balanced");
  if (!result) std::fprintf(stderr, "process_file alone: %s\n", wire_text(result.error()).c_str());
  return result.has_value();
}

bool report(int seconds, const Rounds& rounds) {
  std::vector<double> ratios, with_walls, alone_walls;
  double with_cpu = 0, alone_cpu = 0;
  for (std::size_t i = 0; i < rounds.alone.size(); ++i) {
    ratios.push_back(rounds.with_analysis[i].wall / rounds.alone[i].wall);
    with_walls.push_back(rounds.with_analysis[i].wall);
    alone_walls.push_back(rounds.alone[i].wall);
    with_cpu += rounds.with_analysis[i].cpu;
    alone_cpu += rounds.alone[i].cpu;
    std::printf(
        "  round %zu: with analysis %.3f s (cpu %.3f, analysis answered %.3f s after the job), "
        "alone %.3f s (cpu %.3f)\n",
        i + 1, rounds.with_analysis[i].wall, rounds.with_analysis[i].cpu, rounds.waits[i], rounds.alone[i].wall,
        rounds.alone[i].cpu);
  }
  const double ratio = median(ratios);
  const bool met = ratio <= target;
  std::printf(
      "%d s MP3, %zu rounds: median of round ratios %.4f (target <= %.2f): %s\n"
      "  median: with analysis %.3f s, alone %.3f s; analysis after the job: median %.3f s; "
      "CPU time ratio %.4f\n",
      seconds, ratios.size(), ratio, target, met ? "met" : "MISSED", median(with_walls), median(alone_walls),
      median(rounds.waits), with_cpu / alone_cpu);
  std::fflush(stdout);
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: analysis_bench <ffmpeg> [rounds at 60 s] [rounds at 5 min]\n");
    return 2;
  }
  const std::vector<std::pair<int, int>> lengths = {{60, argc > 2 ? std::atoi(argv[2]) : 5},
                                                    {300, argc > 3 ? std::atoi(argv[3]) : 3}};
  const auto place = prepare_bench(argv[1]);
  if (!place) return 2;
  const fs::path& ffmpeg = place->ffmpeg;
  const fs::path& temp = place->temp;

  BenchHost host(temp / "cache");
  JobState jobs;
  AnalysisState analyses;
  PreviewState previews;
  int status = 0;
  {
    WorkerPool pool;
    AppContext app{host, jobs, pool, analyses, previews};
    bool ok = true;
    for (const auto& [seconds, count] : lengths) {
      const fs::path input = temp / ("input-" + std::to_string(seconds) + ".mp3");
      if (!make_mp3(ffmpeg, input, seconds)) {
        std::fprintf(stderr, "analysis_bench: encoding the input failed\n");
        ok = false;
        break;
      }
      std::printf("== analysis after processing: %d s stereo MP3, balanced preset ==\n", seconds);
      Rounds rounds;
      // At 60 s, one untimed round warms the file cache, the pool and the loader.
      for (int i = seconds == 60 ? -1 : 0; i < count && ok; ++i) {
        double wait = 0;
        auto with_run = [&] { ok = process_and_analyse(app, input, wait) && ok; };
        auto alone_run = [&] { ok = process_alone(app, input) && ok; };
        const auto [with_sample, alone_sample] = measure_alternating(i, with_run, alone_run);
        if (i >= 0) {
          rounds.with_analysis.push_back(with_sample);
          rounds.alone.push_back(alone_sample);
          rounds.waits.push_back(wait);
        }
        dispatch(app, "cancel_analysis", Json::object());
        clear_jobs(temp / "cache");
      }
      if (!ok) break;
      if (!report(seconds, rounds)) status = 1;
    }
    if (!ok) {
      std::fprintf(stderr, "analysis_bench: a run failed\n");
      status = 2;
    }
  }
  std::error_code ignored;
  fs::remove_all(temp, ignored);
  return status;
}
