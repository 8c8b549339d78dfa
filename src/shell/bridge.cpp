#include <jsc/jsc.h>

#include <memory>
#include <string>

#include "lib/app.h"
#include "lib/commands.h"
#include "shell/gtk_queue.h"
#include "shell/shell_state.h"

namespace lumaro::shell {
namespace {

constexpr const char* kCommandChannel = "lumaro";
constexpr const char* kServiceChannel = "lumaro_shell";

std::string dump(const Json& json) {
    // Replace rather than throw: one bad byte must not lose a reply or an event.
    return json.dump(-1, ' ', true, Json::error_handler_t::replace);
}

// Holds the pending JavaScript promise until the command settles; released on the GTK thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)),
          context(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // GTK thread. The page's bridge turns {ok, result} / {ok, error} into resolve / reject.
    void send(const CommandReply& outcome) {
        Json wire = Json::object();
        wire["ok"] = outcome.has_value();
        if (outcome) {
            wire["result"] = *outcome;
        } else {
            wire["error"] = outcome.error();
        }
        const std::string text = dump(wire);
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
};

// Called on any thread; hops to the GTK thread (behind every event emitted before it).
Settle settle_to_page(std::shared_ptr<PendingReply> pending) {
    return [pending](CommandReply outcome) {
        post_to_gtk([pending, outcome = std::move(outcome)] { pending->send(outcome); });
    };
}

struct Request {
    std::string name;
    Json args;
};

// Reads {<key>: name, args: {...}} posted as JSON text by ui/src/bridge.js.
std::expected<Request, std::string> read_request(JSCValue* value, const char* key) {
    if (!jsc_value_is_string(value)) {
        return std::unexpected("requête invalide : texte JSON attendu");
    }
    char* text = jsc_value_to_string(value);
    Json message = Json::parse(text, nullptr, false);
    g_free(text);
    if (message.is_discarded() || !message.is_object()) {
        return std::unexpected("requête illisible : JSON invalide");
    }
    const auto name = message.find(key);
    if (name == message.end() || !name->is_string()) {
        return std::unexpected(std::string("requête invalide : « ") + key +
                               " » doit être un texte");
    }
    Json args = Json::object();
    if (const auto found = message.find("args"); found != message.end() && !found->is_null()) {
        if (!found->is_object()) {
            return std::unexpected("requête invalide : « args » doit être un objet");
        }
        args = std::move(*found);
    }
    return Request{name->get<std::string>(), std::move(args)};
}

// Both channels: GTK thread. A message is taken only while the view shows the app's own
// origin; navigation never leaves it, so every frame that can post is ours.
gboolean on_message(Shell& shell, JSCValue* value, WebKitScriptMessageReply* reply,
                    bool service) {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    const Settle settle = settle_to_page(pending);
    if (!is_app_uri(webkit_web_view_get_uri(shell.view))) {
        settle(std::unexpected("requête refusée : origine inconnue"));
        return TRUE;
    }
    auto request = read_request(value, service ? "service" : "cmd");
    if (!request) {
        settle(std::unexpected(request.error()));
        return TRUE;
    }
    if (!service) {
        command_table().dispatch(shell.app, request->name, request->args, settle);
        return TRUE;
    }
    const auto found = shell.services.find(request->name);
    if (found == shell.services.end()) {
        settle(std::unexpected("service inconnu : « " + request->name + " »"));
        return TRUE;
    }
    try {
        found->second(request->args, settle);
    } catch (const std::exception& error) {
        settle(std::unexpected("service " + request->name + " : " + error.what()));
    }
    return TRUE;
}

gboolean on_command_message(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer data) {
    return on_message(*static_cast<Shell*>(data), value, reply, false);
}

gboolean on_service_message(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer data) {
    return on_message(*static_cast<Shell*>(data), value, reply, true);
}

// GTK thread: hands one event to the page's listeners.
void deliver_event(WebKitWebView* view, const std::string& script) {
    if (view == nullptr) {
        return;  // no page yet, so no listener
    }
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

void connect_bridge(Shell& shell, WebKitUserContentManager* content) {
    g_signal_connect(content, "script-message-with-reply-received::lumaro",
                     G_CALLBACK(on_command_message), &shell);
    g_signal_connect(content, "script-message-with-reply-received::lumaro_shell",
                     G_CALLBACK(on_service_message), &shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, kCommandChannel, nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, kServiceChannel, nullptr);

    // Runs on the emitting thread under the emitter's lock, so posts keep the global order.
    shell.app.events.connect([&shell](const std::string& name, const Json& payload) {
        Json detail = Json::object();
        detail["name"] = name;
        detail["payload"] = payload;
        std::string script = "window.dispatchEvent(new CustomEvent('lumaro-event',{detail:" +
                             dump(detail) + "}));";
        post_to_gtk([&shell, script = std::move(script)] { deliver_event(shell.view, script); });
    });
}

}  // namespace lumaro::shell
