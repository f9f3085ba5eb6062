// The lines of a trace file, split at CR LF; a last line without its end is marked so.
#pragma once

#include <string>
#include <vector>

namespace kova_test {

inline std::vector<std::string> TraceFileLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start != text.size()) lines.push_back(text.substr(start) + "<no line end>");
  return lines;
}

}  // namespace kova_test
