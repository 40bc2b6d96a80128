// Telnet through libtelnet, the caller's Enter, his window size, and the
// filter that keeps compression out.

#include "platform/lines/telnet.h"

#include <libtelnet.h>

namespace {

constexpr uint8_t TelnetIac = 255, TelnetSb = 250, TelnetSe = 240;

// Telnet data: the caller's Enter arrives as CR LF or CR NUL and is one CR.
void ReceivedData(TelnetLink& link, const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    uint8_t byte = uint8_t(data[i]);
    if (link.AfterCr && (byte == 0x00 || byte == 0x0A)) {
      link.AfterCr = false;
      continue;
    }
    link.AfterCr = byte == 0x0D;
    *link.Data += char(byte);
  }
}

// NAWS: columns and rows, 16 bits each, high byte first (libtelnet has
// already undoubled an IAC among them).
void ReceivedWindow(TelnetLink& link, const char* data, size_t size) {
  if (size != 4) return;
  auto word = [&](size_t at) { return int(uint8_t(data[at])) << 8 | int(uint8_t(data[at + 1])); };
  link.Columns = word(0);
  link.Rows = word(2);
  link.WindowAnswered = true;
}

void TelnetEvent(telnet_t*, telnet_event_t* event, void* user) {
  TelnetLink& link = *static_cast<TelnetLink*>(user);
  switch (event->type) {
    case TELNET_EV_DATA:
      if (link.Data) ReceivedData(link, event->data.buffer, event->data.size);
      break;
    case TELNET_EV_SEND:
      if (link.Wire) link.Wire->Append(std::string_view(event->data.buffer, event->data.size));
      break;
    case TELNET_EV_SUBNEGOTIATION:
      if (event->sub.telopt == TELNET_TELOPT_NAWS) ReceivedWindow(link, event->sub.buffer, event->sub.size);
      break;
    case TELNET_EV_ERROR:
      link.Failed = true;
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
// It also notes a refusal of NAWS, which libtelnet keeps to itself.

enum ScanState : uint8_t { Data, Iac, Option, SbOption, Sb, SbIac, Drop, DropIac };

bool IsOptionCommand(uint8_t b) { return b >= TELNET_WILL && b <= TELNET_DONT; }

// The byte after an IAC outside a subnegotiation (also the one that breaks
// a subnegotiation off: libtelnet then takes it as a command).
uint8_t AfterIac(TelnetLink& link, uint8_t b, std::string& out) {
  if (b == TelnetSb) return SbOption;
  out += char(TelnetIac);
  out += char(b);
  link.Verb = b;
  return IsOptionCommand(b) ? Option : Data;
}

uint8_t FilterByte(TelnetLink& link, uint8_t b, std::string& out) {
  switch (link.Scan) {
    case Data:
      if (b == TelnetIac) return Iac;
      out += char(b);
      return Data;
    case Iac:
      return AfterIac(link, b, out);
    case Option:
      if (link.Verb == TELNET_WONT && b == TELNET_TELOPT_NAWS) link.WindowAnswered = true;  // none will come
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
      return AfterIac(link, b, out);
    case Drop:
      return b == TelnetIac ? DropIac : Drop;
    default:  // DropIac
      if (b == TelnetSe) return Data;
      if (b == TelnetIac) return Drop;
      return AfterIac(link, b, out);
  }
}

const std::string& FilterCompression(TelnetLink& link, const uint8_t* data, size_t size) {
  link.Filtered.clear();
  for (size_t i = 0; i < size; ++i) link.Scan = FilterByte(link, data[i], link.Filtered);
  return link.Filtered;
}

// The door echoes, does without go-ahead and would know the caller's
// window; everything else is refused.
const telnet_telopt_t TelnetOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

bool StartTelnet(TelnetLink& link, WireBytes& wire) {
  link = TelnetLink{};
  link.Telnet = telnet_init(TelnetOptions, TelnetEvent, 0, &link);
  if (!link.Telnet) return false;
  link.Wire = &wire;
  telnet_negotiate(link.Telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(link.Telnet, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(link.Telnet, TELNET_DO, TELNET_TELOPT_SGA);
  telnet_negotiate(link.Telnet, TELNET_DO, TELNET_TELOPT_NAWS);
  link.Wire = nullptr;
  return true;
}

void StopTelnet(TelnetLink& link) {
  if (link.Telnet) telnet_free(link.Telnet);
  link = TelnetLink{};
}

bool TelnetReceive(TelnetLink& link, const uint8_t* bytes, size_t size, std::string& data,
                   WireBytes& wire) {
  link.Data = &data;
  link.Wire = &wire;
  const std::string& filtered = FilterCompression(link, bytes, size);
  telnet_recv(link.Telnet, filtered.data(), filtered.size());
  link.Data = nullptr;
  link.Wire = nullptr;
  return !link.Failed;
}

void TelnetSend(TelnetLink& link, const char* bytes, size_t size, WireBytes& wire) {
  link.Wire = &wire;
  telnet_send(link.Telnet, bytes, size);  // doubles IAC
  link.Wire = nullptr;
}
