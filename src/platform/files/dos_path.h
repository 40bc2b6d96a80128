#pragma once
// DOS files on the host file system: paths and error numbers. Paths arrive
// in DOS form ("\" and "/" both separate, an optional drive letter is
// ignored) and are found case-insensitively when the exact name does not
// exist. Every failure halts the program with the DOS error number, as the
// module expects, and first tells the sysop which file it was and why
// (HaltForFile).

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
// A file operation that failed ("open", "read", "write", "create",
// "delete"): the sysop learns which file and why ("Cannot write PATH:
// reason", the path made absolute) on stderr, and on the console too
// unless it is a file that is not there to open (the module names those
// itself); the node log's file-error names the file (HaltedFilePath);
// then the program ends with the DOS error.
[[noreturn]] void HaltForFile(const char* verb, int error, const std::string& hostPath);
// A read that failed: the same, with the DOS read error.
[[noreturn]] void HaltForRead(int error, const std::string& hostPath);
// Ends the program with a DOS error the module explains itself (a number
// that does not read), the file kept for the node log.
[[noreturn]] void HaltNamingFile(int dosError, const std::string& hostPath);
// The file whose failure halted the program, absolute; empty while none.
const std::string& HaltedFilePath();
// Opens a host path, halting with its DOS error when it does not open.
int OpenOrHalt(const std::string& hostPath, int flags);

void ResetDosPaths();
