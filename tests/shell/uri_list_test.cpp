/*
 * Checks that paths_from_uri_list turns a text/uri-list into local file paths: each expectation
 * pairs an input list with the exact paths, in order, that must come back, covering line-end
 * styles, comments, percent escapes, host names and entries that must be dropped.
 */
#include "shell/file_locations.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace klarvo::shell {
namespace {

using Paths = std::vector<std::string>;

TEST(UriList, GivesEveryLocalFileInOrder) {
  EXPECT_EQ(paths_from_uri_list("file:///home/a/one.mp3\r\nfile:///home/a/two.M4A\r\n"),
            (Paths{"/home/a/one.mp3", "/home/a/two.M4A"}));
  // LF line ends, no final line end, comments and blank lines.
  EXPECT_EQ(paths_from_uri_list("# dropped\n\nfile:///tmp/x.mp3\n  \nfile:///tmp/y.mp3"),
            (Paths{"/tmp/x.mp3", "/tmp/y.mp3"}));
}

TEST(UriList, DecodesPercentEscapes) {
  // Escapes are decoded even where the character needs none, as the expected name shows.
  EXPECT_EQ(paths_from_uri_list("file:///home/a/Mein%20Lied%20%23%31.mp3\r\n"), (Paths{"/home/a/Mein Lied #1.mp3"}));
  // The expected bytes end one literal and the next starts with "ber", because a hex escape would
  // otherwise take the hex digits b and e into the same character.
  EXPECT_EQ(paths_from_uri_list("file:///tmp/%C3%BCber.mp3\n"), (Paths{"/tmp/\xC3\xBC"
                                                                       "ber.mp3"}));
}

TEST(UriList, AcceptsLocalHostNames) {
  EXPECT_EQ(paths_from_uri_list("file://localhost/tmp/a.mp3\n"), (Paths{"/tmp/a.mp3"}));
  // The machine's own host name, as GLib reports it, counts as local just like "localhost".
  const std::string own = std::string("file://") + g_get_host_name() + "/tmp/b.mp3\n";
  EXPECT_EQ(paths_from_uri_list(own), (Paths{"/tmp/b.mp3"}));
}

// Only the last entry survives: a foreign scheme, a foreign host, text that is no URI and a path
// with an escaped NUL byte are each left out rather than failing the whole list.
TEST(UriList, SkipsWhatIsNoLocalFile) {
  EXPECT_EQ(paths_from_uri_list("https://example.com/a.mp3\n"
                                "file://elsewhere.example/tmp/a.mp3\n"
                                "not a uri\n"
                                "file:///tmp/a%00b.mp3\n"
                                "file:///tmp/kept.mp3\n"),
            (Paths{"/tmp/kept.mp3"}));
  EXPECT_TRUE(paths_from_uri_list("").empty());
}

}  // namespace
}  // namespace klarvo::shell
