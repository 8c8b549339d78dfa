#include "clipboard_watch/clipboard_watch.h"

#include "lib/app.h"
#include "lib/not_available.h"

namespace lumaro {

std::expected<void, std::string> start_clipboard_watch(App&) {
    return std::unexpected(not_available("start_clipboard_watch"));
}

std::expected<void, std::string> stop_clipboard_watch(App&) {
    return std::unexpected(not_available("stop_clipboard_watch"));
}

}  // namespace lumaro
