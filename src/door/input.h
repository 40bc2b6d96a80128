#pragma once
// Door input: the key wait over the caller's line and the local keyboard,
// line input with stacked answers, the sysop's keys, chat and carrier.

#include <string>

extern std::string StackedAnswers;
extern bool ChatActive;
extern bool KeyFromCaller;

char GetKey();
// True when nobody can answer any more: outside LocalMode the carrier is
// gone; in LocalMode the local keyboard is gone.
bool CarrierGone();
// True once the visit is to end: EndRequested is up, or nobody is left to
// answer (then it is raised here, through CarrierLost on a serial node).
// From that moment no key or answer is taken: waits and pauses end at once
// and the visit goes to EndVisit.
bool VisitEnding();
std::string DoorReadLine();
// A line of at most 255 characters: from the local keyboard in LocalMode,
// else the door's line input.
std::string ReadLine();
void CarrierLost();
char SysopKey(int n);
void ChatMode();
void SysopEject();

void ResetDoorInput();
