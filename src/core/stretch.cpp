/*
 * Builds and runs the ffmpeg command that renders one stretch of a file. The stretch's times
 * become an input seek, a graph-side atrim and output cuts, all added to the whole-file arguments.
 * The result is rendered into a claimed working file. render_stretch checks the stop signal before
 * claiming and again after the child ends, and it removes the output file on each failure after
 * claiming it.
 */
#include "core/stretch.hpp"

#include <algorithm>
#include <cmath>

#include "core/child_process.hpp"
#include "core/file_argument.hpp"
#include "core/graph_rate.hpp"
#include "core/locator.hpp"
#include "core/processing_job.hpp"
#include "core/text.hpp"
#include "core/working_files.hpp"

namespace klarvo {

namespace {

constexpr std::string_view graph_input_label = "[0:a]";

void remove_quietly(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace

// Example: a stretch from 4 s gets a 4 s lead-in, one from 30 s the full 6 s, and a negative start
// gets 0.
double lead_in_seconds(const Stretch& stretch) {
  return std::clamp(stretch.from_seconds, 0.0, stretch_lead_in_seconds);
}

// Example: a 10 s stretch of an 8 s file becomes {0, 8}; a 10 s stretch from 50 s of a 55 s file
// moves back to start at 45 s.
Stretch stretch_within(Stretch wanted, double duration_seconds) {
  wanted.from_seconds = std::max(0.0, wanted.from_seconds);
  wanted.seconds = std::max(0.0, wanted.seconds);
  if (!std::isfinite(duration_seconds) || duration_seconds <= 0) return wanted;
  if (wanted.seconds >= duration_seconds) return {0, duration_seconds};
  wanted.from_seconds = std::min(wanted.from_seconds, duration_seconds - wanted.seconds);
  return wanted;
}

// Example: a stretch from 30 s seeks to 30 - 6 - 1 = 23 s; one from 5 s would give 5 - 5 - 1 = -1,
// so the input is not seeked.
double input_seek_seconds(const Stretch& stretch) {
  return std::max(0.0, stretch.from_seconds - lead_in_seconds(stretch) - input_seek_pre_roll_seconds);
}

std::vector<std::string> limit_to_stretch(std::vector<std::string> args, const Stretch& stretch,
                                          double input_seek_seconds) {
  // A seeked input's times count from the seek point.
  const double seek = std::clamp(input_seek_seconds, 0.0, stretch.from_seconds - lead_in_seconds(stretch));
  // Example: a stretch from 30 s with a seek to 23 s starts the graph at 24 - 23 = 1 s and cuts
  // the output from 30 - 23 = 7 s.
  const double graph_start = stretch.from_seconds - lead_in_seconds(stretch) - seek;
  if (seek > 0) {
    const auto input = std::find(args.begin(), args.end(), "-i");
    // Placed before the first -i, so ffmpeg applies it as an input option to that input.
    if (input != args.end()) args.insert(input, {"-ss", seconds_argument(seek)});
  }
  // The graph gets the decoded samples from the lead-in's start on, exactly
  // those the whole run gives it there.
  const auto graph = std::find(args.begin(), args.end(), "-filter_complex");
  // Only a graph that starts with [0:a] gets the atrim, inserted right after the label so it runs
  // before the graph's first filter; any other graph is left as it is.
  if (graph != args.end() && graph + 1 != args.end() && graph[1].starts_with(graph_input_label))
    graph[1].insert(graph_input_label.size(), "atrim=start=" + seconds_argument(graph_start) + ",");
  // Output options go right before the output path, the last argument.
  const std::vector<std::string> output_cut = {"-ss", seconds_argument(stretch.from_seconds - seek), "-t",
                                               seconds_argument(stretch.seconds)};
  // With no arguments at all, the cuts are simply appended.
  args.insert(args.empty() ? args.end() : args.end() - 1, output_cut.begin(), output_cut.end());
  return args;
}

std::string pass_through_graph() { return "[0:a]anull[outa]"; }

ErrorOr<std::filesystem::path> render_stretch(const Host& host, const FileInfo& input, const Preset* preset,
                                              const Stretch& stretch, StopSignal& stop, RenderPriority priority) {
  // Checked first, so a stop raised earlier claims no working file.
  if (stop.stopped()) return fail(ErrorCode::cancelled);
  auto claimed = claim_working_file(host, input.extension, "stretch");
  if (!claimed) return fail(claimed.error());
  const std::filesystem::path output = std::move(*claimed);

  FileInfo ffmpeg_input = input;
  ffmpeg_input.path = ffmpeg_file_argument(input.path);
  const std::string graph = preset ? graph_for_input(input, build_filter_graph(*preset)) : pass_through_graph();
  Command command = ffmpeg_command(find_ffmpeg(host));
  command.args = limit_to_stretch(processing_arguments(ffmpeg_input, graph, ffmpeg_file_argument(output.string())),
                                  stretch, input_seek_seconds(stretch));
  command.stderr_to = Stdio::pipe;  // progress lines go to the null device
  if (priority == RenderPriority::ahead) command.nice_increment = ahead_nice_increment;
  auto child = ChildProcess::spawn(command);
  if (!child) {
    remove_quietly(output);
    return fail(ErrorCode::ffmpeg_missing, child.error());
  }
  std::string diagnostics;
  {
    // The watch spans only the reading of stderr, which ends when ffmpeg closes it; leaving the
    // block releases the child before wait() reaps it, so stop() never kills a reaped process.
    WatchedChild watch(stop, *child);
    UniqueFd standard_error = child->take_stderr();
    diagnostics = utf8_lossy(read_all(standard_error.get()));
  }
  const auto status = child->wait();
  // A stop during the run is reported as cancelled even when ffmpeg exited successfully, and the
  // file is dropped.
  if (stop.stopped()) {
    remove_quietly(output);
    return fail(ErrorCode::cancelled);
  }
  std::error_code size_error;
  const auto size = std::filesystem::file_size(output, size_error);
  // An empty or unreadable output counts as a failure even with a successful exit status.
  if (!status || !status->success() || size_error || size == 0) {
    remove_quietly(output);
    return fail(ffmpeg_failure(diagnostics));
  }
  return output;
}

}  // namespace klarvo
