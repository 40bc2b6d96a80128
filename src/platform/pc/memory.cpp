#include "platform/pc/memory.h"

#include <array>
#include <memory>

namespace {

constexpr uint32_t MemorySize = 1u << 20;
constexpr uint32_t SegmentSize = 1u << 16;

// Conventional memory in 64 KiB pieces, each made (zeroed) when first
// written: a program that never pokes pays nothing for its megabyte at
// start.
std::array<std::unique_ptr<uint8_t[]>, MemorySize / SegmentSize> Memory;

}  // namespace

uint8_t PeekByte(uint16_t segment, uint16_t offset) {
  uint32_t address = (uint32_t(segment) * 16 + offset) % MemorySize;
  const auto& piece = Memory[address / SegmentSize];
  return piece ? piece[address % SegmentSize] : 0;
}

void PokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
  uint32_t address = (uint32_t(segment) * 16 + offset) % MemorySize;
  auto& piece = Memory[address / SegmentSize];
  if (!piece) piece = std::make_unique<uint8_t[]>(SegmentSize);
  piece[address % SegmentSize] = value;
}

void ResetMemory() {
  for (auto& piece : Memory) piece.reset();
}
