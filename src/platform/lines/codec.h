#pragma once
// What a host line does to the bytes between the wire and the UART: telnet
// (negotiation, IAC doubling, the caller's CR LF and CR NUL as one CR;
// libtelnet), and for a ,utf8 caller code page 437 as UTF-8 both ways.
// The UART side sees exactly the bytes the caller typed and the module
// sent. Every option the door did not offer stays refused; a caller's
// COMPRESS2 start (which libtelnet would obey unasked, inflating what
// follows) is dropped before libtelnet sees it, so decoding never makes
// more bytes than it was given.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

struct telnet_t;  // libtelnet's state

struct LineCodec {
  bool Utf8{false};
  telnet_t* Telnet{nullptr};
  bool TelnetFailed{false};
  bool AfterCr{false};
  uint8_t Scan{0};          // where the compression filter stands in the telnet stream
  std::string Filtered;     // the filter's output, kept so a read allocates nothing
  char Utf8Pending[4]{};    // the start of a character still arriving
  uint8_t Utf8PendingSize{0};
  // Where the telnet callback puts what it decodes and answers, set for
  // the length of one call.
  std::deque<uint8_t>* Input{nullptr};
  std::string* Wire{nullptr};
};

// Starts the codec for a line; a telnet line's opening negotiation goes
// into wire.
void StartCodec(LineCodec& codec, bool telnet, bool utf8, std::string& wire);
void StopCodec(LineCodec& codec);

// Decodes bytes from the wire into input (and telnet's answers into
// wire); false when the telnet stream is broken beyond repair.
bool DecodeFromWire(LineCodec& codec, const uint8_t* data, size_t size,
                    std::deque<uint8_t>& input, std::string& wire);
// Encodes one byte for the wire.
void EncodeToWire(LineCodec& codec, uint8_t byte, std::string& wire);
