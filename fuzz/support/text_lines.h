// The lines of a host text member as its format defines them: a line ends
// at CR, LF or CR LF, and a last line without an end counts when it is not
// empty. Kept apart from the host's own splitter so harnesses check it.
#pragma once

#include <string>
#include <vector>

inline std::vector<std::string> TextMemberLines(const std::string& bytes) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    if (bytes[i] == '\r' || bytes[i] == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += bytes[i];
    }
  }
  if (lines.back().empty()) lines.pop_back();
  return lines;
}
