#include "platform/pc/bus.h"

#include <bit>

#include "platform/os/event_loop.h"
#include "platform/pc/pic8259.h"

// ---- 8259 programmable interrupt controllers ------------------------------

namespace {

struct Pic {
  uint8_t Imr{0xFF};
  uint8_t Irr{0};
  uint8_t Isr{0};
  uint8_t Lines{0};       // input levels seen at the last update
  uint8_t VectorBase{8};
  bool ReadIsr{false};    // OCW3 selects ISR for reads of the command port
  int InitStep{0};        // ICWs still expected on the data port (0 = none)
  bool NeedIcw4{false};
};

// How many interrupts one call may deliver before it lets the program run
// on; the next call delivers the rest.
constexpr int DeliveriesPerCall = 64;
// How long a wait for an interrupt may last when nothing happens: a bound
// for a driver that waits for an interrupt that cannot come.
constexpr int WaitLimitMs = 10;

Pic Master;
Pic Slave;
bool InterruptFlag = true;
InterruptHandler Vectors[256];
int CurrentIrq = -1;  // the IRQ whose handler is running, for UnclaimedInterrupt
uint64_t DeliveredCount = 0;
// Each source's interrupt output as it last reported it: the IRQ inputs
// it drives, one bit (none while its output is low); and how to reach it.
uint16_t SourceLevels[IrqSourceCount] = {};
IrqSourceHooks Sources[IrqSourceCount];

// The rises the devices left for later, reported now.
void TakeRises() {
  uint8_t pending = IrqRisesPending;
  for (int i = 0; pending != 0; ++i, pending >>= 1)
    if ((pending & 1) && Sources[i].Report) Sources[i].Report(i);
}

// Who answers each decoded I/O port.
constexpr uint16_t DecodedPorts = 0x400;
uint8_t NobodyReads(int) { return 0xFF; }
void NobodyWrites(int, uint8_t) {}
struct PortDevice {
  PortReader Read{NobodyReads};
  PortWriter Write{NobodyWrites};
  int Unit{0};
};
PortDevice Ports[DecodedPorts];

// Lowest set bit number of a mask, 8 when none: the 8259's fixed priority
// puts IR0 first.
int HighestPriority(uint8_t bits) { return std::countr_zero(bits); }  // 8 when none

// A request on a line the controller may pass on now: unmasked, and of
// higher priority than everything in service (fully nested mode).
int Deliverable(const Pic& pic, uint8_t extraRequests) {
  int request = HighestPriority(uint8_t((pic.Irr | extraRequests) & ~pic.Imr));
  return request < HighestPriority(pic.Isr) ? request : 8;
}

void EndOfInterrupt(Pic& pic, uint8_t command) {
  uint8_t kind = command >> 5;
  if (kind == 1 || kind == 5) {  // non-specific: the highest in service
    int n = HighestPriority(pic.Isr);
    if (n < 8) pic.Isr = uint8_t(pic.Isr & ~(1u << n));
  } else if (kind == 3 || kind == 7) {  // specific: the level named
    pic.Isr = uint8_t(pic.Isr & ~(1u << (command & 7)));
  }
}

void WriteCommand(Pic& pic, uint8_t value) {
  if (value & 0x10) {  // ICW1 starts initialisation
    pic.Imr = 0;
    pic.Isr = 0;
    pic.Irr = 0;
    pic.ReadIsr = false;
    pic.NeedIcw4 = value & 0x01;
    pic.InitStep = 2;
  } else if ((value & 0x18) == 0x08) {  // OCW3
    if (value & 0x02) pic.ReadIsr = value & 0x01;
  } else {  // OCW2
    EndOfInterrupt(pic, value);
  }
}

void WriteData(Pic& pic, uint8_t value) {
  switch (pic.InitStep) {
    case 2:
      pic.VectorBase = value & 0xF8;
      pic.InitStep = 3;
      return;
    case 3:
      pic.InitStep = pic.NeedIcw4 ? 4 : 0;
      return;
    case 4:
      pic.InitStep = 0;
      return;
    default:
      pic.Imr = value;
  }
}

// Masking a UART's IRQ is how a driver lets the port go: each source whose
// IRQ was masked (on the slave, or behind the cascade) is told.
void TellNewlyMasked(int firstIrq, uint8_t newlyMasked) {
  if (!newlyMasked) return;
  for (int i = 0; i < IrqSourceCount; ++i) {
    if (!Sources[i].Irq || !Sources[i].Masked) continue;
    int irq = Sources[i].Irq(i);
    int line = irq - firstIrq;
    bool hit = line >= 0 && line < 8 && (newlyMasked & (1u << line));
    if (firstIrq == 0 && irq >= 8 && (newlyMasked & PicCascadeBit)) hit = true;
    if (hit) Sources[i].Masked(i);
  }
}

// Recomputes the IRQ inputs from the UARTs. The PC's 8259s are edge
// triggered: a rising input latches a request; an input that falls before
// the request is acknowledged withdraws it.
void UpdateLines() {
  uint16_t levels = 0;
  for (uint16_t source : SourceLevels) levels = uint16_t(levels | source);
  uint8_t masterLevels = uint8_t(levels & 0xFF & ~PicCascadeBit);
  uint8_t slaveLevels = uint8_t(levels >> 8);
  auto apply = [](Pic& pic, uint8_t now) {
    uint8_t rising = uint8_t(now & ~pic.Lines);
    pic.Irr = uint8_t((pic.Irr | rising) & now);
    pic.Lines = now;
  };
  apply(Master, masterLevels);
  apply(Slave, slaveLevels);
}

// Acknowledges the most urgent deliverable request and runs its handler
// with interrupts disabled, as the CPU does. False when none is deliverable.
bool DeliverOne() {
  if (!InterruptFlag || !(Master.Irr | Slave.Irr)) return false;
  int slaveRequest = Deliverable(Slave, 0);
  uint8_t cascade = slaveRequest < 8 ? PicCascadeBit : 0;
  int masterRequest = Deliverable(Master, cascade);
  if (masterRequest >= 8) return false;
  uint8_t vector;
  int irq;
  if (masterRequest == 2 && cascade) {
    Slave.Irr = uint8_t(Slave.Irr & ~(1u << slaveRequest));
    Slave.Isr = uint8_t(Slave.Isr | (1u << slaveRequest));
    Master.Isr = uint8_t(Master.Isr | PicCascadeBit);
    vector = uint8_t(Slave.VectorBase + slaveRequest);
    irq = 8 + slaveRequest;
  } else {
    Master.Irr = uint8_t(Master.Irr & ~(1u << masterRequest));
    Master.Isr = uint8_t(Master.Isr | (1u << masterRequest));
    vector = uint8_t(Master.VectorBase + masterRequest);
    irq = masterRequest;
  }
  ++DeliveredCount;
  InterruptHandler handler = Vectors[vector] ? Vectors[vector] : UnclaimedInterrupt;
  int outerIrq = CurrentIrq;
  InterruptFlag = false;
  CurrentIrq = irq;
  handler();
  CurrentIrq = outerIrq;
  InterruptFlag = true;  // IRET restores the flags of the interrupted code
  return true;
}

// Kept out of line: every port access checks for a request, few find one,
// and the check stays a few instructions.
[[gnu::noinline]] bool Deliver() {
  bool any = false;
  for (int n = 0; n < DeliveriesPerCall; ++n) {
    if (IrqRisesPending) TakeRises();
    if (!DeliverOne()) break;
    any = true;
  }
  return any;
}

// The instruction boundary: take any interrupt that is due. The devices
// follow their host lines through the event loop's callbacks and report
// their outputs, so nothing here asks them anything, and a boundary with
// no request waiting is two loads.
inline bool Boundary() { return InterruptFlag && (Master.Irr | Slave.Irr | IrqRisesPending) && Deliver(); }

// The controllers' ports: unit 0 is the master, 1 the slave.
Pic& PicOf(int unit) { return unit == 0 ? Master : Slave; }

uint8_t ReadPicCommand(int unit) {
  TakeRises();
  const Pic& pic = PicOf(unit);
  uint8_t cascade = (unit == 0 && Deliverable(Slave, 0) < 8) ? PicCascadeBit : 0;
  return pic.ReadIsr ? pic.Isr : uint8_t(pic.Irr | cascade);
}

uint8_t ReadPicData(int unit) { return PicOf(unit).Imr; }

void WritePicCommand(int unit, uint8_t value) { WriteCommand(PicOf(unit), value); }

void WritePicData(int unit, uint8_t value) {
  Pic& pic = PicOf(unit);
  uint8_t before = pic.Imr;
  WriteData(pic, value);
  TellNewlyMasked(unit == 0 ? 0 : 8, uint8_t(pic.Imr & ~before));
}

void ClaimPicPorts() {
  ClaimPort(PicMasterCommand, 0, ReadPicCommand, WritePicCommand);
  ClaimPort(PicMasterData, 0, ReadPicData, WritePicData);
  ClaimPort(PicSlaveCommand, 1, ReadPicCommand, WritePicCommand);
  ClaimPort(PicSlaveData, 1, ReadPicData, WritePicData);
}

}  // namespace

