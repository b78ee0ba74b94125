// Web mode needs the static web server, which this build does not have yet.

#include "service/debug/session_modes.hpp"

namespace kivo {

boost::asio::awaitable<Result<DebugSession>> start_web_session(DebugSessionOptions&, const SessionSetup&,
                                                               std::shared_ptr<DebugHost>) {
  co_return fail("The web debug mode is not available in this build.");
}

}  // namespace kivo
