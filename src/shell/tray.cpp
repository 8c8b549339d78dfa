#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "lib/app.h"
#include "shell/page_assets.h"
#include "shell/shell_state.h"

namespace lumaro::shell {
namespace {

constexpr const char* kTrayIconName = "org.velantis.lumaro-tray";

// GTK thread: a menu entry was activated.
void on_item_activate(GtkMenuItem* item, gpointer data) {
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "lumaro-id"));
    on_tray_item(*static_cast<Shell*>(data), id ? id : "");
}

GtkWidget* menu_item(Shell& shell, const char* id, const char* label) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    if (item == nullptr) {
        return nullptr;
    }
    g_object_set_data(G_OBJECT(item), "lumaro-id", const_cast<char*>(id));
    g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), &shell);
    gtk_widget_show(item);
    return item;
}

// The indicator names its image by icon name inside a folder, so the embedded image is
// written to the user's runtime folder. Answers that folder, or empty when it cannot be
// written (the installed theme icon is then used).
std::string write_tray_icon() {
    const EmbeddedFile* largest = nullptr;
    for (const auto& icon : embedded_icons()) {
        if (largest == nullptr || icon.bytes.size() > largest->bytes.size()) {
            largest = &icon;
        }
    }
    if (largest == nullptr) {
        return {};
    }
    const std::filesystem::path folder =
        std::filesystem::path(g_get_user_runtime_dir()) / kAppId / "icons";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const auto file = folder / (std::string(kTrayIconName) + ".png");
    GError* write_error = nullptr;
    if (error || !g_file_set_contents(file.c_str(),
                                      reinterpret_cast<const char*>(largest->bytes.data()),
                                      static_cast<gssize>(largest->bytes.size()), &write_error)) {
        g_clear_error(&write_error);
        return {};
    }
    return folder.string();
}

}  // namespace

std::expected<void, std::string> build_tray(Shell& shell) {
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* show = menu_item(shell, "show", "Afficher Lumaro");
    GtkWidget* quit = menu_item(shell, "quit", "Quitter");
    if (menu == nullptr || show == nullptr || quit == nullptr) {
        return std::unexpected("zone de notification : menu impossible à créer");
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), show);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
    shell.tray_menu = GTK_WIDGET(g_object_ref_sink(menu));

    if (gtk_window_get_default_icon_list() == nullptr) {
        std::fprintf(stderr,
                     "[tray] icône par défaut indisponible, zone de notification désactivée\n");
        return {};
    }
    const std::string icon_folder = write_tray_icon();
    if (!icon_folder.empty()) {
        // Without a panel the indicator falls back to a status icon and looks its folder up
        // in the default theme's search path with a loop that only stops on a match; when the
        // folder is missing it reads past the end of the list and crashes. Adding it first
        // makes the lookup end on its last element.
        gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icon_folder.c_str());
    }
    AppIndicator* indicator =
        icon_folder.empty()
            ? app_indicator_new(kAppId, kAppId, APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
            : app_indicator_new_with_path(kAppId, kTrayIconName,
                                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                          icon_folder.c_str());
    if (indicator == nullptr) {
        return std::unexpected("zone de notification : icône impossible à créer");
    }
    app_indicator_set_title(indicator, "Lumaro");
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    // The menu opens on the primary click wherever the desktop decides; the secondary
    // (middle) click is the one the indicator lets us bind, so it shows the window.
    app_indicator_set_secondary_activate_target(indicator, show);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    shell.indicator = G_OBJECT(indicator);
    return {};
}

void on_tray_item(Shell& shell, const std::string& id) {
    if (id == "show") {
        show_main_window();
    } else if (id == "quit") {
        quit_application(shell);
    }
}

void quit_application(Shell& shell) {
    shell.app.jobs.kill_all();
    shell.exit_code = 0;
    if (gtk_main_level() == 0) {
        std::fflush(nullptr);
        ::_exit(0);
    }
    gtk_main_quit();
}

}  // namespace lumaro::shell
