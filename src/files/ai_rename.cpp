/*
 * Asks a remote chat service for a cleaned file name and then renames the file to it. ai_rename
 * passes the endpoint fixed by LUMARO_AI_SERVICE_URL and a 30-second limit to ai_rename_via. That
 * function builds the JSON body with ai_request_body, from the system rules and a user message
 * describing title, URL, date and format. It posts the body with curl, gathers the reply through
 * collect_body into a capped string, extracts the name with ai_proposed_name and hands it to
 * rename_to_base. Each failure comes back as French text in the unexpected branch.
 */
#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "files/ai_naming.h"
#include "lib/curl_handle.h"
#include "lib/unicode_space.h"

namespace lumaro {
namespace {

// Handed to CURLOPT_TIMEOUT_MS, so it bounds connection, upload and answer together.
constexpr std::chrono::seconds kServiceLimit{30};
// A name proposal is a few hundred bytes; anything past this is not an answer of the service.
constexpr std::size_t kMaxAnswerBytes = 4u << 20;

// Sent verbatim as the system message. ai_proposed_name still strips quotes and keeps only the
// first line, so an answer that ignores these rules can still yield a name.
constexpr std::string_view kSystemMessage =
    "Tu nettoies des titres de vidéos/musiques téléchargées pour en faire des noms de "
    "fichiers. Règles : retire le clickbait, les emojis, les hashtags, les mentions de chaîne "
    "inutiles ; garde Artiste - Titre pour la musique ; conserve la langue d'origine ; aucun "
    "caractère interdit dans un nom de fichier. Réponds UNIQUEMENT avec le nom final, sans "
    "extension, sans guillemets.";

// Only the length and ASCII digits are checked, not calendar validity: "12345678" passes and is
// shown as "1234-56-78", while "2024-1-1" or an empty string fails.
bool is_eight_digits(const std::string& text) {
    return text.size() == 8 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Lets unique_ptr free the whole header list with one curl_slist_free_all call.
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Called on the thread running the request.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* target) {
    auto* body = static_cast<std::string*>(target);
    // curl treats any return value other than size * count as a write failure and stops the
    // transfer.
    const std::size_t bytes = size * count;
    // With the 4 MiB cap of 4,194,304 bytes, an answer holding 4,190,000 bytes that receives a
    // 10,000-byte chunk keeps none of that chunk. The perform then fails and ai_rename_via reports
    // the answer as unreadable, because a status code was already received.
    if (body->size() + bytes > kMaxAnswerBytes) return 0;  // aborts the transfer
    body->append(data, bytes);
    return bytes;
}

}  // namespace

std::string ai_system_message() { return std::string(kSystemMessage); }

std::string ai_user_message(const AiRenameRequest& request) {
    // A known date is reformatted and also adds the " (date)" slot to the requested pattern. An
    // unknown one is written as "inconnue" and the slot is left out, so the requested pattern then
    // has no date in it.
    const bool known = is_eight_digits(request.upload_date);
    const std::string date = known ? request.upload_date.substr(0, 4) + "-" +
                                         request.upload_date.substr(4, 2) + "-" +
                                         request.upload_date.substr(6, 2)
                                   : "inconnue";
    const std::string suffix = known ? " (date)" : "";
    return "Titre brut : " + request.title + "\nURL : " + request.url +
           "\nDate de sortie : " + date + "\n\nFormat : " + request.format +
           "\n\nCompose le nom : \"Titre nettoyé" + suffix + " [format]\".";
}

// Beyond the two messages, max_tokens caps the answer at 200 tokens and temperature 0.2 narrows
// its variation; changing the wording in the message functions changes what is sent.
Json ai_request_body(const AiRenameRequest& request) {
    Json body = Json::object();
    body["model"] = "openai";
    body["messages"] = Json::array({Json{{"role", "system"}, {"content", ai_system_message()}},
                                    Json{{"role", "user"}, {"content", ai_user_message(request)}}});
    body["max_tokens"] = 200;
    body["temperature"] = 0.2;
    return body;
}

std::expected<std::string, std::string> ai_proposed_name(std::string_view body) {
    // The third argument false makes bad JSON come back as a discarded value instead of throwing.
    // Any shape error in any choice then gives the unreadable error, while an empty choices array
    // gives the no-name error.
    const Json answer = Json::parse(body, nullptr, false);
    const auto unreadable = std::unexpected(std::string("réponse IA illisible"));
    if (answer.is_discarded() || !answer.is_object()) return unreadable;
    const auto choices = answer.find("choices");
    if (choices == answer.end() || !choices->is_array()) return unreadable;
    // Every choice must have the expected shape, even though only the first is used.
    for (const auto& choice : *choices) {
        if (!choice.is_object()) return unreadable;
        const auto message = choice.find("message");
        if (message == choice.end() || !message->is_object()) return unreadable;
        const auto content = message->find("content");
        if (content == message->end() || !content->is_string()) return unreadable;
    }
    if (choices->empty()) return std::unexpected(std::string("l'IA n'a pas renvoyé de nom"));

    // The loop above has already checked that element 0 holds message.content as a string, so
    // these lookups find existing members.
    const std::string content = (*choices)[0]["message"]["content"].get<std::string>();
    // Order of cleanup: trim, strip quotes at both ends, keep the first line without its CR, trim
    // again. Example: '  "Artist - Song"  ' becomes 'Artist - Song', and 'Name\r\nexplanation'
    // becomes 'Name'.
    std::string_view name = trim_unicode_space(content);
    while (name.starts_with('"')) name.remove_prefix(1);
    while (name.ends_with('"')) name.remove_suffix(1);
    if (const auto newline = name.find('\n'); newline != std::string_view::npos) {
        name = name.substr(0, newline);
        if (name.ends_with('\r')) name.remove_suffix(1);
    }
    name = trim_unicode_space(name);
    // Reached when the answer held only blanks or quotes, or its first line was blank.
    if (name.empty()) return std::unexpected(std::string("l'IA n'a pas renvoyé de nom"));
    return std::string(name);
}

std::expected<std::string, std::string> ai_rename_via(const AiRenameRequest& request,
                                                      const std::string& endpoint,
                                                      std::chrono::milliseconds limit) {
    CurlHandle curl = new_curl_handle();
    if (!curl) return std::unexpected(std::string("client HTTP indisponible"));
    // Only the content type is ours; curl's own Accept and Expect headers are dropped.
    curl_slist* raw_headers = curl_slist_append(nullptr, "Content-Type: application/json");
    raw_headers = curl_slist_append(raw_headers, "Accept:");
    raw_headers = curl_slist_append(raw_headers, "Expect:");
    std::unique_ptr<curl_slist, HeaderListDeleter> headers(raw_headers);
    if (!headers) return std::unexpected(std::string("client HTTP indisponible"));

    // CURLOPT_POSTFIELDS stores only the pointer to body, and the callback appends into answer
    // through WRITEDATA, so both strings must live until curl_easy_perform returns.
    const std::string body = ai_request_body(request).dump();
    std::string answer;
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, endpoint.c_str());
    // The first request and every redirect are limited to HTTP and HTTPS, with at most 10
    // redirects followed.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    // NOSIGNAL stops libcurl from using signals for its timeouts, which it needs when it runs
    // outside the main thread.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
    // curl writes a readable cause into error_text on failure; the zero fill makes an untouched
    // buffer read as empty.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);

    const CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK) {
        // A nonzero response code means the service was reached, so the failure is put on the
        // body: cut off, timed out or over the size cap. With 0, the cause is the error buffer or,
        // if it stayed empty, curl's generic text for the code.
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        if (status != 0) {
            // The service answered, but its body broke off or ran out of time.
            return std::unexpected(std::string("réponse IA illisible"));
        }
        const std::string cause = error_text[0] ? error_text : curl_easy_strerror(result);
        return std::unexpected("service IA injoignable : " + cause);
    }
    // A name error passes through unchanged; on success rename_to_base applies the file-name rules
    // once more and keeps the file's own extension.
    auto name = ai_proposed_name(answer);
    if (!name) return std::unexpected(name.error());
    return rename_to_base(request.path, *name);
}

std::expected<std::string, std::string> ai_rename(App&, const AiRenameRequest& request) {
    return ai_rename_via(request, LUMARO_AI_SERVICE_URL, kServiceLimit);
}

}  // namespace lumaro
