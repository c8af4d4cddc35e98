#pragma once
// The process's limit of open descriptors.

namespace klarvo::shell {

// Raises the soft limit of open descriptors to the hard one, so that the
// media server's connections, WebKit and the jobs' pipes are not cut short
// by the customary 1024. Failures are ignored: the old limit stays.
void raise_descriptor_limit();

}  // namespace klarvo::shell
