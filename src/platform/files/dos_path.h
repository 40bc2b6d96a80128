#pragma once
// DOS files on the host file system: paths and error numbers. Paths arrive
// in DOS form ("\" and "/" both separate, an optional drive letter is
// ignored) and are found case-insensitively when the exact name does not
// exist. Every failure halts the program with the DOS error number, as the
// module expects; a failed write, create or delete first tells the sysop
// which file it was and why (TellHaltReason).

#include <sys/types.h>

#include <string>

namespace DosError {
constexpr int FileNotFound = 2;
constexpr int PathNotFound = 3;
constexpr int AccessDenied = 5;
constexpr int InvalidNumber = 106;
constexpr int FileExists = 80;
constexpr int DiskReadError = 100;
constexpr int DiskWriteError = 101;  // also a full disk and a file too large
}  // namespace DosError

// The host path for a DOS path: separators mapped, the drive dropped, and
// each component matched case-insensitively where the exact one is absent.
std::string HostPath(const std::string& dosPath);

bool DosFileExists(const std::string& dosPath);
// Deletes what stands at the name, a link itself and never what it points
// to; false when nothing did. Failures (a directory, no right) halt.
bool DosDeleteIfPresent(const std::string& dosPath);
std::string DosCurrentDirectory();  // host form, no trailing "/" except "/"

// For the pieces of this room (locks, text and record files).
// The directory a host path is in ("." for a bare name).
std::string ParentOf(const std::string& hostPath);
bool IsLink(const std::string& hostPath);
// The size of an open file; 0, or the errno of the failed look.
int FstatSize(int fd, off_t& size);
// The DOS error number for a failed call on a host path.
int DosErrorOf(int error, const std::string& hostPath);
// Halts with the DOS error for a failed call.
[[noreturn]] void HaltForError(int error, const std::string& hostPath);
// A change to a file that failed (a write, a create, a delete): the sysop
// learns which file and why, then the program ends with the DOS error.
[[noreturn]] void HaltForChange(const char* verb, int error, const std::string& hostPath);
// Opens a host path, halting with its DOS error when it does not open.
int OpenOrHalt(const std::string& hostPath, int flags);
