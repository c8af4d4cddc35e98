/*
 * Turns a SuggestionReport into a short text for people and a JSON record for scripts. Both go
 * through suggestion_reason, so the sentence explaining the choice is the same in either form.
 * Both also keep an absent measure visible: the text prints "silent", and the JSON gives null or a
 * preset entry without numbers. The reason shows presets by their catalogue labels, while the
 * first text line and the JSON name the key itself.
 */
#include "cli/suggest_report.hpp"

#include <cmath>
#include <cstdio>

#include "app/records.hpp"
#include "cli/texts.hpp"

namespace klarvo::cli {

namespace {

// Falls back to the key itself for a preset without catalogue texts.
std::string label(std::string_view key) {
  const auto texts = preset_texts(key);
  return std::string(texts ? texts->label : key);
}

// One decimal; "-0.0" reads 0.0.
std::string tenths(double value) {
  // Rounding comes first so the zero check can catch values that round to negative zero. For
  // example, -0.04 becomes -0.0 and prints "0.0", while 2.46 becomes 2.5 and prints "2.5".
  const double rounded = std::round(value * 10) / 10;
  char text[40];
  std::snprintf(text, sizeof text, "%.1f", rounded == 0 ? 0.0 : rounded);
  return text;
}

std::string decibels(double value) { return tenths(value) + " dB"; }

// The sign becomes a word: -3.14 reads "3.1 dB below". Exactly 0 is not above, so it reads "0.0 dB
// below".
std::string placed(double excess) { return tenths(std::abs(excess)) + (excess > 0 ? " dB above" : " dB below"); }

// A missing measure, that is a silent stretch, becomes JSON null.
Json measure_json(const std::optional<Harshness>& measure) {
  if (!measure) return nullptr;
  Json record = Json::object();
  record["excessDb"] = rounded_json(measure->excess_db);
  record["trebleDb"] = rounded_json(measure->treble_db);
  record["trendAt1kHzDb"] = rounded_json(measure->mid_db);
  record["trendSlopeDbPerOctave"] = rounded_json(measure->slope_db_per_octave);
  return record;
}

}  // namespace

std::string suggestion_reason(const Suggestion& suggestion) {
  const std::string name = label(suggestion.preset);
  // Without an input excess there is nothing to compare, so this reason ignores why entirely.
  if (!suggestion.input_excess_db) return "nothing in 8–12 kHz to measure: little to tame; " + name + " will do";
  std::string text = "8–12 kHz sits " + placed(*suggestion.input_excess_db) + " this song's trend";
  // A preset whose processed stretch was silent has no excess, so the word "silence" takes the
  // number's place in the sentence.
  const std::string after = suggestion.preset_excess_db ? decibels(*suggestion.preset_excess_db) : "silence";
  switch (suggestion.why) {
    case Suggestion::Why::little_to_tame:
      return text + ", little to tame; " + name + " keeps it at " + after;
    case Suggestion::Why::meets_target:
      return text + "; " + name + " brings it to " + after;
    case Suggestion::Why::none_meets_target:
      return text + "; even " + name + " only brings it to " + after;
  }
  // Reached only if why holds a value outside the three cases; the reason then ends after the
  // input's placement.
  return text;
}

std::string suggestion_lines(const std::string& input, const SuggestionReport& report) {
  std::string text = input + ": " + std::string(report.suggestion.preset) + "\n";
  text += "  " + suggestion_reason(report.suggestion) + " (target " + decibels(harshness_target_db) + ")\n";
  text += "  stretch " + tenths(report.stretch.from_seconds) + "–" +
          tenths(report.stretch.from_seconds + report.stretch.seconds) + " s\n";
  const auto line = [](std::string_view name, const std::optional<Harshness>& measure) {
    std::string padded(name);
    // Names are padded to nine characters so the dB values line up for keys up to that length; a
    // longer name pushes its value further right.
    padded.resize(std::max<std::size_t>(padded.size(), 9), ' ');
    return "  " + padded + " " + (measure ? decibels(measure->excess_db) : std::string("silent")) + "\n";
  };
  text += line("original", report.input);
  for (const auto& preset : report.presets) text += line(preset.preset, preset.measure);
  // Drops the final newline, because the caller's printf adds one.
  text.pop_back();
  return text;
}

Json suggestion_json(const std::string& input, const SuggestionReport& report) {
  Json record = Json::object();
  record["input"] = input;
  record["ok"] = true;
  record["suggestedPreset"] = std::string(report.suggestion.preset);
  record["reason"] = std::string(why_word(report.suggestion.why));
  record["message"] = suggestion_reason(report.suggestion);
  Json stretch = Json::object();
  stretch["fromSeconds"] = rounded_json(report.stretch.from_seconds);
  stretch["seconds"] = rounded_json(report.stretch.seconds);
  record["stretch"] = std::move(stretch);
  Json measure = Json::object();
  measure["targetDb"] = harshness_target_db;
  measure["input"] = measure_json(report.input);
  Json presets = Json::array();
  for (const auto& preset : report.presets) {
    Json entry = measure_json(preset.measure);
    // A silent preset still gets an object, so that each entry can carry its preset key.
    if (entry.is_null()) entry = Json::object();
    entry["preset"] = std::string(preset.preset);
    presets.push_back(std::move(entry));
  }
  measure["presets"] = std::move(presets);
  record["measure"] = std::move(measure);
  return record;
}

}  // namespace klarvo::cli
