// Requests to stop (an interrupt key, a termination request, a hang-up) are
// noted instead of ending the process at once, so that a program can finish
// or undo what it is doing and then stop. A closed standard output or pipe
// then makes writes fail instead of ending the process. Programs started
// afterwards get the usual behaviour again.
#pragma once

namespace platform {

// From now on stop requests are only noted, and a closed pipe only fails
// writes (as catch_broken_pipes does). Call once, at start-up.
void defer_stop_requests();

// From now on a write to a closed pipe fails with an error instead of
// ending the process; stop requests keep their usual effect.
void catch_broken_pipes();

// The first stop request received since defer_stop_requests(): its signal
// number, or 0 when none came.
int stop_request();

}  // namespace platform
