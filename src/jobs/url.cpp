// The WHATWG URL parser: one pass over the input bytes with the standard's state machine.
// Every character the states look at is ASCII, so the parser walks UTF-8 bytes directly
// (after replacing malformed sequences); non-ASCII bytes are only ever copied or
// percent-encoded, which gives the same result as encoding whole code points.

#include "jobs/url.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace lumaro::url {
namespace {

using detail::utf8_decode;
using detail::utf8_encode;

// Percent-encode sets, each a superset of the one before, indexed by byte.
enum EncodeSet : std::uint8_t {
    // Each set is one bit, so a byte's table entry carries every set that encodes it and a
    // membership test is a single mask.
    kC0Control = 1 << 0,
    kFragment = 1 << 1,
    kQuery = 1 << 2,
    kSpecialQuery = 1 << 3,
    kPath = 1 << 4,
    kUserinfo = 1 << 5,
    kComponent = 1 << 6,
    kFormUrlencoded = 1 << 7,
};

// Built at compile time. Every byte outside printable ASCII (below 0x20 or above 0x7E) goes into
// all sets, then each add call ORs in the sets that also encode those printable characters.
// Example: '#' gets kQuery and every later set but not kFragment, so it stays literal in a
// fragment but becomes %23 in a query.
constexpr std::array<std::uint8_t, 256> make_encode_table() {
    std::array<std::uint8_t, 256> table{};
    auto add = [&table](std::string_view chars, std::uint8_t sets) {
        for (const char c : chars) {
            table[static_cast<unsigned char>(c)] |= sets;
        }
    };
    constexpr std::uint8_t all = 0xFF;
    for (int c = 0; c < 256; ++c) {
        if (c < 0x20 || c > 0x7E) {
            table[c] = all;
        }
    }
    // Space, double quote and angle brackets are encoded by every set except the C0 control set.
    add(" \"<>", all & ~kC0Control);
    add("`", kFragment | kPath | kUserinfo | kComponent | kFormUrlencoded);
    add("#", kQuery | kSpecialQuery | kPath | kUserinfo | kComponent | kFormUrlencoded);
    // The apostrophe is in the special-query and form sets only, so it is escaped in queries of
    // special schemes but kept in other queries.
    add("'", kSpecialQuery | kFormUrlencoded);
    add("?^{}", kPath | kUserinfo | kComponent | kFormUrlencoded);
    add("/:;=@[\\]|", kUserinfo | kComponent | kFormUrlencoded);
    add("$%&+,", kComponent | kFormUrlencoded);
    add("!()~", kFormUrlencoded);
    return table;
}

constexpr auto kEncodeTable = make_encode_table();

constexpr char kHex[] = "0123456789ABCDEF";

// Writes the byte as %XY with uppercase hex when it is in the chosen set, otherwise copies it.
// Example: a space with kPath gives "%20"; byte 0xE9 gives "%E9" with any set.
void append_encoded(std::string& out, char c, EncodeSet set) {
    const auto b = static_cast<unsigned char>(c);
    if ((kEncodeTable[b] & set) != 0) {
        out.push_back('%');
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    } else {
        out.push_back(c);
    }
}

// Reserves only the input length; each encoded byte grows the output by three characters.
std::string encode(std::string_view in, EncodeSet set) {
    std::string out;
    out.reserve(in.size());
    for (const char c : in) {
        append_encoded(out, c, set);
    }
    return out;
}

// Returns the digit's value for either letter case, or -1; callers use the same call both to
// validate and to convert.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes %XY only when both following characters are hex digits; a lone or malformed '%' is
// copied unchanged. Example: "a%2Fb%zz" becomes "a/b%zz". The output can hold arbitrary bytes,
// which is why callers pass it through clean_utf8.
std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 &&
            hex_value(in[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
            i += 2;
        } else {
            out.push_back(in[i]);
        }
    }
    return out;
}

