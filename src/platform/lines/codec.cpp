// The host lines' codecs: telnet through libtelnet, CR handling, UTF-8.

#include "platform/lines/codec.h"

#include <libtelnet.h>

#include <cstring>

#include "platform/charset/cp437.h"
#include "platform/charset/utf8.h"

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
void ReceivedUtf8(LineCodec& codec, uint8_t byte, std::deque<uint8_t>& input) {
  char* pending = codec.Utf8Pending;
  uint8_t& size = codec.Utf8PendingSize;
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

void Received(LineCodec& codec, uint8_t byte, std::deque<uint8_t>& input) {
  if (codec.Utf8)
    ReceivedUtf8(codec, byte, input);
  else
    input.push_back(byte);
}

// Telnet data: the caller's Enter arrives as CR LF or CR NUL and is one CR.
void ReceivedTelnetData(LineCodec& codec, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    uint8_t byte = data[i];
    if (codec.AfterCr && (byte == 0x00 || byte == 0x0A)) {
      codec.AfterCr = false;
      continue;
    }
    codec.AfterCr = byte == 0x0D;
    Received(codec, byte, *codec.Input);
  }
}

void TelnetEvent(telnet_t*, telnet_event_t* event, void* user) {
  LineCodec& codec = *static_cast<LineCodec*>(user);
  switch (event->type) {
    case TELNET_EV_DATA:
      if (codec.Input)
        ReceivedTelnetData(codec, reinterpret_cast<const uint8_t*>(event->data.buffer),
                           event->data.size);
      break;
    case TELNET_EV_SEND:
      if (codec.Wire) codec.Wire->append(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_ERROR:
      codec.TelnetFailed = true;
      break;
    default:
      break;  // negotiation is answered by libtelnet from the option table
  }
}

// ---- the compression filter ----
//
// Follows the telnet stream's commands as libtelnet parses them, and drops
// every subnegotiation of COMPRESS2 (IAC SB 86 ... IAC SE) whole. "IAC" and
// "IAC SB" are held back until the byte after them shows what they start.

enum ScanState : uint8_t { Data, Iac, Option, SbOption, Sb, SbIac, Drop, DropIac };

constexpr uint8_t TelnetIac = 255, TelnetSb = 250, TelnetSe = 240;

bool IsOptionCommand(uint8_t b) { return b >= TELNET_WILL && b <= TELNET_DONT; }

// The byte after an IAC outside a subnegotiation (also the one that breaks
// a subnegotiation off: libtelnet then takes it as a command).
uint8_t AfterIac(uint8_t b, std::string& out) {
  if (b == TelnetSb) return SbOption;
  out += char(TelnetIac);
  out += char(b);
  return IsOptionCommand(b) ? Option : Data;
}

uint8_t FilterByte(uint8_t state, uint8_t b, std::string& out) {
  switch (state) {
    case Data:
      if (b == TelnetIac) return Iac;
      out += char(b);
      return Data;
    case Iac:
      return AfterIac(b, out);
    case Option:
      out += char(b);
      return Data;
    case SbOption:
      if (b == TELNET_TELOPT_COMPRESS2) return Drop;
      out += char(TelnetIac);
      out += char(TelnetSb);
      out += char(b);
      return Sb;
    case Sb:
      if (b == TelnetIac) return SbIac;
      out += char(b);
      return Sb;
    case SbIac:
      if (b == TelnetSe || b == TelnetIac) {
        out += char(TelnetIac);
        out += char(b);
        return b == TelnetSe ? Data : Sb;
      }
      // libtelnet ends a subnegotiation broken off by a command and then
      // carries the command out; one that starts another is held back as
      // ever, so the first is ended here.
      if (b == TelnetSb) {
        out += char(TelnetIac);
        out += char(TelnetSe);
      }
      return AfterIac(b, out);
    case Drop:
      return b == TelnetIac ? DropIac : Drop;
    default:  // DropIac
      if (b == TelnetSe) return Data;
      if (b == TelnetIac) return Drop;
      return AfterIac(b, out);
  }
}

const std::string& FilterCompression(LineCodec& codec, const uint8_t* data, size_t size) {
  codec.Filtered.clear();
  for (size_t i = 0; i < size; ++i) codec.Scan = FilterByte(codec.Scan, data[i], codec.Filtered);
  return codec.Filtered;
}

// The door echoes and does without go-ahead; everything else is refused.
const telnet_telopt_t TelnetOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

void StartCodec(LineCodec& codec, bool telnet, bool utf8, std::string& wire) {
  StopCodec(codec);
  codec.Utf8 = utf8;
  if (!telnet) return;
  codec.Telnet = telnet_init(TelnetOptions, TelnetEvent, 0, &codec);
  if (!codec.Telnet) return;
  codec.Wire = &wire;
  telnet_negotiate(codec.Telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(codec.Telnet, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(codec.Telnet, TELNET_DO, TELNET_TELOPT_SGA);
  codec.Wire = nullptr;
}

void StopCodec(LineCodec& codec) {
  if (codec.Telnet) telnet_free(codec.Telnet);
  codec = LineCodec{};
}

bool DecodeFromWire(LineCodec& codec, const uint8_t* data, size_t size,
                    std::deque<uint8_t>& input, std::string& wire) {
  if (!codec.Telnet) {
    for (size_t i = 0; i < size; ++i) Received(codec, data[i], input);
    return true;
  }
  codec.Input = &input;
  codec.Wire = &wire;
  const std::string& filtered = FilterCompression(codec, data, size);
  telnet_recv(codec.Telnet, filtered.data(), filtered.size());
  codec.Input = nullptr;
  codec.Wire = nullptr;
  return !codec.TelnetFailed;
}

void EncodeToWire(LineCodec& codec, uint8_t byte, std::string& wire) {
  if (!codec.Telnet && !codec.Utf8) {
    wire += char(byte);
    return;
  }
  char encoded[4];
  size_t size = 1;
  encoded[0] = char(byte);
  if (codec.Utf8 && (byte >= 0x80 || byte == 0x7F || (byte < 0x20 && !PassesAsControl(byte))))
    size = Cp437Utf8(byte).copy(encoded, sizeof encoded);
  if (!codec.Telnet) {
    wire.append(encoded, size);
    return;
  }
  codec.Wire = &wire;
  telnet_send(codec.Telnet, encoded, size);  // doubles IAC
  codec.Wire = nullptr;
}
