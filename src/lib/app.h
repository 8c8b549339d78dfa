#pragma once

#include <functional>
#include <optional>
#include <string>

#include "clipboard_watch/clipboard_watch.h"
#include "jobs/registry.h"
#include "lib/events.h"
#include "lib/tasks.h"
#include "watch_folder/watch_folder.h"

namespace lumaro {

// Reads the system clipboard as text; empty when it holds no text or cannot be read. The
// window shell provides one that hops to the UI thread; tests provide their own. Called on
// the clipboard watch's worker thread.
using ClipboardReader = std::function<std::optional<std::string>()>;

// The application handle: what commands and background work reach besides their arguments.
// Every shared state exists, empty, before the first command can run. Members are destroyed
// in reverse order, so running tasks are waited for while the states still live.
struct App {
    EventEmitter events;
    JobRegistry jobs;
    WatchState watch;
    ClipboardState clipboard;
    ClipboardReader read_clipboard;
    TaskPool tasks;
};

}  // namespace lumaro
