#pragma once

#include <expected>
#include <string>

#include "lib/stop_signal.h"

namespace lumaro {

struct App;

// The clipboard watch's runtime state: at most one running watch's stop signal.
struct ClipboardState {
    StopSlot slot;
};

// Both run on the main thread and never fail once the module is built.
std::expected<void, std::string> start_clipboard_watch(App& app);
std::expected<void, std::string> stop_clipboard_watch(App& app);

}  // namespace lumaro
