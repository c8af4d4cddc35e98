#include "shell/startup_environment.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/environment.hpp"
#include "core/unique_fd.hpp"
#include "fixtures.hpp"

namespace klarvo::shell {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Where the web view keeps the page's storage, for each way the environment
// may name (or fail to name) the data directory. nullptr unsets a variable.
TEST(AppDataDir, FollowsXdgDataHomeThenHome) {
  const struct {
    const char* xdg_data_home;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/data/xdg", "/home/anna", "/data/xdg/com.klarvo.audio"},
      {"relative/xdg", "/home/anna", "/home/anna/.local/share/com.klarvo.audio"},
      {"", "/home/anna", "/home/anna/.local/share/com.klarvo.audio"},
      {nullptr, "/home/anna", "/home/anna/.local/share/com.klarvo.audio"},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data_home);
    ScopedEnv home("HOME", c.home);
    const auto dir = app_data_dir();
    ASSERT_TRUE(dir) << (c.xdg_data_home ? c.xdg_data_home : "(unset)");
    EXPECT_EQ(dir->string(), c.expected) << (c.xdg_data_home ? c.xdg_data_home : "(unset)");
  }
}

// Without HOME the user's entry in the password database names the home.
TEST(AppDataDir, WithoutHomeAsksThePasswordDatabase) {
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  std::filesystem::path expected;
  {
    ScopedEnv no_home("HOME", nullptr);
    const auto home = home_dir();
    if (!home) GTEST_SKIP() << "this user has no home in the password database";
    expected = *home / ".local" / "share" / "com.klarvo.audio";
  }
  for (const char* home : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv unset_home("HOME", home);
    const auto dir = app_data_dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, expected);
  }
}

// The session bus is left alone where there is one to find, and declared
// missing ("disabled:") only where neither the environment nor the runtime
// directory names one.
class SessionBus : public ::testing::Test {
 protected:
  std::string address_after_settling() {
    settle_missing_session_bus();
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address ? address : "(unset)";
  }

  void listen_at_bus_socket() {
    socket_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(socket_);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (runtime_ / "bus").string();
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }

  TempDir runtime_;
  UniqueFd socket_;
  ScopedEnv address_{"DBUS_SESSION_BUS_ADDRESS", nullptr};
  ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
};

TEST_F(SessionBus, NamedAddressIsKept) {
  ScopedEnv named("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/elsewhere");
  EXPECT_EQ(address_after_settling(), "unix:path=/run/elsewhere");
}

TEST_F(SessionBus, UserBusSocketIsFoundWithoutAnAddress) {
  listen_at_bus_socket();
  EXPECT_EQ(address_after_settling(), "(unset)");
}

TEST_F(SessionBus, MissingWhenNothingNamesOne) {
  // A plain file where the socket would be is no bus either.
  std::ofstream(runtime_ / "bus") << "not a socket";
  EXPECT_EQ(address_after_settling(), "disabled:");
}

TEST_F(SessionBus, MissingWithoutARuntimeDirectory) {
  ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
  EXPECT_EQ(address_after_settling(), "disabled:");
}

}  // namespace
}  // namespace klarvo::shell
