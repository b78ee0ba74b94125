#pragma once

// The process-wide request to stop: set when the user interrupts the program
// (Ctrl+C, SIGTERM), so that long blocking jobs that are not cancelled through
// a task (an extraction in progress) end early and remove what they made.

namespace kivo {

void request_shutdown();
bool shutdown_requested();

}  // namespace kivo
