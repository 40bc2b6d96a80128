// Lock files in a host directory that the nodes of several machines share
// (NFSv4, SMB): the name a lock is moved to before its delete, and a lock
// put back where the file system cannot rename without replacing. The
// machines, the races between them and the file system's gaps are made at
// the OS call table.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "platform/files/lock_file.h"
#include "platform/runtime/runtime.h"
#include "support/harness.h"
#include "support/os_calls.h"

namespace {

namespace fs = std::filesystem;

class LockAsideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTestHooks();
    WriteFileBytes(dir.File("players.dat"), "x");
    // Every node of the test has pid 4242, on the machine named here.
    pid.emplace([] { return pid_t(4242); });
    hostName.emplace([this](char* name, size_t size) {
      if (hostNameFails) return OsCallFails(EFAULT);
      std::snprintf(name, size, "%s", machine.c_str());
      return 0;
    });
  }
  void TearDown() override {
    hostName.reset();
    pid.reset();
    ResetTestHooks();
  }

  std::string Lock() const { return dir.File("players.daX"); }
  std::string AsideOf(const std::string& machine) const { return dir.File(".players.daX." + machine + ".4242"); }
  std::vector<std::string> Left() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.Path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // A lock another node made, and what it is known by.
  DosFileIdentity Made() const {
    WriteFileBytes(Lock(), "");
    DosFileIdentity identity;
    EXPECT_TRUE(DosLockIdentity(Lock(), identity));
    return identity;
  }
  bool LockIs(const DosFileIdentity& identity) const {
    DosFileIdentity found;
    return DosLockIdentity(Lock(), found) && found == identity;
  }

  TempDir dir;
  std::string machine = "alpha";
  bool hostNameFails = false;
  std::optional<ScopedOsCall<&OsCallTable::getpid>> pid;
  std::optional<ScopedOsCall<&OsCallTable::gethostname>> hostName;
};

// The name is hidden, beside the lock, and the machine's as well as the
// process's: a host name that is no plain file name is made one.
TEST_F(LockAsideTest, TheAsideNameNamesTheMachineAndTheProcess) {
  struct Case {
    std::string hostName;  // "-" when it cannot be read
    std::string aside;
  };
  const Case cases[] = {
      {"alpha", ".players.daX.alpha.4242"},
      {"node1.bbs.example.org", ".players.daX.node1.bbs.example.org.4242"},
      {"a/b c:d", ".players.daX.a_b_c_d.4242"},
      {std::string(64, 'n'), ".players.daX." + std::string(64, 'n') + ".4242"},
      {"-", ".players.daX.4242"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostName);
    machine = c.hostName;
    hostNameFails = c.hostName == "-";
    std::vector<std::string> moves;
    ScopedOsCall<&OsCallTable::rename> renames([&](const char* from, const char* to) {
      moves.push_back(fs::path(to).filename().string());
      return OsRealCalls().rename(from, to);
    });
    LockRemoval released = LockRemoval::Gone;
    EXPECT_EQ(RunBody([&] {
                ASSERT_TRUE(DosTakeLock(Lock()));
                released = DosReleaseLock();
              }),
              0);
    EXPECT_EQ(released, LockRemoval::Removed);
    EXPECT_EQ(moves, std::vector<std::string>{c.aside});
    EXPECT_EQ(Left(), std::vector<std::string>{"players.dat"});
  }
}

