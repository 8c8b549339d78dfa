/*
 * Validates and decodes UTF-8 through one helper, valid_sequence, which measures the well-formed
 * sequence at a position or, failing that, the span of bytes that one replacement stands for.
 * utf8_lossy copies valid sequences and substitutes the replacement for each invalid span.
 * is_valid_utf8 stops at the first invalid one, and next_code_point decodes a single sequence into
 * its value.
 */
#include "lib/utf8.h"

#include <cstdint>

namespace lumaro {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at `pos`, or 0 with `bad` set to how many bytes form
// the maximal invalid subpart that one U+FFFD replaces.
std::size_t valid_sequence(std::string_view s, std::size_t pos, std::size_t& bad) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t lead = byte(pos);
    bad = 1;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t need = 0;
    std::uint8_t lower = 0x80, upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        // These second-byte bounds follow the UTF-8 standard: E0 and F0 exclude overlong forms, ED
        // excludes surrogates, and F4 keeps values at or below U+10FFFF.
        if (lead == 0xE0) lower = 0xA0;
        if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) lower = 0x90;
        if (lead == 0xF4) upper = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // Reaching the end, or a byte outside its range, ends the invalid part just before that
        // byte: E2 82 41 gives bad = 2, so one replacement covers E2 82 and 41 is read anew.
        if (pos + k >= s.size()) {
            bad = k;
            return 0;
        }
        const std::uint8_t b = byte(pos + k);
        const std::uint8_t lo = k == 1 ? lower : 0x80;
        const std::uint8_t hi = k == 1 ? upper : 0xBF;
        if (b < lo || b > hi) {
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t length = valid_sequence(bytes, pos, bad);
        if (length > 0) {
            out.append(bytes.substr(pos, length));
            pos += length;
        } else {
            out.append(kReplacement);
            pos += bad;
        }
    }
    return out;
}

CodePoint next_code_point(std::string_view text, std::size_t pos) {
    std::size_t bad = 0;
    const std::size_t length = valid_sequence(text, pos, bad);
    if (length == 0) {
        // Unlike utf8_lossy, this steps over only one byte of an invalid sequence.
        return {0xFFFD, 1};
    }
    constexpr std::uint8_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    // The mask keeps the lead byte's payload bits; C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
    char32_t value = static_cast<std::uint8_t>(text[pos]) & kLeadMask[length];
    for (std::size_t k = 1; k < length; ++k) {
        value = (value << 6) | (static_cast<std::uint8_t>(text[pos + k]) & 0x3F);
    }
    return {value, length};
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t length = valid_sequence(bytes, pos, bad);
        if (length == 0) {
            return false;
        }
        pos += length;
    }
    return true;
}

}  // namespace lumaro
