// Arguments of the stand-in host service: from its registered command line and, when the
// service manager starts it with arguments, from those too (applied after, so they win).
#pragma once

#include <cstddef>
#include <string>

namespace demo_host {

struct HostOptions {
  bool console = false;               // --console: run outside the service manager
  unsigned port = 18765;              // --port N (1..65535)
  unsigned timer_ms = 3000;           // --timer-ms N: period of the timer exports; 0 = never
  std::string plugin;                 // --plugin PATH; empty: kova_websocket.dll beside the exe
  std::string log;                    // --log PATH; empty: KOVAWsCoreSvr-host.log beside the exe
  std::size_t max_message = 1048576;  // --max-message BYTES (1..268435456)
  // --hang-file PATH: while the host runs, a file at PATH makes it hang for good (see
  // ws_server.h); empty: never. For the rehearsal and the monitor's tests of a hung host.
  std::string hang_file;
};

// Applies the arguments in order onto *options. False on an unknown argument, a missing value
// or a number out of range, with *error saying which; *options may then be partly changed.
bool ParseHostArguments(int argc, const char* const* argv, HostOptions* options,
                        std::string* error);

}  // namespace demo_host
