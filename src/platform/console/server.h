#pragma once
// The node's console served on a Unix-domain socket in the visit's current
// directory, "wardwhistle.NODE", so that a sysop can watch and steer a visit
// that was started with no terminal (zot2 --attach, zot2 --nodes).
//
// The socket is made with mode 0600 (socket_file.h), and every peer is
// checked with SO_PEERCRED (trust.h): the visit's own user and root get
// in, anyone else is refused and the refusal is shown on the console. A
// peer sends one request line:
//   "attach\n"  answered "ok\n", then the console's frames for as long as
//               the visit runs (the same drawing the local mirror gets,
//               from a model of the peer's own terminal); what the peer
//               sends afterwards are its terminal's key bytes, decoded as
//               the local keyboard's are. Among them, xterm's report of a
//               window's size ("ESC [ 8 ; rows ; columns t", keys.h) tells
//               the size of the peer's terminal, right after the request
//               and at every resize; the frames then fit that size (80x25
//               until one comes). A visit that knows no such report drops
//               it as a sequence it does not know, so old and new peers
//               and visits all go together.
//   "status\n"  answered "ok\n", one "key=value" line per field of the
//               status report, an empty line, and the end of the stream.
// A refused peer reads "refused\n", one too many "busy\n".

#include <poll.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/console/screen.h"

// What a status request reports, in order; the module supplies it.
using StatusField = std::pair<std::string, std::string>;
using StatusReporter = std::vector<StatusField> (*)();

// Serves the console of node in the current directory; the listening
// socket and every peer are watched by the event loop from then on. A
// socket left by a visit that died (a socket nobody answers on) is
// replaced; anything else in the way is left alone and the console not
// served, said on stderr. A directory every user may write is said on
// stderr too, and kept for the console (ConsoleServerDirectoryWarning).
bool ConsoleServerStart(const std::string& node, StatusReporter reporter);
// The warning about the node's directory, empty when there is none.
const std::string& ConsoleServerDirectoryWarning();
// Gives attached peers a moment (half a second at most) to take the last
// screen, closes them and removes the socket; idempotent.
void ConsoleServerStop(const ScreenCells& cells, int column, int row, bool cursorVisible);
// Removes the socket with async-signal-safe calls only.
void ConsoleServerEmergencyRemove();
bool ConsoleServerRunning();

// The console's part: a frame for every attached peer that has taken its
// last one (a peer that reads slowly gets the newest screen when it has
// caught up, so the buffer per peer stays one frame), and the keys the
// peers typed since the last call.
void ConsoleServerDraw(const ScreenCells& cells, int column, int row, bool cursorVisible, uint32_t bells);
std::string ConsoleServerTakeKeys();

size_t ConsoleServerAttachedCount();

// Where a refused peer is told to the sysop: the console's screen, which
// registers itself (wiring, which the reset keeps). Also said on stderr.
using ConsoleNoteSink = void (*)(const std::string& line);
void SetConsoleNoteSink(ConsoleNoteSink sink);

// Closes everything and removes the socket, without waiting.
void ResetConsoleServer();
