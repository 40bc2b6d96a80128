// The console's testing seam: the test configuration, which survives every
// reset of the console, and the transcript.

#include "platform/console/test_seam.h"

#include "platform/os/halt.h"

namespace {

struct SeamState {
  bool TerminalDetached{false};
  bool TranscriptOn{false};
  bool ScriptOn{false};
  std::string Script;
  // Index of the next key to hand out. It never passes Script.size(), as NextScriptedKey checks
  // before it steps, so the unsigned subtraction in ScriptedKeysLeft cannot wrap.
  size_t ScriptPos{0};
  std::string Transcript;
};

SeamState Seam;
TestSeamListener Listener = nullptr;  // wiring: set by the console

void Changed() {
  if (Listener != nullptr) Listener();
}

}  // namespace

void DetachTerminalForTests(bool detached) {
  Seam.TerminalDetached = detached;
  Changed();
}

// A new script replaces the old one and starts at its first key: with "ab" half read, setting
// "xyz" leaves 3 keys. An empty script still counts as on, and so as exhausted at once.
void ScriptLocalKeys(const std::string& keys) {
  Seam.ScriptOn = true;
  Seam.Script = keys;
  Seam.ScriptPos = 0;
  Changed();
}

size_t ScriptedKeysLeft() { return Seam.ScriptOn ? Seam.Script.size() - Seam.ScriptPos : 0; }

void ClearLocalKeyScript() {
  Seam.ScriptOn = false;
  Seam.Script.clear();
  Seam.ScriptPos = 0;
  Changed();
}

bool KeyScriptExhausted() { return Seam.ScriptOn && Seam.ScriptPos >= Seam.Script.size(); }

void KeyScriptUsedUp() {
  WriteStderrLine("key script exhausted");
  Halt(251);
}

void RecordConsoleTranscript(bool on) {
  Seam.TranscriptOn = on;
  // Switching off drops the recording, while switching on keeps whatever is already there.
  if (!on) Seam.Transcript.clear();
}

const std::string& ConsoleTranscript() { return Seam.Transcript; }
void ClearConsoleTranscript() { Seam.Transcript.clear(); }

bool TerminalDetachedForTests() { return Seam.TerminalDetached; }
bool KeyScriptOn() { return Seam.ScriptOn; }

// False leaves key untouched and means either no script or a finished one; KeyScriptOn tells the
// two apart.
bool NextScriptedKey(char& key) {
  if (!Seam.ScriptOn || Seam.ScriptPos >= Seam.Script.size()) return false;
  key = Seam.Script[Seam.ScriptPos++];
  return true;
}

void NoteConsoleBytes(std::string_view bytes) {
  if (Seam.TranscriptOn) Seam.Transcript.append(bytes);
}

void SetTestSeamListener(TestSeamListener listener) { Listener = listener; }
