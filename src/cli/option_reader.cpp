/*
 * Splits a sub-command's words into options and plain inputs. Each option is matched against the
 * caller's table, its value is collected, and it is passed to the caller's apply callback. The
 * first unknown option, missing value, unexpected value or rejected value stops the read with a
 * usage message.
 */
#include "cli/option_reader.hpp"

#include <charconv>
#include <cmath>

namespace klarvo::cli {

namespace {

const OptionName* find_option(std::span<const OptionName> known, std::string_view word) {
  for (const auto& option : known) {
    // The long form needs the exact "--name". A short form is a dash plus one letter, and only
    // matches options that have a short letter.
    if (word.starts_with("--") && word.substr(2) == option.long_name) return &option;
    if (option.short_name && word.size() == 2 && word[0] == '-' && word[1] == option.short_name) return &option;
  }
  return nullptr;
}

}  // namespace

Result<std::vector<std::string>> read_options(const std::vector<std::string>& args, std::span<const OptionName> known,
                                              const ApplyOption& apply) {
  std::vector<std::string> inputs;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // Everything after "--", a lone "-" and any word without a leading dash is an input, kept in
    // the given order.
    if (options_ended || word == "-" || !word.starts_with("-")) {
      inputs.push_back(word);
      continue;
    }
    if (word == "--") {
      options_ended = true;
      continue;
    }
    std::string name = word;
    std::optional<std::string> inline_value;
    // Only long options split at '='. A word such as "-p=x" keeps the '=' in its name and so is
    // reported as an unknown option.
    if (const auto equals = word.find('='); word.starts_with("--") && equals != std::string::npos) {
      name = word.substr(0, equals);
      inline_value = word.substr(equals + 1);
    }
    const OptionName* option = find_option(known, name);
    if (!option) return fail("unknown option '" + name + "'");
    std::string value;
    if (option->takes_value) {
      if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < args.size()) {
        // Takes the next word as the value even if it starts with a dash, so "-o -x" sets the
        // output to "-x".
        value = args[++i];
      } else {
        return fail("option '" + name + "' needs a value");
      }
    } else if (inline_value) {
      return fail("option '" + name + "' takes no value");
    }
    // The callback's message is passed on as the usage error, and reading stops there.
    if (auto applied = apply(*option, value); !applied) return fail(applied.error());
  }
  return inputs;
}

std::optional<double> read_seconds(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must parse: "3.5x", "-1", "inf" and "nan" are all rejected, while "0" is
  // accepted.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0)
    return std::nullopt;
  return value;
}

}  // namespace klarvo::cli
