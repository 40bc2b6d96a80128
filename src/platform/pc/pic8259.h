#pragma once
// The PC's two 8259 interrupt controllers: their ports and the bits the
// emulated controllers and the door's own UART driver both use.

#include <cstdint>

// Command port (ICW1, OCW2, OCW3; reads IRR or ISR) and data port (the
// other ICWs; otherwise the interrupt mask) of each controller.
constexpr uint16_t PicMasterCommand = 0x20;
constexpr uint16_t PicMasterData = 0x21;
constexpr uint16_t PicSlaveCommand = 0xA0;
constexpr uint16_t PicSlaveData = 0xA1;

constexpr uint8_t PicNonSpecificEoi = 0x20;  // OCW2: end the highest in service
constexpr uint8_t PicCascadeBit = 0x04;      // the slave's output enters master IR2
