#pragma once

namespace ergovant {

// Runs the desktop program (start-up, window, collector, event loop); returns the exit status.
int run_desktop_app(int argc, char** argv);

}  // namespace ergovant
