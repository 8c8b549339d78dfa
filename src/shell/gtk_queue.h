#pragma once

#include <functional>

namespace lumaro::shell {

// Runs `work` on the GTK main loop's thread. Callable from any thread; work items run in the
// order they were posted, never inline, so replies and events reach the page in the order
// the core produced them.
void post_to_gtk(std::function<void()> work);

}  // namespace lumaro::shell
