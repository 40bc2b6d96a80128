#pragma once
// Where the bytes written to a caller may end: never inside an escape
// sequence, a telnet command or a UTF-8 character, or his terminal (or his
// telnet program) takes what comes after for the rest of it. A line that
// goes down after a short write uses this to complete the cut sequence
// from what it still holds.

#include <cstddef>
#include <string_view>

// How many bytes at the start of pending complete the sequence that sent
// (the last bytes written, at least the longest sequence's worth) ends
// inside; 0 when it ends whole, at most pending's size. telnet: the wire
// carries telnet commands; utf8: its text is UTF-8.
size_t SequenceRest(std::string_view sent, std::string_view pending, bool telnet, bool utf8);

// The longest sequence the door sends, and so how much of what was
// written a line keeps to find a cut in.
constexpr size_t LongestSequence = 32;
