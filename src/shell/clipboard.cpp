#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/app.h"
#include "shell/gtk_queue.h"
#include "shell/shell_state.h"

namespace lumaro::shell {
namespace {

// A clipboard owner that never answers must not stall the watch for long.
constexpr auto kClipboardTimeout = std::chrono::milliseconds(1500);

struct ClipboardRead {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    std::optional<std::string> text;
};

// GTK thread: the clipboard owner answered (text is null when it holds no text).
void on_text(GtkClipboard*, const gchar* text, gpointer data) {
    std::unique_ptr<std::shared_ptr<ClipboardRead>> holder(
        static_cast<std::shared_ptr<ClipboardRead>*>(data));
    ClipboardRead& read = **holder;
    {
        std::lock_guard lock(read.mutex);
        if (text != nullptr) {
            read.text = text;
        }
        read.done = true;
    }
    read.done_changed.notify_all();
}

}  // namespace

void install_clipboard_reader(App& app) {
    // Called on the clipboard watch's worker thread; the read itself happens on the GTK
    // thread, which owns the clipboard.
    app.read_clipboard = []() -> std::optional<std::string> {
        auto read = std::make_shared<ClipboardRead>();
        post_to_gtk([read] {
            gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_text,
                                       new std::shared_ptr<ClipboardRead>(read));
        });
        std::unique_lock lock(read->mutex);
        if (!read->done_changed.wait_for(lock, kClipboardTimeout, [&] { return read->done; })) {
            return std::nullopt;
        }
        return read->text;
    };
}

}  // namespace lumaro::shell