// Replaces malformed UTF-8 with U+FFFD; valid input (the usual case) is returned as is.
std::string clean_utf8(std::string_view in) {
    // Pure ASCII is always valid UTF-8, so the full decode and re-encode runs only once a byte at
    // or above 0x80 is found.
    for (const char c : in) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return utf8_encode(utf8_decode(in));
        }
    }
    return std::string(in);
}

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
// ASCII-only: bytes outside A–Z, non-ASCII ones included, pass through unchanged.
char to_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Case-insensitive for ASCII letters only, which is enough for matching the fixed "%2e" spellings.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_lower(a[i]) != to_lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The default port of a special scheme; -1 for file, which has none; -2 when not special.
int default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    if (scheme == "file") {
        return -1;
    }
    return -2;
}

// A scheme is special exactly when default_port knows it, which includes file with its -1.
bool is_special(std::string_view scheme) {
    return default_port(scheme) != -2;
}

// Accepts the legacy '|' form as well as ':', so "C|" passes here but not in the normalized check
// below.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

// The drive letter must be the whole string or be followed by a slash, backslash, '?' or '#', so
// "c:/x" counts but "c:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) {
        return false;
    }
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// Percent-encoded dots count as dots in either case, so "%2E" is a single-dot segment and ".%2e" a
// double-dot one.
bool is_single_dot(std::string_view s) {
    return s == "." || iequals(s, "%2e");
}

bool is_double_dot(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

bool is_forbidden_host(char c) {
    switch (c) {
        case '\0':
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// Domains also reject every C0 control, '%' and DEL; this check runs on the output of
// domain_to_ascii.
bool is_forbidden_domain(char c) {
    const auto b = static_cast<unsigned char>(c);
    return is_forbidden_host(c) || b <= 0x1F || c == '%' || b == 0x7F;
}

// --- Hosts ------------------------------------------------------------------------------

// An IPv4 number: decimal, 0x-prefixed hexadecimal or 0-prefixed octal. Values beyond 32 bits
// saturate, which callers reject like any value that is too large.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
    // An empty part is not a number; callers drop a single trailing empty part, from a final dot,
    // before calling.
    if (in.empty()) {
        return std::nullopt;
    }
    int radix = 10;
    // A lone "0" stays decimal because the octal prefix needs a second character. "0x" with
    // nothing after it leaves an empty string and yields 0.
    if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
        in.remove_prefix(2);
        radix = 16;
    } else if (in.size() >= 2 && in[0] == '0') {
        in.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (const char c : in) {
        const int digit = hex_value(c);
        // hex_value accepts letters too, so the radix test is what rejects 8 and 9 in octal and
        // letters in decimal.
        if (digit < 0 || digit >= radix || (radix == 10 && !is_digit(c))) {
            return std::nullopt;
        }
        // Clamping at 2^40 keeps value * radix from overflowing 64 bits while staying above every
        // limit parse_ipv4 checks.
        value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
    }
    return value;
}

// Always returns at least one part, and empty parts are kept. Example: "a..b." gives "a", "", "b",
// "".
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (true) {
        const auto dot = s.find('.', pos);
        // Passing npos as the length makes substr take the rest of the string.
        parts.push_back(s.substr(pos, dot == std::string_view::npos ? dot : dot - pos));
        if (dot == std::string_view::npos) {
            return parts;
        }
        pos = dot + 1;
    }
}

// Decides whether a special host must be parsed as IPv4. This is true when the last label,
// ignoring one trailing empty label, is all decimal digits or parses as any IPv4 number. Example:
// "1.2.3.4." is checked on "4".
bool ends_in_a_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) {
            return false;
        }
        parts.pop_back();
    }
    const auto last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view in) {
    auto parts = split_dots(in);
    // Only one trailing dot is dropped; an empty part anywhere else fails as a number below.
    if (parts.back().empty() && parts.size() > 1) {
        parts.pop_back();
    }
    if (parts.size() > 4) {
        return std::nullopt;
    }
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        const auto n = parse_ipv4_number(part);
        if (!n) {
            return std::nullopt;
        }
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) {
            return std::nullopt;
        }
    }
    // With n numbers the last one may use 5 − n bytes: below 2^32 for one number, below 256 for
    // four.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
        return std::nullopt;
    }
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    std::string out;
    // Writes the 32-bit address as four decimal octets, most significant first.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift > 0) {
            out.push_back('.');
        }
    }
    return out;
}

