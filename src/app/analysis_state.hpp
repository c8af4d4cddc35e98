#pragma once
// What the analysis commands share. When a processing job starts, the
// original's measurement starts beside it on the pool; a successful job keeps
// it for its result, so that analyse_result only has to measure the
// processed file. Every analysis can be dropped: a newer result, a newer
// analyse_result call and cancel_analysis drop what is older, which kills
// its decoding ffmpeg and makes a dropped call answer "cancelled".

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/worker_pool.hpp"
#include "core/analysis.hpp"
#include "core/host.hpp"

namespace klarvo {

class AnalysisState {
 public:
  struct Ahead;  // the original's measurement, begun with its job
  using AheadHandle = std::shared_ptr<Ahead>;

  AnalysisState() = default;
  AnalysisState(const AnalysisState&) = delete;
  AnalysisState& operator=(const AnalysisState&) = delete;

  // A job for input_path begins: drops the running analyse_result calls
  // (they are about earlier results) and starts measuring the input.
  AheadHandle begin_ahead(WorkerPool& pool, const Host& host, const std::string& input_path);
  // The job made output_path: the measurement is kept for that result, and
  // whatever was kept for earlier results is dropped.
  void keep(const AheadHandle& ahead, const std::string& output_path);
  // The job made nothing: its measurement is dropped.
  void drop(const AheadHandle& ahead);

  // analyse_result: drops the other running calls, then measures the
  // processed file (and the original, unless its measurement was kept for
  // exactly this result and the file is unchanged) and compares them.
  // Error: analysis_failed with a detail, or cancelled when dropped.
  ErrorOr<ResultAnalysis> analyse(WorkerPool& pool, const Host& host, const std::string& input_path,
                                  const std::string& output_path);

  // cancel_analysis: drops everything, running and kept.
  void drop_all();

 private:
  std::mutex mutex_;  // guards both lists
  std::vector<AheadHandle> aheads_;
  std::vector<std::shared_ptr<StopSignal>> calls_;
};

}  // namespace klarvo
