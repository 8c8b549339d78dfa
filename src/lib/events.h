#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/json.h"

namespace lumaro {

// Broadcasts named events to every connected transport (the window bridge, the headless
// host, tests). emit() may be called from any thread; sinks run on the emitting thread, one
// at a time, so every sink sees events in one global order.
class EventEmitter {
public:
    using Sink = std::function<void(const std::string& name, const Json& payload)>;
    using Connection = std::size_t;

    Connection connect(Sink sink);
    void disconnect(Connection connection);
    void emit(std::string_view name, const Json& payload);

private:
    std::mutex mutex_;
    std::map<Connection, Sink> sinks_;
    Connection next_ = 1;
};

}  // namespace lumaro
