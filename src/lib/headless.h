#pragma once

namespace lumaro {

struct App;

// The JSON-lines transport over stdin and stdout (see docs/headless.md). Runs on the
// calling thread until EOF on stdin, then waits for the running tasks and answers the exit
// code. "main" commands run on the calling thread, in order; "task" commands on workers.
int run_headless(App& app, int input_fd, int output_fd);

// Handles SIGINT and SIGTERM on a dedicated thread: every registered job's process tree is
// killed, then the process exits 0. Call first thing in main.
void install_quit_signals(App& app);

}  // namespace lumaro
