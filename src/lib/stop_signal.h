#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace lumaro {

// One-shot stop request shared by a background watch and whoever may end it. The watch
// sleeps in wait_for() so that a stop wakes it at once instead of after its period.
class StopSignal {
public:
    void request_stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }

    bool stop_requested() const {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

    // Sleeps up to `period`; answers true when a stop was requested (before or meanwhile).
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> period) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, period, [this] { return stopped_; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
};

// The slot that WatchState and ClipboardState keep: at most one running watch's signal.
struct StopSlot {
    std::mutex mutex;
    std::shared_ptr<StopSignal> running;

    // Stores a fresh signal for a watch about to start. One still stored is fired, so that
    // no watch can outlive its slot.
    std::shared_ptr<StopSignal> arm() {
        auto signal = std::make_shared<StopSignal>();
        std::shared_ptr<StopSignal> previous;
        {
            std::lock_guard lock(mutex);
            previous = std::exchange(running, signal);
        }
        if (previous) {
            previous->request_stop();
        }
        return signal;
    }

    // Takes the running watch's signal out and fires it; a finished watch ignores it.
    void stop() {
        std::shared_ptr<StopSignal> taken;
        {
            std::lock_guard lock(mutex);
            taken = std::move(running);
        }
        if (taken) {
            taken->request_stop();
        }
    }
};

}  // namespace lumaro
