/*
 * Renders a stretch of the input through ffmpeg into a 32-bit float WAV working file. The header,
 * sized in advance by playable_layout, is written first. ffmpeg's raw samples then stream from its
 * standard output into the file, while a PipeDrain thread collects its standard error. The started
 * callback gets the path and the final file size before any sample is copied. Surplus output is
 * read away and short output is padded with silence. Once the file is claimed, each failure
 * removes it.
 */
#include "core/playable_stretch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <exception>
#include <optional>

#include "core/child_process.hpp"
#include "core/file_argument.hpp"
#include "core/graph_rate.hpp"
#include "core/locator.hpp"
#include "core/pipe_drain.hpp"
#include "core/processing_job.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"
#include "core/working_files.hpp"

namespace klarvo {

namespace {

// Used when the probe gave no sample rate, or a non-positive one.
constexpr int fallback_sample_rate = 48000;
constexpr std::uint16_t ieee_float_format = 3;
constexpr std::uint16_t float_bits = 32;
// A non-PCM fmt chunk carries a 2-byte extension size after its 16 basic bytes; here it is zero.
constexpr std::size_t fmt_chunk_bytes = 18;  // with its (empty) extension size
constexpr std::size_t fact_chunk_bytes = 4;
// RIFF header (12), fmt chunk with its 8-byte chunk header (26), fact chunk likewise (12), and the
// data chunk's 8-byte header: 58 bytes in all.
constexpr std::size_t header_bytes = 12 + (8 + fmt_chunk_bytes) + (8 + fact_chunk_bytes) + 8;
constexpr std::size_t copy_bytes = 1 << 16;

// Little-endian, low byte first, as RIFF stores every number.
void put_u16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>(value >> 8);
}

// Writes four bytes, low byte first; values above 0xffffffff are clamped to it rather than
// wrapped.
void put_u32(std::string& out, std::uint64_t value) {
  // RIFF sizes are 32 bits; a preview stretch is a few megabytes.
  const auto v = static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xffffffffu));
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xff);
}

// The error_code overload keeps a failed removal from throwing, and the failure is ignored.
void remove_quietly(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

// Writes all of bytes, retrying on EINTR and short writes. Error: os_error_text.
Status write_all(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, bytes, size);
    if (wrote < 0 && errno == EINTR) continue;
    // A write of zero bytes sets no errno, so EIO stands in for it.
    if (wrote <= 0) return fail(os_error_text(wrote < 0 ? errno : EIO));
    bytes += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return {};
}

// What copying ffmpeg's samples into the file came to.
struct Copied {
  std::uint64_t samples_bytes = 0;    // what ffmpeg sent, all of it
  std::optional<std::string> failed;  // a write to the file failed
};

// Copies the pipe into the file up to data_bytes and reads the rest of it
// away, so that ffmpeg never blocks on a full pipe.
Copied copy_samples(int from, int to, std::uint64_t data_bytes) {
  Copied copied;
  std::vector<char> buffer(copy_bytes);
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    // A read error ends the copy just as the end of the pipe does.
    if (got <= 0) return copied;
    // room is what data_bytes still allows; the min keeps it at zero rather than wrapping once
    // more has arrived than fits. Example: data_bytes 100, 90 already counted, 64 read: room 10,
    // keep 10, samples_bytes becomes 154.
    const auto room = data_bytes - std::min(data_bytes, copied.samples_bytes);
    const auto keep = static_cast<std::size_t>(std::min<std::uint64_t>(room, static_cast<std::uint64_t>(got)));
    copied.samples_bytes += static_cast<std::uint64_t>(got);
    // After a failed write nothing more is written, but reading goes on so that ffmpeg is never
    // blocked.
    if (keep > 0 && !copied.failed) {
      auto written = write_all(to, buffer.data(), keep);
      if (!written) copied.failed = written.error();
    }
  }
}

// Silence up to the header's size, for a stretch that ffmpeg ended early.
Status fill_with_silence(int fd, std::uint64_t bytes) {
  const std::vector<char> zeros(copy_bytes, 0);  // 0.0f is all zero bits
  while (bytes > 0) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, zeros.size()));
    auto written = write_all(fd, zeros.data(), piece);
    if (!written) return written;
    bytes -= piece;
  }
  return {};
}

}  // namespace

