/*
 * Polls the clipboard on a task thread and emits a "clipboard-url" event whenever new text
 * normalizes to an address. Starting stops any running watch through the clipboard slot, arms the
 * slot for a fresh stop signal and spawns the loop. The loop keeps its last text and last address
 * as locals, so each start begins with empty state. Stopping fires the slot's signal, and the loop
 * returns at its next wait.
 */
#include "clipboard_watch/clipboard_watch.h"

#include <memory>
#include <optional>

#include "jobs/ytdlp_args.h"
#include "lib/app.h"
#include "lib/unicode_space.h"
#include "lib/utf8.h"

namespace lumaro {
namespace {

constexpr std::chrono::milliseconds kPeriod{1200};
constexpr std::size_t kMaxAddressBytes = 2048;

// Runs on its own task thread until its stop signal fires.
void watch_clipboard(App& app, const std::shared_ptr<StopSignal>& stop,
                     std::chrono::milliseconds period) {
    std::optional<std::string> last_text;
    std::string last_address;
    for (;;) {
        // wait_for answers true once the stop signal fires, so the loop ends within one period.
        // The clipboard is read only after a wait, so the first look comes one period after the
        // start.
        if (stop->wait_for(period)) return;
        std::optional<std::string> text = app.read_clipboard ? app.read_clipboard() : std::nullopt;
        if (!text) continue;
        // What the reader hands over is cut at its first NUL and must be valid UTF-8.
        if (const auto nul = text->find('\0'); nul != std::string::npos) text->resize(nul);
        if (!is_valid_utf8(*text)) continue;
        if (text == last_text) continue;
        // The text is recorded before the trimming and address checks, so text that is rejected is
        // not examined again on every tick.
        last_text = *text;
        const std::string_view trimmed = trim_unicode_space(*text);
        if (trimmed.empty() || trimmed.size() > kMaxAddressBytes || trimmed == last_address) {
            continue;
        }
        auto address = normalize_url(trimmed);
        if (!address) continue;
        // The address is recorded only once it normalizes. Text T followed by T with added spaces
        // around it differs as text but trims to the same value, so it emits only once.
        last_address = std::string(trimmed);
        app.events.emit("clipboard-url", Json(*address));
    }
}

}  // namespace

void start_clipboard_watch_every(App& app, std::chrono::milliseconds period) {
    auto stop = app.clipboard.slot.arm();
    app.tasks.spawn([&app, stop, period] { watch_clipboard(app, stop, period); });
}

std::expected<void, std::string> start_clipboard_watch(App& app) {
    app.clipboard.slot.stop();
    start_clipboard_watch_every(app, kPeriod);
    return {};
}

std::expected<void, std::string> stop_clipboard_watch(App& app) {
    app.clipboard.slot.stop();
    return {};
}

}  // namespace lumaro
