#pragma once
// Host lines: the Linux endpoints behind the emulated serial ports, chosen
// per port by WARDWHISTLE_COM1 .. WARDWHISTLE_COM4. The UART models and the
// FOSSIL driver use them; the idle wait polls them.

#include <poll.h>

#include <vector>

// Appends the descriptors the idle wait must watch (input, and output while
// a line has bytes it could not write yet).
void HostLinesAddPollFds(std::vector<pollfd>& fds);
// Moves bytes between the host lines and the devices without blocking.
void HostLinesPump();

void ResetHostLines();
