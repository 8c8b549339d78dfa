/*
 * Implements the services the page reaches through its service channel: a file chooser, a message
 * box, desktop notifications over D-Bus, start-at-login, the version and, under automation, test
 * hooks. Each table entry takes JSON args and a Settle, and must settle once. It does so at once
 * on the GTK thread, later from a dialog's response handler, or from a worker spawned on app.tasks
 * when the call may block. The argument helpers read a missing or wrongly typed key as empty or
 * false instead of failing. reply_of turns a platform function's expected result into a
 * CommandReply.
 */
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib/app.h"
#include "platform/autostart.h"
#include "shell/shell_state.h"

namespace lumaro::shell {
namespace {

// Both a missing key and a non-string value give "", so callers treat "" as absent, as the dialog
// title does when it falls back to a default.
std::string string_arg(const Json& args, const char* key) {
    const auto found = args.find(key);
    return found != args.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// True only for a JSON true: the string "true" or the number 1 give false.
bool bool_arg(const Json& args, const char* key) {
    const auto found = args.find(key);
    return found != args.end() && found->is_boolean() && found->get<bool>();
}

// The error string passes through unchanged. A void success becomes JSON null; any other value is
// wrapped, so expected<bool> holding true becomes true.
template <class T>
CommandReply reply_of(const std::expected<T, std::string>& result) {
    if (!result) {
        return std::unexpected(result.error());
    }
    if constexpr (std::is_void_v<T>) {
        return Json(nullptr);
    } else {
        return Json(*result);
    }
}

// --- open dialog -------------------------------------------------------------------------

// "*.mp4" matched whatever the case: GTK's patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension) {
    // For example "Mp4" becomes "*.[mM][pP]4" and "a*b" becomes "*.[aA][bB]". Digits, dots and
    // other characters are copied as they are.
    std::string pattern = "*.";
    for (const char c : extension) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(u));
            pattern += static_cast<char>(std::toupper(u));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            continue;  // an extension is a plain word; glob characters would widen the filter
        } else {
            pattern += c;
        }
    }
    return pattern;
}

// Each object in args.filters becomes one filter, named by its "name" ("" when absent). Each
// string extension adds a pattern, and "*" is kept as match-all. Non-object entries and non-string
// extensions are skipped, and a filter left with no pattern is still added.
void add_filters(GtkFileChooser* chooser, const Json& args) {
    const auto filters = args.find("filters");
    if (filters == args.end() || !filters->is_array()) {
        return;
    }
    for (const auto& entry : *filters) {
        if (!entry.is_object()) {
            continue;
        }
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, string_arg(entry, "name").c_str());
        if (const auto extensions = entry.find("extensions");
            extensions != entry.end() && extensions->is_array()) {
            for (const auto& extension : *extensions) {
                if (extension.is_string()) {
                    const std::string word = extension.get<std::string>();
                    gtk_file_filter_add_pattern(
                        filter, word == "*" ? "*" : any_case_pattern(word).c_str());
                }
            }
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

// Allocated in open_dialog and freed by on_open_response. It carries the dialog reference to drop
// and the settle to call.
struct OpenDialog {
    GtkFileChooserNative* native;
    bool multiple;
    Settle settle;
};

// GTK thread: the user chose or cancelled.
void on_open_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Taking the record into a unique_ptr frees it, and the settle it holds, when this handler
    // returns.
    std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
    // Cancel, or any response other than accept, settles with null. On accept, multiple mode gives
    // an array of paths; single mode gives the first path as a string, or null when none came
    // back.
    Json result = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        Json paths = Json::array();
        for (GSList* item = files; item != nullptr; item = item->next) {
            paths.push_back(static_cast<char*>(item->data));
        }
        g_slist_free_full(files, g_free);
        if (open->multiple) {
            result = std::move(paths);
        } else if (!paths.empty()) {
            result = paths.front();
        }
    }
    open->settle(std::move(result));
    // Drops the reference taken by gtk_file_chooser_native_new, only after settling.
    g_object_unref(open->native);
}

// Returns as soon as the dialog is shown; the call settles later, in on_open_response. An existing
// directory in defaultPath becomes the starting folder and an existing file is preselected.
// Otherwise defaultPath is ignored, and filesystem errors land in error_code instead of throwing.
void open_dialog(Shell& shell, const Json& args, Settle settle) {
    const bool directory = bool_arg(args, "directory");
    const bool multiple = bool_arg(args, "multiple");
    std::string title = string_arg(args, "title");
    if (title.empty()) {
        title = directory ? "Choisir un dossier" : "Choisir un fichier";
    }
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        title.c_str(), GTK_WINDOW(shell.window),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        "Choisir", "Annuler");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (const std::string start = string_arg(args, "defaultPath"); !start.empty()) {
        std::error_code error;
        const std::filesystem::path path(start);
        if (std::filesystem::is_directory(path, error)) {
            gtk_file_chooser_set_current_folder(chooser, start.c_str());
        } else if (std::filesystem::exists(path, error)) {
            gtk_file_chooser_set_filename(chooser, start.c_str());
        }
    }
    // Filters apply only when choosing files; a folder chooser gets none.
    if (!directory) {
        add_filters(chooser, args);
    }
    // Ownership of the record passes to the response handler from here.
    auto* open = new OpenDialog{native, multiple, std::move(settle)};
    g_signal_connect(native, "response", G_CALLBACK(on_open_response), open);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// --- message box ------------------------------------------------------------------------

