#pragma once
// The per-user working directory that holds processed outputs for one run.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "core/host.hpp"

namespace klarvo {

// <app cache dir>/jobs, created (with parents) when missing.
// Error: io_failed with a detail.
ErrorOr<std::filesystem::path> jobs_dir(const Host& host);

// Creates directory/<kind>-<number>.<extension> for one job (kind "output")
// or one rendered stretch (kind "stretch"), number being
// the timestamp or, when another job holds that name already, the next free
// number after it. The file is created exclusively and empty (mode 0666 less
// the umask), so no two jobs, of one process or several, ever share an output.
// Error: io_failed with a detail.
ErrorOr<std::filesystem::path> claim_output_file(const std::filesystem::path& directory, std::uint64_t timestamp,
                                                 std::string_view extension, std::string_view kind = "output");

// claim_output_file in jobs_dir, numbered by the time in milliseconds.
ErrorOr<std::filesystem::path> claim_working_file(const Host& host, std::string_view extension,
                                                  std::string_view kind = "output");

// Removes <app cache dir>/jobs with everything beneath it; symbolic links are
// removed, never followed. Every failure is ignored.
void clear_jobs_dir(const Host& host);

}  // namespace klarvo
