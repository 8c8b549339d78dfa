#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "watch_folder/watch_folder.h"

namespace lumaro {

// Strict readers from one JSON value into an argument's declared type. The error is the
// reader's reason, in the JSON library's own words.
template <class T>
struct ArgDecoder;

template <>
struct ArgDecoder<std::string> {
    static std::expected<std::string, std::string> decode(const Json& value);
};
template <>
struct ArgDecoder<bool> {
    static std::expected<bool, std::string> decode(const Json& value);
};
template <>
struct ArgDecoder<std::uint32_t> {
    static std::expected<std::uint32_t, std::string> decode(const Json& value);
};
template <>
struct ArgDecoder<WatchConfig> {
    static std::expected<WatchConfig, std::string> decode(const Json& value);
};
template <class T>
struct ArgDecoder<std::vector<T>> {
    static std::expected<std::vector<T>, std::string> decode(const Json& value) {
        if (!value.is_array()) {
            return std::unexpected(std::string("type must be array, but is ") +
                                   value.type_name());
        }
        std::vector<T> items;
        items.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            auto item = ArgDecoder<T>::decode(value[i]);
            if (!item) {
                return std::unexpected("element " + std::to_string(i) + ": " + item.error());
            }
            items.push_back(std::move(*item));
        }
        return items;
    }
};

// Reads a command's arguments by key. The first missing or ill-typed key is remembered and
// every later read is skipped, so the command body never runs on a partial decode.
class ArgReader {
public:
    ArgReader(std::string_view command, const Json& args);

    template <class T>
    T required(std::string_view key) {
        const Json* value = lookup(key);
        if (value == nullptr) {
            if (!error_) {
                fail_missing(key);
            }
            return T{};
        }
        return take<T>(key, *value);
    }

    // An argument marked "or null": absent and null both read as empty.
    template <class T>
    std::optional<T> nullable(std::string_view key) {
        const Json* value = lookup(key);
        if (value == nullptr || value->is_null()) {
            return std::nullopt;
        }
        return take<T>(key, *value);
    }

    const std::optional<std::string>& error() const { return error_; }

private:
    const Json* lookup(std::string_view key) const;
    void fail_missing(std::string_view key);
    void fail_type(std::string_view key, const std::string& reason);

    template <class T>
    T take(std::string_view key, const Json& value) {
        if (error_) {
            return T{};
        }
        auto decoded = ArgDecoder<T>::decode(value);
        if (!decoded) {
            fail_type(key, decoded.error());
            return T{};
        }
        return std::move(*decoded);
    }

    std::string command_;
    const Json& args_;
    std::optional<std::string> error_;
};

}  // namespace lumaro
