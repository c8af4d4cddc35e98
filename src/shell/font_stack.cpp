#include "shell/font_stack.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "shell/owned.hpp"

namespace klarvo::shell {
namespace {

// CSS generic keywords. They count as generic only unquoted and compared without case.
constexpr std::array generic_families{"serif",     "sans-serif",    "monospace", "cursive",      "fantasy",
                                      "system-ui", "ui-sans-serif", "ui-serif",  "ui-monospace", "ui-rounded",
                                      "math",      "emoji",         "fangsong"};

// ASCII comparison without case; different lengths are never equal.
bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A name in matching quotes loses them in name but keeps them in written, and is never generic, so
// '"serif"' is a family called serif. Mismatched quotes stay part of the name.
FontFamily family_from(std::string_view written) {
  FontFamily family{std::string(written), std::string(written), false};
  if (written.size() >= 2 && (written.front() == '"' || written.front() == '\'') && written.back() == written.front()) {
    family.name = std::string(written.substr(1, written.size() - 2));
    return family;
  }
  family.generic = std::any_of(generic_families.begin(), generic_families.end(),
                               [&](const char* generic) { return same_letters(written, generic); });
  return family;
}

using Pattern = Owned<FcPattern>;

const FcChar8* fc_text(const std::string& text) { return reinterpret_cast<const FcChar8*>(text.c_str()); }

// Config and default substitution add the aliases and defaults fontconfig would apply, so the
// family list then holds the requested name followed by its aliases.
Pattern substituted_pattern(const std::string& family, int weight) {
  Pattern pattern(FcPatternCreate());
  FcPatternAddString(pattern.get(), FC_FAMILY, fc_text(family));
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, weight);
  FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  return pattern;
}

// Collects every string value of the object in order. strong_only drops weakly bound ones, and
// values that are not strings are skipped.
std::vector<std::string> string_values(const FcPattern* pattern, const char* object, bool strong_only) {
  std::vector<std::string> values;
  FcValue value;
  FcValueBinding binding;
  for (int index = 0; FcPatternGetWithBinding(pattern, object, index, &value, &binding) == FcResultMatch; ++index) {
    if (value.type != FcTypeString || (strong_only && binding == FcValueBindingWeak)) continue;
    values.emplace_back(reinterpret_cast<const char*>(value.u.s));
  }
  return values;
}

// The font file fontconfig draws `family` at `weight` with, and for a named
// family only when the font carries the name or one of its strong aliases.
std::optional<std::string> matched_file(const std::string& family, bool generic, int weight) {
  Pattern pattern = substituted_pattern(family, weight);
  FcResult result = FcResultNoMatch;
  Pattern font(FcFontMatch(nullptr, pattern.get(), &result));
  if (!font) return std::nullopt;
  // A named family counts only when the matched font carries its name or a strong alias. Otherwise
  // fontconfig's fallback for an absent family would count as installed; generic families take
  // whatever fontconfig picks.
  if (!generic) {
    const auto accepted = string_values(pattern.get(), FC_FAMILY, true);
    const auto carried = string_values(font.get(), FC_FAMILY, false);
    const bool found = std::any_of(carried.begin(), carried.end(), [&](const std::string& name) {
      return same_letters(name, family) || std::any_of(accepted.begin(), accepted.end(), [&](const std::string& alias) {
               return same_letters(name, alias);
             });
    });
    if (!found) return std::nullopt;
  }
  FcChar8* file = nullptr;
  int index = 0;
  if (FcPatternGetString(font.get(), FC_FILE, 0, &file) != FcResultMatch) return std::nullopt;
  FcPatternGetInteger(font.get(), FC_INDEX, 0, &index);
  // Gives "file#index", for example "/fonts/set.ttc#2", so faces in one collection file stay
  // apart. A font with no index gives "#0".
  return reinterpret_cast<const char*>(file) + std::string("#") + std::to_string(index);
}

// The regular and the bold face together: two families only stand for each
// other when both weights draw the same.
std::optional<std::string> matched_faces(const std::string& family, bool generic) {
  // Gives "regular|bold", and nothing unless both weights resolve.
  const auto regular = matched_file(family, generic, FC_WEIGHT_REGULAR);
  const auto bold = matched_file(family, generic, FC_WEIGHT_BOLD);
  if (!regular || !bold) return std::nullopt;
  return *regular + "|" + *bold;
}

}  // namespace