// The page's alerts: shown without blocking, so the call settles at once.
void message_dialog(Shell& shell, const Json& args, Settle settle) {
    // Any kind other than "error" or "warning", including a missing one, shows an information box.
    const std::string kind = string_arg(args, "kind");
    const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                                : kind == "warning" ? GTK_MESSAGE_WARNING
                                                    : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(shell.window), GTK_DIALOG_DESTROY_WITH_PARENT,
                                               type, GTK_BUTTONS_OK, "%s",
                                               string_arg(args, "text").c_str());
    std::string title = string_arg(args, "title");
    gtk_window_set_title(GTK_WINDOW(dialog), title.empty() ? "Lumaro" : title.c_str());
    // Any button or close destroys the box; nothing waits for it, since the call has already
    // settled.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
    settle(Json(nullptr));
}

// --- notifications ----------------------------------------------------------------------

constexpr const char* kNotifyName = "org.freedesktop.Notifications";
constexpr const char* kNotifyPath = "/org/freedesktop/Notifications";

// True when the session bus has a notification service running or able to start.
bool notification_service_available() {
    // A bus that cannot be reached counts as no notification service; the error is dropped.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        return false;
    }
    bool available = false;
    // Asks first whether the name is owned now, then whether the bus could start it. Each call
    // waits at most 2000 ms, and a failed call just moves on to the next question.
    for (const char* method : {"NameHasOwner", "ListActivatableNames"}) {
        const bool by_owner = std::string_view(method) == "NameHasOwner";
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
            by_owner ? g_variant_new("(s)", kNotifyName) : nullptr, nullptr,
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (reply == nullptr) {
            continue;
        }
        if (by_owner) {
            gboolean owned = FALSE;
            g_variant_get(reply, "(b)", &owned);
            available = owned;
        } else {
            GVariantIter* names = nullptr;
            const char* name = nullptr;
            g_variant_get(reply, "(as)", &names);
            while (g_variant_iter_loop(names, "&s", &name)) {
                // One match anywhere in the activatable names is enough.
                available = available || std::string_view(name) == kNotifyName;
            }
            g_variant_iter_free(names);
        }
        g_variant_unref(reply);
        if (available) {
            break;
        }
    }
    g_object_unref(bus);
    return available;
}

// Notify arguments in order: application name, replaces id 0 (a new notification), icon kAppId,
// summary, body, no actions, hints with desktop-entry, and timeout -1 (the server's default). The
// returned id is discarded. A failure gives the GError message, or a fixed cause when there is
// none.
std::expected<void, std::string> show_notification(const std::string& title,
                                                   const std::string& body) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::string cause = error ? error->message : "bus de session indisponible";
        g_clear_error(&error);
        return std::unexpected("notification impossible : " + cause);
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kAppId));
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kNotifyName, kNotifyPath, kNotifyName, "Notify",
        g_variant_new("(susssasa{sv}i)", "Lumaro", 0u, kAppId, title.c_str(), body.c_str(),
                      nullptr, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        std::string cause = error ? error->message : "service absent";
        g_clear_error(&error);
        return std::unexpected("notification impossible : " + cause);
    }
    g_variant_unref(reply);
    return {};
}

// The D-Bus calls may wait on the bus: they run on a worker and settle from there.
void on_worker(Shell& shell, Settle settle, std::function<CommandReply()> work) {
    shell.app.tasks.spawn([settle = std::move(settle), work = std::move(work)] { settle(work()); });
}

// --- test services (automation only) ------------------------------------------------------