// ---- The bus ---------------------------------------------------------------

uint8_t IrqRisesPending = 0;

// An access delivers what it raised at its end; what anything else raised
// was delivered at the end of the call that raised it, so there is nothing
// to take before an access.
uint8_t PortIn(uint16_t port) {
  uint8_t value = 0xFF;
  if (port < DecodedPorts) value = Ports[port].Read(Ports[port].Unit);
  Boundary();
  return value;
}

void PortOut(uint16_t port, uint8_t value) {
  if (port < DecodedPorts) Ports[port].Write(Ports[port].Unit, value);
  Boundary();
}

void ClaimPort(uint16_t port, int unit, PortReader read, PortWriter write) {
  if (port >= DecodedPorts) return;
  Ports[port] = PortDevice{read ? read : NobodyReads, write ? write : NobodyWrites, unit};
}

void DisableInterrupts() {
  Boundary();
  InterruptFlag = false;
}

void EnableInterrupts() {
  InterruptFlag = true;
  Boundary();
}

bool InterruptsEnabled() { return InterruptFlag; }

InterruptHandler GetVector(uint8_t number) {
  Boundary();
  return Vectors[number];
}

void SetVector(uint8_t number, InterruptHandler handler) {
  Boundary();
  Vectors[number] = handler ? handler : UnclaimedInterrupt;
}

