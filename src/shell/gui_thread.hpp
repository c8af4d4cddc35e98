#pragma once
// Handing work to the GUI thread: the program's first thread, the one that
// runs the default main context (main() runs the window there).

#include <functional>

namespace klarvo::shell {

// True on the GUI thread.
bool on_gui_thread();

// Runs work on the GUI thread: at once when called there, otherwise queued
// on the default main context, never run by the calling thread (not even
// when no main loop is running). The function is destroyed on the GUI thread;
// work still queued when the main loop has ended never runs.
void run_on_gui(std::function<void()> work);

// The page is gone (the window is closing): from now on work handed over
// with run_on_gui is dropped unrun, and answers owed to the page are dropped
// unsent. Any thread.
void mark_page_closed();
bool page_closed();

}  // namespace klarvo::shell
