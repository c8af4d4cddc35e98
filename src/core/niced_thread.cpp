/*
 * Raises the calling thread's nice value, read with getpriority and written with setpriority,
 * capped at 19.
 */
#include "core/niced_thread.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace klarvo {

void raise_thread_nice(int increment) {
  if (increment <= 0) return;
  const auto thread = static_cast<id_t>(::gettid());
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, thread);  // -1 is a valid nice value
  // errno was cleared first, so only a real failure stops here, and the nice value is left as it
  // was.
  if (errno != 0) return;
  ::setpriority(PRIO_PROCESS, thread, std::min(19, current + increment));
}

}  // namespace klarvo