// Commas inside quotes do not split. The comma assumed after the end flushes the last entry, and
// empty entries are dropped. An unclosed quote runs to the end, and that last entry is then left
// out.
std::vector<FontFamily> parse_font_stack(std::string_view stack) {
  std::vector<FontFamily> families;
  std::size_t start = 0;
  char quote = 0;
  for (std::size_t at = 0; at <= stack.size(); ++at) {
    const char c = at < stack.size() ? stack[at] : ',';
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ',') {
      const auto written = trimmed(stack.substr(start, at - start));
      if (!written.empty()) families.push_back(family_from(written));
      start = at + 1;
    }
  }
  return families;
}

// When nothing resolves, the stack is returned as written. Resolved points into families, which
// outlives every use.
std::string installed_font_stack(std::string_view stack, const FontResolver& resolve) {
  struct Resolved {
    const FontFamily* family;
    std::string font;
  };
  const auto families = parse_font_stack(stack);
  std::vector<Resolved> found;
  for (const auto& family : families)
    if (auto font = resolve(family)) found.push_back({&family, std::move(*font)});
  if (found.empty()) return std::string(stack);

  // A generic family that draws like the family after it: the later one
  // stands in for it at the same place.
  std::vector<Resolved> kept;
  // Walking from the end, a generic family is dropped when the next kept entry after it draws the
  // same. For "Inter, sans-serif, Sans B" with sans-serif resolving to Sans B's faces, sans-serif
  // goes.
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    if (it->family->generic && !kept.empty() && kept.back().font == it->font) continue;
    kept.push_back(*it);
  }
  std::reverse(kept.begin(), kept.end());

  std::string result;
  std::vector<std::string> fonts_so_far;
  // Walking from the front, an entry whose faces an earlier entry already drew is dropped, so "A,
  // B" drawing alike leaves "A".
  for (const auto& entry : kept) {
    if (std::find(fonts_so_far.begin(), fonts_so_far.end(), entry.font) != fonts_so_far.end()) continue;
    fonts_so_far.push_back(entry.font);
    if (!result.empty()) result += ", ";
    // The written form keeps the page's own quotes and case.
    result += entry.family->written;
  }
  return result;
}

// FcInit is called on each resolve; if it fails, the family counts as not installed.
FontResolver fontconfig_resolver(std::string system_ui_family) {
  return [system_ui_family = std::move(system_ui_family)](const FontFamily& family) -> std::optional<std::string> {
    if (!FcInit()) return std::nullopt;
    // Only an unquoted system-ui goes the special way.
    const bool system_ui = same_letters(family.name, "system-ui") && family.generic;
    if (!system_ui) return matched_faces(family.name, family.generic);
    // WebKit draws system-ui with the desktop's interface font; older
    // versions asked fontconfig for "system-ui". Where the two differ it
    // stays a font of its own.
    const auto desktop = matched_faces(system_ui_family.empty() ? "sans-serif" : system_ui_family, true);
    const auto own = matched_faces("system-ui", true);
    if (desktop && own && *desktop == *own) return desktop;
    // A text that never equals any "regular|bold" pair, so system-ui is kept and never merged with
    // a family around it.
    return "system-ui: undecided";
  };
}

std::string with_installed_fonts(std::string_view stylesheet, const FontResolver& resolve) {
  // Only the first "--font:" is rewritten. Its value ends at the first ';' or '}', and without
  // either the stylesheet is returned unchanged.
  constexpr std::string_view property = "--font:";
  const auto at = stylesheet.find(property);
  if (at == std::string_view::npos) return std::string(stylesheet);
  const auto value_start = at + property.size();
  const auto value_end = stylesheet.find_first_of(";}", value_start);
  if (value_end == std::string_view::npos) return std::string(stylesheet);
  const auto value = trimmed(stylesheet.substr(value_start, value_end - value_start));
  // The result keeps everything up to the colon, one space, the new stack, then the rest from the
  // terminator on. For example, "a{--font:  X, Y;}" becomes "a{--font: X;}" when Y is dropped.
  std::string result(stylesheet.substr(0, value_start));
  result += ' ';
  result += installed_font_stack(value, resolve);
  result += stylesheet.substr(value_end);
  return result;
}

}  // namespace klarvo::shell