// Parses the text between the brackets into eight 16-bit pieces and writes them back in canonical
// form, with lowercase hex and brackets. compress records the piece index where "::" appeared, so
// the pieces read after it can later be moved to the end.
std::optional<std::string> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
    // A leading ':' is valid only as "::"; piece is advanced past one slot, the zero that "::"
    // must stand for, and compress points there.
    if (at(p) == ':') {
        if (at(p + 1) != ':') {
            return std::nullopt;
        }
        p += 2;
        compress = ++piece;
    }
    while (p < in.size()) {
        if (piece == 8) {
            return std::nullopt;
        }
        // Reaching a ':' here means the previous colon was already consumed after a piece, so this
        // is the second half of a "::"; a second "::" fails.
        if (at(p) == ':') {
            if (compress) {
                return std::nullopt;
            }
            ++p;
            compress = ++piece;
            continue;
        }
        // Reads at most four hex digits; a fifth digit then fails as an unexpected character
        // below.
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && p < in.size() && hex_value(in[p]) >= 0) {
            value = value * 16 + hex_value(in[p]);
            ++p;
            ++length;
        }
        // A '.' after digits starts an embedded IPv4 tail. The digits just read are re-read as
        // decimal, and the tail needs two pieces, so piece may be at most 6.
        if (at(p) == '.') {
            if (length == 0) {
                return std::nullopt;
            }
            p -= length;
            if (piece > 6) {
                return std::nullopt;
            }
            int numbers_seen = 0;
            while (p < in.size()) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!is_digit(at(p))) {
                    return std::nullopt;
                }
                // Each decimal number is at most 255 and may not have a leading zero, so "01"
                // fails.
                while (is_digit(at(p))) {
                    const int number = at(p) - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) {
                        return std::nullopt;
                    }
                    ++p;
                }
                // Two decimal numbers fill one 16-bit piece, so piece advances after the second
                // and the fourth.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece;
                }
            }
            if (numbers_seen != 4) {
                return std::nullopt;
            }
            break;
        }
        // A ':' must be followed by more input, so a single trailing colon fails; any other
        // character before the end fails too.
        if (at(p) == ':') {
            ++p;
            if (p >= in.size()) {
                return std::nullopt;
            }
        } else if (p < in.size()) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    // Moves the pieces read after "::" to the end, leaving zeros in between. Example: in "1::2", 1
    // goes to piece 0, the second ':' moves piece to 2 and sets compress to 2, and 2 goes to piece
    // 2. Then swaps = 3 − 2 = 1 moves it to piece 7, giving 1,0,0,0,0,0,0,2.
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }

    // Serialise, compressing the first longest run of two or more zero pieces.
    std::size_t best_start = 8, best_len = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && address[j] == 0) {
            ++j;
        }
        if (j - i > best_len) {
            best_start = i;
            best_len = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        // A run at the start needs "::" because no colon precedes it; elsewhere the previous piece
        // already wrote one colon. All zeros therefore give "[::]".
        if (i == best_start) {
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        static constexpr char lower_hex[] = "0123456789abcdef";
        std::string hex;
        unsigned v = address[i];
        // Writes hex without leading zeros; the do-while still writes "0" for a zero piece.
        do {
            hex.insert(hex.begin(), lower_hex[v & 0xF]);
            v >>= 4;
        } while (v != 0);
        out += hex;
        if (i != 7) {
            out.push_back(':');
        }
    }
    out.push_back(']');
    return out;
}

