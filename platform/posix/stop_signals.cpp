// Stop requests on the host: SIGINT, SIGTERM and SIGHUP set a flag; SIGPIPE
// is caught and does nothing, so that a write to a closed pipe fails with an
// error. Caught signals go back to their default action in a started
// program, which an ignored signal would not.
#include "platform/stop_signals.h"

#include <csignal>

namespace platform {

namespace {

volatile std::sig_atomic_t g_stop_request = 0;

extern "C" void note_stop_request(int signal_number) {
    if (g_stop_request == 0) g_stop_request = signal_number;
}

extern "C" void ignore_signal(int) {}

// A stop request interrupts a call that waits (a write to a pipe nobody
// reads), so that the program sees it; the file layer repeats the calls a
// stop may interrupt.
void catch_signal(int signal_number, void (*handler)(int), bool restart = true) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = restart ? SA_RESTART : 0;
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

void defer_stop_requests() {
    catch_signal(SIGINT, note_stop_request, false);
    catch_signal(SIGTERM, note_stop_request, false);
    catch_signal(SIGHUP, note_stop_request, false);
    catch_broken_pipes();
}

void catch_broken_pipes() { catch_signal(SIGPIPE, ignore_signal); }

int stop_request() { return g_stop_request; }

}  // namespace platform
