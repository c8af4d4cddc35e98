#pragma once
// The per-user working directory that holds processed outputs for one run.

#include <filesystem>

#include "core/host.hpp"
#include "core/result.hpp"

namespace klarvo {

// <app cache dir>/jobs, created (with parents) when missing.
// Error: io_failed with a detail.
Result<std::filesystem::path> jobs_dir(const Host& host);

// Removes <app cache dir>/jobs with everything beneath it; symbolic links are
// removed, never followed. Every failure is ignored.
void clear_jobs_dir(const Host& host);

}  // namespace klarvo
