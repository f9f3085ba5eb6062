// Arguments of the stand-in host service (see host_options.h).
#include "host_options.h"

#include <cstring>

namespace demo_host {

namespace {

// A whole decimal number in [low, high]; no sign, no spaces, no trailing text.
bool ParseNumber(const char* text, unsigned long long low, unsigned long long high,
                 unsigned long long* value) {
  // An empty or null text fails at once; leading zeros are accepted, so "007" gives 7.
  if (!text || !*text) return false;
  unsigned long long v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<unsigned>(*p - '0');
    // Checking after every digit keeps v at most high before the next multiply. With the highest
    // bound used here (268435456), v*10+9 stays well inside the type's range. "70000" for --port
    // fails at its fifth digit.
    if (v > high) return false;
  }
  // The low bound is checked only at the end, so "0" for --port passes the loop and fails here.
  if (v < low) return false;
  *value = v;
  return true;
}

}  // namespace

bool ParseHostArguments(int argc, const char* const* argv, HostOptions* options,
                        std::string* error) {
  // argv holds only the arguments, without the program name (main and ServiceMain pass argv+1).
  // Later arguments overwrite earlier ones, which is how start arguments win over the registered
  // command line.
  for (int i = 0; i < argc; ++i) {
    const char* name = argv[i];
    if (!name) continue;
    if (!std::strcmp(name, "--console")) {
      options->console = true;
      continue;
    }
    const bool known = !std::strcmp(name, "--port") || !std::strcmp(name, "--timer-ms") ||
                       !std::strcmp(name, "--plugin") || !std::strcmp(name, "--log") ||
                       !std::strcmp(name, "--max-message") || !std::strcmp(name, "--hang-file");
    if (!known) {
      *error = std::string("unknown argument '") + name + "'";
      return false;
    }
    // The next argument is taken as the value whatever it looks like, so "--log --console" sets
    // the log path to "--console".
    if (i + 1 >= argc || !argv[i + 1]) {
      *error = std::string(name) + " needs a value";
      return false;
    }
    const char* value = argv[++i];
    unsigned long long n = 0;
    if (!std::strcmp(name, "--port")) {
      if (!ParseNumber(value, 1, 65535, &n)) {
        *error = std::string("--port wants a number from 1 to 65535, not '") + value + "'";
        return false;
      }
      options->port = static_cast<unsigned>(n);
    } else if (!std::strcmp(name, "--timer-ms")) {
      if (!ParseNumber(value, 0, 86400000, &n)) {
        *error = std::string("--timer-ms wants a number from 0 to 86400000, not '") + value + "'";
        return false;
      }
      options->timer_ms = static_cast<unsigned>(n);
    } else if (!std::strcmp(name, "--max-message")) {
      if (!ParseNumber(value, 1, 268435456, &n)) {
        *error =
            std::string("--max-message wants a number from 1 to 268435456, not '") + value + "'";
        return false;
      }
      options->max_message = static_cast<std::size_t>(n);
    } else if (!*value) {
      *error = std::string(name) + " needs a non-empty path";
      return false;
    } else if (!std::strcmp(name, "--plugin")) {
      options->plugin = value;
    } else if (!std::strcmp(name, "--hang-file")) {
      options->hang_file = value;
    } else {
      // Only --log reaches this branch, since every other known name is handled above.
      options->log = value;
    }
  }
  return true;
}

}  // namespace demo_host