// Bracketed input is always IPv6. Opaque hosts, used by non-special schemes, are checked for
// forbidden characters and C0-encoded. Special hosts are percent-decoded, mapped by
// domain_to_ascii and checked, and a domain that ends in a number must be a valid IPv4 address or
// the host fails.
std::optional<std::string> parse_host(std::string_view in, bool is_opaque) {
    if (in.starts_with('[')) {
        // The brackets are stripped here; parse_ipv6 adds them back to its output.
        if (!in.ends_with(']')) {
            return std::nullopt;
        }
        return parse_ipv6(in.substr(1, in.size() - 2));
    }
    if (is_opaque) {
        for (const char c : in) {
            if (is_forbidden_host(c)) {
                return std::nullopt;
            }
        }
        return encode(in, kC0Control);
    }
    const auto domain = clean_utf8(percent_decode(in));
    auto ascii = domain_to_ascii(domain, false);
    if (!ascii) {
        return std::nullopt;
    }
    for (const char c : *ascii) {
        if (is_forbidden_domain(c)) {
            return std::nullopt;
        }
    }
    if (ends_in_a_number(*ascii)) {
        return parse_ipv4(*ascii);
    }
    return ascii;
}

// --- The state machine ------------------------------------------------------------------

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
std::string preprocess(std::string_view input) {
    // Bytes at or below 0x20 are trimmed from both ends; the comparison is unsigned, so non-ASCII
    // bytes are never trimmed. Example: "  a\tb \n" becomes "ab".
    std::size_t begin = 0, end = input.size();
    while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) {
        ++begin;
    }
    while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) {
        --end;
    }
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') {
            out.push_back(input[i]);
        }
    }
    return clean_utf8(out);
}

// In a file URL, a lone normalized drive letter such as "C:" is kept, so ".." cannot climb above
// the drive. Otherwise the last segment is dropped, and an empty path stays empty.
void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 &&
        is_normalized_windows_drive_letter(url.path[0])) {
        return;
    }
    if (!url.path.empty()) {
        url.path.pop_back();
    }
}

// Holds the whole state of one parse: the cleaned input, the optional base, the URL being built,
// the current state, the position and a scratch buffer shared between states. run does not reset
// state_, buffer_ or the flags, so each Parser parses one input.
class Parser {
public:
    Parser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {}

    std::optional<Url> run();

private:
    static constexpr int kEof = -1;

    // Returns the byte as 0–255, or kEof past either end, so states can peek at p_ + 1 or sit at
    // p_ = -1 without bounds checks.
    int at(std::ptrdiff_t i) const {
        return i >= 0 && static_cast<std::size_t>(i) < in_.size()
                   ? static_cast<unsigned char>(in_[static_cast<std::size_t>(i)])
                   : kEof;
    }
    // Gives an empty view past the end; used for the drive-letter look-ahead in the file states.
    std::string_view remaining_from(std::ptrdiff_t i) const {
        return static_cast<std::size_t>(i) < in_.size()
                   ? std::string_view(in_).substr(static_cast<std::size_t>(i))
                   : std::string_view();
    }
    bool special() const { return is_special(url_.scheme); }
    // Backslash counts as a slash only for special schemes, judged by url_.scheme at the time of
    // the call.
    bool is_slash(int c) const { return c == '/' || (special() && c == '\\'); }
    void copy_authority_from_base() {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
    }
    // Enters the query or fragment state when c starts one; false for other characters.
    bool enter_query_or_fragment(int c) {
        if (c == '?') {
            // An empty string still marks the component as present, so href writes a bare "?" or
            // "#".
            url_.query = "";
            state_ = State::Query;
        } else if (c == '#') {
            url_.fragment = "";
            state_ = State::Fragment;
        } else {
            return false;
        }
        return true;
    }
    bool step(int c);

    std::string in_;
    const Url* base_;
    Url url_;
    State state_ = State::SchemeStart;
    // Signed so that states can move it to -1 or step back before the loop's increment.
    std::ptrdiff_t p_ = 0;
    // Collects scheme, userinfo, host, port or path-segment text until the delimiter that ends it.
    std::string buffer_;
    // Set once an '@' has been consumed, so a later '@' is treated as part of the userinfo.
    bool at_sign_seen_ = false;
    // True inside an IPv6 literal, where ':' does not start the port.
    bool inside_brackets_ = false;
    // Set by the first ':' of the userinfo; every later byte goes to the password.
    bool password_token_seen_ = false;
};

