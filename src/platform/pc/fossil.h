#pragma once
// The platform's FOSSIL driver behind INT 14h, over the same host lines as
// the UARTs (port index 0 is COM1).

#include "platform/pc/registers.h"

void FossilInterrupt(Registers& regs);

void ResetFossil();
