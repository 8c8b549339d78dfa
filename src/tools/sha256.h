#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumaro {

// Incremental SHA-256 (OpenSSL EVP), fed as the bytes go by so that a download is hashed
// without being read twice.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The digest as 64 lower-case hex digits; the object is spent afterwards.
    std::string hex_digest();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Finds the SHA-256 published for `asset` in a digest file: a line that holds a 64-digit hex
// token and names the asset (sha256sum's "HEX  name" or "HEX *name", BSD's
// "SHA256 (name) = HEX", or a table whose path column ends with the name, with `/` or `\`
// separators). A file made of one bare digest and nothing else is a per-asset file and that
// digest is the answer. Answers the digest in lower case.
std::optional<std::string> published_sha256(std::string_view digest_file, std::string_view asset);

}  // namespace lumaro
