/*
 * Counts live task threads under a mutex and wakes waiters when the count returns to zero. Each
 * thread is detached, so waiting on that count is how callers, the destructor included, learn that
 * every task is done.
 */
#include "lib/tasks.h"

#include <cstdio>
#include <exception>
#include <thread>

namespace lumaro {

TaskPool::~TaskPool() { wait_idle(); }

void TaskPool::spawn(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        // Counted before the thread starts, so a wait_idle right after spawn cannot see zero.
        ++running_;
    }
    std::thread([this, work = std::move(work)]() mutable {
        try {
            work();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "[tasks] tâche interrompue : %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "[tasks] tâche interrompue\n");
        }
        work = nullptr;  // release captured state before announcing the end
        std::lock_guard lock(mutex_);
        if (--running_ == 0) {
            idle_.notify_all();
        }
    }).detach();
}

void TaskPool::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
}

std::size_t TaskPool::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

}  // namespace lumaro
