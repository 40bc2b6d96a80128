#pragma once
// The emulated PC's conventional memory (1 MiB), made in 64 KiB pieces as
// they are first written.

#include <cstdint>

// For far pointers the interrupts hand back.
uint8_t PeekByte(uint16_t segment, uint16_t offset);
void PokeByte(uint16_t segment, uint16_t offset, uint8_t value);

// All of it back to zero.
void ResetMemory();
