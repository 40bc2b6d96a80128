#include "door/node_log.h"

#include <set>

#include "door/caller_terminal.h"
#include "door/setup.h"
#include "entry/run_state.h"
#include "platform/charset/cp437.h"
#include "platform/files/node_log.h"
#include "platform/lines/hostline.h"
#include "platform/os/signals.h"
#include "text/players.h"

namespace {

std::set<std::string> LoggedOnce;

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
  std::string line = time + " node=" + LogValue(NodeLabel()) + " event=" + LogValue(event);
  for (const auto& [key, value] : fields) line += " " + key + "=" + LogValue(value);
  return line;
}

void NodeLog(const std::string& event, const LogFields& fields) {
  if (NodeLogOn()) NodeLogAppend(NodeLogLine(LocalTimestamp(), event, fields));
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

void LogVisitStart() {
  LogFields fields = {{"caller", CallerName},
                      {"game", GameName},
                      {"line", LineForm()},
                      {"driver", DriverName()},
                      {"speed", std::to_string(LineSpeed)}};
  // What the caller's terminal was found to be, where his line found it.
  std::string charset = CallerCharset(), window = CallerWindow();
  if (!charset.empty()) fields.emplace_back("charset", charset);
  if (!window.empty()) fields.emplace_back("window", window);
  NodeLog("start", fields);
}

void LogRecordLoad(LoadOutcome loaded) {
  switch (loaded) {
    case LoadOutcome::Loaded:
      NodeLog("record-loaded", {{"game", GameName}, {"record", std::to_string(PlayerRecordNumber)}});
      break;
    case LoadOutcome::NotFound:
      NodeLog("record-not-found", {{"game", GameName}});
      break;
    case LoadOutcome::Locked:  // a hang-up ended the wait for the lock
      LogSignal();
      NodeLog("record-not-loaded", {{"game", GameName}});
      break;
  }
}

void LogRecordNotSaved(const std::string& reason) {
  LogSignal();  // when it is what ended the save's wait for the lock
  NodeLog("record-not-saved", {{"reason", reason}});
}

void LogSignal() {
  if (HangupSignalled()) NodeLogOnce("signal", {{"name", SignalName(HangupSignal())}});
}

// Exit codes other than 0 (the installer, a corrupted players.dat) and 1
// (every visit's end) are the error numbers of failed file operations. A
// signal that came only once the visit was ending is logged here.
void LogVisitEnd(int exitCode) {
  LogSignal();
  if (exitCode != 0 && exitCode != 1) NodeLog("file-error", {{"error", std::to_string(exitCode)}});
  NodeLog("exit", {{"code", std::to_string(exitCode)}});
}

void ResetNodeLogEvents() { LoggedOnce.clear(); }