std::uint64_t PlayableLayout::data_bytes() const {
  // Frames × channels × 4 bytes: 2 s of stereo at 48000 Hz is 96000 × 2 × 4 = 768000 bytes.
  return frames * static_cast<std::uint64_t>(channels) * sizeof(float);
}

std::uint64_t PlayableLayout::file_bytes() const { return header_bytes + data_bytes(); }

PlayableLayout playable_layout(const FileInfo& input, const Stretch& stretch) {
  PlayableLayout layout;
  layout.sample_rate = input.sample_rate_hz.value_or(fallback_sample_rate);
  if (layout.sample_rate <= 0) layout.sample_rate = fallback_sample_rate;
  // Any channel text other than "mono" gets two channels, and the -ac argument makes ffmpeg's
  // output match.
  layout.channels = input.channels == "mono" ? 1 : 2;
  // Negative lengths count as zero, and rounding picks the nearest frame: 1.5 s at 44100 Hz gives
  // 66150 frames. An infinite product gives zero frames.
  const double frames = std::round(std::max(0.0, stretch.seconds) * layout.sample_rate);
  layout.frames = std::isfinite(frames) ? static_cast<std::uint64_t>(frames) : 0;
  return layout;
}

// The sizes are written for the whole stretch before any sample exists, so the header never needs
// rewriting.
std::string float_wav_header(const PlayableLayout& layout) {
  const auto block_align = static_cast<std::uint16_t>(layout.channels * (float_bits / 8));
  std::string header;
  header.reserve(header_bytes);
  header += "RIFF";
  // The RIFF size leaves out the "RIFF" tag and this field itself, hence minus 8.
  put_u32(header, layout.file_bytes() - 8);
  header += "WAVE";
  header += "fmt ";
  put_u32(header, fmt_chunk_bytes);
  put_u16(header, ieee_float_format);
  put_u16(header, static_cast<std::uint16_t>(layout.channels));
  put_u32(header, static_cast<std::uint64_t>(layout.sample_rate));
  // Byte rate is rate × block_align, e.g. 48000 × 8 = 384000 for stereo.
  put_u32(header, static_cast<std::uint64_t>(layout.sample_rate) * block_align);
  put_u16(header, block_align);
  put_u16(header, float_bits);
  put_u16(header, 0);
  header += "fact";
  put_u32(header, fact_chunk_bytes);
  // The fact chunk holds the frame count, which WAV files in a non-PCM format carry.
  put_u32(header, layout.frames);
  header += "data";
  put_u32(header, layout.data_bytes());
  return header;
}

// The graph's [outa] output is converted to the layout's channel count and rate as raw f32le, so
// the stream has exactly the format the header declares.
std::vector<std::string> playable_stretch_arguments(const FileInfo& input, const std::string& graph,
                                                    const Stretch& stretch, const PlayableLayout& layout) {
  std::vector<std::string> args = {"-y",
                                   "-hide_banner",
                                   "-nostdin",
                                   "-nostats",
                                   "-i",
                                   ffmpeg_file_argument(input.path),
                                   "-filter_complex",
                                   graph,
                                   "-map",
                                   "[outa]",
                                   "-ac",
                                   std::to_string(layout.channels),
                                   "-ar",
                                   std::to_string(layout.sample_rate),
                                   "-c:a",
                                   "pcm_f32le",
                                   "-f",
                                   "f32le",
                                   "pipe:1"};
  return limit_to_stretch(std::move(args), stretch, input_seek_seconds(stretch));
}

