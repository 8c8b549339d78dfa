#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <map>
#include <string>

#include "lib/commands.h"
#include "lib/events.h"
#include "lib/json.h"
#include "shell/shell.h"

namespace lumaro {
struct App;
}

namespace lumaro::shell {

// The origin the page is served from; nothing else may be shown or send messages.
inline constexpr const char* kAppScheme = "lumaro";
inline constexpr const char* kAppUri = "lumaro://app/";
inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kAppId = "org.velantis.lumaro";

// A shell service: runs on the GTK thread and settles exactly once, from any thread.
using Service = std::function<void(const Json& args, Settle settle)>;
using ServiceTable = std::map<std::string, Service, std::less<>>;

struct Shell {
    App& app;
    ShellOptions options;
    ServiceTable services;
    GtkWidget* window = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* tray_menu = nullptr;
    GObject* indicator = nullptr;
    int exit_code = 0;
};

// True for an address of the app's own origin (lumaro://app/...).
bool is_app_uri(const char* uri);

// The window labelled `label` among the toplevels, or null.
GtkWindow* find_window(const char* label);

// Shows the main window and gives it the focus; failures are ignored.
void show_main_window();

// Kills every registered job's process tree, then leaves the main loop with code 0.
void quit_application(Shell& shell);

// Registers the dialog, notification, start-at-login and version services (and, under
// automation, the test services) in that order.
void register_services(Shell& shell);

// Connects the page's two message channels and the core's events to the view.
void connect_bridge(Shell& shell, WebKitUserContentManager* content);

// Builds the tray from the default window icon; without an icon the program runs without a
// tray. Fails when the menu or the indicator cannot be created.
std::expected<void, std::string> build_tray(Shell& shell);

// Activates a tray menu entry by id ("show", "quit"; others do nothing).
void on_tray_item(Shell& shell, const std::string& id);

// Sets the application's default window icon from the embedded images; false when none
// could be decoded.
bool install_default_icon();

// Gives App::read_clipboard a reader that hops to the GTK thread.
void install_clipboard_reader(App& app);

// Serves lumaro://app/ from the embedded page with its security headers.
void register_app_scheme(WebKitWebContext* context);

}  // namespace lumaro::shell