void ServiceInterrupts() { Boundary(); }

void EnableInterruptsAndWait() {
  InterruptFlag = true;
  if (Boundary()) return;
  LoopRunOnce(WaitLimitMs);
  Boundary();
}

void ConnectIrqSource(int source, const IrqSourceHooks& hooks) {
  if (source >= 0 && source < IrqSourceCount) Sources[source] = hooks;
}

void SetIrqSource(int source, int irq, bool asserted) {
  if (source < 0 || source >= IrqSourceCount) return;
  uint16_t level = asserted && irq >= 0 && irq < 16 ? uint16_t(1u << irq) : 0;
  if (level == SourceLevels[source]) return;
  SourceLevels[source] = level;
  UpdateLines();
}

void UnclaimedInterrupt() {
  if (CurrentIrq < 0) return;
  if (CurrentIrq >= 8) {
    int line = CurrentIrq - 8;
    Slave.Imr = uint8_t(Slave.Imr | (1u << line));
    Slave.Isr = uint8_t(Slave.Isr & ~(1u << line));
    Master.Isr = uint8_t(Master.Isr & ~PicCascadeBit);
  } else {
    Master.Imr = uint8_t(Master.Imr | (1u << CurrentIrq));
    Master.Isr = uint8_t(Master.Isr & ~(1u << CurrentIrq));
  }
}

PicState MasterPic() {
  TakeRises();
  return {Master.Imr, Master.Irr, Master.Isr};
}

PicState SlavePic() {
  TakeRises();
  return {Slave.Imr, Slave.Irr, Slave.Isr};
}
uint64_t DeliveredInterrupts() { return DeliveredCount; }

void ResetPcBus() {
  Master = Pic{};
  Slave = Pic{};
  // As the BIOS leaves them: the timer and keyboard unmasked, every other
  // line (the cascade too) masked until a driver claims it.
  Master.Imr = 0xFC;
  Master.VectorBase = 0x08;
  Slave.Imr = 0xFF;
  Slave.VectorBase = 0x70;
  InterruptFlag = true;
  for (auto& v : Vectors) v = UnclaimedInterrupt;
  CurrentIrq = -1;
  DeliveredCount = 0;
  for (auto& s : SourceLevels) s = 0;
  for (auto& s : Sources) s = IrqSourceHooks{};
  IrqRisesPending = 0;
  for (auto& p : Ports) p = PortDevice{};
  ClaimPicPorts();
}
