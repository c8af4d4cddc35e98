#include "core/graph_rate.hpp"

#include <stdexcept>

namespace klarvo {

namespace {

constexpr std::string_view input_label = "[0:a]";
constexpr std::string_view output_label = "[outa]";
constexpr int rate_of_unknown_input = 48000;

// A whole multiple of the input's rate where one is at hand (8000, 16000 and
// 24000 Hz go to 48000 Hz; 11025 and 22050 Hz to 44100 Hz), so the
// conversion is a plain upsampling.
int graph_rate_for(int input_rate) { return 44100 % input_rate == 0 ? 44100 : 48000; }

std::string aresample(int rate) { return "aresample=" + std::to_string(rate); }

// None when the graph takes the input at its own rate. A rate the probe did
// not report may be one the graph cannot take, so such an input runs at
// 48000 Hz and stays there.
std::optional<Resampling> resampling_for(std::optional<int> rate) {
  if (!rate) return Resampling{rate_of_unknown_input, std::nullopt};
  if (*rate >= lowest_direct_rate) return std::nullopt;
  return Resampling{graph_rate_for(*rate), *rate};
}

}  // namespace

std::string graph_for_input(const FileInfo& input, const std::string& graph) {
  const std::optional<Resampling> resampling = resampling_for(input.sample_rate_hz);
  if (!resampling) return graph;
  if (!graph.starts_with(input_label) || !graph.ends_with(output_label))
    throw std::logic_error("the filter graph does not read [0:a] and end in [outa]");

  std::string text(input_label);
  text += aresample(resampling->graph_rate) + ",";
  text.append(graph, input_label.size(), graph.size() - input_label.size() - output_label.size());
  // Back after the limiter: with a full-scale square the encoded peaks came
  // out lower this way than with the limiter last.
  if (resampling->output_rate) text += "," + aresample(*resampling->output_rate);
  text += output_label;
  return text;
}

}  // namespace klarvo