std::optional<Url> Parser::run() {
    // The loop runs up to and including the size, so the last step receives kEof and lets the
    // final state flush its buffer.
    for (p_ = 0; p_ <= static_cast<std::ptrdiff_t>(in_.size()); ++p_) {
        if (!step(at(p_))) {
            return std::nullopt;
        }
    }
    return std::move(url_);
}

// Handles the character `c` at p_ in the current state; false on failure. Decreasing p_
// makes the loop see the same character again in the new state.
bool Parser::step(int c) {
    const char ch = static_cast<char>(c);
    switch (state_) {
        case State::SchemeStart:
            // A first byte that is not a letter means there is no scheme; --p_ replays it in
            // NoScheme.
            if (c != kEof && is_alpha(ch)) {
                buffer_.push_back(to_lower(ch));
                state_ = State::Scheme;
            } else {
                state_ = State::NoScheme;
                --p_;
            }
            return true;

        case State::Scheme:
            if (c != kEof && (is_alpha(ch) || is_digit(ch) || c == '+' || c == '-' || c == '.')) {
                buffer_.push_back(to_lower(ch));
            } else if (c == ':') {
                // After ':', the scheme picks the next state. file goes to File. A special scheme
                // equal to the base's may still be relative, as in "http:foo". Other special
                // schemes expect "//". A non-special scheme followed by '/' consumes it. Anything
                // else is an opaque path such as "mailto:x".
                url_.scheme = std::move(buffer_);
                buffer_.clear();
                if (url_.scheme == "file") {
                    state_ = State::File;
                } else if (special() && base_ != nullptr && base_->scheme == url_.scheme) {
                    state_ = State::SpecialRelativeOrAuthority;
                } else if (special()) {
                    state_ = State::SpecialAuthoritySlashes;
                } else if (at(p_ + 1) == '/') {
                    state_ = State::PathOrAuthority;
                    ++p_;
                } else {
                    url_.opaque_path = true;
                    url_.path.assign(1, std::string());
                    state_ = State::OpaquePath;
                }
            } else {
                buffer_.clear();
                state_ = State::NoScheme;
                // Not a scheme after all, as in "foo/bar": p_ = -1 makes the loop's increment
                // restart at byte 0 in NoScheme.
                p_ = -1;
            }
            return true;

        case State::NoScheme:
            // With no base, or with an opaque-path base, only a bare fragment reference resolves.
            // Example: "#x" against "mailto:a" keeps the base's path and query and sets fragment
            // "x".
            if (base_ == nullptr || (base_->opaque_path && c != '#')) {
                return false;
            }
            if (base_->opaque_path) {
                url_.scheme = base_->scheme;
                url_.opaque_path = true;
                url_.path = base_->path;
                url_.query = base_->query;
                url_.fragment = "";
                state_ = State::Fragment;
            } else {
                state_ = base_->scheme != "file" ? State::Relative : State::File;
                --p_;
            }
            return true;

        case State::SpecialRelativeOrAuthority:
            // Only "//" switches to the authority; anything else is relative to the base, as with
            // "http:foo" against an http base.
            if (c == '/' && at(p_ + 1) == '/') {
                state_ = State::SpecialAuthorityIgnoreSlashes;
                ++p_;
            } else {
                state_ = State::Relative;
                --p_;
            }
            return true;

        case State::PathOrAuthority:
            if (c == '/') {
                state_ = State::Authority;
            } else {
                state_ = State::Path;
                --p_;
            }
            return true;

        case State::Relative:
            url_.scheme = base_->scheme;
            if (is_slash(c)) {
                state_ = State::RelativeSlash;
                return true;
            }
            copy_authority_from_base();
            url_.path = base_->path;
            url_.query = base_->query;
            if (!enter_query_or_fragment(c) && c != kEof) {
                url_.query.reset();
                shorten_path(url_);
                state_ = State::Path;
                --p_;
            }
            return true;

        case State::RelativeSlash:
            // A second slash starts a new authority. With a single slash the base's authority is
            // kept and an absolute path starts on an empty path.
            if (is_slash(c)) {
                state_ = special() ? State::SpecialAuthorityIgnoreSlashes : State::Authority;
            } else {
                copy_authority_from_base();
                state_ = State::Path;
                --p_;
            }
            return true;

        case State::SpecialAuthoritySlashes:
            state_ = State::SpecialAuthorityIgnoreSlashes;
            // Consumes "//" when present; otherwise the character is replayed, and the next state
            // skips any mix of slashes and backslashes.
            if (c == '/' && at(p_ + 1) == '/') {
                ++p_;
            } else {
                --p_;
            }
            return true;

        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state_ = State::Authority;
                --p_;
            }
            return true;

        case State::Authority:
            // A repeated '@' means the earlier one belonged to the userinfo, so "%40" is prepended
            // to the buffered text. Example: "a@b@host" gives username "a%40b".
            if (c == '@') {
                if (at_sign_seen_) {
                    buffer_.insert(0, "%40");
                }
                at_sign_seen_ = true;
                for (const char b : buffer_) {
                    // Only the first ':' separates username from password; later colons are
                    // encoded as %3A into the password.
                    if (b == ':' && !password_token_seen_) {
                        password_token_seen_ = true;
                        continue;
                    }
                    append_encoded(password_token_seen_ ? url_.password : url_.username, b,
                                   kUserinfo);
                }
                buffer_.clear();
            } else if (c == kEof || is_slash(c) || c == '?' || c == '#') {
                if (at_sign_seen_ && buffer_.empty()) {
                    return false;
                }
                // Rewinds to the start of the buffered text so Host re-reads it from there; the
                // extra 1 offsets the loop's increment. Example: at the '/' after "host", p_ moves
                // back five and the next step sees 'h'.
                p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
                buffer_.clear();
                state_ = State::Host;
            } else {
                buffer_.push_back(ch);
            }
            return true;

        case State::Host:
            if (c == ':' && !inside_brackets_) {
                if (buffer_.empty()) {
                    return false;
                }
                url_.host = parse_host(buffer_, !special());
                if (!url_.host) {
                    return false;
                }
                buffer_.clear();
                state_ = State::Port;
            } else if (c == kEof || is_slash(c) || c == '?' || c == '#') {
                --p_;
                if (special() && buffer_.empty()) {
                    return false;
                }
                url_.host = parse_host(buffer_, !special());
                if (!url_.host) {
                    return false;
                }
                buffer_.clear();
                state_ = State::PathStart;
            } else {
                if (c == '[') {
                    inside_brackets_ = true;
                } else if (c == ']') {
                    inside_brackets_ = false;
                }
                buffer_.push_back(ch);
            }
            return true;

        case State::Port:
            if (c != kEof && is_digit(ch)) {
                buffer_.push_back(ch);
                return true;
            }
            if (c == kEof || is_slash(c) || c == '?' || c == '#') {
                if (!buffer_.empty()) {
                    std::uint32_t port = 0;
                    for (const char d : buffer_) {
                        port = port * 10 + static_cast<std::uint32_t>(d - '0');
                        if (port > 65535) {
                            return false;
                        }
                    }
                    if (static_cast<int>(port) == default_port(url_.scheme)) {
                        url_.port.reset();
                    } else {
                        url_.port = static_cast<std::uint16_t>(port);
                    }
                    buffer_.clear();
                }
                state_ = State::PathStart;
                --p_;
                return true;
            }
            return false;

        case State::File:
            url_.scheme = "file";
            url_.host = "";
            if (c == '/' || c == '\\') {
                state_ = State::FileSlash;
            } else if (base_ != nullptr && base_->scheme == "file") {
                url_.host = base_->host;
                url_.path = base_->path;
                url_.query = base_->query;
                if (!enter_query_or_fragment(c) && c != kEof) {
                    url_.query.reset();
                    if (!starts_with_windows_drive_letter(remaining_from(p_))) {
                        shorten_path(url_);
                    } else {
                        url_.path.clear();
                    }
                    state_ = State::Path;
                    --p_;
                }
            } else {
                state_ = State::Path;
                --p_;
            }
            return true;

        case State::FileSlash:
            if (c == '/' || c == '\\') {
                state_ = State::FileHost;
            } else {
                if (base_ != nullptr && base_->scheme == "file") {
                    url_.host = base_->host;
                    if (!starts_with_windows_drive_letter(remaining_from(p_)) &&
                        !base_->path.empty() &&
                        is_normalized_windows_drive_letter(base_->path[0])) {
                        url_.path.push_back(base_->path[0]);
                    }
                }
                state_ = State::Path;
                --p_;
            }
            return true;

        case State::FileHost:
            if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --p_;
                if (is_windows_drive_letter(buffer_)) {
                    state_ = State::Path;  // the buffer becomes the first path segment
                } else if (buffer_.empty()) {
                    url_.host = "";
                    state_ = State::PathStart;
                } else {
                    auto host = parse_host(buffer_, false);
                    if (!host) {
                        return false;
                    }
                    url_.host = *host == "localhost" ? "" : std::move(*host);
                    buffer_.clear();
                    state_ = State::PathStart;
                }
            } else {
                buffer_.push_back(ch);
            }
            return true;

        // For special schemes, one leading slash or backslash is consumed as the separator. For
        // others, '?' or '#' may follow the host directly, and end of input leaves the path empty.
        case State::PathStart:
            if (special()) {
                state_ = State::Path;
                if (c != '/' && c != '\\') {
                    --p_;
                }
            } else if (!enter_query_or_fragment(c) && c != kEof) {
                state_ = State::Path;
                if (c != '/') {
                    --p_;
                }
            }
            return true;

        case State::Path:
            // Each delimiter closes a segment: ".." drops the last segment and "." adds nothing.
            // When either one ends the path with no slash after it, an empty segment is pushed to
            // keep the trailing slash. Both "/a/b/.." and "/a/b/../" give "/a/".
            if (c == kEof || is_slash(c) || c == '?' || c == '#') {
                if (is_double_dot(buffer_)) {
                    shorten_path(url_);
                    if (!is_slash(c)) {
                        url_.path.emplace_back();
                    }
                } else if (is_single_dot(buffer_)) {
                    if (!is_slash(c)) {
                        url_.path.emplace_back();
                    }
                } else {
                    if (url_.scheme == "file" && url_.path.empty() &&
                        is_windows_drive_letter(buffer_)) {
                        // The first segment of a file path that is a drive letter is normalised
                        // from "C|" to "C:".
                        buffer_[1] = ':';
                    }
                    url_.path.push_back(std::move(buffer_));
                }
                buffer_.clear();
                // The return value is not needed: after a slash the state stays Path, and at end
                // of input nothing follows.
                enter_query_or_fragment(c);
            } else {
                // Bytes are encoded as they arrive, but '.' and '%' pass through, so the dot tests
                // see the input's own spelling.
                append_encoded(buffer_, ch, kPath);
            }
            return true;

        case State::OpaquePath:
            if (c == '?' || c == '#' || c == kEof) {
                // Spaces cannot end an opaque path: they would be trimmed when read back.
                auto& path = url_.path[0];
                // Stripping happens only before a query or fragment; at end of input preprocess
                // has already trimmed trailing spaces.
                while (c != kEof && !path.empty() && path.back() == ' ') {
                    path.pop_back();
                }
                enter_query_or_fragment(c);
            } else {
                // Only controls and non-ASCII bytes are escaped in an opaque path, so "mailto:a b"
                // keeps its space.
                append_encoded(url_.path[0], ch, kC0Control);
            }
            return true;

        case State::Query:
            if (c == '#') {
                url_.fragment = "";
                state_ = State::Fragment;
            } else if (c != kEof) {
                // Queries of special schemes also escape the apostrophe.
                append_encoded(*url_.query, ch, special() ? kSpecialQuery : kQuery);
            }
            return true;

        case State::Fragment:
            if (c != kEof) {
                // Everything after the first '#' belongs to the fragment, including further '#'
                // characters.
                append_encoded(*url_.fragment, ch, kFragment);
            }
            return true;
    }
    return false;
}

}  // namespace

