/*
 * Parses the command line, then runs one shared App either headless over standard input and output
 * or in a window, and reports start-up failures on stderr with exit code 1.
 */
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string_view>

#include "lib/app.h"
#include "lib/headless.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
    bool headless = false;
    lumaro::ShellOptions options;
    // Unknown arguments are ignored; --version prints and exits as soon as it is reached, before
    // any App exists.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--headless") {
            headless = true;
        } else if (arg == "--automation") {
            options.automation = true;
        } else if (arg == "--version") {
            std::printf("Lumaro %s\n", LUMARO_VERSION);
            return 0;
        }
    }
    try {
        static lumaro::App app;
        lumaro::install_quit_signals(app);
        if (headless) {
            return lumaro::run_headless(app, STDIN_FILENO, STDOUT_FILENO);
        }
        const auto code = lumaro::run_window(app, options);
        if (!code) {
            std::fprintf(stderr, "erreur au lancement de Lumaro : %s\n", code.error().c_str());
            // Flushes every output stream because _exit skips stdio flushing and static
            // destructors.
            std::fflush(nullptr);
            ::_exit(1);
        }
        // The watches and any task still running end with the process: "Quitter" has
        // already killed every job's process tree.
        std::fflush(nullptr);
        ::_exit(*code);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "erreur au lancement de Lumaro : %s\n", error.what());
        return 1;
    }
}
