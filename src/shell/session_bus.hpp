#pragma once
// Start-up without a session bus.

namespace klarvo::shell {

// When no session bus is there (none named in the environment, no socket
// at $XDG_RUNTIME_DIR/bus), tells GLib and libdbus, here and in the web
// view's processes, that there is none. Otherwise each of them would try
// to start one with dbus-launch, searched along the whole PATH, on the way
// to the first paint. Call before any thread starts: it sets the
// environment.
void settle_missing_session_bus();

}  // namespace klarvo::shell
