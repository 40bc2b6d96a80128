#pragma once
// The elevator ride at the start of some visits.

void Elevator();