// A host, even an empty one, produces "//", and userinfo appears only when non-empty. Without a
// host, a non-opaque path whose first segment is empty gets "/." in front, so the "//" that starts
// the path is not read back as an authority. Example: path ["", "x"] gives "foo:/.//x".
std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) {
                out += ":" + password;
            }
            out += "@";
        }
        out += host_text();
    } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
        out += "/.";
    }
    out += pathname();
    if (query) {
        out += "?" + *query;
    }
    if (fragment) {
        out += "#" + *fragment;
    }
    return out;
}

std::string Url::origin() const {
    if (scheme == "blob") {
        // The blob's path is parsed on its own as a URL.
        const auto inner = parse(pathname());
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) {
            return inner->origin();
        }
        return "null";
    }
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
        scheme == "ftp") {
        return scheme + "://" + host_text();
    }
    return "null";
}

std::string Url::protocol() const {
    return scheme + ":";
}

std::string Url::host_text() const {
    if (!host) {
        return {};
    }
    // The port appears only when explicit and non-default, since the parser drops default ports.
    return port ? *host + ":" + std::to_string(*port) : *host;
}

std::string Url::hostname() const {
    return host.value_or("");
}

std::string Url::port_text() const {
    return port ? std::to_string(*port) : "";
}

std::string Url::pathname() const {
    // An opaque path is a single string. Otherwise each segment is preceded by '/', so an empty
    // path gives "" and [""] gives "/".
    if (opaque_path) {
        return path.empty() ? std::string() : path[0];
    }
    std::string out;
    for (const auto& segment : path) {
        out += "/";
        out += segment;
    }
    return out;
}

