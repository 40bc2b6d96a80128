#pragma once
// Lock files.
//
// A lock file is an empty file whose mere existence locks something, a
// convention shared with programs that know nothing of ours, which create
// and delete such files themselves. One is told from another by what the
// file system shows of it: device and inode, and the modification and birth
// times to the nanosecond, since an inode number is reused at once (not the
// change time: moving the lock aside changes it). Where the file system
// keeps coarse times, a lock made again at once in the same inode can look
// like the one before. (Its fields: os/os.h.)

#include <string>

#include "platform/os/os.h"

using DosFileIdentity = OsFileIdentity;

// Creates the lock file, empty and only when nothing stands at its name
// (the test and the take in one step); true when this program now holds it.
// The program holds one lock at a time. Other failures halt.
bool DosTakeLock(const std::string& dosPath);
// What stands at the name now (a link itself, not its target); false when
// nothing does.
bool DosLockIdentity(const std::string& dosPath, DosFileIdentity& identity);
// True while the lock this program took is still the one at its name: it
// can have been broken as stale and taken by another while we were stopped.
bool DosLockStillHeld();

enum class LockRemoval { Removed, Gone, NotThatOne };
// Deletes the lock at the name only when it is the one identified. It is
// first moved to a name of this process's own, so that what is checked is
// what is deleted; anything else found there is put back. A lock that is
// already gone is no error; one that cannot be deleted (a directory, no
// right to) halts with a console line.
LockRemoval DosRemoveLock(const std::string& dosPath, const DosFileIdentity& identity);
// Lets go of the lock this program took, if it holds one (Gone when not):
// the same removal with the identity it had when it was made. RunProgram
// calls it at every end of the program, before the exit procedures.
LockRemoval DosReleaseLock();
// For a fatal signal's handler: the lock this program holds, if any,
// released with async-signal-safe calls only.
void DosReleaseLockInEmergency();

// Wakes the program's waits (the event loop, and so the sleep of a repeated
// tick read) the moment a name goes from the lock's directory, so that a
// waiter takes a freed lock at once rather than at its next tick. Where the
// directory cannot be watched (no inotify; a network file system, whose
// other machines' changes it never sees) the wait just looks once a tick.
// One watch at a time: a new one replaces the old.
void DosWatchLockRelease(const std::string& dosPath);
void DosStopWatchingLock();

// Forgets the held lock without touching it, and the watch (RunProgram's
// reset).
void ResetLockFiles();
