// A folder's or file's access list in the log tests, as far as Wine keeps one (as Unix mode bits):
// opened up to everyone, and judged by the same check the log facility uses.
#pragma once

#include <string>

#include "writer_check.h"

namespace kova_test {

// Gives Everyone write access to the folder or file (Wine makes its "others" mode bits
// writable). False when the list could not be set.
bool GrantEveryoneWrite(const std::string& path);

// The verdict on the folder or file as it reads back now: may an account other than SYSTEM,
// Administrators and this process's change it or what is made in it?
kova::WriterCheck CheckWritersOf(const std::string& path);
// The same for the given rights, on the object alone or (childrenToo) also on what is made in it.
kova::WriterCheck CheckWritersOf(const std::string& path, ACCESS_MASK rights, bool childrenToo);

}  // namespace kova_test