ErrorOr<std::filesystem::path> render_playable_stretch(const Host& host, const FileInfo& input, const Preset* preset,
                                                       const Stretch& stretch, StopSignal& stop,
                                                       RenderPriority priority, const PlayableStarted& started) {
  static_assert(sizeof(float) == 4 && std::endian::native == std::endian::little,
                "the pipe and the file carry little-endian 32-bit floats");
  if (stop.stopped()) return fail(ErrorCode::cancelled);
  auto claimed = claim_working_file(host, "wav", "stretch");
  if (!claimed) return fail(claimed.error());
  const std::filesystem::path output = std::move(*claimed);
  // Without O_CREAT the claimed file must already exist, or the open fails.
  UniqueFd file(::open(output.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!file) {
    const int error = errno;
    remove_quietly(output);
    return fail(ErrorCode::io_failed, os_error_text(error));
  }

  const PlayableLayout layout = playable_layout(input, stretch);
  // Without a preset, the same command runs with pass_through_graph in place of the preset's
  // graph.
  const std::string graph = preset ? graph_for_input(input, build_filter_graph(*preset)) : pass_through_graph();
  Command command = ffmpeg_command(find_ffmpeg(host));
  command.args = playable_stretch_arguments(input, graph, stretch, layout);
  command.stdout_to = Stdio::pipe;
  command.stderr_to = Stdio::pipe;
  // Only the ahead priority raises ffmpeg's nice value; other priorities leave it as inherited.
  if (priority == RenderPriority::ahead) command.nice_increment = ahead_nice_increment;

  const std::string header = float_wav_header(layout);
  // The header is written before ffmpeg starts, so a failure here leaves no child to stop.
  if (auto written = write_all(file.get(), header.data(), header.size()); !written) {
    remove_quietly(output);
    return fail(ErrorCode::io_failed, written.error());
  }
  auto child = ChildProcess::spawn(command);
  if (!child) {
    remove_quietly(output);
    // Any spawn failure is reported as ffmpeg_missing, whatever its cause.
    return fail(ErrorCode::ffmpeg_missing, child.error());
  }
  WatchedChild watch(stop, *child);
  UniqueFd samples = child->take_stdout();
  std::optional<PipeDrain> diagnostics;
  try {
    // If no thread can drain standard error, ffmpeg is killed and reaped before returning.
    diagnostics.emplace(child->take_stderr());
  } catch (const std::exception& failure) {
    child->kill();
    watch.release();
    (void)child->wait();
    remove_quietly(output);
    return fail(ErrorCode::io_failed, failure.what());
  }

  // Whatever started throws reaches the caller once ffmpeg is gone.
  std::exception_ptr started_failure;
  // If started throws, ffmpeg is killed, but the copy below still runs to the pipe's end before
  // the child is waited for.
  if (started) {
    try {
      started(output, layout.file_bytes());
    } catch (...) {
      started_failure = std::current_exception();
      child->kill();
    }
  }
  // Returns only at the end of the pipe, once ffmpeg closes its standard output or is gone.
  const Copied copied = copy_samples(samples.get(), file.get(), layout.data_bytes());
  samples.reset();
  watch.release();
  const auto status = child->wait();
  // take joins the drain thread, which ends once ffmpeg's standard error closes.
  const std::string standard_error = diagnostics->take();

  // A started failure comes first, ahead of a stop or ffmpeg's own status.
  if (started_failure) {
    remove_quietly(output);
    std::rethrow_exception(started_failure);
  }
  // A raised stop is reported as cancelled, even though the kill would make ffmpeg's status a
  // failure.
  if (stop.stopped()) {
    remove_quietly(output);
    return fail(ErrorCode::cancelled);
  }
  // A clean exit that delivered no samples is a failure too, described from ffmpeg's standard
  // error.
  if (!status || !status->success() || copied.samples_bytes == 0) {
    remove_quietly(output);
    return fail(ffmpeg_failure(standard_error));
  }
  // Write failures are reported only after ffmpeg's own outcome has been checked.
  if (copied.failed) {
    remove_quietly(output);
    return fail(ErrorCode::io_failed, *copied.failed);
  }
  // ffmpeg ended early, so zeros bring the data to the size the header and started announced.
  // Example: a header for 96000 stereo frames (768000 bytes) with 700000 received gets 68000 bytes
  // of silence.
  if (copied.samples_bytes < layout.data_bytes()) {
    if (auto filled = fill_with_silence(file.get(), layout.data_bytes() - copied.samples_bytes); !filled) {
      remove_quietly(output);
      return fail(ErrorCode::io_failed, filled.error());
    }
  }
  // On success the file stays in place and is the caller's to use.
  return output;
}

}  // namespace klarvo
