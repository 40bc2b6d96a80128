#pragma once
// The text-file rules the fuzz targets check the module against, written
// out afresh: the content ends at the first Ctrl-Z; a line ends at CR LF,
// at a CR alone or at an LF alone; a line keeps its first 255 characters;
// a last line without a line end still counts.

#include <string>
#include <vector>

namespace fuzz {

inline std::vector<std::string> TextLines(const std::string& bytes) {
  std::string content = bytes.substr(0, bytes.find('\x1a'));
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = content.size();
    lines.push_back(content.substr(pos, end - pos).substr(0, 255));
    pos = end;
    if (pos < content.size()) pos += content.compare(pos, 2, "\r\n") == 0 ? 2 : 1;
  }
  return lines;
}

inline std::string CrLfLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

// A text the local screen shows as it is: printable ASCII without colour
// codes, so the console's transcript holds it unchanged.
inline bool Plain(const std::string& text) {
  for (unsigned char c : text)
    if (c < 32 || c > 126 || c == '`') return false;
  return true;
}

}  // namespace fuzz
