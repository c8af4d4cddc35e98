#pragma once
// Handing work to the GUI thread (the one running the default main context).

#include <functional>

namespace klarvo::shell {

// Runs work on the GUI thread: at once when called there, otherwise from the
// main loop. The function is also destroyed on the GUI thread.
void run_on_gui(std::function<void()> work);

}  // namespace klarvo::shell
