#pragma once

#include <expected>
#include <string>

namespace lumaro {

// Hands `target` (a file or a folder, as one argument) to the desktop's default handler
// (xdg-open) and does not wait for it. Fails with the system's text when the helper cannot be
// started. Runs on the calling thread; a detached thread reaps the helper.
std::expected<void, std::string> open_with_desktop(const std::string& target);

// Asks the file manager, over the session bus (org.freedesktop.FileManager1.ShowItems), to
// show the folder of `item` with the item selected. Waits for the answer (a few seconds at
// most); false when no file manager took the request.
bool show_item_in_file_manager(const std::string& item);

}  // namespace lumaro
