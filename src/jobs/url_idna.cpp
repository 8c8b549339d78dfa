// Domain to ASCII as the URL host parser needs it: UTS #46 processing with
// CheckHyphens=false, CheckBidi=true, CheckJoiners=true, Nontransitional_Processing and, unless
// strict, UseSTD3ASCIIRules=false and VerifyDnsLength=false.
//
// libidn2 owns the Unicode tables (mapping, normalisation, bidi and joiner rules), but its
// lookup applies IDNA2008 rules the URL standard does not want: it rejects hyphens in the
// third and fourth or first and last positions, labels longer than 63 bytes, and symbols
// that UTS #46 accepts. So libidn2 is only asked about small pieces where those rules cannot
// bite, and the label structure, hyphens, lengths and Punycode are handled here.

#include <idn2.h>

#include <cstddef>
#include <memory>

#include "jobs/url.h"

namespace lumaro::url {
namespace {

void utf8_append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

namespace detail {

// The Encoding Standard's UTF-8 decoder: a malformed sequence becomes one U+FFFD and decoding
// resumes at the first byte that cannot continue it.
std::u32string utf8_decode(std::string_view in) {
    std::u32string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const auto lead = static_cast<unsigned char>(in[i++]);
        if (lead < 0x80) {
            out.push_back(lead);
            continue;
        }
        int needed = 0;
        char32_t cp = 0;
        unsigned char lower = 0x80, upper = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1, cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2, cp = lead & 0x0F;
            lower = lead == 0xE0 ? 0xA0 : 0x80;
            upper = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3, cp = lead & 0x07;
            lower = lead == 0xF0 ? 0x90 : 0x80;
            upper = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            out.push_back(U'\uFFFD');
            continue;
        }
        bool ok = true;
        for (; needed > 0; --needed) {
            const auto b = i < in.size() ? static_cast<unsigned char>(in[i]) : 0;
            if (b < lower || b > upper) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (b & 0x3F);
            lower = 0x80, upper = 0xBF;
            ++i;
        }
        out.push_back(ok ? cp : U'\uFFFD');
    }
    return out;
}

std::string utf8_encode(std::u32string_view in) {
    std::string out;
    out.reserve(in.size());
    for (const char32_t cp : in) {
        utf8_append(out, cp);
    }
    return out;
}

}  // namespace detail

namespace {

using detail::utf8_decode;
using detail::utf8_encode;

// Punycode (RFC 3492).
constexpr std::uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint32_t kInitialBias = 72, kInitialN = 128;
constexpr std::uint64_t kMaxInt = 0xFFFFFFFFu;

std::uint32_t adapt(std::uint64_t delta, std::uint64_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTmin) * kTmax) / 2) {
        delta /= kBase - kTmin;
        k += kBase;
    }
    return static_cast<std::uint32_t>(k + (kBase - kTmin + 1) * delta / (delta + kSkew));
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
    return k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias;
}

