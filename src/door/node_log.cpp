#include "door/node_log.h"

#include <set>

#include "door/caller_terminal.h"
#include "door/setup.h"
#include "entry/run_state.h"
#include "platform/charset/cp437.h"
#include "platform/files/dos_path.h"
#include "platform/files/node_log.h"
#include "platform/lines/hostline.h"
#include "platform/os/signals.h"

namespace {

// What the log knows of the visit so far.
struct VisitLog {
  bool Begun{false};         // door setup started: events belong to a visit
  bool CallerKnown{false};   // the node files are read
  bool StartWritten{false};
  std::string EndReason;     // the first event that ended the visit
};

VisitLog Visit;
std::set<std::string> LoggedOnce;

// The events that end a visit; the first to come is the exit's reason.
const std::set<std::string> EndingEvents = {"carrier-lost", "time-up",     "idle-limit",  "stalled-line",
                                            "eject",        "signal",      "port-failed", "record-not-found"};

std::string Hex2(uint8_t byte) {
  const char* digits = "0123456789abcdef";
  return {digits[byte >> 4], digits[byte & 15]};
}

std::string LogValue(const std::string& text) {
  bool quoted = text.empty();
  std::string value;
  for (char ch : text) {
    uint8_t c = uint8_t(ch);
    if (c < 32 || c == 127) {
      value += "\\x" + Hex2(c);
      quoted = true;
    } else if (c == '"' || c == '\\') {
      value += '\\';
      value += ch;
      quoted = true;
    } else if (c >= 0x80) {
      value += Cp437Utf8(c);
    } else {
      quoted = quoted || c == ' ' || c == '=' || c == '\'';
      value += ch;
    }
  }
  return quoted ? "\"" + value + "\"" : value;
}

std::string DriverName() {
  if (LocalMode) return "local";
  return UseFossil ? "fossil" : "uart";
}

}  // namespace

std::string NodeLogLine(const std::string& time, const std::string& event, const LogFields& fields) {
  std::string line = time + " node=" + LogValue(NodeLabel()) + " visit=" + LogValue(NodeLogVisitId()) +
                     " event=" + LogValue(event);
  for (const auto& [key, value] : fields) line += " " + key + "=" + LogValue(value);
  return line;
}

namespace {

void WriteLine(const std::string& event, const LogFields& fields) {
  NodeLogAppend(NodeLogLine(LocalTimestamp(), event, fields));
}

// The start names what is known when it is written: the game only when
// the search for it is done, the caller and his line once the node files
// have been read.
void WriteStart(const std::string* gameName) {
  Visit.StartWritten = true;
  LogFields fields;
  if (Visit.CallerKnown) fields.push_back({"caller", CallerName});
  if (gameName != nullptr) fields.push_back({"game", *gameName});
  if (Visit.CallerKnown) {
    fields.push_back({"line", LineForm()});
    fields.push_back({"driver", DriverName()});
    fields.push_back({"speed", std::to_string(LineSpeed)});
    // What the caller's terminal was found to be, where his line found it.
    std::string charset = CallerCharset(), window = CallerWindow();
    if (!charset.empty()) fields.push_back({"charset", charset});
    if (!window.empty()) fields.push_back({"window", window});
  }
  WriteLine("start", fields);
}

}  // namespace

void NodeLog(const std::string& event, const LogFields& fields) {
  if (!NodeLogOn()) return;
  if (Visit.Begun && !Visit.StartWritten) WriteStart(nullptr);
  if (Visit.EndReason.empty() && EndingEvents.count(event) != 0) Visit.EndReason = event;
  WriteLine(event, fields);
}

void NodeLogOnce(const std::string& event, const LogFields& fields) {
  if (LoggedOnce.insert(event).second) NodeLog(event, fields);
}

std::string NodeLabel() { return NodeName == "cfg" ? "0" : NodeName; }

std::string LineForm() {
  if (LocalMode) return "local";
  std::string setting = HostLineSettingText(NodePort - 1);
  return setting.empty() ? "none" : setting;
}

void LogVisitBegins() { Visit.Begun = true; }

void LogCallerKnown() { Visit.CallerKnown = true; }

void LogVisitStart(const std::string& gameName) {
  if (NodeLogOn() && !Visit.StartWritten) WriteStart(&gameName);
}

void LogRecordNotSaved(const std::string& reason) {
  LogSignal();  // a signal already come goes first, also where no lock wait logged it (not-found, gone)
  NodeLog("record-not-saved", {{"reason", reason}});
}

void LogSignal() {
  if (HangupSignalled()) NodeLogOnce("signal", {{"name", SignalName(HangupSignal())}});
}

// Exit codes other than 0 (in a visit: a corrupted players.dat) and 1
// (every visit's end) are the error numbers of failed file operations. A
// signal that came only once the visit was ending is logged here.
void LogVisitEnd(int exitCode) {
  LogSignal();
  bool fileError = exitCode != 0 && exitCode != 1;
  if (fileError) NodeLog("file-error", {{"error", std::to_string(exitCode)}, {"path", HaltedFilePath()}});
  std::string reason = fileError                  ? "file-error"
                       : exitCode == 0            ? "player-file-corrupted"
                       : !Visit.EndReason.empty() ? Visit.EndReason
                                                  : "left";
  NodeLog("exit", {{"code", std::to_string(exitCode)}, {"reason", reason}});
}

void ResetNodeLogEvents() {
  LoggedOnce.clear();
  Visit = VisitLog{};
}
