/*
 * Looks up the English texts the command line prints, by linear search through two small fixed
 * tables. One table maps error codes to messages; the other maps preset keys to a label and a
 * description. An error code without an entry gets a general message instead. An unknown preset
 * key gets no texts at all, so callers such as the suggestion report fall back to showing the key.
 */
#include "cli/texts.hpp"

#include <array>
#include <utility>

namespace klarvo::cli {

namespace {

// Kept word for word in step with the page's English catalogue (ui/texts.json);
// a test compares the two.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> error_texts{{
    {"unsupported", "Only MP3 and M4A are supported."},
    {"too_large", "The file is empty or larger than 100 MB."},
    {"not_found", "The file was not found."},
    {"no_audio", "No usable audio was found in this file."},
    {"ffmpeg_missing", "ffmpeg could not be started."},
    {"ffmpeg_failed", "The file could not be processed."},
    {"invalid_preset", "Please choose a valid intensity."},
    {"busy", "Processing is already running."},
    {"save_failed", "The file could not be saved."},
    {"io_failed", "A file error occurred."},
    // The page never shows "cancelled"; a terminal does.
    {"cancelled", "Cancelled."},
    {cli_code::exists, "The output file already exists (use --force to replace it)."},
    {cli_code::overwrites_input, "The output would replace an input file."},
}};

// Returned for any code that has no entry in error_texts.
constexpr std::string_view unknown_text = "An unexpected error occurred.";

// Keys are the names options and suggestions use; labels are what people read, so "deep" shows as
// "Deep Fix".
constexpr std::array<PresetTexts, 6> preset_table{{
    {"gentle", "Gentle", "Light reduction for files that sound only slightly too bright."},
    {"balanced", "Balanced", "Recommended starting point for most files."},
    {"strong", "Strong", "Stronger reduction when Balanced still sounds too bright."},
    {"deep", "Deep Fix", "Clear reduction for very prominent highs."},
    {"rescue", "Suno Rescue", "Very strong reduction for problematic files."},
    {"total", "Total Control", "Maximum reduction when the other levels are not enough."},
}};

}  // namespace

// The first matching key wins, so a second entry with the same key would never be reached.
std::string_view error_text(std::string_view code) {
  for (const auto& [key, text] : error_texts)
    if (key == code) return text;
  return unknown_text;
}

std::optional<PresetTexts> preset_texts(std::string_view key) {
  for (const auto& entry : preset_table)
    if (entry.key == key) return entry;
  return std::nullopt;
}

}  // namespace klarvo::cli
