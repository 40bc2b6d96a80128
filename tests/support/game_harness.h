#pragma once
// Test support for the game and critter tests: scripted draws, counting
// what was shown, a fixture on the fake clock and the local node a game
// body plays on.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/host_fixture.h"

// The game's random draws of a scripted run, in the order the code makes
// them. The random colours of the texts draw from a stream of their own
// and never appear in a plan.
struct DrawPlan {
  std::vector<uint32_t> List;

  DrawPlan() = default;
  DrawPlan(std::initializer_list<uint32_t> draws) : List(draws) {}
  DrawPlan& Add(std::initializer_list<uint32_t> draws);
  DrawPlan& Add(const DrawPlan& plan);
  // The same draw n times.
  DrawPlan& Repeat(size_t n, uint32_t draw);
  // The draws that give these cards (1 to 52) and these dice (1 to 6).
  DrawPlan& Cards(std::initializer_list<int> cards);
  DrawPlan& Dice(std::initializer_list<int> dice);
};

// The parts one after another.
DrawPlan Seq(std::initializer_list<DrawPlan> parts);
// Scripts the plan's draws (ScriptDraws).
void ScriptPlan(const DrawPlan& plan);

// How often needle stands in haystack, overlapping finds included.
size_t Count(const std::string& haystack, const std::string& needle);
// How often text stands in the transcript.
size_t TimesShown(const std::string& text);

// The sample player by that game name with these fields changed.
FieldValues SampleWith(const std::string& gameName, const FieldValues& changes);

// An hour on the caller's clock from now, so no write meets the time limit.
void GiveTime();
// A local node with an hour to spare: to be called inside RunBody.
void PlayLocally();
// Loads "Joe" from the fixture's players.dat as a visit does, with the
// host and module directories of the fixture and his level's table.
void LoadJoeFrom(const HostFixture& host);
// The fixture's module directory and a record of these values in memory,
// the changes written straight in (a value may be wider than its column),
// with its level's table.
void UseRecord(const HostFixture& host, const FieldValues& values, const FieldValues& changes);
// Scripts the keys and draws, runs body and expects both used up; returns
// the exit code.
int RunScripted(const std::string& keys, const DrawPlan& draws, const std::function<void()>& body);
// The caller types keys on the fake line and hangs up once they are read.
void TypeThenHangUp(const std::string& keys);

// Every test hook reset and the fake clock at 12:00:00 before each test,
// the hooks reset again after it.
class FakeClockTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// A fixture host with the standard display file, the node directory the
// current one.
class HostGameTest : public FakeClockTest {
 protected:
  void SetUp() override;

  HostFixture host;
  ScopedCwd cwd{host.NodeDir()};
};

// A critter game's body played as "Joe" with this much money, by Run on a
// local node and by RunOnLine on the serial node of door_fake_line.h; his
// money afterwards is left in finalBux.
class CritterTest : public FakeClockTest {
 protected:
  int Run(const std::string& bux, const std::function<void()>& body);
  int RunOnLine(const std::string& bux, const std::function<void()>& body);

  std::string finalBux;
};
