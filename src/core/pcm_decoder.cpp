#include "core/pcm_decoder.hpp"

#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>

#include "core/error.hpp"
#include "core/file_argument.hpp"
#include "core/locator.hpp"
#include "core/pipe_drain.hpp"
#include "core/text.hpp"

namespace klarvo {

namespace {

constexpr std::size_t read_size = 1 << 16;
constexpr std::size_t failure_tail_lines = 8;

std::string how_it_ended(const Result<ExitStatus>& status) {
  if (!status) return "waiting for ffmpeg failed: " + status.error();
  if (!status->exited_normally) return "ffmpeg was ended by signal " + std::to_string(status->code);
  return "ffmpeg exited with status " + std::to_string(status->code);
}

// Reads the pipe to its end, handing on whole frames; a frame split between
// two reads is completed by the next.
void read_frames(int fd, std::size_t frame_bytes, const PcmSink& sink) {
  std::vector<char> bytes(read_size + frame_bytes);
  std::vector<float> samples;
  std::size_t held = 0;  // bytes of an incomplete frame at the front of bytes
  for (;;) {
    const ssize_t got = ::read(fd, bytes.data() + held, read_size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    held += static_cast<std::size_t>(got);
    const std::size_t frames = held / frame_bytes;
    if (frames == 0) continue;
    samples.resize(frames * frame_bytes / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), frames * frame_bytes);
    held -= frames * frame_bytes;
    std::memmove(bytes.data(), bytes.data() + frames * frame_bytes, held);
    sink(samples.data(), frames);
  }
}

// ffmpeg's arguments: the file's first audio stream, resampled and remixed
// only where it differs from format, as raw little-endian floats on stdout.
std::vector<std::string> decode_arguments(const std::string& path, const PcmFormat& format, const PcmRange& range) {
  std::vector<std::string> args = {"-hide_banner", "-nostdin", "-loglevel", "error"};
  if (range.from_seconds > 0) args.insert(args.end(), {"-ss", seconds_argument(range.from_seconds)});
  if (range.seconds) args.insert(args.end(), {"-t", seconds_argument(*range.seconds)});
  args.insert(args.end(), {"-i", ffmpeg_file_argument(path), "-map", "0:a:0", "-ac", std::to_string(format.channels),
                           "-ar", std::to_string(format.sample_rate), "-c:a", "pcm_f32le", "-f", "f32le", "pipe:1"});
  return args;
}

}  // namespace

ErrorOr<void> decode_pcm(const Host& host, const std::string& path, const PcmFormat& format, StopSignal& stop,
                         const PcmSink& sink, const PcmRange& range) {
  static_assert(sizeof(float) == 4 && std::endian::native == std::endian::little,
                "the pipe carries little-endian 32-bit floats");
  if (stop.stopped()) return fail(ErrorCode::cancelled);
  if (format.channels <= 0 || format.sample_rate <= 0)
    return fail(ErrorCode::analysis_failed, "no sample rate or channel count to decode at");

  Command command = ffmpeg_command(find_ffmpeg(host));
  command.args = decode_arguments(path, format, range);
  command.stdout_to = Stdio::pipe;
  command.stderr_to = Stdio::pipe;
  auto child = ChildProcess::spawn(command);
  if (!child) return fail(ErrorCode::analysis_failed, "ffmpeg could not be started: " + child.error());

  WatchedChild watch(stop, *child);
  UniqueFd standard_output = child->take_stdout();
  // Standard error is drained beside standard output, so that neither pipe
  // can fill up and stall ffmpeg.
  std::optional<PipeDrain> error_reader;
  try {
    error_reader.emplace(child->take_stderr());
  } catch (const std::exception& failure) {
    child->kill();
    watch.release();
    (void)child->wait();
    return fail(ErrorCode::analysis_failed, failure.what());
  }

  // Whatever the sink throws goes on to the caller, but only once ffmpeg
  // and the reader thread are gone.
  std::exception_ptr sink_failure;
  try {
    read_frames(standard_output.get(), sizeof(float) * static_cast<std::size_t>(format.channels), sink);
  } catch (...) {
    sink_failure = std::current_exception();
    child->kill();  // nobody reads the rest
  }
  standard_output.reset();
  watch.release();
  const auto status = child->wait();
  const std::string diagnostics = error_reader->take();

  if (sink_failure) std::rethrow_exception(sink_failure);
  if (stop.stopped()) return fail(ErrorCode::cancelled);
  if (!status || !status->success()) {
    std::string detail = last_lines(diagnostics, failure_tail_lines);
    if (detail.empty()) detail = how_it_ended(status);
    return fail(ErrorCode::analysis_failed, detail);
  }
  return {};
}

}  // namespace klarvo
