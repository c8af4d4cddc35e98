/*
 * Keeps a small per-preset rate map in step with a text file. read_processing_rates loads the file
 * through parse_processing_rates. record_processing_rate reads the current map, merges the new
 * measurement with blended_rate, formats it with format_processing_rates and swaps it in through a
 * per-process file. Parsing and recording both pass every entry through find_preset and sensible,
 * so a map read back holds only known presets with rates in range.
 */
#include "core/processing_rates.hpp"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/presets.hpp"

namespace klarvo {

namespace fs = std::filesystem;

namespace {

// Exclusive upper bound: a rate of exactly 1000 is rejected.
constexpr double largest_sensible_rate = 1000;

// A NaN or infinity fails isfinite, and zero or a negative rate fails the second test.
bool sensible(double rate) { return std::isfinite(rate) && rate > 0 && rate < largest_sensible_rate; }

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  // A line of only blanks becomes an empty view, so its find(' ') below fails and the line is
  // skipped.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

ProcessingRates parse_processing_rates(std::string_view text) {
  ProcessingRates rates;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    // The last line needs no line feed: with no feed left, text becomes empty and the loop ends
    // after this line.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const auto space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view preset = line.substr(0, space);
    // The preset is everything before the first space, and any extra blanks before the number are
    // trimmed, so "fast   0.8" still parses.
    const std::string_view number = trimmed(line.substr(space + 1));
    double rate = 0;
    const auto [rest, error] = std::from_chars(number.data(), number.data() + number.size(), rate);
    // Requiring from_chars to consume the whole field rejects "0.8x"; an empty field fails with an
    // error.
    if (error != std::errc() || rest != number.data() + number.size()) continue;
    // When a preset appears twice, the later line wins.
    if (find_preset(preset) && sensible(rate)) rates.insert_or_assign(std::string(preset), rate);
  }
  return rates;
}

std::string format_processing_rates(const ProcessingRates& rates) {
  std::string text;
  for (const auto& [preset, rate] : rates) {
    char number[32];
    const auto [end, error] = std::to_chars(number, number + sizeof number, rate);
    // A value that does not fit the 32-byte buffer is left out rather than written half.
    if (error != std::errc()) continue;
    text.append(preset).append(" ").append(number, end).append("\n");
  }
  return text;
}

ProcessingRates read_processing_rates(const fs::path& cache_dir) {
  std::ifstream file(cache_dir / processing_rates_file);
  // A missing file gives an empty map, so the first recording starts from the measurement alone.
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  return parse_processing_rates(text.str());
}

double blended_rate(const ProcessingRates& kept, std::string_view preset, double measured) {
  const auto found = kept.find(preset);
  // For example, a kept rate of 0.6 and a measured rate of 0.8 give (0.6 + 0.8) / 2 = 0.7.
  return found == kept.end() ? measured : (found->second + measured) / 2;
}

Status record_processing_rate(const fs::path& cache_dir, std::string_view preset, double measured) {
  // Checked before anything on disk changes.
  if (!find_preset(preset) || !sensible(measured)) return fail("not a sensible rate");
  std::error_code error;
  fs::create_directories(cache_dir, error);
  if (error) return fail(error.message());
  ProcessingRates rates = read_processing_rates(cache_dir);
  rates.insert_or_assign(std::string(preset), blended_rate(rates, preset, measured));

  const fs::path file = cache_dir / processing_rates_file;
  // The process id keeps two processes from writing the same side file; whichever renames last
  // replaces the other's update.
  const fs::path beside = cache_dir / (std::string(processing_rates_file) + "." + std::to_string(::getpid()));
  {
    std::ofstream out(beside, std::ios::trunc);
    out << format_processing_rates(rates);
    // The stream closes at the end of this block, before the rename below.
    if (!out.flush()) {
      fs::remove(beside, error);
      return fail("could not write " + beside.string());
    }
  }
  fs::rename(beside, file, error);
  if (error) {
    std::error_code ignored;
    // The side file is removed with a separate error code, so the rename's message is the one
    // reported.
    fs::remove(beside, ignored);
    return fail(error.message());
  }
  return {};
}

}  // namespace klarvo
