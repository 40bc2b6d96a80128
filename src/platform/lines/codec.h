#pragma once
// What a host line does to the bytes between the wire and the UART: telnet
// (telnet.h), and for a caller whose terminal shows UTF-8 code page 437 as
// UTF-8 both ways; with ,utf8=auto the caller's terminal is asked first
// which of the two it shows (charset_probe.h). The UART side sees exactly
// the bytes the caller typed and the module sent. The line reads the
// codec through the calls below only.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "platform/lines/setting.h"
#include "platform/lines/wire.h"

struct CodecState;  // the codec's own
struct CodecStateFree {
  void operator()(CodecState* state) const;
};

struct LineCodec {
  // Written by the codec alone: see CodecPlain and CodecReady.
  bool Plain{true};
  bool Ready{true};
  std::unique_ptr<CodecState, CodecStateFree> State;
};

// The door's bytes pass unchanged to the wire: the line may store them
// itself.
inline bool CodecPlain(const LineCodec& codec) { return codec.Plain; }
// The codec can say how the door's bytes go to the caller (false while it
// asks the caller's terminal): the line takes no output until then.
inline bool CodecReady(const LineCodec& codec) { return codec.Ready; }

// Starts the codec for a line as its setting asks; the opening negotiation
// and the question to the terminal go into wire.
void StartCodec(LineCodec& codec, const LineSetting& setting, WireBytes& wire);
void StopCodec(LineCodec& codec);

// Decodes bytes from the wire into input (and telnet's answers into
// wire); false when the telnet stream is broken beyond repair.
bool DecodeFromWire(LineCodec& codec, const uint8_t* data, size_t size, std::deque<uint8_t>& input,
                    WireBytes& wire);
// Encodes one byte for the wire; only while the codec is ready.
void EncodeToWire(LineCodec& codec, uint8_t byte, WireBytes& wire);

// The caller's terminal: true while an answer is awaited (the character
// set, the window size). CodecStopAsking gives up waiting: code page 437
// unless the terminal said otherwise, what the caller typed meanwhile into
// input.
bool CodecAsking(const LineCodec& codec);
void CodecStopAsking(LineCodec& codec, std::deque<uint8_t>& input, WireBytes& wire);
// What the caller typed that the codec holds back while it asks, to go
// into input once asking is over: the line counts it with its input.
size_t CodecHeld(const LineCodec& codec);
// "utf8" or "cp437" once known, "" while asking.
std::string CodecCharset(const LineCodec& codec);
// The window the caller's terminal told (telnet NAWS): columns and rows,
// 0 and 0 until it has; left as they are on a line without telnet.
void CodecWindow(const LineCodec& codec, int& columns, int& rows);

// How many bytes at the start of pending complete the sequence (an escape
// sequence, a telnet command, a UTF-8 character) that the bytes written
// so far end inside; sent holds the last of them. 0 when they end whole.
size_t CodecCutRest(const LineCodec& codec, std::string_view sent, std::string_view pending);
