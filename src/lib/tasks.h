#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace lumaro {

// Runs "task" commands and background work, each on its own thread: they spend their life
// waiting on child processes and the network, so a thread each is the simplest fair share.
// wait_idle() lets the headless host finish the running tasks before it exits.
class TaskPool {
public:
    TaskPool() = default;
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;
    ~TaskPool();

    void spawn(std::function<void()> work);
    void wait_idle();
    std::size_t running() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
};

}  // namespace lumaro
