// The OS call table: a single call replaced reaches the wrapper as the
// system's own failure would, and goes back at the end of its scope.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/os/calls.h"
#include "platform/os/os.h"
#include "platform/runtime/runtime.h"
#include "support/harness.h"
#include "support/os_calls.h"

namespace {

class OsCallsTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetTestHooks(); }

  // A fresh file of the scratch directory, open for writing.
  int NewFile(const std::string& name) {
    int fd = int(OsOpen(dir.File(name), O_WRONLY | O_CREAT | O_TRUNC, 0600).Value);
    EXPECT_GE(fd, 0);
    return fd;
  }

  TempDir dir;
};

bool SameAsTheSystems(const OsCallTable& table) {
  return std::memcmp(&table, &OsRealCalls(), sizeof table) == 0;
}

// A write that takes half of what it is given, and one that is
// interrupted first: a whole write still writes every byte, once.
TEST_F(OsCallsTest, AWholeWriteGoesOnAfterShortAndInterruptedWrites) {
  std::string text(1000, 'a');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
  for (bool interrupted : {false, true}) {
    int calls = 0;
    ScopedOsCall<&OsCallTable::write> half([&](int fd, const void* data, size_t size) -> ssize_t {
      if (++calls == 1 && interrupted) return OsCallFails<ssize_t>(EINTR);
      return OsRealCalls().write(fd, data, size > 1 ? size / 2 : size);
    });
    int fd = NewFile("whole");
    EXPECT_TRUE(OsWriteFully(fd, text.data(), text.size(), -1).Ok());
    OsClose(fd);
    EXPECT_EQ(ReadFileBytes(dir.File("whole")), text) << interrupted;
    EXPECT_GT(calls, 5) << "the write was not cut";
  }
}

// A full disk and a file system that fails: the wrapper answers with the
// call's errno, for a write at the position and one at an offset.
TEST_F(OsCallsTest, AFailedWriteAnswersWithItsError) {
  struct Case {
    int Error;
    int64_t Offset;
  };
  for (const Case& c : {Case{ENOSPC, -1}, Case{ENOSPC, 240}, Case{EIO, -1}, Case{EDQUOT, 0}}) {
    ScopedOsCall<&OsCallTable::write> write([&](int, const void*, size_t) { return OsCallFails<ssize_t>(c.Error); });
    ScopedOsCall<&OsCallTable::pwrite> pwrite(
        [&](int, const void*, size_t, off_t) { return OsCallFails<ssize_t>(c.Error); });
    int fd = NewFile("full");
    OsResult r = OsWriteFully(fd, "record", 6, c.Offset);
    OsClose(fd);
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(r.Error, c.Error) << c.Offset;
    EXPECT_EQ(ReadFileBytes(dir.File("full")), "");
  }
}

// EINTR is "nothing happened", never a failure: a read is retried, an
// interrupted poll reports nothing ready.
TEST_F(OsCallsTest, AnInterruptedCallIsNoFailure) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ASSERT_EQ(write(fds[1], "k", 1), 1);
  int reads = 0;
  ScopedOsCall<&OsCallTable::read> read([&](int fd, void* buffer, size_t size) -> ssize_t {
    if (++reads == 1) return OsCallFails<ssize_t>(EINTR);
    return OsRealCalls().read(fd, buffer, size);
  });
  ScopedOsCall<&OsCallTable::poll> poll([](pollfd*, nfds_t, int) { return OsCallFails(EINTR); });
  uint8_t byte = 0;
  OsResult got = OsRead(fds[0], &byte, 1);
  EXPECT_EQ(got.Value, 1);
  EXPECT_EQ(byte, 'k');
  EXPECT_EQ(reads, 2);
  pollfd p{fds[0], POLLIN, POLLIN};
  OsResult polled = OsPoll(&p, 1, 1000);
  EXPECT_EQ(polled.Value, 0);
  EXPECT_EQ(polled.Error, 0);
  EXPECT_EQ(p.revents, 0);
  close(fds[0]);
  close(fds[1]);
}

// A peer whose credentials cannot be read: the wrapper says why and hands
// out no uid it did not read.
TEST_F(OsCallsTest, CredentialsThatCannotBeReadAreAnError) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  uint32_t uid = 65534;
  int32_t pid = 0;
  ASSERT_TRUE(OsPeerCredentials(fds[0], uid, pid).Ok());
  EXPECT_EQ(uid, OsEffectiveUid());
  {
    ScopedOsCall<&OsCallTable::getsockopt> unreadable(
        [](int fd, int level, int name, void* value, socklen_t* length) {
          if (level == SOL_SOCKET && name == SO_PEERCRED) return OsCallFails(EACCES);
          return OsRealCalls().getsockopt(fd, level, name, value, length);
        });
    uid = 65534;
    OsResult r = OsPeerCredentials(fds[0], uid, pid);
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(r.Error, EACCES);
    EXPECT_EQ(uid, 65534u);
    EXPECT_TRUE(OsIsSocket(fds[0])) << "another option of the same call failed too";
  }
  close(fds[0]);
  close(fds[1]);
}

// A replacement holds for its scope only; an inner one over an outer one
// gives the outer one back; ResetTestHooks puts back what a test left.
TEST_F(OsCallsTest, AReplacementGoesBackAtTheEndOfItsScope) {
  EXPECT_TRUE(SameAsTheSystems(OsCalls()));
  int outer = 0, inner = 0;
  {
    ScopedOsCall<&OsCallTable::getpid> first([&] {
      ++outer;
      return pid_t(7);
    });
    EXPECT_EQ(OsProcessId(), 7);
    {
      ScopedOsCall<&OsCallTable::getpid> second([&] {
        ++inner;
        return pid_t(8);
      });
      EXPECT_EQ(OsProcessId(), 8);
      EXPECT_EQ(second.Replaced()(), 7) << "the inner one passes on to the outer one";
    }
    EXPECT_EQ(OsProcessId(), 7);
    EXPECT_FALSE(SameAsTheSystems(OsCalls()));
  }
  EXPECT_TRUE(SameAsTheSystems(OsCalls()));
  EXPECT_EQ(OsProcessId(), int(getpid()));
  EXPECT_EQ(outer, 3);
  EXPECT_EQ(inner, 1);

  OsCalls().geteuid = [] { return uid_t(4242); };
  EXPECT_EQ(OsEffectiveUid(), 4242u);
  ResetTestHooks();
  EXPECT_TRUE(SameAsTheSystems(OsCalls()));
}

// The paths a signal handler takes call through the table too, so a test
// reaches them: the wake pipe's byte is a write of the table.
TEST_F(OsCallsTest, TheSignalPathsCallThroughTheTable) {
  int fds[2];
  ASSERT_TRUE(OsMakeWakePipe(fds));
  int writes = 0;
  {
    ScopedOsCall<&OsCallTable::write> count([&](int fd, const void* data, size_t size) {
      if (fd == fds[1]) ++writes;
      return OsRealCalls().write(fd, data, size);
    });
    errno = ERANGE;
    OsWakePipeSignal(fds[1]);
    EXPECT_EQ(errno, ERANGE) << "the handler's errno was not kept";
  }
  EXPECT_EQ(writes, 1);
  char byte = 0;
  EXPECT_EQ(read(fds[0], &byte, 1), 1);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
