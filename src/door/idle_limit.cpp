#include "door/idle_limit.h"

#include <algorithm>
#include <string>

#include "door/node_log.h"
#include "entry/run_state.h"
#include "platform/console/screen_buffer.h"
#include "platform/os/settings.h"
#include "platform/pc/clock.h"
#include "text/colour.h"

namespace {

constexpr int32_t DefaultIdleSeconds = 300;
constexpr int32_t WarningLeadSeconds = 30;

int32_t IdleSeconds = DefaultIdleSeconds;
// One timer at a time: the warning's, then the limit's.
int IdleTimer = 0;
bool WarningDue = false;
bool LimitDue = false;

// How long before the limit the caller is warned; 0 for no warning.
int32_t Lead() { return std::min(WarningLeadSeconds, IdleSeconds / 2); }

std::string Duration(int32_t seconds) {
  if (seconds >= 60 && seconds % 60 == 0)
    return std::to_string(seconds / 60) + (seconds == 60 ? " minute" : " minutes");
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

void LimitPassed() {
  IdleTimer = 0;
  LimitDue = true;
}

void WarningPassed() {
  WarningDue = true;
  IdleTimer = ClockTimerAfter(int64_t(Lead()) * 1000, LimitPassed);
}

// A line of the door's own between the caller's prompt and his next key;
// what he types then shows in the default grey.
void TellCaller(const std::string& text) {
  ShowLine("");
  ShowLine(text + "`7");
}

}  // namespace

void ReadIdleLimit() { IdleSeconds = SecondsSetting("WARDWHISTLE_IDLE_SECONDS", DefaultIdleSeconds); }

void StartIdleWatch() {
  StopIdleWatch();
  if (LocalMode || IdleSeconds == 0) return;
  if (Lead() > 0)
    IdleTimer = ClockTimerAfter(int64_t(IdleSeconds - Lead()) * 1000, WarningPassed);
  else
    IdleTimer = ClockTimerAfter(int64_t(IdleSeconds) * 1000, LimitPassed);
}

void StopIdleWatch() {
  ClockCancelTimer(IdleTimer);
  IdleTimer = 0;
  WarningDue = LimitDue = false;
}

void IdleLimitPass() {
  if (WarningDue) {
    WarningDue = false;
    TellCaller("`@Are you still there`8? `%Press a key within `$" + Duration(Lead()) +
               "`%, or you go back to the BBS`8.");
  }
  if (!LimitDue) return;
  LimitDue = false;
  TellCaller("`@You have pressed no key for `$" + Duration(IdleSeconds) + "`8. `%You are returned to the BBS`8.");
  ConsoleWriteLine("");
  ConsoleWriteLine("Caller idle for " + Duration(IdleSeconds) + ", returning to BBS.");
  NodeLog("idle-limit", {{"seconds", std::to_string(IdleSeconds)}});
  EndRequested = true;
}

void ResetIdleLimit() {
  StopIdleWatch();
  IdleSeconds = DefaultIdleSeconds;
}
