// The bytes on their way to the wire.

#include "platform/lines/wire.h"

#include <algorithm>
#include <cstring>

void WireBytes::Append(std::string_view bytes) {
  if (End + bytes.size() > Storage.size()) {
    if (Start > 0) {  // the room the written bytes left first
      std::memmove(Storage.data(), Storage.data() + Start, Size());
      End -= Start;
      Start = 0;
    }
    if (End + bytes.size() > Storage.size()) Storage.resize(std::max(End + bytes.size(), 2 * Storage.size()));
  }
  std::memcpy(Storage.data() + End, bytes.data(), bytes.size());
  End += bytes.size();
}

void WireBytes::Drop(size_t size) {
  Start += size;
  if (Start == End) {
    Start = End = 0;
  } else if (Start > Storage.size() / 2) {
    std::memmove(Storage.data(), Storage.data() + Start, Size());
    End -= Start;
    Start = 0;
  }
}
