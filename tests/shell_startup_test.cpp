/*
 * Launches the real application binary with no display variables and a temporary home. It checks
 * that the program exits with status 1, reports the launch error on stderr and prints nothing on
 * stdout.
 */
#include <gtest/gtest.h>

#include <string>

#include "jobs/child_io.h"
#include "test_support.h"

namespace lumaro {
namespace {

// Without any display the window cannot be built: the program says so and stops.
TEST(ShellStartupTest, NoDisplayStopsWithTheLaunchErrorAndItsCause) {
    test::TempDir home;
    // After -c, the app path becomes $0. The shell unsets both display variables and then execs
    // the app in its own place.
    ChildCommand command{.program = "/bin/sh",
                         .args = {"-c", "unset DISPLAY WAYLAND_DISPLAY; exec \"$0\"",
                                  test::app_binary_path().string()},
                         .env = {{"HOME", home.path().string()},
                                 {"XDG_DATA_HOME", (home / "data").string()},
                                 {"XDG_CONFIG_HOME", (home / "config").string()}}};
    const auto result = run_to_completion(command);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_code, 1);
    EXPECT_NE(result->stderr_bytes.find(
                  "erreur au lancement de Lumaro : affichage graphique indisponible\n"),
              std::string::npos)
        << result->stderr_bytes;
    EXPECT_EQ(result->stdout_bytes, "");
}

}  // namespace
}  // namespace lumaro
