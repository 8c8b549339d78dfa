/*
 * Wraps OpenSSL's EVP digest API for streaming SHA-256, and reads one asset's digest out of a
 * publisher's checksum file. Sha256 owns one EVP context from construction to destruction; update
 * may be called any number of times before the single hex_digest call. published_sha256 splits the
 * file into lines and the lines into white-space words, and answers the first line that holds both
 * a 64-digit hex word and a word naming the asset.
 */
#include "tools/sha256.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace lumaro {

// Holding the EVP context here keeps OpenSSL's types out of the header.
struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr);
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(state_->context);
}

void Sha256::update(std::string_view bytes) {
    EVP_DigestUpdate(state_->context, bytes.data(), bytes.size());
}

std::string Sha256::hex_digest() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // Finalising spends the context; for SHA-256 length comes back as 32, which gives 64 hex
    // digits.
    EVP_DigestFinal_ex(state_->context, digest.data(), &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // The high nibble comes first: byte 0xA7 gives "a7".
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xF];
    }
    return hex;
}

namespace {

// Splits at ASCII white space as isspace judges it in the C locale; runs of spaces produce no
// empty words.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> found;
    std::size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && std::isspace(static_cast<unsigned char>(line[pos])))
            ++pos;
        std::size_t end = pos;
        while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])))
            ++end;
        if (end > pos)
            found.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return found;
}

bool is_sha256_hex(std::string_view word) {
    // Either letter case passes here; lower() normalises the answer.
    return word.size() == 64 && std::all_of(word.begin(), word.end(),
                                            [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// A word names the asset when, stripped of sha256sum's binary-mode "*", of BSD's parentheses
// and of any folder part, it is the asset's name exactly.
bool names_asset(std::string_view word, std::string_view asset) {
    if (word.starts_with('*'))
        word.remove_prefix(1);
    if (word.starts_with('('))
        word.remove_prefix(1);
    if (word.ends_with(')'))
        word.remove_suffix(1);
    // Both separators are stripped, so "dist\win\x.zip" and "dist/x.zip" both name "x.zip".
    const auto slash = word.find_last_of("/\\");
    if (slash != std::string_view::npos)
        word.remove_prefix(slash + 1);
    return word == asset;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

std::optional<std::string> published_sha256(std::string_view digest_file, std::string_view asset) {
    std::size_t digest_lines = 0;
    std::optional<std::string_view> lone_digest;
    std::size_t pos = 0;
    // The `<=` makes a last line without a newline get read, and gives an empty file one pass.
    while (pos <= digest_file.size()) {
        auto end = digest_file.find('\n', pos);
        if (end == std::string_view::npos)
            end = digest_file.size();
        const auto line = words(digest_file.substr(pos, end - pos));
        pos = end + 1;
        // The first 64-digit hex word on a line is taken as that line's digest.
        const auto digest = std::find_if(line.begin(), line.end(), is_sha256_hex);
        if (digest == line.end())
            continue;
        ++digest_lines;
        // A line that holds only a digest is remembered. It becomes the answer only if it was the
        // file's only digest line, so a file with two bare digests gives nullopt.
        if (line.size() == 1)
            lone_digest = *digest;
        if (std::any_of(line.begin(), line.end(),
                        [&](std::string_view word) { return names_asset(word, asset); })) {
            return lower(*digest);
        }
    }
    if (digest_lines == 1 && lone_digest) {
        return lower(*lone_digest);
    }
    return std::nullopt;
}

}  // namespace lumaro
