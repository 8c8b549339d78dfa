#include "shell/gtk_queue.h"

#include <glib.h>

#include <deque>
#include <mutex>
#include <utility>

namespace lumaro::shell {
namespace {

struct Queue {
    std::mutex mutex;
    std::deque<std::function<void()>> items;
    bool scheduled = false;
};

Queue& queue() {
    static Queue* instance = new Queue();  // lives until exit; workers may post at any time
    return *instance;
}

// Runs on the GTK thread: drains what was posted so far, in order.
gboolean drain(gpointer) {
    Queue& q = queue();
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(q.mutex);
        batch.swap(q.items);
        q.scheduled = false;
    }
    for (auto& work : batch) {
        work();
    }
    return G_SOURCE_REMOVE;
}

}  // namespace

void post_to_gtk(std::function<void()> work) {
    Queue& q = queue();
    bool schedule = false;
    {
        std::lock_guard lock(q.mutex);
        q.items.push_back(std::move(work));
        schedule = !std::exchange(q.scheduled, true);
    }
    if (schedule) {
        g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
    }
}

}  // namespace lumaro::shell
