/*
 * Picks the web view's hardware acceleration: a readable, writable DRM render node means a usable
 * GPU, giving always, else never.
 */
#include "shell/render_policy.hpp"

#include <unistd.h>

#include <string>
#include <system_error>

namespace klarvo::shell {

// Any directory error, a missing directory included, ends the scan and counts as no GPU.
bool has_gpu_render_node(const std::filesystem::path& dri_dir) {
  std::error_code error;
  for (std::filesystem::directory_iterator entry(dri_dir, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.starts_with("renderD") && ::access(entry->path().c_str(), R_OK | W_OK) == 0)
      return true;
  }
  return false;
}

WebKitHardwareAccelerationPolicy hardware_acceleration_policy(bool gpu_available) {
  return gpu_available ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                       : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

}  // namespace klarvo::shell
