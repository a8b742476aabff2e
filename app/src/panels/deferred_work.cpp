/*
 * Queues callbacks until run_deferred_work runs them in order.
 */
#include "carvell/app/deferred_work.hpp"

#include <utility>
#include <vector>

namespace panel {

namespace {

std::vector<std::function<void()>> g_deferred;

}  // namespace

void defer_until_unlocked(std::function<void()> work) { g_deferred.push_back(std::move(work)); }

void run_deferred_work() {
    std::vector<std::function<void()>> due;
    // Swapped out first, so work that defers more cannot disturb the loop.
    due.swap(g_deferred);
    for (auto& work : due) work();
}

}  // namespace panel
