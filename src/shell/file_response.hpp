#pragma once
// A media server response body read from a file piece by piece as the
// connection takes it: never mapped (a file cut short meanwhile would fault
// the process) and never held whole in memory.

#include <cstdint>
#include <functional>

#include <libsoup/soup.h>

#include "core/unique_fd.hpp"

namespace klarvo::shell {

// Sends length bytes of file from first on as msg's body; the status and the
// headers (Content-Length among them) are the caller's. Should the file end
// early, the body stops there and the connection is closed after it, so the
// client sees a short response rather than a wrong one. Server thread only.
//
// A file still being written comes with still_growing, which answers whether
// more of it may come: where the file ends for now, the body waits and reads
// again a little later, for as long as still_growing says so.
void send_file_body(SoupServerMessage* msg, UniqueFd file, std::uint64_t first, std::uint64_t length,
                    std::function<bool()> still_growing = {});

}  // namespace klarvo::shell
