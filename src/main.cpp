#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string_view>

#include "lib/app.h"
#include "lib/headless.h"

int main(int argc, char** argv) {
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--headless") {
            headless = true;
        } else if (arg == "--version") {
            std::printf("Lumaro %s\n", LUMARO_VERSION);
            return 0;
        }
    }
    try {
        static lumaro::App app;
        lumaro::install_quit_signals(app);
        if (!headless) {
            std::fprintf(stderr,
                         "Lumaro : la fenêtre n'est pas encore disponible dans cette version ; "
                         "hôte sans fenêtre lancé (requêtes JSON, une par ligne, sur l'entrée "
                         "standard)\n");
        }
        return lumaro::run_headless(app, STDIN_FILENO, STDOUT_FILENO);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "erreur au lancement de Lumaro : %s\n", error.what());
        return 1;
    }
}
