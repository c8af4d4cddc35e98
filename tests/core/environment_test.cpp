/*
 * Checks three environment helpers. environment_value treats an empty variable the same as an
 * unset one. home_dir takes HOME when it is set and not empty, and otherwise falls back to the
 * user's password database entry. The names_* predicates tell a directory, a regular file, a bound
 * Unix socket, a symlink and a missing path apart.
 */
#include "core/environment.hpp"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "core/file_kind.hpp"
#include "core/unique_fd.hpp"
#include "fixtures.hpp"

namespace klarvo {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(EnvironmentValue, OnlySetNonEmptyValuesCount) {
  {
    ScopedEnv variable("KLARVO_TEST_VARIABLE", "value");
    EXPECT_EQ(environment_value("KLARVO_TEST_VARIABLE"), "value");
  }
  // An empty string and a null pointer cover the two ways a variable can fail to count, and both
  // must read as no value.
  for (const char* value : {"", static_cast<const char*>(nullptr)}) {
    ScopedEnv variable("KLARVO_TEST_VARIABLE", value);
    EXPECT_EQ(environment_value("KLARVO_TEST_VARIABLE"), std::nullopt) << (value ? "empty" : "unset");
  }
}

TEST(HomeDir, HomeWinsElseThePasswordDatabase) {
  {
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(home_dir(), fs::path("/home/someone"));
  }
  const passwd* entry = ::getpwuid(::getuid());
  // Without a password entry there is no expected fallback to compare with, so the test is skipped
  // rather than failed.
  if (!entry) GTEST_SKIP() << "this user has no password database entry";
  for (const char* value : {"", static_cast<const char*>(nullptr)}) {
    ScopedEnv home("HOME", value);
    EXPECT_EQ(home_dir(), fs::path(entry->pw_dir)) << (value ? "empty" : "unset");
  }
}

TEST(FileKind, TellsDirectoriesFilesAndSocketsApart) {
  TempDir dir;
  const fs::path file = dir / "file";
  std::ofstream(file) << "x";
  const fs::path socket_path = dir / "socket";
  const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path and its terminating NUL, so the length must be strictly less than
  // the buffer before strcpy runs.
  ASSERT_LT(socket_path.native().size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, socket_path.c_str());
  // Binding is what creates the socket file on disk that names_socket must find.
  ASSERT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const fs::path link = dir / "link";
  fs::create_symlink(file, link);

  struct Case {
    fs::path path;
    bool directory, regular_file, socket;
  };
  // The link case expects a regular file, so links are followed to their target. The missing path
  // is false for all three predicates.
  for (const Case& c :
       {Case{dir.path(), true, false, false}, Case{file, false, true, false}, Case{socket_path, false, false, true},
        Case{link, false, true, false}, Case{dir / "missing", false, false, false}}) {
    EXPECT_EQ(names_directory(c.path), c.directory) << c.path;
    EXPECT_EQ(names_regular_file(c.path), c.regular_file) << c.path;
    EXPECT_EQ(names_socket(c.path), c.socket) << c.path;
  }
}

}  // namespace
}  // namespace klarvo
