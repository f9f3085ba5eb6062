// The plug-in kova_websocket: its entry export and the connection callbacks the host calls
// through wbs_callback_table.
#pragma once

#include <windows.h>

#include "host_interface.h"

extern const wbs_callback_table_t wbs_callback_table;

extern "C" {
// Export: sets up the log, the lookup lock and the library binding; returns the callback table
// (the same address on every call).
const wbs_callback_table_t* WINAPI kova_ws_init();
}

// The callbacks of the table.
void WINAPI wbs_on_destroy(void* ignored);
server* WINAPI wbs_on_connect(server* srv);
int WINAPI wbs_on_message(void* ignored1, server* srv, void* ignored2, void* send_context,
                          const char* message, unsigned int length);
void WINAPI wbs_on_disconnect(void* ignored, server* srv);
