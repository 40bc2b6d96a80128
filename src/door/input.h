#pragma once
// Door input: the key wait over the caller's line and the local keyboard,
// line input with stacked answers, the sysop's keys, chat and carrier.

#include <string>

extern std::string StackedAnswers;
extern bool ChatActive;
extern bool KeyFromCaller;

char GetKey();
std::string DoorReadLine();
void CarrierLost();
char SysopKey(int n);
void ChatMode();
void SysopEject();

void ResetDoorInput();
