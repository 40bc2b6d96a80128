#include "door/node_status.h"

#include "door/caller_terminal.h"
#include "door/node_log.h"
#include "door/output.h"
#include "door/setup.h"
#include "door/time_account.h"
#include "platform/console/screen_buffer.h"
#include "text/players.h"

std::string VisitLocation;

void ServeNodeConsole(const std::string& node) { ConsoleServerStart(node, NodeStatus); }

void ShowNodeConsoleWarning() {
  const std::string& warning = ConsoleServerDirectoryWarning();
  if (warning.empty()) return;
  ConsoleWriteLine("");
  ConsoleWriteLine(warning);
}

std::vector<StatusField> NodeStatus() {
  // Door setup switches the local colours on last, after the time account
  // has its start: only then are minutes left worth showing.
  std::string left = LocalColoursOn ? std::to_string(MinutesLeft()) : "";
  return {{"node", NodeLabel()},        {"caller", CallerName}, {"game", GameName},
          {"location", VisitLocation}, {"left", left},         {"line", LineForm()},
          {"charset", CallerCharset()}, {"window", CallerWindow()}};
}

void ResetNodeStatus() { VisitLocation.clear(); }
