/*
 * Prepares the state a game body needs and runs it with scripted input. A DrawPlan gathers raw
 * draws that ScriptPlan hands to the random source; RunScripted sets keys and draws, then passes
 * the body to RunBody. Scripts are set before the run, but the player, the clock's hour and local
 * mode belong inside the body, since RunBody resets the module state first.
 */
#include "support/game_harness.h"

#include "door/setup.h"
#include "door_fake_line.h"
#include "entry/run_state.h"
#include "entry/visit.h"
#include "platform/console/test_seam.h"
#include "platform/pc/clock.h"
#include "platform/runtime/random.h"
#include "platform/runtime/runtime.h"
#include "text/players.h"

DrawPlan& DrawPlan::Add(std::initializer_list<uint32_t> draws) {
  List.insert(List.end(), draws);
  return *this;
}

DrawPlan& DrawPlan::Add(const DrawPlan& plan) {
  List.insert(List.end(), plan.List.begin(), plan.List.end());
  return *this;
}

DrawPlan& DrawPlan::Repeat(size_t n, uint32_t draw) {
  List.insert(List.end(), n, draw);
  return *this;
}

// A card is random(52) + 1 and a die random(6) + 1.
DrawPlan& DrawPlan::Cards(std::initializer_list<int> cards) {
  for (int card : cards) List.push_back(uint32_t(card - 1));
  return *this;
}

DrawPlan& DrawPlan::Dice(std::initializer_list<int> dice) {
  for (int die : dice) List.push_back(uint32_t(die - 1));
  return *this;
}

DrawPlan Seq(std::initializer_list<DrawPlan> parts) {
  DrawPlan all;
  for (const DrawPlan& part : parts) all.Add(part);
  return all;
}

void ScriptPlan(const DrawPlan& plan) { ScriptDraws(plan.List); }

size_t Count(const std::string& haystack, const std::string& needle) {
  size_t count = 0;
  // The search moves on by one character, not by the needle's length, so "aa" is found twice in
  // "aaa".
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
  // The table follows the level of the record in memory, so the player has to be loaded first.
  SetLevelTable(FieldNumber(Field::Level));
}

void UseRecord(const HostFixture& host, const FieldValues& values, const FieldValues& changes) {
  ModuleDir = host.ModuleDir();
  ParseRecord(RecordBytes(values));
  // The changes go in after parsing, so RecordBytes does not cut them to their column, and before
  // SetLevelTable, so a changed level picks its own table.
  for (const auto& [field, value] : changes) PlayerRecord[size_t(field)] = value;
  SetLevelTable(FieldNumber(Field::Level));
}

int RunScripted(const std::string& keys, const DrawPlan& draws, const std::function<void()>& body) {
  ScriptLocalKeys(keys);
  ScriptPlan(draws);
  int code = RunBody(body);
  // A leftover key or draw means the body took another path than the script; the check does not
  // stop the test, and the exit code is still returned.
  EXPECT_EQ(ScriptedKeysLeft(), 0u);
  EXPECT_EQ(ScriptedDrawsLeft(), 0u);
  return code;
}

void TypeThenHangUp(const std::string& keys) {
  FakeLine().Incoming = keys;
  FakeLine().OnIdle = [](uint64_t) {
    // The carrier drops on an idle call that finds the input empty, so the last key is taken
    // before the line goes.
    if (FakeLine().Incoming.empty()) FakeLine().Carrier = false;
  };
}

void FakeClockTest::SetUp() {
  ResetTestHooks();
  UseFakeClock(12, 0, 0);
}

void FakeClockTest::TearDown() { ResetTestHooks(); }

void HostGameTest::SetUp() {
  // The base resets the hooks and sets the clock. The host's directories already exist by then,
  // being made with the fixture's members.
  FakeClockTest::SetUp();
  host.WriteDisplayFile(StandardDisplayText());
}

namespace {

void PlayAsJoe(const std::string& bux, const std::function<void()>& body, std::string& finalBux) {
  PlayerRecord[Field::Name] = "Joe";
  PlayerRecord[Field::Bux] = bux;
  body();
  // Copied while the run is still going; a body that leaves by an exception skips this, and
  // finalBux keeps its earlier value.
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
    // The hour is given after the serial entry, so it counts from the moment play begins.
    GiveTime();
    PlayAsJoe(bux, body, finalBux);
  });
}
