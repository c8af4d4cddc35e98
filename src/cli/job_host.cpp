/*
 * Forwards progress reports to the sink given at construction, or drops them when there is none.
 */
#include "cli/job_host.hpp"

namespace klarvo::cli {

void JobHost::report_progress(std::uint32_t percent) {
  if (on_progress_) on_progress_(percent);
}

}  // namespace klarvo::cli
