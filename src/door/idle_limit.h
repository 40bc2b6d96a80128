#pragma once
// The idle limit of a serial caller (WARDWHISTLE_IDLE_SECONDS, default 300,
// 0 off): when no key comes for that long while the door waits for one, the
// caller is told once, 30 seconds before (or half the limit, when that is
// less), and at the limit told he is returned to the BBS; the sysop's
// console and the node log say why, and the visit ends. Every key from
// either side, the sysop's function keys too, starts the count again.

#include <cstdint>

// Reads the setting, once a visit (door setup); one that does not read is
// said on stderr, and the default holds.
void ReadIdleLimit();

// The key wait starts the count afresh when it begins and after every key
// it takes; only the wait acts on it (IdleLimitPass).
void StartIdleWatch();
void StopIdleWatch();
// Acts on what fell due while the wait went on: shows the warning, or at
// the limit ends the visit (EndRequested).
void IdleLimitPass();

void ResetIdleLimit();
