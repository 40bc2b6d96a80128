#include "support/game_harness.h"

#include "door/setup.h"
#include "door_fake_line.h"
#include "entry/program.h"
#include "entry/visit.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/runtime.h"
#include "text/players.h"

Draws C(size_t n) { return Draws(n, 0); }

Draws Seq(std::initializer_list<Draws> parts) {
  Draws all;
  for (const Draws& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

size_t Count(const std::string& haystack, const std::string& needle) {
  size_t count = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++count;
  return count;
}

size_t TimesShown(const std::string& text) { return Count(Transcript(), text); }

FieldValues SampleWith(const std::string& gameName, const FieldValues& changes) {
  FieldValues values = SamplePlayer(gameName);
  for (const auto& [field, value] : changes) values[field] = value;
  return values;
}

void GiveTime() {
  TimeLeft = 60;
  StartTime = GetTime();
}

void PlayLocally() {
  LocalMode = true;
  GiveTime();
}

void LoadJoeFrom(const HostFixture& host) {
  HostDir = host.HostDir() + "/";
  ModuleDir = host.ModuleDir();
  LoadPlayer("Joe", HostDir);
  SetLevelTable(FieldNumber(Field::Level));
}

void UseRecord(const HostFixture& host, const FieldValues& values, const FieldValues& changes) {
  ModuleDir = host.ModuleDir();
  ParseRecord(RecordBytes(values));
  for (const auto& [field, value] : changes) PlayerRecord[size_t(field)] = value;
  SetLevelTable(FieldNumber(Field::Level));
}

int RunScripted(const std::string& keys, const Draws& draws, const std::function<void()>& body) {
  ScriptLocalKeys(keys);
  ScriptDraws(draws);
  int code = RunBody(body);
  EXPECT_EQ(ScriptedKeysLeft(), 0u);
  EXPECT_EQ(ScriptedDrawsLeft(), 0u);
  return code;
}

void TypeThenHangUp(const std::string& keys) {
  FakeLine().Incoming = keys;
  FakeLine().OnIdle = [](uint64_t) {
    if (FakeLine().Incoming.empty()) FakeLine().Carrier = false;
  };
}

void FakeClockTest::SetUp() {
  ResetTestHooks();
  UseFakeClock(12, 0, 0);
}

void FakeClockTest::TearDown() { ResetTestHooks(); }

void HostGameTest::SetUp() {
  FakeClockTest::SetUp();
  host.WriteDisplayFile(StandardDisplayText());
}

namespace {

void PlayAsJoe(const std::string& bux, const std::function<void()>& body, std::string& finalBux) {
  PlayerRecord[Field::Name] = "Joe";
  PlayerRecord[Field::Bux] = bux;
  body();
  finalBux = PlayerRecord[Field::Bux];
}

}  // namespace

int CritterTest::Run(const std::string& bux, const std::function<void()>& body) {
  return RunBody([&] {
    PlayLocally();
    PlayAsJoe(bux, body, finalBux);
  });
}

int CritterTest::RunOnLine(const std::string& bux, const std::function<void()>& body) {
  return RunBody([&] {
    EnterSerialVisit();
    GiveTime();
    PlayAsJoe(bux, body, finalBux);
  });
}
