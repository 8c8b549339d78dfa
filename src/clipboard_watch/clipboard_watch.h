#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "lib/stop_signal.h"

namespace lumaro {

struct App;

// The clipboard watch's runtime state: at most one running watch's stop signal.
struct ClipboardState {
    StopSlot slot;
};

// Both run on the main thread and never fail. Starting replaces a running watch, so exactly
// one runs afterwards, with empty state.
std::expected<void, std::string> start_clipboard_watch(App& app);
std::expected<void, std::string> stop_clipboard_watch(App& app);

// The same start with another period between two looks at the clipboard (tests).
void start_clipboard_watch_every(App& app, std::chrono::milliseconds period);

}  // namespace lumaro
