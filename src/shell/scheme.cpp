/*
 * Serves the page compiled into the program under the app's own scheme, and decides which
 * addresses count as that origin. register_app_scheme installs serve as the scheme's handler and
 * registers the scheme as secure and CORS-enabled. For each request, serve checks the address with
 * is_app_uri and looks the path up with find_page_file. It answers with the embedded bytes plus a
 * content security policy, nosniff and content type headers, or with a not-found error. The bridge
 * also uses is_app_uri to refuse messages while the view shows any other address.
 */
#include <libsoup/soup.h>

#include <string>
#include <string_view>

#include "shell/page_assets.h"
#include "shell/shell_state.h"

namespace lumaro::shell {
namespace {

// The page loads nothing from the network and talks to the core only through the message
// handlers, so connect-src needs no more than the app's own origin.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self'";

// An empty path or "/" stands for the index. Any other path must equal an embedded path exactly,
// so "/assets/app.js" is found but "/assets/app.js/" is not. Returns null when nothing matches.
const EmbeddedFile* find_page_file(std::string_view path) {
    if (path.empty() || path == "/") {
        path = "/index.html";
    }
    for (const auto& file : embedded_page()) {
        if (file.path == path) {
            return &file;
        }
    }
    return nullptr;
}

// Runs on the GTK thread for every request to the lumaro: scheme.
void serve(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const EmbeddedFile* file =
        is_app_uri(uri) ? find_page_file(webkit_uri_scheme_request_get_path(request)) : nullptr;
    if (file == nullptr) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "introuvable");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The bytes live as long as the program: the stream borrows them.
    GInputStream* stream = g_memory_input_stream_new_from_data(
        file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
    webkit_uri_scheme_response_set_content_type(response, std::string(file->mime).c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Content-Type", std::string(file->mime).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

bool is_app_uri(const char* uri) {
    if (uri == nullptr) {
        return false;
    }
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) {
        return false;
    }
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    const bool ours = scheme != nullptr && g_ascii_strcasecmp(scheme, kAppScheme) == 0 &&
                      host != nullptr && std::string_view(host) == "app" &&
                      g_uri_get_port(parsed) == -1 && g_uri_get_userinfo(parsed) == nullptr;
    g_uri_unref(parsed);
    return ours;
}

void register_app_scheme(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, kAppScheme, serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace lumaro::shell
