/*
 * Keeps two lists under one mutex: the original's measurements begun beside processing jobs, and
 * the stop signals of running analyse calls. begin_ahead stops the running calls and starts a
 * measurement on the pool. keep or drop then settles that measurement once its job ends. analyse
 * reuses a kept measurement only when both paths match and the input's identity is unchanged;
 * otherwise it measures the input anew. Stopping a signal is how every older piece of work is
 * ended.
 */
#include "app/analysis_state.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <future>
#include <optional>
#include <tuple>
#include <utility>

namespace klarvo {

namespace {

using Measurement = ErrorOr<FileMeasurement>;
using Identity = std::tuple<dev_t, ino_t, off_t, long, long>;

// Which file a path names, and which version of it: a file replaced or
// rewritten since is measured again.
std::optional<Identity> identify(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // Device, inode, size and modification time down to nanoseconds; a rewrite that changes any of
  // them gives a different tuple. A failed stat gives nullopt, and such an entry is never reused.
  return Identity{info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

// Measures the file on the pool; should no thread be had, right here.
std::shared_future<Measurement> measure_on_pool(WorkerPool& pool, const Host& host, const std::string& path,
                                                std::shared_ptr<StopSignal> stop) {
  auto promise = std::make_shared<std::promise<Measurement>>();
  std::shared_future<Measurement> measurement = promise->get_future().share();
  try {
    // host is captured by reference, so it must outlive the queued task.
    pool.submit([promise, &host, path, stop] { promise->set_value(measure_file(host, path, *stop)); });
  } catch (const std::exception&) {
    // When submit throws, the file is measured synchronously on the calling thread, so the
    // returned future is still satisfied.
    promise->set_value(measure_file(host, path, *stop));
  }
  return measurement;
}

}  // namespace

struct AnalysisState::Ahead {
  std::string input_path;
  std::optional<Identity> input_identity;
  std::string output_path;  // once the job made one
  std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();
  std::shared_future<Measurement> measurement;
};

AnalysisState::AheadHandle AnalysisState::begin_ahead(WorkerPool& pool, const Host& host,
                                                      const std::string& input_path) {
  auto ahead = std::make_shared<Ahead>();
  ahead->input_path = input_path;
  ahead->input_identity = identify(input_path);
  {
    std::lock_guard lock(mutex_);
    // Running calls concern earlier results, so they are stopped before the new job's entry is
    // added.
    for (const auto& call : calls_) call->stop();
    calls_.clear();
    aheads_.push_back(ahead);
  }
  ahead->measurement = measure_on_pool(pool, host, input_path, ahead->stop);
  return ahead;
}

void AnalysisState::keep(const AheadHandle& ahead, const std::string& output_path) {
  std::lock_guard lock(mutex_);
  for (const auto& other : aheads_)
    if (other != ahead) other->stop->stop();
  // After this, the list holds only this handle, whatever it held before.
  aheads_ = {ahead};
  ahead->output_path = output_path;
}

void AnalysisState::drop(const AheadHandle& ahead) {
  std::lock_guard lock(mutex_);
  ahead->stop->stop();
  std::erase(aheads_, ahead);
}

void AnalysisState::drop_all() {
  std::lock_guard lock(mutex_);
  for (const auto& ahead : aheads_) ahead->stop->stop();
  for (const auto& call : calls_) call->stop();
  aheads_.clear();
  calls_.clear();
}

ErrorOr<ResultAnalysis> AnalysisState::analyse(WorkerPool& pool, const Host& host, const std::string& input_path,
                                               const std::string& output_path) {
  auto stop = std::make_shared<StopSignal>();
  AheadHandle ahead;
  {
    std::lock_guard lock(mutex_);
    for (const auto& call : calls_) call->stop();
    calls_ = {stop};
    for (const auto& candidate : aheads_)
      if (candidate->output_path == output_path && candidate->input_path == input_path) ahead = candidate;
  }

  std::shared_future<Measurement> original;
  // The stored identity must exist and equal a fresh stat. A file rewritten after the job began is
  // measured again instead.
  if (ahead && ahead->input_identity && ahead->input_identity == identify(input_path)) original = ahead->measurement;
  else
    original = measure_on_pool(pool, host, input_path, stop);

  auto analysis = analyse_result(host, input_path, original, output_path, *stop);
  // Whatever still runs for this call (the original's measurement, when the
  // processed file failed first) is of no use any more.
  stop->stop();
  {
    std::lock_guard lock(mutex_);
    // Removes its own signal, so a later drop_all does not stop a finished call.
    std::erase(calls_, stop);
  }
  return analysis;
}

}  // namespace klarvo
