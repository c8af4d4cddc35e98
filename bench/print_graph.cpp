// Prints the ffmpeg filter graph of one preset (default: balanced), so the
// benchmarks run exactly the graph the app builds.
#include <cstdio>
#include <string>

#include "core/presets.hpp"

int main(int argc, char** argv) {
  const char* key = argc > 1 ? argv[1] : "balanced";
  const klarvo::Preset* preset = klarvo::find_preset(key);
  if (preset == nullptr) {
    std::fprintf(stderr, "print_graph: unknown preset '%s'\n", key);
    return 2;
  }
  std::puts(klarvo::build_filter_graph(*preset).c_str());
  return 0;
}
