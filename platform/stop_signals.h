// Requests to stop (an interrupt key, a termination request, a hang-up) are
// noted instead of ending the process at once, so that a program can finish
// or undo what it is doing and then stop. A closed standard output or pipe
// then makes writes fail instead of ending the process. Programs started
// afterwards get the usual behaviour again.
#pragma once

namespace platform {

// From now on stop requests are only noted. Call once, at start-up.
void defer_stop_requests();

// The first stop request received since defer_stop_requests(): its signal
// number, or 0 when none came.
int stop_request();

}  // namespace platform