// Node alpha lets go of its lock; the moment it has moved it aside, node
// beta of another machine, with the same pid, takes the free name and lets
// go of it too. Each moves its own lock to a name of its own: neither
// replaces the other's, and both locks go.
TEST_F(LockAsideTest, NodesOfTwoMachinesWithOnePidMoveTheirLocksApart) {
  bool betaPlayed = false;
  LockRemoval alpha = LockRemoval::Gone, beta = LockRemoval::Gone;
  std::vector<std::string> moves;
  ScopedOsCall<&OsCallTable::rename> renames([&](const char* from, const char* to) {
    int answer = OsRealCalls().rename(from, to);
    if (from == Lock()) moves.push_back(to);
    if (answer == 0 && from == Lock() && !betaPlayed) {
      betaPlayed = true;
      machine = "beta";
      DosFileIdentity betas = Made();
      beta = DosRemoveLock(Lock(), betas);
      machine = "alpha";
    }
    return answer;
  });
  EXPECT_EQ(RunBody([&] {
              ASSERT_TRUE(DosTakeLock(Lock()));
              alpha = DosReleaseLock();
            }),
            0);
  EXPECT_TRUE(betaPlayed);
  EXPECT_EQ(alpha, LockRemoval::Removed);
  EXPECT_EQ(beta, LockRemoval::Removed);
  EXPECT_EQ(moves, (std::vector<std::string>{AsideOf("alpha"), AsideOf("beta")}));
  EXPECT_EQ(Left(), std::vector<std::string>{"players.dat"});
}

// A stale lock is being broken; between the look at it and the move aside,
// its holder lets go and another node takes the lock anew, so the move
// takes that node's live lock. The file system has no rename that refuses
// to replace (renameat2 without the flag, no hard links): the live lock
// must still go back to its name, whole, and never over a newer one.
TEST_F(LockAsideTest, ALiveLockMovedByMistakeGoesBackWithoutHardLinks) {
  struct Case {
    const char* what;
    bool newerTakesTheName;  // a third node takes the name while the lock is aside
    bool moveBackFails;      // the rename back fails (EIO)
  };
  const Case cases[] = {
      {"put back at its name", false, false},
      {"a newer lock took the name: the one moved, nobody's now, goes", true, false},
      {"the move back fails: the name stays locked, the lock moved is kept", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int renameat2Calls = 0, linkCalls = 0;
    ScopedOsCall<&OsCallTable::renameat2> noFlag([&](int, const char*, int, const char*, unsigned) {
      ++renameat2Calls;
      return OsCallFails(EINVAL);
    });
    ScopedOsCall<&OsCallTable::link> noLinks([&](const char*, const char*) {
      ++linkCalls;
      return OsCallFails(EPERM);
    });
    DosFileIdentity live, newer;
    ScopedOsCall<&OsCallTable::rename> renames([&](const char* from, const char* to) {
      if (from == Lock()) {  // the move aside: the stale one went, a live one came
        fs::remove(Lock());
        live = Made();
        int answer = OsRealCalls().rename(from, to);
        if (c.newerTakesTheName) newer = Made();
        return answer;
      }
      if (c.moveBackFails) return OsCallFails(EIO);
      return OsRealCalls().rename(from, to);
    });
    DosFileIdentity stale = Made();
    LockRemoval removal = LockRemoval::Removed;
    EXPECT_EQ(RunBody([&] { removal = DosRemoveLock(Lock(), stale); }), 0);
    EXPECT_EQ(removal, LockRemoval::NotThatOne);
    EXPECT_GE(renameat2Calls, 1);
    EXPECT_GE(linkCalls, 1);
    if (c.moveBackFails) {
      EXPECT_TRUE(fs::exists(Lock())) << "the name was left free";
      DosFileIdentity kept;
      bool isDirectory = false;
      EXPECT_TRUE(OsIdentityOf(AsideOf("alpha").c_str(), kept, isDirectory).Ok() && kept == live)
          << "the live lock was deleted";
      EXPECT_EQ(Left(), (std::vector<std::string>{".players.daX.alpha.4242", "players.daX", "players.dat"}));
    } else {
      EXPECT_TRUE(LockIs(c.newerTakesTheName ? newer : live));
      EXPECT_EQ(Left(), (std::vector<std::string>{"players.daX", "players.dat"}));
    }
    EXPECT_EQ(ReadFileBytes(dir.File("players.dat")), "x");
    fs::remove(Lock());
    fs::remove(AsideOf("alpha"));
  }
}

}  // namespace
