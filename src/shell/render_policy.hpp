#pragma once
// How the web view draws the page.

#include <filesystem>

#include <webkit2/webkit2.h>

namespace klarvo::shell {

// True when the machine offers a GPU to render with: a DRM render node
// (renderD*) in dri_dir that this user may open for reading and writing.
bool has_gpu_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

// Without a GPU, WebKit's accelerated compositing runs on Mesa's software GL,
// which loads LLVM into the web process (about 115 MiB more) and is no
// smoother for this page than WebKit's own software drawing; with a GPU
// WebKit's default (always accelerated) is kept, so that the overlays' blur
// and the transitions stay on it.
WebKitHardwareAccelerationPolicy hardware_acceleration_policy(bool gpu_available);

}  // namespace klarvo::shell
