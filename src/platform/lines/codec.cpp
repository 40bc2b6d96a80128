// The host lines' codecs: telnet, code page 437 as UTF-8, and the question
// to the caller's terminal which of the two it shows.

#include "platform/lines/codec.h"

#include <cstring>

#include "platform/charset/cp437.h"
#include "platform/charset/utf8.h"
#include "platform/lines/charset_probe.h"
#include "platform/lines/sequence_cut.h"
#include "platform/lines/setting.h"
#include "platform/lines/telnet.h"

struct CodecState {
  TelnetLink Link;  // started only on a telnet line
  bool Telnet() const { return Link.Telnet != nullptr; }
  bool Utf8{false};  // the caller's terminal shows UTF-8
  CharsetProbe Probe;
  bool StoppedAsking{false};
  char Utf8Pending[4]{};  // the start of a character still arriving
  uint8_t Utf8PendingSize{0};
  std::string Data;     // telnet's data bytes of one read
  std::string Decided;  // what the probe hands on of one read
};

void CodecStateFree::operator()(CodecState* state) const {
  StopTelnet(state->Link);
  delete state;
}

namespace {

// The control characters an ANSI terminal acts on go out as themselves;
// the other low bytes are shown as their PC glyphs.
bool PassesAsControl(uint8_t byte) {
  switch (byte) {
    case 0x00: case 0x07: case 0x08: case 0x09: case 0x0A:
    case 0x0C: case 0x0D: case 0x1B:
      return true;
    default:
      return false;
  }
}

// The code page 437 byte for a character the caller typed, or -1.
int Cp437FromUnicode(char32_t code) {
  if (code < 0x80) return int(code);
  uint8_t byte = 0;
  return UnicodeToCp437(code, byte) ? byte : -1;
}

// A UTF-8 caller's bytes, whole characters only; what is not UTF-8 or has
// no glyph in code page 437 is dropped.
void ReceivedUtf8(CodecState& state, uint8_t byte, std::deque<uint8_t>& input) {
  char* pending = state.Utf8Pending;
  uint8_t& size = state.Utf8PendingSize;
  pending[size++] = char(byte);  // at most three bytes wait: a fourth completes or ends one
  while (size > 0) {
    char32_t code = 0;
    size_t length = 1;
    Utf8Status status = DecodeUtf8(std::string_view(pending, size), code, length);
    if (status == Utf8Status::Incomplete) return;
    if (status == Utf8Status::Complete) {
      int cp = Cp437FromUnicode(code);
      if (cp >= 0) input.push_back(uint8_t(cp));
    }
    std::memmove(pending, pending + length, size - length);
    size = uint8_t(size - length);
  }
}

void Received(CodecState& state, std::string_view bytes, std::deque<uint8_t>& input) {
  if (!state.Utf8) {
    input.insert(input.end(), bytes.begin(), bytes.end());
    return;
  }
  for (char byte : bytes) ReceivedUtf8(state, uint8_t(byte), input);
}

void SetFlags(LineCodec& codec) {
  const CodecState& state = *codec.State;
  codec.Ready = state.Probe.Now != CharsetProbe::Stage::Asking;
  codec.Plain = !state.Telnet() && !state.Utf8 && codec.Ready;
}

// Input passes unchanged too: also no report of the probe is still to be
// taken out (one that gave up waits for late ones).
bool PlainInput(const LineCodec& codec) {
  return codec.Plain && (!codec.State || codec.State->Probe.Now == CharsetProbe::Stage::Off);
}

// The probe has its answer: what the caller typed while it asked is read
// in the character set found.
void ProbeEnded(LineCodec& codec, std::deque<uint8_t>& input) {
  CodecState& state = *codec.State;
  state.Utf8 = state.Probe.Utf8;
  Received(state, state.Probe.Kept, input);
  state.Probe.Kept.clear();
  SetFlags(codec);
}

void SendRaw(CodecState& state, const std::string& bytes, WireBytes& wire) {
  if (state.Telnet())
    TelnetSend(state.Link, bytes.data(), bytes.size(), wire);
  else
    wire.Append(bytes);
}

}  // namespace