char encode_digit(std::uint64_t d) {
    return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

// Punycode takes time quadratic in the label length. A DNS label holds at most 63 octets,
// so labels far beyond that are refused rather than let a pasted address stall the parser.
constexpr std::size_t kMaxPunycodeLabel = 1024;

std::optional<std::string> punycode_encode(std::u32string_view input) {
    if (input.size() > kMaxPunycodeLabel) {
        return std::nullopt;
    }
    std::string out;
    for (const char32_t c : input) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        }
    }
    const std::size_t basic = out.size();
    std::size_t handled = basic;
    if (basic > 0) {
        out.push_back('-');
    }
    std::uint64_t n = kInitialN, delta = 0;
    std::uint32_t bias = kInitialBias;
    while (handled < input.size()) {
        std::uint64_t m = kMaxInt;
        for (const char32_t c : input) {
            if (c >= n && c < m) {
                m = c;
            }
        }
        delta += (m - n) * (handled + 1);
        if (delta > kMaxInt) {
            return std::nullopt;
        }
        n = m;
        for (const char32_t c : input) {
            if (c < n && ++delta > kMaxInt) {
                return std::nullopt;
            }
            if (c != n) {
                continue;
            }
            std::uint64_t q = delta;
            for (std::uint32_t k = kBase;; k += kBase) {
                const std::uint32_t t = threshold(k, bias);
                if (q < t) {
                    break;
                }
                out.push_back(encode_digit(t + (q - t) % (kBase - t)));
                q = (q - t) / (kBase - t);
            }
            out.push_back(encode_digit(q));
            bias = adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return out;
}

std::optional<std::u32string> punycode_decode(std::string_view input) {
    if (input.size() > kMaxPunycodeLabel) {
        return std::nullopt;
    }
    std::u32string out;
    std::size_t start = 0;
    if (const auto dash = input.rfind('-'); dash != std::string_view::npos) {
        for (std::size_t i = 0; i < dash; ++i) {
            if (static_cast<unsigned char>(input[i]) >= 0x80) {
                return std::nullopt;
            }
            out.push_back(static_cast<unsigned char>(input[i]));
        }
        start = dash + 1;
    }
    std::uint64_t n = kInitialN, i = 0;
    std::uint32_t bias = kInitialBias;
    for (std::size_t in = start; in < input.size();) {
        const std::uint64_t old_i = i;
        std::uint64_t w = 1;
        for (std::uint32_t k = kBase;; k += kBase) {
            if (in >= input.size()) {
                return std::nullopt;
            }
            const char c = input[in++];
            std::uint64_t digit = 0;
            if (c >= 'a' && c <= 'z') {
                digit = c - 'a';
            } else if (c >= 'A' && c <= 'Z') {
                digit = c - 'A';
            } else if (c >= '0' && c <= '9') {
                digit = c - '0' + 26;
            } else {
                return std::nullopt;
            }
            i += digit * w;
            if (i > kMaxInt) {
                return std::nullopt;
            }
            const std::uint32_t t = threshold(k, bias);
            if (digit < t) {
                break;
            }
            w *= kBase - t;
            if (w > kMaxInt) {
                return std::nullopt;
            }
        }
        const std::uint64_t points = out.size() + 1;
        bias = adapt(i - old_i, points, old_i == 0);
        n += i / points;
        i %= points;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) {
            return std::nullopt;
        }
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
        ++i;
    }
    return out;
}

struct Idn2Free {
    void operator()(char* p) const { idn2_free(p); }
};

// Runs libidn2's lookup on `text`; the answer is its return code and output.
int idn2_lookup(const std::string& text, int flags, std::string* output) {
    char* raw = nullptr;
    const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(text.c_str()),
                                  reinterpret_cast<uint8_t**>(&raw), flags);
    const std::unique_ptr<char, Idn2Free> owned(raw);
    if (rc == IDN2_OK && output != nullptr) {
        *output = raw;
    }
    return rc;
}

bool is_ascii_alnum(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Code points that keep their value in nontransitional processing although the
// transitional mapping libidn2 is asked for would replace them (ß, ς, ZWNJ, ZWJ).
bool is_deviation(char32_t c) {
    return c == 0xDF || c == 0x3C2 || c == 0x200C || c == 0x200D;
}

bool is_label_separator(char32_t c) {
    return c == 0x3002 || c == 0xFF0E || c == 0xFF61;
}

// UTS #46 mapping and normalisation of a whole domain. Non-ASCII runs go to libidn2 together
// with the ASCII letter or digit before them (a following combining mark may compose with
// it); hyphens, dots and deviation characters never compose, so cutting there is safe and
// keeps libidn2's hyphen and label length rules away from the result.
std::optional<std::u32string> map_domain(std::u32string_view in, bool strict) {
    const int flags =
        IDN2_TRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP | (strict ? IDN2_USE_STD3_ASCII_RULES : 0);
    std::u32string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        char32_t c = in[i];
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z') {
                c += 'a' - 'A';
            }
            if (strict && !is_ascii_alnum(c) && c != '-' && c != '.') {
                return std::nullopt;
            }
            out.push_back(c);
            ++i;
            continue;
        }
        if (is_label_separator(c) || is_deviation(c)) {
            out.push_back(is_label_separator(c) ? U'.' : c);
            ++i;
            continue;
        }
        if (c == 0xFE63 || c == 0xFF0D) {  // small and fullwidth hyphen-minus
            if (strict) {
                return std::nullopt;
            }
            out.push_back(U'-');
            ++i;
            continue;
        }
        // Inside a label, a run that does not follow a letter or digit gets a '0' in front
        // (no mark composes with it) so that libidn2 does not take a mark after a hyphen
        // for the start of a label; the '0' is dropped again below.
        std::u32string chunk;
        const bool label_start = out.empty() || out.back() == U'.';
        bool placeholder = false;
        if (!label_start && is_ascii_alnum(out.back())) {
            chunk.push_back(out.back());
            out.pop_back();
        } else if (!label_start) {
            chunk.push_back(U'0');
            placeholder = true;
        }
        while (i < in.size() && in[i] >= 0x80 && !is_label_separator(in[i]) &&
               !is_deviation(in[i]) && in[i] != 0xFE63 && in[i] != 0xFF0D) {
            chunk.push_back(in[i++]);
        }
        std::string mapped;
        if (idn2_lookup(utf8_encode(chunk), flags, &mapped) != IDN2_OK) {
            return std::nullopt;
        }
        const std::size_t mapped_from = out.size();
        std::size_t pos = 0;
        while (true) {
            const auto dot = mapped.find('.', pos);
            const std::string_view piece(mapped.data() + pos,
                                         (dot == std::string::npos ? mapped.size() : dot) - pos);
            if (piece.starts_with("xn--")) {
                const auto decoded = punycode_decode(piece.substr(4));
                if (!decoded) {
                    return std::nullopt;
                }
                out += *decoded;
            } else {
                out.append(piece.begin(), piece.end());
            }
            if (dot == std::string::npos) {
                break;
            }
            out.push_back(U'.');
            pos = dot + 1;
        }
        if (placeholder) {
            if (mapped_from >= out.size() || out[mapped_from] != U'0') {
                return std::nullopt;
            }
            out.erase(mapped_from, 1);
        }
    }
    return out;
}

