/*
 * Tests two startup checks. has_gpu_render_node finds a GPU only when the directory holds a render
 * node such as renderD128; a missing directory, or one with only card0 and by-path, counts as
 * none. hardware_acceleration_policy maps that answer to WebKit's hardware acceleration policy.
 */
#include "shell/startup_environment.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace klarvo::shell {
namespace {

class RenderNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own directory, named from the random seed and the test name, so runs do
    // not share entries. TearDown removes it.
    dir_ = std::filesystem::temp_directory_path() /
           ("klarvo-dri-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Creates a one-byte regular file with the given name.
  void add(const std::string& name) { std::ofstream(dir_ / name).put('\0'); }

  std::filesystem::path dir_;
};

TEST_F(RenderNodes, OnlyARenderNodeCountsAsAGpu) {
  EXPECT_FALSE(has_gpu_render_node(dir_ / "missing"));
  EXPECT_FALSE(has_gpu_render_node(dir_));
  // A display controller alone (card0, as virtual machines offer) renders nothing.
  add("card0");
  add("by-path");
  EXPECT_FALSE(has_gpu_render_node(dir_));
  add("renderD128");
  EXPECT_TRUE(has_gpu_render_node(dir_));
}

TEST(RenderPolicy, SoftwareDrawingOnlyWithoutAGpu) {
  // Without a GPU the policy is NEVER, and with one it is ALWAYS.
  EXPECT_EQ(hardware_acceleration_policy(false), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  EXPECT_EQ(hardware_acceleration_policy(true), WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
}

}  // namespace
}  // namespace klarvo::shell
