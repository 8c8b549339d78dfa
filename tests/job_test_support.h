/*
 * Helpers for tests that run download jobs. EventLog connects to an EventEmitter when it is built
 * and records every event name and payload, so a test can read them later from its own thread.
 * JobFixture makes a temporary home and points XDG_DATA_HOME at a data folder inside it. It then
 * builds an App whose events feed an EventLog. Members are initialised in declaration order, so
 * the override is in place before App exists. log_ is destroyed before app_, so it disconnects
 * while the emitter is still alive.
 */
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "jobs/download.h"
#include "lib/app.h"
#include "lib/json.h"
#include "test_support.h"
#include "tools/locations.h"

namespace lumaro::test {

// Every event the core emits, in order.
class EventLog {
public:
    // The callback captures this and runs on whichever thread emits. The lock keeps entries_
    // consistent for readers on other threads.
    explicit EventLog(EventEmitter& events)
        : events_(events),
          connection_(events.connect([this](const std::string& name, const Json& payload) {
              std::lock_guard lock(mutex_);
              entries_.push_back({name, payload});
          })) {}
    // The emitter referenced by events_ must outlive this log. Disconnecting here stops it from
    // calling into a destroyed object.
    ~EventLog() { events_.disconnect(connection_); }
    // Copying is deleted because the registered callback holds this object's address.
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Payloads come back in emission order. The result is empty when no event had that name.
    std::vector<Json> payloads(const std::string& name) const {
        std::lock_guard lock(mutex_);
        std::vector<Json> found;
        for (const auto& [event, payload] : entries_) {
            if (event == name)
                found.push_back(payload);
        }
        return found;
    }
    std::vector<std::string> names() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> found;
        for (const auto& entry : entries_)
            found.push_back(entry.first);
        return found;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

private:
    EventEmitter& events_;
    EventEmitter::Connection connection_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Json>> entries_;
};

// A throwaway profile (XDG_DATA_HOME) with its own tools folder and an application handle.
class JobFixture {
public:
    // tools_dir() reads the environment, so it follows the XDG_DATA_HOME that data_home_ sets.
    std::filesystem::path tools() const { return tools_dir(); }
    std::filesystem::path dest() const { return home_ / "dest"; }

    // Links a system program into the tools folder under `name`.
    void link_tool(const std::string& name, const std::filesystem::path& target) const {
        // create_symlink throws if the name already exists, so each name can be linked only once
        // per fixture.
        std::filesystem::create_symlink(target, tools() / name);
    }

    // The fake tool as yt-dlp, playing `script`.
    void fake_ytdlp(const std::string& script) const {
        link_tool("yt-dlp", fake_tool_path());
        write_text(tools() / "yt-dlp.script", script);
    }

    DownloadRequest request(const std::string& url, const std::string& format = "v-best-mp4-audio",
                            const std::string& id = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d") const {
        DownloadRequest request;
        request.id = id;
        request.url = url;
        request.format = format;
        request.dest = dest().string();
        return request;
    }

    // The names in a folder, sorted; empty when it does not exist.
    static std::vector<std::string> listing(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        std::error_code error;
        // The error_code overloads turn a missing folder into an ended loop rather than an
        // exception.
        for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
             entry.increment(error)) {
            names.push_back(entry->path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir home_;
    ScopedEnv data_home_{"XDG_DATA_HOME", (home_ / "data").string()};
    App app_;
    EventLog log_{app_.events};
};

}  // namespace lumaro::test
