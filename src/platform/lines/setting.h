#pragma once
// The setting of a host line, as WARDWHISTLE_COM1 .. WARDWHISTLE_COM4 give
// it: one of
//   stdio | fd:N | listen:PORT | tcp:HOST:PORT | tty:DEVICE
// followed by any of ,telnet ,utf8 ,utf8=auto ,irq=N (docs/serial-lines.md).

#include <string>
#include <string_view>

enum class LineKind { None, Stdio, Fd, Listen, Tcp, Tty };

struct LineSetting {
  LineKind Kind{LineKind::None};
  int Fd{-1};          // fd:N
  int Port{0};         // listen:PORT, tcp:HOST:PORT
  std::string Host;    // tcp:HOST:PORT
  std::string Device;  // tty:DEVICE
  bool Telnet{false};
  bool Utf8{false};
  bool Utf8Auto{false};  // the caller's terminal is asked which it shows
  int Irq{-1};         // -1: the port's usual IRQ
};

// Reads a setting; false with a message for the sysop when it does not read.
bool ParseLineSetting(std::string_view text, LineSetting& setting, std::string& error);
// The setting reads and puts the caller on the standard streams.
bool IsStdioSetting(std::string_view text);