bool is_ascii(std::u32string_view s) {
    for (const char32_t c : s) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

// The joiner (CONTEXTJ) and bidi (RFC 5893) rules of a non-ASCII label, which libidn2's
// IDNA2008 label test implements. Hyphens are swapped for '+' (the same bidi class) so that
// its hyphen position rules, which the URL standard turns off, cannot mask the answer.
bool passes_joiner_and_bidi_rules(std::u32string label) {
    for (char32_t& c : label) {
        if (c == U'-') {
            c = U'+';
        }
    }
    const int rc =
        idn2_lookup(utf8_encode(label), IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP, nullptr);
    return rc != IDN2_BIDI && rc != IDN2_CONTEXTJ && rc != IDN2_CONTEXTJ_NO_RULE;
}

// Checks one label of the mapped domain and gives its ASCII form.
std::optional<std::string> label_to_ascii(std::u32string_view label, bool strict) {
    std::u32string unicode;
    if (label.starts_with(U"xn--")) {
        if (!is_ascii(label)) {
            return std::nullopt;
        }
        const auto decoded = punycode_decode(utf8_encode(label.substr(4)));
        if (!decoded || decoded->empty() || is_ascii(*decoded) ||
            decoded->find(U'.') != std::u32string::npos) {
            return std::nullopt;
        }
        // A decoded label must be valid as it stands: already mapped and normalised.
        const auto remapped = map_domain(*decoded, strict);
        if (!remapped || *remapped != *decoded) {
            return std::nullopt;
        }
        unicode = *decoded;
    } else {
        unicode = label;
    }
    std::string ascii;
    if (is_ascii(unicode)) {
        ascii = utf8_encode(label);
    } else {
        if (!passes_joiner_and_bidi_rules(unicode)) {
            return std::nullopt;
        }
        if (label.starts_with(U"xn--")) {
            ascii = utf8_encode(label);
        } else {
            const auto encoded = punycode_encode(unicode);
            if (!encoded) {
                return std::nullopt;
            }
            ascii = "xn--" + *encoded;
        }
    }
    return ascii;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
    const auto mapped = map_domain(utf8_decode(domain), be_strict);
    if (!mapped) {
        return std::nullopt;
    }
    std::string result;
    std::size_t pos = 0;
    std::size_t labels = 0;
    while (true) {
        const auto dot = mapped->find(U'.', pos);
        const auto end = dot == std::u32string::npos ? mapped->size() : dot;
        const auto label = std::u32string_view(*mapped).substr(pos, end - pos);
        const auto ascii = label_to_ascii(label, be_strict);
        if (!ascii) {
            return std::nullopt;
        }
        const bool root = dot == std::u32string::npos && label.empty() && labels > 0;
        if (be_strict && !root && (ascii->empty() || ascii->size() > 63)) {
            return std::nullopt;
        }
        result += *ascii;
        ++labels;
        if (dot == std::u32string::npos) {
            break;
        }
        result.push_back('.');
        pos = dot + 1;
    }
    if (result.empty()) {
        return std::nullopt;
    }
    if (be_strict) {
        const auto length = result.ends_with('.') ? result.size() - 1 : result.size();
        if (length > 253) {
            return std::nullopt;
        }
    }
    return result;
}

}  // namespace lumaro::url