void register_test_services(Shell& shell) {
    ServiceTable& table = shell.services;
    // Emits `count` events named `event` from one worker thread, payloads 0, 1, 2…
    table["test.emit_from_worker"] = [&shell](const Json& args, Settle settle) {
        const std::string event = string_arg(args, "event");
        const auto count_arg = args.find("count");
        // A missing or non-integer count means 1; a zero or negative count emits nothing.
        const int count = count_arg != args.end() && count_arg->is_number_integer()
                              ? count_arg->get<int>()
                              : 1;
        App& app = shell.app;
        app.tasks.spawn([&app, event, count] {
            for (int i = 0; i < count; ++i) {
                // All events come from one thread in one loop, so their payloads are emitted in
                // the order 0, 1, 2…
                app.events.emit(event, Json(i));
            }
        });
        settle(Json(nullptr));
    };
    // Asks the window to close as the window manager's close button does.
    table["test.close_window"] = [&shell](const Json&, Settle settle) {
        gtk_window_close(GTK_WINDOW(shell.window));
        settle(Json(nullptr));
    };
    table["test.window_visible"] = [&shell](const Json&, Settle settle) {
        settle(Json(static_cast<bool>(gtk_widget_get_visible(shell.window))));
    };
    table["test.tray"] = [&shell](const Json& args, Settle settle) {
        // The call is settled before the item acts, so the reply is already posted when the item
        // is "quit".
        settle(Json(nullptr));
        on_tray_item(shell, string_arg(args, "id"));
    };
    // The window as the X server shows it, as PNG bytes in base64.
    table["test.screenshot"] = [&shell](const Json&, Settle settle) {
        GdkWindow* window = gtk_widget_get_window(shell.window);
        // A widget with no GdkWindow yet (not realized) yields no image, and the capture fails.
        GdkPixbuf* image =
            window ? gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                gdk_window_get_height(window))
                   : nullptr;
        gchar* png = nullptr;
        gsize size = 0;
        if (image == nullptr || !gdk_pixbuf_save_to_buffer(image, &png, &size, "png", nullptr,
                                                           nullptr)) {
            // On the error path the image is released here, because the shared release at the end
            // is skipped.
            if (image) g_object_unref(image);
            settle(std::unexpected("capture impossible"));
            return;
        }
        gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(png), size);
        settle(Json(std::string(encoded)));
        g_free(encoded);
        g_free(png);
        g_object_unref(image);
    };
    // Registers an outside process group as a running job, as a download would.
    table["test.register_job"] = [&shell](const Json& args, Settle settle) {
        const auto pid = args.find("pid");
        // The pid must be a non-negative JSON integer; a missing, negative or non-number pid is
        // refused.
        if (pid == args.end() || !pid->is_number_unsigned()) {
            settle(std::unexpected("pid attendu"));
            return;
        }
        shell.app.jobs.register_job(string_arg(args, "id"), pid->get<std::uint32_t>());
        settle(Json(nullptr));
    };
    // Puts `text` on the clipboard, then reads it back the way the clipboard watch does.
    table["test.clipboard_round_trip"] = [&shell](const Json& args, Settle settle) {
        const std::string text = string_arg(args, "text");
        // The text is set here on the GTK thread, but the read runs on a worker. read_clipboard
        // posts to the GTK thread and blocks, so calling it here would block the very thread that
        // must answer and time out after 1500 ms.
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                               static_cast<gint>(text.size()));
        App& app = shell.app;
        app.tasks.spawn([&app, settle = std::move(settle)] {
            const auto read = app.read_clipboard();
            // Null when the read timed out or the clipboard held no text.
            settle(read ? Json(*read) : Json(nullptr));
        });
    };
    table["test.pid"] = [](const Json&, Settle settle) { settle(Json(::getpid())); };
}

}  // namespace

// Every entry that captures shell holds it by reference; this is sound because the table is itself
// a member of shell. Assigning a name twice would replace the earlier service.
void register_services(Shell& shell) {
    ServiceTable& table = shell.services;
    table["dialog.open"] = [&shell](const Json& args, Settle settle) {
        open_dialog(shell, args, std::move(settle));
    };
    table["dialog.message"] = [&shell](const Json& args, Settle settle) {
        message_dialog(shell, args, std::move(settle));
    };

    table["notification.is_permission_granted"] = [&shell](const Json&, Settle settle) {
        on_worker(shell, std::move(settle), [] { return Json(notification_service_available()); });
    };
    // The desktop asks nothing: permission is the presence of a notification service.
    table["notification.request_permission"] = [&shell](const Json&, Settle settle) {
        on_worker(shell, std::move(settle), [] {
            // The page receives the strings "granted" or "denied", and the desktop is never asked.
            return Json(notification_service_available() ? "granted" : "denied");
        });
    };
    table["notification.show"] = [&shell](const Json& args, Settle settle) {
        on_worker(shell, std::move(settle),
                  [title = string_arg(args, "title"), body = string_arg(args, "body")] {
                      return reply_of(show_notification(title, body));
                  });
    };

    table["autostart.is_enabled"] = [](const Json&, Settle settle) {
        settle(Json(autostart_enabled()));
    };
    table["autostart.enable"] = [](const Json&, Settle settle) {
        // Enabling needs the running program's path; when it cannot be found, that error is the
        // reply.
        const auto program = current_executable();
        if (!program) {
            settle(std::unexpected(program.error()));
            return;
        }
        settle(reply_of(enable_autostart(*program)));
    };
    table["autostart.disable"] = [](const Json&, Settle settle) {
        settle(reply_of(disable_autostart()));
    };

    table["app.version"] = [](const Json&, Settle settle) { settle(Json(LUMARO_VERSION)); };

    // Test services exist only under automation, so without it the page gets "service inconnu" for
    // any "test." name.
    if (shell.options.automation) {
        register_test_services(shell);
    }
}

}  // namespace lumaro::shell
