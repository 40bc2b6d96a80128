// The host line's input decoding under arbitrary bytes from the caller: a
// socketpair as COM1 with telnet and/or UTF-8 decoding, the bytes sent in
// one go, and what the line hands to the UART compared with a decoding of
// the same bytes done here (telnet commands removed, IAC IAC as 255, CR LF
// and CR NUL as one CR, well-formed UTF-8 to code page 437). A storm (bit
// 2 of the first byte): the bytes sent over and over by a caller who never
// reads, and the line's output (telnet's answers) and input held to their
// bounds all the while.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "platform/charset/cp437.h"
#include "platform/lines/hostline.h"
#include "platform/pc/bios.h"

namespace {

constexpr uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, DONT = 254;

// The data bytes of a telnet stream (a COMPRESS2 start is a subnegotiation
// like any other: the line never lets compression in); false when it
// breaks off a subnegotiation with a byte other than SE: telnet does not
// say how a receiver picks the stream up again after that, and libtelnet's
// recovery depends on the option (a broken NEW-ENVIRON loses the next
// byte).
bool TelnetData(const std::string& in, std::string& out) {
  enum { Data, Iac, Option, Sub, SubData, SubIac } state = Data;
  for (size_t i = 0; i < in.size(); ++i) {
    uint8_t b = uint8_t(in[i]);
    switch (state) {
      case Data:
        if (b == IAC) state = Iac; else out += char(b);
        break;
      case Iac:
        if (b == IAC) { out += char(b); state = Data; }
        else if (b >= WILL && b <= DONT) state = Option;
        else if (b == SB) state = Sub;
        else state = Data;  // any other command carries no data
        break;
      case Option: state = Data; break;
      case Sub:
        state = SubData;
        break;
      case SubData:
        if (b == IAC) state = SubIac;
        break;
      case SubIac:
        if (b == SE) state = Data;
        else if (b == IAC) state = SubData;
        else return false;
        break;
    }
  }
  return true;
}

std::string CollapseEnter(const std::string& in) {
  std::string out;
  bool afterCr = false;
  for (char c : in) {
    if (afterCr && (c == '\0' || c == '\n')) {
      afterCr = false;
      continue;
    }
    afterCr = c == '\r';
    out += c;
  }
  return out;
}

// Strict UTF-8 to code page 437; false for a stream that is not
// well-formed UTF-8 (the decoding of such a stream is not checked).
bool Utf8ToCp437(const std::string& in, std::string& out) {
  for (size_t i = 0; i < in.size();) {
    uint8_t b = uint8_t(in[i]);
    uint32_t cp;
    size_t n;
    if (b < 0x80) { cp = b; n = 1; }
    else if (b >= 0xC2 && b <= 0xDF) { cp = b & 0x1F; n = 2; }
    else if (b >= 0xE0 && b <= 0xEF) { cp = b & 0x0F; n = 3; }
    else if (b >= 0xF0 && b <= 0xF4) { cp = b & 0x07; n = 4; }
    else return false;
    if (i + n > in.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      uint8_t c = uint8_t(in[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n;
    uint8_t byte = 0;
    if (cp < 0x80) out += char(cp);
    else if (UnicodeToCp437(char32_t(cp), byte)) out += char(byte);
  }
  return true;
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// What the line may hold for a caller who reads nothing: its output buffer
// and as much again of telnet's answers, plus the answers to one read.
constexpr size_t MostPending = 3 * 4096;
constexpr size_t MostInput = 16384;

// The storm: 256 KiB of the bytes over and over, written as the socket
// takes them, the line pumped between; nobody reads what it sends.
void Storm(const std::string& unit, int peer) {
  std::string flood;
  while (flood.size() < (256u << 10)) flood += unit;
  size_t sent = 0;
  for (int pass = 0, stuck = 0; sent < flood.size() && stuck < 8; ++pass) {
    ssize_t n = write(peer, flood.data() + sent, flood.size() - sent);
    stuck = n > 0 ? 0 : stuck + 1;
    if (n > 0) sent += size_t(n);
    IdleWait(0);
    fuzz::Check(HostLineOutputPending(0) <= MostPending, "the answers grew past their bound",
                std::to_string(HostLineOutputPending(0)));
    fuzz::Check(HostLineInputCount(0) <= MostInput, "the input grew past its bound",
                std::to_string(HostLineInputCount(0)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool telnet = data[0] & 1;
  bool utf8 = data[0] & 2;
  bool storm = data[0] & 4;
  std::string sent = fuzz::Bytes(data + 1, size - 1);
  if (storm && sent.empty()) return 0;

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  int peer = fds[0], door = fds[1];
  std::string setting = "fd:" + std::to_string(door) + (telnet ? ",telnet" : "") + (utf8 ? ",utf8" : "");
  setenv("WARDWHISTLE_COM1", setting.c_str(), 1);
  SetNonBlocking(peer);
  if (!storm)
    fuzz::Check(write(peer, sent.data(), sent.size()) == ssize_t(sent.size()), "the caller's bytes do not fit the socket");

  std::string got;
  bool carrier = false;
  int code = fuzz::Run([&] {
    fuzz::Check(HostLineRequest(0), "COM1 is configured");
    if (storm) {
      Storm(sent, peer);
      ResetHostLines();
      return;
    }
    for (int pass = 0; pass < 4; ++pass) {
      IdleWait(0);
      char answer[4096];
      while (read(peer, answer, sizeof answer) > 0) {  // the negotiation's replies
      }
    }
    uint8_t byte = 0;
    while (HostLineTakeByte(0, byte)) got += char(byte);
    carrier = HostLineCarrier(0);
    ResetHostLines();
  });
  close(peer);
  close(door);
  unsetenv("WARDWHISTLE_COM1");

  fuzz::Check(code == 0, "the line halted", std::to_string(code));
  if (storm) return 0;
  fuzz::Note(got);
  fuzz::Note(carrier ? "carrier" : "no carrier");
  fuzz::Check(got.size() <= sent.size(), "more bytes came out than went in");
  std::string expected = sent;
  bool plain = true;
  if (telnet) {
    expected.clear();
    plain = TelnetData(sent, expected);
    expected = CollapseEnter(expected);
  }
  if (plain) fuzz::Check(carrier, "plain telnet dropped the line");
  if (plain && utf8) {
    std::string decoded;
    plain = Utf8ToCp437(expected, decoded);
    expected = decoded;
  }
  if (plain) fuzz::Check(got == expected, "decoded input", fuzz::Shown(got) + " instead of " + fuzz::Shown(expected));
  return 0;
}
