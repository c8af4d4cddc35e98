/*
 * Checks AdmittedFiles, which matches a path only by its exact string, and file_for_request_path.
 * That function takes an already decoded request path and returns everything after a leading
 * slash, the exact token and one more slash.
 */
#include "shell/media_request.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace klarvo::shell {
namespace {

// The rejected requests below change this token by one character, drop it or add one, to show that
// only the exact token followed by a slash is accepted.
constexpr const char* token = "0123abcd";

TEST(AdmittedFiles, HoldsExactlyTheAdmittedPaths) {
  AdmittedFiles files;
  files.admit("/home/a/song.mp3");
  files.admit("relative/out.m4a");
  EXPECT_TRUE(files.contains("/home/a/song.mp3"));
  EXPECT_TRUE(files.contains("relative/out.m4a"));
  // Same file by another spelling, neighbours and parents are not admitted.
  for (const char* other : {"/home/a//song.mp3", "/home/a/./song.mp3", "/home/a/song.MP3", "/home/a/other.mp3",
                            "/home/a", "/home/a/", ""}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(files.contains(other));
  }
}

TEST(AdmittedFiles, FindsTheFileAfterTheToken) {
  // Request paths arrive percent-decoded; the file path is all after the token.
  EXPECT_EQ(file_for_request_path(token, "/0123abcd//tmp/Mein Lied #1 (100%).mp3"),
            std::optional<std::string>("/tmp/Mein Lied #1 (100%).mp3"));
  EXPECT_EQ(file_for_request_path(token, "/0123abcd/relative/x.m4a"), std::optional<std::string>("relative/x.m4a"));
  // "/0123abcd/" is refused because the file part after it would be empty, and "//0123abcd" is
  // refused because the token must come right after the first slash.
  for (const char* request : {"", "/", "/0123abcd", "/0123abcd/", "/wrongtok//tmp/a.mp3", "/0123abc//tmp/a.mp3",
                              "/0123abcde//tmp/a.mp3", "0123abcd//tmp/a.mp3", "//0123abcd//tmp/a.mp3"}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(file_for_request_path(token, request), std::nullopt);
  }
}

}  // namespace
}  // namespace klarvo::shell
