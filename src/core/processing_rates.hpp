#pragma once
// How fast this machine processes with each preset: seconds of work per
// second of audio, measured on completed jobs and kept in the user's cache
// directory, so that the next job's time left can be told from its first
// second on (the run's own speed is steady only some seconds in). A small
// text file, one "preset rate" line each.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace klarvo {

using ProcessingRates = std::map<std::string, double, std::less<>>;

// The file's name in the cache directory.
inline constexpr std::string_view processing_rates_file = "processing-rates";

// The lines "preset rate" of text; a line that is not a preset key and a
// sensible rate (above 0, finite, below 1000) is skipped.
ProcessingRates parse_processing_rates(std::string_view text);

// The rates as parse_processing_rates reads them, in key order.
std::string format_processing_rates(const ProcessingRates& rates);

// The rates kept in cache_dir; none when the file is missing or unreadable.
ProcessingRates read_processing_rates(const std::filesystem::path& cache_dir);

// The rate kept after a new measurement: the measurement itself the first
// time, else the mean of both, so that one run on a busy machine moves the
// estimate only half way.
double blended_rate(const ProcessingRates& kept, std::string_view preset, double measured);

// Keeps a measured rate for preset (blended_rate), written beside the file
// and renamed over it, so a reader never sees half a file. A rate that is
// not sensible is not kept.
Status record_processing_rate(const std::filesystem::path& cache_dir, std::string_view preset, double measured);

}  // namespace klarvo
