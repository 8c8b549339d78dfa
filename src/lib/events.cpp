/*
 * Keeps a map of sinks keyed by connection ids, counting up from 1, all under one mutex. emit
 * calls every sink in id order while holding that lock, and disconnecting an unknown id does
 * nothing.
 */
#include "lib/events.h"

namespace lumaro {

EventEmitter::Connection EventEmitter::connect(Sink sink) {
    std::lock_guard lock(mutex_);
    Connection connection = next_++;
    sinks_.emplace(connection, std::move(sink));
    return connection;
}

void EventEmitter::disconnect(Connection connection) {
    std::lock_guard lock(mutex_);
    sinks_.erase(connection);
}

void EventEmitter::emit(std::string_view name, const Json& payload) {
    std::lock_guard lock(mutex_);
    const std::string event_name(name);
    for (auto& [connection, sink] : sinks_) {
        sink(event_name, payload);
    }
}

}  // namespace lumaro
