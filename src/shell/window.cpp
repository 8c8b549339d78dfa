/*
 * Builds the main window, a WebKit view inside a GTK toplevel, and runs the GTK main loop.
 * run_window creates a Shell that is never deleted, registers services and starts GTK. It then
 * installs the embedded icons as window defaults, builds the context, settings, content manager,
 * view and window, starts the watch folder and builds the tray. Only after that does it load
 * kAppUri and block in gtk_main. The signal handlers receive the Shell by address and keep the
 * view confined: navigation goes only to the app scheme, web links go to the desktop browser, and
 * every permission except notifications is refused. Closing hides the window, and find_window
 * locates it again by its widget name.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "lib/app.h"
#include "platform/open_uri.h"
#include "platform/user_dirs.h"
#include "shell/page_assets.h"
#include "shell/shell_state.h"
#include "watch_folder/watch_folder.h"

namespace lumaro::shell {
namespace {

// Default window size in pixels. The kMin pair goes in as GDK_HINT_MIN_SIZE geometry hints in
// build_window, so the window is asked not to shrink below 720x560.
constexpr int kWidth = 1080;
constexpr int kHeight = 780;
constexpr int kMinWidth = 720;
constexpr int kMinHeight = 560;

// --- window and view signals (all on the GTK thread) ------------------------------------

// Closing hides: the process, its jobs and its watches go on, and the page stays loaded.
gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer) {
    // Returning TRUE stops the default handler, so the window is not destroyed and find_window can
    // still locate it when the tray asks to show it.
    gtk_widget_hide(window);
    return TRUE;
}

// window.close() from the page, or the driver closing its view.
void on_view_close(WebKitWebView*, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    // Under automation, the driver closing its view ends gtk_main, and run_window then answers
    // shell.exit_code.
    if (shell.options.automation) {
        gtk_main_quit();
    } else {
        gtk_widget_hide(shell.window);
    }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    // Response decisions, which are about what to do with a fetched resource, keep WebKit's
    // default handling; only navigations and new-window requests are filtered below.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A navigation in the view is used only for the app's own scheme; any other address falls
    // through to the ignore at the end.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // target=_blank (and window.open): the user's browser gets the address, the page gets
    // no handle on it. Nothing but web addresses leaves the program.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && uri != nullptr &&
        is_web_address(uri)) {
        // The lambda holds its own copy of the address, so it stays valid after this handler
        // returns, and the launch happens in the spawned task rather than in the handler.
        shell.app.tasks.spawn([address = std::string(uri)] {
            if (const auto opened = open_uri_with_desktop(address); !opened) {
                std::fprintf(stderr, "[shell] %s\n", opened.error().c_str());
            }
        });
    }
    // Everything reaching here is refused in the view: foreign navigations and every new-window
    // request, including web addresses already handed off above. The page therefore never gets a
    // second view.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Desktop notifications are the page's own feature; every other device or permission is
// refused.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    // Both branches return TRUE, marking the request as handled, so WebKit shows no prompt of its
    // own.
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

// --- automation -----------------------------------------------------------------------

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    // The driver is given the existing view rather than a new one, so tests act on the same page a
    // user sees.
    return static_cast<Shell*>(data)->view;
}

// Runs when a WebDriver client starts a session on the context. The name and version set here are
// what the session reports, and the version is taken from the build's version macros.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Lumaro");
    webkit_application_info_set_version(info, PROJECT_VERSION_MAJOR, PROJECT_VERSION_MINOR,
                                        PROJECT_VERSION_PATCH);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// --- building -------------------------------------------------------------------------

WebKitWebContext* make_context(const Shell& shell) {
    // With a data home, the page's storage persists across runs. Without one, the ephemeral
    // manager keeps it in memory only, and it is lost at exit.
    WebKitWebsiteDataManager* data = nullptr;
    if (const auto home = user_data_home()) {
        // The page's web storage (job list, preferences) lives with the rest of our data.
        const auto base = *home / kAppId / "webview";
        // The cache sits under the user cache folder, apart from the data, so clearing caches
        // leaves the job list and preferences intact.
        const auto cache = std::filesystem::path(g_get_user_cache_dir()) / kAppId / "webview";
        data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                               "base-cache-directory", cache.c_str(), nullptr);
    } else {
        data = webkit_website_data_manager_new_ephemeral();
    }
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, 256);
    WebKitWebContext* context = WEBKIT_WEB_CONTEXT(g_object_new(
        WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "memory-pressure-settings",
        pressure, nullptr));
    // The context has taken what it needs from both objects during construction, so the local
    // references are released here.
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(data);

    // Before any web process exists.
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    // The document-viewer model keeps WebKit's caches smallest, which suits one local page.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_set_spell_checking_enabled(context, FALSE);
    if (shell.options.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
    }
    // The app scheme is registered on this context before the view exists, so the kAppUri load in
    // run_window has a handler.
    register_app_scheme(context);
    return context;
}

// One small page: no GPU compositing, no media, no plug-ins, nothing the page does not use.
WebKitSettings* make_settings() {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_mediasource(settings, FALSE);
    webkit_settings_set_enable_encrypted_media(settings, FALSE);
    webkit_settings_set_enable_webrtc(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Scripts and local storage stay on because the page is the whole interface and keeps its
    // state in web storage.
    webkit_settings_set_enable_javascript_markup(settings, TRUE);
    // Unprompted window.open calls are refused here; any that do get through arrive in
    // on_decide_policy as new-window actions.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_top_navigation_to_data_urls(settings, FALSE);
    webkit_settings_set_enable_html5_local_storage(settings, TRUE);
    return settings;
}

WebKitUserContentManager* make_content(Shell& shell) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The bridge is attached to this manager, so the view built on it in build_window carries the
    // bridge from its first load.
    connect_bridge(shell, content);
    if (shell.options.automation) {
        // Lets the end-to-end tests reach the page's own bridge functions.
        WebKitUserScript* flag = webkit_user_script_new(
            "window.__lumaroAutomation = true;", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        // The flag is injected at document start in the top frame only, so it is set before the
        // page's own scripts can read it.
        webkit_user_content_manager_add_script(content, flag);
        webkit_user_script_unref(flag);
    }
    return content;
}

void build_window(Shell& shell) {
    // The context, with its scheme and sandbox already set, exists before the view is created on
    // it. The view then takes its own references to content and settings, so ours are dropped
    // right after.
    shell.context = make_context(shell);
    WebKitUserContentManager* content = make_content(shell);
    WebKitSettings* settings = make_settings();
    shell.view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context, "user-content-manager", content,
        "settings", settings, "is-controlled-by-automation",
        static_cast<gboolean>(shell.options.automation), nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    // The Shell from run_window is never deleted, so the address these handlers keep stays valid
    // for the whole run.
    g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(shell.view, "permission-request", G_CALLBACK(on_permission_request),
                     nullptr);
    g_signal_connect(shell.view, "close", G_CALLBACK(on_view_close), &shell);
    if (shell.options.automation) {
        // Only in automation mode is the context allowed to start sessions, so this signal is
        // wired only then.
        g_signal_connect(shell.context, "automation-started", G_CALLBACK(on_automation_started),
                         &shell);
    }

    shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The widget name is how find_window and show_main_window reach this window later.
    gtk_widget_set_name(shell.window, kMainWindowLabel);
    gtk_window_set_title(GTK_WINDOW(shell.window), "Lumaro");
    gtk_window_set_default_size(GTK_WINDOW(shell.window), kWidth, kHeight);
    GdkGeometry limits{};
    limits.min_width = kMinWidth;
    limits.min_height = kMinHeight;
    // A null geometry widget makes the hints apply to the window itself; only the minimum size is
    // set.
    gtk_window_set_geometry_hints(GTK_WINDOW(shell.window), nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
    g_signal_connect(shell.window, "delete-event", G_CALLBACK(on_delete), nullptr);
}

}  // namespace

// Walks the toplevels and stops at the first whose widget name equals label, answering nullptr
// when none matches. Only the list is freed, not the windows in it.
GtkWindow* find_window(const char* label) {
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* item = windows; item != nullptr && found == nullptr; item = item->next) {
        GtkWidget* widget = GTK_WIDGET(item->data);
        if (g_strcmp0(gtk_widget_get_name(widget), label) == 0) {
            found = GTK_WINDOW(widget);
        }
    }
    g_list_free(windows);
    return found;
}

// show undoes the hide from on_delete, and present raises the window. When no such window exists,
// nothing happens.
void show_main_window() {
    if (GtkWindow* window = find_window(kMainWindowLabel)) {
        gtk_widget_show(GTK_WIDGET(window));
        gtk_window_present(window);
    }
}

// Decodes each embedded PNG and installs every image that loads as the default icon list for all
// windows, skipping any that fail. Answers false when none decoded; build_tray then finds no
// default icon list and skips the tray.
bool install_default_icon() {
    GList* icons = nullptr;
    for (const auto& icon : embedded_icons()) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (loader == nullptr) {
            continue;
        }
        // Close must succeed as well, because the loader's image is complete only once the loader
        // is closed.
        const bool written = gdk_pixbuf_loader_write(loader, icon.bytes.data(),
                                                     icon.bytes.size(), nullptr) &&
                             gdk_pixbuf_loader_close(loader, nullptr);
        GdkPixbuf* image = written ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        if (image != nullptr) {
            // The loader owns its pixbuf, so an extra reference is taken before the loader is
            // released below.
            icons = g_list_append(icons, g_object_ref(image));
        }
        g_object_unref(loader);
    }
    if (icons == nullptr) {
        return false;
    }
    gtk_window_set_default_icon_list(icons);
    // GTK keeps its own references to the installed images, so ours are dropped along with the
    // list.
    g_list_free_full(icons, g_object_unref);
    return true;
}

}  // namespace lumaro::shell

namespace lumaro {

std::expected<int, std::string> run_window(App& app, const ShellOptions& options) {
    // The shell lives until the process ends: workers may still post to it.
    auto& shell = *new shell::Shell{.app = app, .options = options};
    shell::register_services(shell);

    g_set_prgname(shell::kAppId);  // before GTK starts: it names the window class
    // Without a display, the run ends here with the error, before any window or tray exists.
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected("affichage graphique indisponible");
    }
    g_set_application_name("Lumaro");
    // The result is not checked here; build_tray reads the default icon list itself.
    shell::install_default_icon();
    shell::install_clipboard_reader(app);
    shell::build_window(shell);

    // The setup step: the watch folder first, then the tray.
    start_watch_from_saved_settings(app);
    // A tray failure ends the run before the page loads, leaving the built window unshown.
    if (auto tray = shell::build_tray(shell); !tray) {
        return std::unexpected(tray.error());
    }

    webkit_web_view_load_uri(shell.view, shell::kAppUri);
    gtk_widget_show_all(shell.window);
    // Blocks until gtk_main_quit is called from the tray's quit item or the automation close.
    // exit_code is the value quit_application set.
    gtk_main();
    return shell.exit_code;
}

}  // namespace lumaro
