#include "cli/process_options.hpp"

#include <charconv>
#include <string_view>

#include "core/presets.hpp"

namespace klarvo::cli {

namespace {

constexpr std::size_t max_jobs = 256;

std::string preset_keys() {
  std::string keys;
  for (const auto& preset : preset_catalogue()) {
    if (!keys.empty()) keys += ", ";
    keys += preset.key;
  }
  return keys;
}

std::optional<std::size_t> read_jobs(std::string_view text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

// Which option a word names, and whether it takes a value.
struct OptionName {
  std::string_view long_name;
  char short_name;
  bool takes_value;
};

constexpr OptionName known_options[] = {
    {"preset", 'p', true}, {"output", 'o', true}, {"output-dir", 'd', true}, {"jobs", 'j', true},
    {"force", 'f', false}, {"json", 0, false},    {"help", 'h', false},
};

const OptionName* find_option(std::string_view word) {
  for (const auto& option : known_options) {
    if (word.starts_with("--") && word.substr(2) == option.long_name) return &option;
    if (option.short_name && word.size() == 2 && word[0] == '-' && word[1] == option.short_name)
      return &option;
  }
  return nullptr;
}

Status apply(ProcessOptions& options, const OptionName& option, const std::string& value) {
  const std::string_view name = option.long_name;
  if (name == "preset") {
    if (!find_preset(value))
      return fail("unknown preset '" + value + "' (choose one of: " + preset_keys() + ")");
    options.preset = value;
  } else if (name == "output") {
    options.output = value;
  } else if (name == "output-dir") {
    options.output_dir = value;
  } else if (name == "jobs") {
    const auto jobs = read_jobs(value);
    if (!jobs) return fail("invalid number of jobs '" + value + "' (a whole number from 1 up)");
    options.jobs = std::min(*jobs, max_jobs);
  } else if (name == "force") {
    options.force = true;
  } else if (name == "json") {
    options.json = true;
  } else if (name == "help") {
    options.help = true;
  }
  return {};
}

}  // namespace

Result<ProcessOptions> read_process_options(const std::vector<std::string>& args) {
  ProcessOptions options;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (options_ended || word == "-" || !word.starts_with("-")) {
      options.inputs.push_back(word);
      continue;
    }
    if (word == "--") {
      options_ended = true;
      continue;
    }
    std::string name = word;
    std::optional<std::string> inline_value;
    if (const auto equals = word.find('='); word.starts_with("--") && equals != std::string::npos) {
      name = word.substr(0, equals);
      inline_value = word.substr(equals + 1);
    }
    const OptionName* option = find_option(name);
    if (!option) return fail("unknown option '" + name + "'");
    std::string value;
    if (option->takes_value) {
      if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return fail("option '" + name + "' needs a value");
      }
    } else if (inline_value) {
      return fail("option '" + name + "' takes no value");
    }
    if (auto applied = apply(options, *option, value); !applied) return fail(applied.error());
  }
  if (options.help) return options;
  if (options.inputs.empty()) return fail("no input file given");
  if (options.output && options.output_dir)
    return fail("--output and --output-dir cannot be used together");
  if (options.output && options.inputs.size() > 1)
    return fail("--output names the result of a single input; use --output-dir for several");
  return options;
}

}  // namespace klarvo::cli
