/*
 * Keeps the stop request in one atomic flag; relaxed order publishes no other data.
 */
#include "service/util/shutdown.hpp"

#include <atomic>

namespace kivo {

namespace {
std::atomic<bool> g_shutdown{false};
}

void request_shutdown() { g_shutdown.store(true, std::memory_order_relaxed); }

bool shutdown_requested() { return g_shutdown.load(std::memory_order_relaxed); }

}  // namespace kivo
