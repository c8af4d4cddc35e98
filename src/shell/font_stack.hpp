#pragma once
// The page's font stack reduced to the families this machine can draw with.
//
// WebKit looks every family of a stack up in turn, for every size and weight
// the page uses, until one is installed; each family it has to pass over
// costs the first paint tens of milliseconds. Families that cannot be found,
// and generic families that would draw with the same font as the family
// after them, change nothing on the screen, so the page is served a stack
// without them.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace klarvo::shell {

struct FontFamily {
  std::string written;   // as in the stylesheet: "Segoe UI" with its quotes, or sans-serif
  std::string name;      // without quotes
  bool generic = false;  // an unquoted generic family such as sans-serif or system-ui
};

// The families of a CSS font-family value, in order.
std::vector<FontFamily> parse_font_stack(std::string_view stack);

// The installed font a family draws with (any text that names it, e.g. its
// files), or nothing when the family is not installed.
using FontResolver = std::function<std::optional<std::string>(const FontFamily&)>;

// The stack without families that are not installed, without a generic
// family that draws with the same font as the family after it, and without
// a family that draws with the same font as one before it. Unchanged when
// no family resolves at all.
std::string installed_font_stack(std::string_view stack, const FontResolver& resolve);

// Resolves families with fontconfig as WebKitGTK does: a named family only
// when an installed font carries that name (or a strong alias of it), a
// generic one through fontconfig's own choice. `system_ui_family` is the
// desktop's interface font family, which WebKit draws system-ui with; when
// fontconfig's own system-ui differs from it, system-ui is kept as it is.
FontResolver fontconfig_resolver(std::string system_ui_family);

// The stylesheet with the value of its --font custom property replaced by
// installed_font_stack() of it; everything else byte for byte.
std::string with_installed_fonts(std::string_view stylesheet, const FontResolver& resolve);

}  // namespace klarvo::shell
