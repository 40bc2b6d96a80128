#pragma once
// Door input: the key wait over the caller's line and the local keyboard,
// line input with stacked answers, the sysop's keys, chat and carrier.

#include <string>

extern std::string StackedAnswers;
extern bool ChatActive;
extern bool KeyFromCaller;

char GetKey();
// True when nobody can answer any more: outside LocalMode the carrier is
// gone; in LocalMode the local keyboard is gone. Every ask-again loop of
// the game ends when it is true, so a dropped caller always reaches
// EndVisit.
bool CarrierGone();
std::string DoorReadLine();
void CarrierLost();
char SysopKey(int n);
void ChatMode();
void SysopEject();

void ResetDoorInput();
