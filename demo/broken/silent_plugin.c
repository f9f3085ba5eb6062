/* A plug-in that answers nothing, for check-broken.sh: it loads, hands the host a valid callback
   table and takes every message, but never sends an answer and never reports to the sync server.
   The rehearsal must fail on it and name the steps that went wrong. */
#include <windows.h>

static void WINAPI on_destroy(void* ignored) { (void)ignored; }
static void* WINAPI on_connect(void* server) { return server; }
static int WINAPI on_message(void* ignored1, void* server, void* ignored2, void* send_context,
                             const char* message, unsigned length) {
  (void)ignored1;
  (void)server;
  (void)ignored2;
  (void)send_context;
  (void)message;
  (void)length;
  return 0;
}
static void WINAPI on_disconnect(void* ignored, void* server) {
  (void)ignored;
  (void)server;
}

static void* const table[6] = {
    (void*)24, 0, (void*)on_destroy, (void*)on_connect, (void*)on_message, (void*)on_disconnect};

__declspec(dllexport) void* WINAPI kova_ws_init(void) { return (void*)table; }
__declspec(dllexport) void WINAPI timer_SyncSocketState(void) {}
__declspec(dllexport) void WINAPI timer_SyncRegisterInfo(void) {}