void StartCodec(LineCodec& codec, const LineSetting& setting, WireBytes& wire) {
  StopCodec(codec);
  codec.State.reset(new CodecState);
  CodecState& state = *codec.State;
  state.Utf8 = setting.Utf8;
  if (setting.Telnet) StartTelnet(state.Link, wire);  // a failed start leaves the line without telnet
  if (setting.Utf8Auto) SendRaw(state, StartCharsetProbe(state.Probe), wire);
  SetFlags(codec);
}

void StopCodec(LineCodec& codec) { codec = LineCodec{}; }

bool DecodeFromWire(LineCodec& codec, const uint8_t* data, size_t size, std::deque<uint8_t>& input,
                    WireBytes& wire) {
  if (PlainInput(codec)) {
    input.insert(input.end(), data, data + size);
    return true;
  }
  CodecState& state = *codec.State;
  bool whole = true;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (state.Telnet()) {
    state.Data.clear();
    whole = TelnetReceive(state.Link, data, size, state.Data, wire);
    bytes = state.Data;
  }
  if (state.Probe.Now == CharsetProbe::Stage::Off) {
    Received(state, bytes, input);
    return whole;
  }
  state.Decided.clear();
  if (ProbeReceive(state.Probe, bytes, state.Decided, wire)) ProbeEnded(codec, input);
  Received(state, state.Decided, input);
  SetFlags(codec);
  return whole;
}

void EncodeToWire(LineCodec& codec, uint8_t byte, WireBytes& wire) {
  if (codec.Plain) {
    wire.Push(char(byte));
    return;
  }
  CodecState& state = *codec.State;
  char encoded[4];
  size_t size = 1;
  encoded[0] = char(byte);
  if (state.Utf8 && (byte >= 0x80 || byte == 0x7F || (byte < 0x20 && !PassesAsControl(byte))))
    size = Cp437Utf8(byte).copy(encoded, sizeof encoded);
  if (state.Telnet())
    TelnetSend(state.Link, encoded, size, wire);
  else
    wire.Append(std::string_view(encoded, size));
}

bool CodecAsking(const LineCodec& codec) {
  if (!codec.State) return false;
  const CodecState& state = *codec.State;
  if (state.Probe.Now == CharsetProbe::Stage::Asking) return true;
  return state.Telnet() && !state.Link.WindowAnswered && !state.StoppedAsking;
}

void CodecStopAsking(LineCodec& codec, std::deque<uint8_t>& input, WireBytes& wire) {
  if (!codec.State) return;
  CodecState& state = *codec.State;
  state.StoppedAsking = true;
  if (state.Probe.Now != CharsetProbe::Stage::Asking) return;
  EndCharsetProbe(state.Probe, wire);
  ProbeEnded(codec, input);
}

size_t CodecHeld(const LineCodec& codec) {
  if (!codec.State) return 0;
  return codec.State->Probe.Kept.size() + codec.State->Probe.Partial.size();
}

std::string CodecCharset(const LineCodec& codec) {
  if (!codec.State) return "cp437";
  if (codec.State->Probe.Now == CharsetProbe::Stage::Asking) return "";
  return codec.State->Utf8 ? "utf8" : "cp437";
}

void CodecWindow(const LineCodec& codec, int& columns, int& rows) {
  if (!codec.State || !codec.State->Telnet()) return;
  columns = codec.State->Link.Columns;
  rows = codec.State->Link.Rows;
}

size_t CodecCutRest(const LineCodec& codec, std::string_view sent, std::string_view pending) {
  bool telnet = codec.State && codec.State->Telnet();
  bool utf8 = codec.State && codec.State->Utf8;
  return SequenceRest(sent, pending, telnet, utf8);
}
