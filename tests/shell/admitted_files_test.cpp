#include "shell/admitted_files.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace klarvo::shell {
namespace {

constexpr const char* token = "0123abcd";

TEST(AdmittedFiles, HoldsExactlyTheAdmittedPaths) {
  AdmittedFiles files;
  files.admit("/home/a/song.mp3");
  files.admit("relative/out.m4a");
  EXPECT_TRUE(files.contains("/home/a/song.mp3"));
  EXPECT_TRUE(files.contains("relative/out.m4a"));
  // Same file by another spelling, neighbours and parents are not admitted.
  for (const char* other : {"/home/a//song.mp3", "/home/a/./song.mp3", "/home/a/song.MP3",
                            "/home/a/other.mp3", "/home/a", "/home/a/", ""}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(files.contains(other));
  }
}

TEST(AdmittedFiles, RequestPathsRoundTrip) {
  for (const char* path : {"/home/a/song.mp3", "/tmp/Mein Lied #1 (100%).m4a", "/tmp/\xC3\xBC" "ber?.mp3",
                           "relative/x.mp3", "/tmp/a/../b.mp3"}) {
    SCOPED_TRACE(path);
    const auto request = request_path_for_file(token, path);
    EXPECT_EQ(request.find('/', 1 + std::string(token).size() + 1), std::string::npos)
        << "the file path must be one segment: " << request;
    EXPECT_EQ(file_for_request_path(token, request), std::optional<std::string>(path));
  }
  // What a page's encodeURIComponent makes of a path.
  EXPECT_EQ(file_for_request_path(token, "/0123abcd/%2Ftmp%2Fa%20b!'()*.mp3"),
            std::optional<std::string>("/tmp/a b!'()*.mp3"));
}

TEST(AdmittedFiles, RefusesRequestPathsThatNameNoFile) {
  for (const char* request : {"", "/", "/0123abcd", "/0123abcd/", "/wrongtok/%2Ftmp%2Fa.mp3",
                              "/0123abc/%2Ftmp%2Fa.mp3", "/0123abcde/%2Ftmp%2Fa.mp3",
                              "0123abcd/%2Ftmp%2Fa.mp3", "/0123abcd//tmp/a.mp3",
                              "/0123abcd/%2Ftmp%00.mp3", "/0123abcd/%zz"}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(file_for_request_path(token, request), std::nullopt);
  }
}

}  // namespace
}  // namespace klarvo::shell
