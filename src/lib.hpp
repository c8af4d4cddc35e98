#pragma once
// The application's start-up routine.

namespace klarvo {

// Starts Klarvo Audio and runs it until the window is closed; answers the
// process exit status. The command line may name a file to open and
// "--automation", which lets WebKitWebDriver drive the window.
int run_application(int argc, char** argv);

}  // namespace klarvo
