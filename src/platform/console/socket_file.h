#pragma once
// The console socket's file: its name in the node's directory, made so
// that nobody else's file is ever replaced or removed, and the words the
// visit and the sysop's tools say on it (the protocol is in server.h).

#include <string>

constexpr char ConsoleSocketPrefix[] = "wardwhistle.";
constexpr char AttachRequest[] = "attach\n";
constexpr char StatusRequest[] = "status\n";

// The socket's name for a node, relative to the node's directory; empty
// when the node name cannot name one (empty, with a "/", or too long for a
// socket address).
std::string ConsoleSocketName(const std::string& node);

// Listens at name in the current directory with mode 0600; -1 when the
// console cannot be served there, said on stderr. A socket left by a
// visit that died (a socket nobody answers on) is replaced; anything else
// in the way is left alone.
int ListenAtSocketFile(const std::string& name);
// Removes the socket made by ListenAtSocketFile, and only that one: another
// one in its place belongs to someone else.
void RemoveSocketFile();
// The same with async-signal-safe calls only.
void RemoveSocketFileInEmergency();

// What is wrong with the current directory as a place for the socket: a
// directory every user may write (so another user could put a socket of
// his own at the console's name); empty when nothing is.
std::string SocketDirectoryWarning();

// Says a text about the console on stderr ("console: text").
void SayAboutConsole(const std::string& text);
