#pragma once

#include <expected>
#include <string>

namespace lumaro {

struct App;

struct ShellOptions {
    // WebKitWebDriver drives the window: automation allowed, the view controlled by it, and
    // the test services reachable from the page.
    bool automation = false;
};

// Builds the main window, the page, the bridge and the tray, then runs the GTK main loop
// until "Quitter" (or, under automation, until the driver closes the view). Answers the exit
// code, or why the application could not be built. Runs on the main thread.
std::expected<int, std::string> run_window(App& app, const ShellOptions& options);

}  // namespace lumaro
