// Stop requests on Windows: the console's interrupt key (Ctrl+C), its break
// key, the closing of the console window, logoff and shutdown are noted by a
// console control handler instead of ending the process. Ctrl+C is noted as
// SIGINT, the others as SIGTERM. Writes to a closed pipe already fail with
// an error on Windows, so there is nothing to catch for them.
#include "platform/stop_signals.h"

#include <windows.h>

#include <csignal>

namespace platform {

namespace {

volatile LONG g_stop_request = 0;

BOOL WINAPI note_stop_request(DWORD event) {
    const LONG signal_number = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
    InterlockedCompareExchange(&g_stop_request, signal_number, 0);
    return TRUE;
}

}  // namespace

void defer_stop_requests() { SetConsoleCtrlHandler(note_stop_request, TRUE); }

void catch_broken_pipes() {}

int stop_request() { return static_cast<int>(g_stop_request); }

}  // namespace platform
