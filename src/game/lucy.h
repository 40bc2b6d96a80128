#pragma once
// Lucy, the lobby's dog.

void Lucy();
