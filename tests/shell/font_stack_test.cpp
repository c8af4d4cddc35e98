/*
 * Tests font_stack. parse_font_stack splits a CSS font-family list into families, each with its
 * written form, its unquoted name and whether it is an unquoted generic keyword.
 * installed_font_stack asks a FontResolver which font each family draws with and keeps only the
 * families that change the result. with_installed_fonts applies that to the --font custom property
 * of a stylesheet. fontconfig_resolver is checked against the fonts really installed on the
 * machine.
 */
#include "shell/font_stack.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace klarvo::shell {
namespace {

constexpr const char* page_stack =
    R"("Segoe UI Variable Text", "Segoe UI", "Inter", "Cantarell", "Ubuntu", "Noto Sans", system-ui, sans-serif)";

// A machine described by the font each installed family draws with.
FontResolver machine(std::map<std::string, std::string> fonts) {
  // The fake resolver looks a family up by its unquoted name, generic keywords included, so a key
  // such as "system-ui" means "the font that generic draws with here". A name that is not in the
  // map is not installed.
  return [fonts = std::move(fonts)](const FontFamily& family) -> std::optional<std::string> {
    const auto found = fonts.find(family.name);
    if (found == fonts.end()) return std::nullopt;
    return found->second;
  };
}

TEST(FontStack, ReadsQuotedNamesAndGenericFamilies) {
  // Spaces around commas are dropped, single quotes work like double ones, and a comma inside
  // quotes stays part of the name.
  const auto families = parse_font_stack(R"( "Segoe UI", 'Noto, Sans' ,Inter,system-ui,  sans-serif )");
  ASSERT_EQ(families.size(), 5u);
  EXPECT_EQ(families[0].written, "\"Segoe UI\"");
  EXPECT_EQ(families[0].name, "Segoe UI");
  EXPECT_FALSE(families[0].generic);
  EXPECT_EQ(families[1].name, "Noto, Sans");
  EXPECT_EQ(families[2].name, "Inter");
  EXPECT_FALSE(families[2].generic);
  EXPECT_TRUE(families[3].generic);
  EXPECT_TRUE(families[4].generic);
  // A quoted generic name is an ordinary family.
  EXPECT_FALSE(parse_font_stack("\"sans-serif\"")[0].generic);
}

TEST(FontStack, KeepsOnlyTheFamiliesThatChangeWhatIsDrawn) {
  struct Case {
    const char* machine_is;
    std::map<std::string, std::string> fonts;
    const char* served;
  };
  // In the second case the named family and system-ui draw with the same font, so system-ui adds
  // nothing and is dropped, while sans-serif draws with another font and stays. In the fourth case
  // the named family already draws what sans-serif would, so it stands alone. When no family
  // resolves at all, the page's own stack comes back unchanged.
  const Case cases[] = {
      {"a bare machine: everything draws with DejaVu",
       {{"system-ui", "dejavu"}, {"sans-serif", "dejavu"}},
       "sans-serif"},
      {"GNOME: Cantarell installed and the interface font",
       {{"Cantarell", "cantarell"}, {"system-ui", "cantarell"}, {"sans-serif", "dejavu"}},
       R"("Cantarell", sans-serif)"},
      {"an interface font other than the default sans",
       {{"system-ui", "ubuntu"}, {"sans-serif", "dejavu"}},
       "system-ui, sans-serif"},
      {"Noto Sans installed, also the default sans",
       {{"Noto Sans", "noto"}, {"system-ui", "noto"}, {"sans-serif", "noto"}},
       R"("Noto Sans")"},
      {"two named families installed",
       {{"Inter", "inter"}, {"Ubuntu", "ubuntu"}, {"system-ui", "ubuntu"}, {"sans-serif", "dejavu"}},
       R"("Inter", "Ubuntu", sans-serif)"},
      {"no fonts found at all", {}, page_stack},
  };
  for (const auto& c : cases) EXPECT_EQ(installed_font_stack(page_stack, machine(c.fonts)), c.served) << c.machine_is;
}

TEST(FontStack, ReplacesOnlyTheFontPropertyOfAStylesheet) {
  const std::string stylesheet =
      ":root {\n  --bg: #15161a;\n  --font: \"Inter\", system-ui, sans-serif;\n}\nbody { font: 13px/1.45 "
      "var(--font); }\n";
  const auto bare = machine({{"system-ui", "dejavu"}, {"sans-serif", "dejavu"}});
  // Only the value of --font changes. The other custom property and the body rule that reads
  // var(--font) come back byte for byte.
  EXPECT_EQ(with_installed_fonts(stylesheet, bare),
            ":root {\n  --bg: #15161a;\n  --font: sans-serif;\n}\nbody { font: 13px/1.45 "
            "var(--font); }\n");
  // A stylesheet without --font comes back as given.
  EXPECT_EQ(with_installed_fonts("body { color: red; }", bare), "body { color: red; }");
}

// Against this machine's fontconfig: the tests run where DejaVu Sans is
// installed (fontconfig's own default font in Debian).
TEST(FontStack, FontconfigFindsInstalledFamiliesOnly) {
  const auto resolve = fontconfig_resolver("Sans");
  const auto dejavu = resolve(parse_font_stack("\"DejaVu Sans\"")[0]);
  ASSERT_TRUE(dejavu.has_value());
  // The answer is checked by substring, so any text around the font's own name still passes.
  EXPECT_NE(dejavu->find("DejaVuSans"), std::string::npos) << *dejavu;
  // A family that fontconfig lacks resolves to nothing, not to whatever font fontconfig would fall
  // back on.
  EXPECT_FALSE(resolve(parse_font_stack("\"Klarvo No Such Family\"")[0]).has_value());
  // Family names are matched without regard to case, as WebKit does.
  EXPECT_EQ(resolve(parse_font_stack("\"dejavu sans\"")[0]), dejavu);
  // A generic family resolves to some installed font.
  EXPECT_TRUE(resolve(parse_font_stack("sans-serif")[0]).has_value());
}

}  // namespace
}  // namespace klarvo::shell
