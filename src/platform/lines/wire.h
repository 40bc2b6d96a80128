#pragma once
// Bytes on their way to the caller's wire: what the codecs append and the
// line writes out, from the front. Its storage is the room it has, so that
// a byte appended where there is room is one store.

#include <cstddef>
#include <string_view>
#include <vector>

struct WireBytes {
  std::vector<char> Storage;
  size_t Start{0};  // the first byte not yet written
  size_t End{0};    // one past the last

  size_t Size() const { return End - Start; }
  std::string_view Pending() const { return {Storage.data() + Start, Size()}; }
  void Append(std::string_view bytes);
  void Push(char byte) { Append(std::string_view(&byte, 1)); }
  // The first size bytes were written: they go, and the storage is reused
  // from its start once it is empty (or moved down when half is gone).
  void Drop(size_t size);
  void Clear() { Start = End = 0; }
};