std::string Url::search() const {
    // An empty query gives "" here, though href still writes the bare "?"; hash does the same for
    // "#".
    return query && !query->empty() ? "?" + *query : "";
}

std::string Url::hash() const {
    return fragment && !fragment->empty() ? "#" + *fragment : "";
}

std::optional<Url> parse(std::string_view input, const Url* base) {
    // Preprocessing runs first, so the parser only sees trimmed input free of tabs and newlines,
    // in well-formed UTF-8.
    return Parser(preprocess(input), base).run();
}

// Splits on '&' and skips empty sequences; the first '=' separates name from value, and a missing
// '=' gives an empty value. '+' becomes a space before percent-decoding, so "%2B" stays a plus.
// Example: "a=1&&b+c=%2B&d" gives (a,1), (b c,+), (d,"").
QueryPairs parse_form_urlencoded(std::string_view input) {
    QueryPairs pairs;
    std::size_t pos = 0;
    // The <= lets the text after the last '&' be read; an input ending in '&' yields one more
    // empty sequence, which is skipped.
    while (pos <= input.size()) {
        auto amp = input.find('&', pos);
        if (amp == std::string_view::npos) {
            amp = input.size();
        }
        const auto sequence = input.substr(pos, amp - pos);
        pos = amp + 1;
        if (sequence.empty()) {
            continue;
        }
        const auto eq = sequence.find('=');
        std::string name(sequence.substr(0, eq));
        std::string value(eq == std::string_view::npos ? std::string_view()
                                                       : sequence.substr(eq + 1));
        for (auto* s : {&name, &value}) {
            for (char& c : *s) {
                if (c == '+') {
                    c = ' ';
                }
            }
            *s = clean_utf8(percent_decode(*s));
        }
        pairs.emplace_back(std::move(name), std::move(value));
    }
    return pairs;
}

// Joins name=value pairs with '&', writing spaces as '+' and escaping everything in the form set,
// with order and duplicates kept. Example: ("a b", "x&y") gives "a+b=x%26y".
std::string serialize_form_urlencoded(const QueryPairs& pairs) {
    std::string out;
    auto append = [&out](std::string_view text) {
        for (const char c : clean_utf8(text)) {
            if (c == ' ') {
                out.push_back('+');
            } else {
                append_encoded(out, c, kFormUrlencoded);
            }
        }
    };
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) {
            out.push_back('&');
        }
        append(name);
        out.push_back('=');
        append(value);
    }
    return out;
}

}  // namespace lumaro::url
