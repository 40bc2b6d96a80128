/*
 * Text goes out through SendToCaller and is repeated on the local screen; in LocalMode only the
 * local half happens. Colour changes are worked out as the difference from RemoteForeground and
 * RemoteBackground, which stand for what the caller's terminal shows now, so a colour sequence
 * sent past the setters would make the next one wrong. Foregrounds run from 0 to 31 (the colour,
 * plus 8 for bright, plus 16 for blinking), backgrounds from 0 to 7.
 */
#include "door/output.h"

#include "comm/comm.h"
#include "door/caller_terminal.h"
#include "door/input.h"
#include "door/local_ansi.h"
#include "entry/run_state.h"
#include "platform/console/screen_buffer.h"
#include "text/colour.h"

int RemoteForeground = 0;
int RemoteBackground = 0;
int DefaultForeground = 0;
int DefaultBackground = 0;
int LocalForegroundSet = 0;
int LocalBackgroundSet = 0;
bool LocalColoursOn = false;
bool LocalAnsiOn = false;

namespace {

// Indexed by the PC's colour numbers, whose bits for red and blue are swapped against ANSI's:
// colour 1, blue, is 34 and colour 4, red, is 31.
const char* const ForegroundCode[8] = {"30", "34", "32", "36", "31", "35", "33", "37"};
const char* const BackgroundCode[8] = {"40", "44", "42", "46", "41", "45", "43", "47"};

// The attributes to add to go from the caller's attribute (column) to the
// new one (row), by groups of eight: plain, bright, blinking, bright and
// blinking. A prefix starting with a reset also drops the background.
const char* const AttributePrefix[4][4] = {
    {"", "0;", "0;", "0;"},
    {"1;", "", "0;1;", "0;1;"},
    {"5;", "0;5;", "", "0;5;"},
    {"1;5;", "5;", "1;", ""},
};

std::string PrefixFor(int attribute) {
  return AttributePrefix[attribute / 8][RemoteForeground / 8 & 3];
}

bool StartsWithReset(const std::string& prefix) { return prefix.rfind("0;", 0) == 0; }

void SendUnlessLocal(const std::string& text) {
  if (!LocalMode) SendToCaller(text);
}

void EchoLocally(const std::string& text) {
  if (LocalAnsiOn) {
    LocalAnsiWrite(text);
  } else {
    ConsoleWrite(text);
  }
}

bool ValidAttribute(int attribute) { return attribute >= 0 && attribute <= 31; }
bool ValidBackground(int colour) { return colour >= 0 && colour <= 7; }

}  // namespace

// Has no LocalMode test of its own, so callers make it first. The carrier is checked once per
// text, before its first character.
void SendToCaller(const std::string& text) {
  if (!CommCarrier()) CarrierLost();
  for (char c : text) CommSendChar(c);
}

void DoorWrite(const std::string& text) {
  SendUnlessLocal(text);
  EchoLocally(text);
}

void DoorWriteLine(const std::string& text) {
  std::string line = Cut255(text + "\r\n");
  SendUnlessLocal(line);
  if (LocalAnsiOn) {
    LocalAnsiWrite(line);
  } else {
    ConsoleWriteLine(text);
  }
}

void ClearDoorScreen() {
  // ANSI.SYS homes the cursor on a screen clear; today's terminals do not,
  // so the home is sent too, or a caller's next screen would start where
  // the last one ended.
  SendUnlessLocal("\x1B[2J\x1B[H");
  ClearWindow();
}

void SetLocalForeground(int attribute) {
  // Attribute 20 on background 1 becomes 0x94: the background's 0x10 is kept, 4 is the colour and
  // bit 7 the blinking. While the local colours are off, the attribute is only remembered.
  if (LocalColoursOn) {
    uint8_t blink = (attribute & 16) != 0 ? 0x80 : 0x00;
    SetTextAttr(uint8_t((GetTextAttr() & 0x70) | (attribute & 0x0F) | blink));
  }
  LocalForegroundSet = attribute;
}

void SetLocalBackground(int colour) {
  if (LocalColoursOn) SetTextAttr(uint8_t((GetTextAttr() & 0x8F) | (colour & 7) << 4));
  LocalBackgroundSet = colour;
}

void SetForeground(int attribute) {
  if (!ValidAttribute(attribute) || attribute == RemoteForeground) return;
  SetLocalForeground(attribute);
  if (!LocalMode) {
    if (attribute == 7 && RemoteBackground == 0) {
      SendToCaller("\x1B[0m");
    } else {
      std::string prefix = PrefixFor(attribute);
      std::string tail;
      // A reset would leave the caller on black: going from 15 to 2 on background 1 sends
      // ESC[0;32;44m, where the 44 puts the blue back.
      if (RemoteBackground != 0 && StartsWithReset(prefix)) {
        tail = std::string(";") + BackgroundCode[RemoteBackground & 7];
      }
      SendToCaller("\x1B[" + prefix + ForegroundCode[attribute % 8] + tail + "m");
    }
  }
  RemoteForeground = attribute;
}

void SetBackground(int colour) {
  if (!ValidBackground(colour) || colour == RemoteBackground) return;
  SetLocalBackground(colour);
  RemoteBackground = colour;
  if (LocalMode) return;
  // The full reset is right for foreground 7 alone; with 10 it would lose the bright green, so
  // black is then sent as 40.
  if (RemoteForeground == 7 && colour == 0) {
    SendToCaller("\x1B[0m");
  } else {
    SendToCaller(std::string("\x1B[") + BackgroundCode[colour] + "m");
  }
}

void SetColours(int attribute, int colour) {
  if (!ValidAttribute(attribute) || !ValidBackground(colour)) return;
  bool foregroundDiffers = attribute != RemoteForeground;
  bool backgroundDiffers = colour != RemoteBackground;
  if (!foregroundDiffers || !backgroundDiffers) {
    if (backgroundDiffers) SetBackground(colour);
    if (foregroundDiffers) SetForeground(attribute);
    return;
  }
  SetLocalForeground(attribute);
  SetLocalBackground(colour);
  if (!LocalMode) {
    if (attribute == 7 && colour == 0) {
      SendToCaller("\x1B[0m");
    } else {
      std::string prefix = PrefixFor(attribute);
      std::string sequence = "\x1B[" + prefix + ForegroundCode[attribute % 8];
      // After a reset black is already there: 15 on 1 to 2 on 0 needs just ESC[0;32m, while 7 on 0
      // to 14 on 1 sends ESC[1;33;44m.
      if (!(StartsWithReset(prefix) && colour == 0)) sequence += std::string(";") + BackgroundCode[colour];
      SendToCaller(sequence + "m");
    }
  }
  RemoteForeground = attribute;
  RemoteBackground = colour;
}

void ResetDoorOutput() {
  RemoteForeground = 0;
  RemoteBackground = 0;
  DefaultForeground = 0;
  DefaultBackground = 0;
  LocalForegroundSet = 0;
  LocalBackgroundSet = 0;
  LocalColoursOn = false;
  LocalAnsiOn = false;
}

void ClearScreen() {
  if (LocalMode) {
    ClearWindow();
  } else {
    ClearDoorScreen();
    TellSmallWindowOnce();
  }
}
