#pragma once
// Telnet on a host line, through libtelnet: the door offers to echo and to
// suppress go-ahead, asks for the caller's window size (NAWS) and refuses
// every other option. A 0xFF byte goes as IAC IAC; the caller's Enter (CR
// LF or CR NUL) arrives as one CR. A COMPRESS2 start the caller sends
// unasked (which libtelnet would obey, inflating what follows) is dropped
// before libtelnet sees it, so decoding never makes more bytes than it was
// given. The codec (codec.h) is its only user.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/lines/wire.h"

struct telnet_t;  // libtelnet's state

struct TelnetLink {
  telnet_t* Telnet{nullptr};
  bool Failed{false};
  bool AfterCr{false};
  uint8_t Scan{0};       // where the compression filter stands in the stream
  uint8_t Verb{0};       // the command it saw last
  std::string Filtered;  // the filter's output, kept so a read allocates nothing
  // The window size: asked at the start, answered by WILL and the
  // subnegotiation or by WONT; 0 while the caller has not said.
  bool WindowAnswered{false};
  int Columns{0};
  int Rows{0};
  // Where libtelnet's callback puts the data and the answers, set for the
  // length of one call.
  std::string* Data{nullptr};
  WireBytes* Wire{nullptr};
};

// The opening negotiation into wire; false when libtelnet could not start.
bool StartTelnet(TelnetLink& link, WireBytes& wire);
void StopTelnet(TelnetLink& link);

// The caller's data bytes from the wire into data, telnet's answers into
// wire; false when the stream is broken beyond repair.
bool TelnetReceive(TelnetLink& link, const uint8_t* bytes, size_t size, std::string& data,
                   WireBytes& wire);
// Bytes to the caller, IAC doubled.
void TelnetSend(TelnetLink& link, const char* bytes, size_t size, WireBytes& wire);
