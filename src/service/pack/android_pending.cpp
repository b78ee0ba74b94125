/*
 * Answers every Android build request with one fixed error, leaving it unread.
 */
#include "service/pack/android_pending.hpp"

namespace kivo {

boost::asio::awaitable<Status> build_android_package(AndroidBuildRequest) {
  co_return fail("Android packaging is not available in this build yet.");
}

}  // namespace kivo
