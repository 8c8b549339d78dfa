#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumaro {

// Job identifier → process id of the job's running child. One lock; an entry lives from just
// after the child starts until its job ends or is cancelled.
class JobRegistry {
public:
    void register_job(const std::string& id, std::uint32_t pid);
    void unregister_job(const std::string& id);
    std::vector<std::uint32_t> take_all_jobs();
    std::optional<std::uint32_t> find(const std::string& id) const;
    std::size_t size() const;

    // Removes the entry and kills its process tree while still holding the lock, so a job
    // that ends meanwhile waits for the kill before it unregisters. False when `id` is
    // unknown or the kill found no process.
    bool cancel_job(const std::string& id);

    // Empties the registry under the lock, then kills each tree after releasing it, one
    // after the other. Used when the application quits.
    void kill_all();

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::uint32_t> jobs_;
};

}  // namespace lumaro
