#pragma once
// Connecting a host line to its endpoint: the standard streams, a
// descriptor handed over by the BBS, a caller accepted on a loopback port,
// a TCP connection out, or a serial device. The waits for a caller and for
// a connection run in the event loop; SIGHUP or SIGTERM ends them.

#include <string>

#include "platform/lines/setting.h"

struct LineEnds {
  int In{-1};
  int Out{-1};
  bool Owned{false};  // opened here, so closed here too
};

// The descriptors of the line, or In < 0 after saying on stderr why not.
// name is the port's name for the messages ("COM1").
LineEnds ConnectLine(const std::string& name, const LineSetting& setting);
