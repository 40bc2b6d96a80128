// The parser of host-line settings.

#include "platform/lines/setting.h"

#include <charconv>

namespace {

// A decimal number from low to high filling the whole text.
bool ParseNumber(std::string_view text, int low, int high, int& value) {
  int v = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, v);
  // The sign test matters for "-0", which from_chars reads as 0 and a low of 0 would let through.
  // The empty test comes first so that text[0] is never read from nothing, and stop != end turns
  // away "80x".
  if (text.empty() || error != std::errc{} || stop != end || text[0] == '-' || text[0] == '+')
    return false;
  if (v < low || v > high) return false;
  // Stored only on success, so a refused number leaves the caller's default in place.
  value = v;
  return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  // substr stops at the end of a text shorter than the prefix, which then compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

bool ParseTcp(std::string_view hostPort, LineSetting& setting, std::string& error) {
  // The last colon splits, so an IPv6 host keeps its own: "[::1]:23" gives port 23 and "[::1]",
  // which loses its brackets below.
  size_t colon = hostPort.rfind(':');
  if (colon == std::string_view::npos || colon == 0 ||
      !ParseNumber(hostPort.substr(colon + 1), 1, 65535, setting.Port)) {
    error = "tcp:HOST:PORT needs a host and a port number from 1 to 65535";
    return false;
  }
  std::string_view host = hostPort.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  setting.Host = std::string(host);
  return true;
}

// Kind is set before the rest is checked, so after a false return the setting may be half filled.
bool ParseKind(std::string_view kind, LineSetting& setting, std::string& error) {
  if (kind == "stdio") {
    setting.Kind = LineKind::Stdio;
  } else if (StartsWith(kind, "fd:")) {
    setting.Kind = LineKind::Fd;
    if (!ParseNumber(kind.substr(3), 0, 1 << 20, setting.Fd)) {
      error = "fd:N needs a descriptor number";
      return false;
    }
  } else if (StartsWith(kind, "listen:")) {
    setting.Kind = LineKind::Listen;
    if (!ParseNumber(kind.substr(7), 0, 65535, setting.Port)) {
      error = "listen:PORT needs a port number from 0 to 65535";
      return false;
    }
  } else if (StartsWith(kind, "tcp:")) {
    setting.Kind = LineKind::Tcp;
    return ParseTcp(kind.substr(4), setting, error);
  } else if (StartsWith(kind, "tty:")) {
    setting.Kind = LineKind::Tty;
    setting.Device = std::string(kind.substr(4));
    if (setting.Device.empty()) {
      error = "tty:DEVICE needs a device path";
      return false;
    }
  } else {
    error = "expected stdio, fd:N, listen:PORT, tcp:HOST:PORT or tty:DEVICE";
    return false;
  }
  return true;
}

bool ParseOption(std::string_view option, LineSetting& setting, std::string& error) {
  if (option == "telnet") {
    setting.Telnet = true;
  } else if (option == "utf8") {
    setting.Utf8 = true;
  } else if (option == "utf8=auto") {
    setting.Utf8Auto = true;
  } else if (StartsWith(option, "irq=")) {
    // A repeated irq= overwrites the one before: the last wins.
    if (!ParseNumber(option.substr(4), 0, 15, setting.Irq)) {
      error = "irq=N needs an IRQ from 0 to 15";
      return false;
    }
  } else {
    error = "unknown option \"" + std::string(option) + "\" (telnet, utf8, utf8=auto or irq=N)";
    return false;
  }
  return true;
}

}  // namespace

bool ParseLineSetting(std::string_view text, LineSetting& setting, std::string& error) {
  // Nothing from an earlier parse survives into this one.
  setting = LineSetting{};
  size_t comma = text.find(',');
  if (!ParseKind(text.substr(0, comma), setting, error)) return false;
  // Each pass takes the text up to the next comma. A trailing comma, as in "stdio,", leaves an
  // empty option, which ParseOption refuses.
  while (comma != std::string_view::npos) {
    size_t start = comma + 1;
    comma = text.find(',', start);
    std::string_view option =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!ParseOption(option, setting, error)) return false;
  }
  // Checked after the loop, so the order of the two options makes no difference.
  if (setting.Utf8 && setting.Utf8Auto) {
    error = "utf8 and utf8=auto cannot both be set";
    return false;
  }
  return true;
}

bool IsStdioSetting(std::string_view text) {
  LineSetting setting;
  std::string error;
  // The whole text must parse: "stdio,irq=99" is false here, and its message is dropped.
  return ParseLineSetting(text, setting, error) && setting.Kind == LineKind::Stdio;
}
