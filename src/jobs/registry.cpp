/*
 * Keeps the map from job id to child process id behind one mutex and ends jobs through
 * kill_process_tree. Each method holds the lock for its whole body. kill_all instead drains the
 * map through take_all_jobs first, so its kills run without the lock held.
 */
#include "jobs/registry.h"

#include "platform/process.h"

namespace lumaro {

void JobRegistry::register_job(const std::string& id, std::uint32_t pid) {
    std::lock_guard lock(mutex_);
    // Registering an id that is already present replaces its pid instead of failing.
    jobs_.insert_or_assign(id, pid);
}

void JobRegistry::unregister_job(const std::string& id) {
    std::lock_guard lock(mutex_);
    jobs_.erase(id);
}

std::vector<std::uint32_t> JobRegistry::take_all_jobs() {
    std::lock_guard lock(mutex_);
    std::vector<std::uint32_t> pids;
    pids.reserve(jobs_.size());
    for (const auto& [id, pid] : jobs_) {
        pids.push_back(pid);
    }
    jobs_.clear();
    return pids;
}

std::optional<std::uint32_t> JobRegistry::find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto found = jobs_.find(id);
    if (found == jobs_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::size_t JobRegistry::size() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

bool JobRegistry::cancel_job(const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto found = jobs_.find(id);
    if (found == jobs_.end()) {
        return false;
    }
    const std::uint32_t pid = found->second;
    jobs_.erase(found);
    // The entry is already erased, so it stays removed even when kill_process_tree reports false.
    return kill_process_tree(pid);
}

void JobRegistry::kill_all() {
    for (const std::uint32_t pid : take_all_jobs()) {
        kill_process_tree(pid);
    }
}

}  // namespace lumaro
