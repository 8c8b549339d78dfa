/*
 * Decodes JSON command arguments into typed values with strict type checks, and writes the
 * messages that ArgReader stores. Each ArgDecoder specialisation rejects any other JSON type with
 * a reason that names the actual type. ArgReader::lookup finds keys, and fail_missing and
 * fail_type turn a key and a reason into the command's error text.
 */
#include "lib/args.h"

#include <limits>

namespace lumaro {

std::expected<std::string, std::string> ArgDecoder<std::string>::decode(const Json& value) {
    if (!value.is_string()) {
        return std::unexpected(std::string("type must be string, but is ") + value.type_name());
    }
    return value.get<std::string>();
}

std::expected<bool, std::string> ArgDecoder<bool>::decode(const Json& value) {
    if (!value.is_boolean()) {
        return std::unexpected(std::string("type must be boolean, but is ") + value.type_name());
    }
    return value.get<bool>();
}

std::expected<std::uint32_t, std::string> ArgDecoder<std::uint32_t>::decode(const Json& value) {
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    // Unsigned JSON numbers are read as 64-bit and bounded from above. Other integers, which may
    // be negative, are read as signed and must lie in 0..4294967295. For example -1 and 4294967296
    // fail with the range message, and 3.0 is refused as floating-point even though it is whole.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= kMax) {
            return static_cast<std::uint32_t>(number);
        }
        return std::unexpected("number " + std::to_string(number) +
                               " is out of range for an unsigned 32-bit integer");
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= 0 && number <= static_cast<std::int64_t>(kMax)) {
            return static_cast<std::uint32_t>(number);
        }
        return std::unexpected("number " + std::to_string(number) +
                               " is out of range for an unsigned 32-bit integer");
    }
    return std::unexpected(std::string("type must be an unsigned 32-bit integer, but is ") +
                           (value.is_number_float() ? "a floating-point number" : value.type_name()));
}

std::expected<WatchConfig, std::string> ArgDecoder<WatchConfig>::decode(const Json& value) {
    if (!value.is_object()) {
        return std::unexpected(std::string("type must be object, but is ") + value.type_name());
    }
    WatchConfig config;
    // Looks up one required member and reports its absence in the same style as the other
    // decoders.
    const auto member = [&](const char* name) -> std::expected<const Json*, std::string> {
        const auto found = value.find(name);
        if (found == value.end()) {
            return std::unexpected(std::string("missing field `") + name + "`");
        }
        return &*found;
    };
    const auto read_bool = [&](const char* name, bool& into) -> std::optional<std::string> {
        auto json = member(name);
        if (!json) return json.error();
        auto decoded = ArgDecoder<bool>::decode(**json);
        if (!decoded) return std::string(name) + ": " + decoded.error();
        into = *decoded;
        return std::nullopt;
    };
    const auto read_string = [&](const char* name, std::string& into) -> std::optional<std::string> {
        auto json = member(name);
        if (!json) return json.error();
        auto decoded = ArgDecoder<std::string>::decode(**json);
        if (!decoded) return std::string(name) + ": " + decoded.error();
        into = std::move(*decoded);
        return std::nullopt;
    };
    // The braced list evaluates all five reads left to right before the loop starts. So every
    // field is decoded, but only the first failure in that order is reported. Members other than
    // these five are ignored.
    for (auto failure : {read_bool("enabled", config.enabled), read_string("folder", config.folder),
                         read_string("kind", config.kind), read_string("target", config.target),
                         read_bool("loudnorm", config.loudnorm)}) {
        if (failure) {
            return std::unexpected(*failure);
        }
    }
    return config;
}

ArgReader::ArgReader(std::string_view command, const Json& args)
    : command_(command), args_(args) {}

// Arguments that are not an object behave as if every key were missing.
const Json* ArgReader::lookup(std::string_view key) const {
    if (!args_.is_object()) {
        return nullptr;
    }
    const auto found = args_.find(key);
    return found == args_.end() ? nullptr : &*found;
}

// Both failure writers overwrite error_. The header's templates call them only when no error is
// stored yet, so the first failure is the one kept.
void ArgReader::fail_missing(std::string_view key) {
    error_ = "commande " + command_ + " : argument « " + std::string(key) + " » manquant";
}

void ArgReader::fail_type(std::string_view key, const std::string& reason) {
    error_ = "commande " + command_ + " : argument « " + std::string(key) + " » invalide : " +
             reason;
}

}  // namespace lumaro
