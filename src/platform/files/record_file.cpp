// Files of fixed-size records, read ahead in blocks, each write put back
// should it stop half way.

#include "platform/files/record_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/files/dos_path.h"
#include "platform/os/halt.h"
#include "platform/os/os.h"

struct RecordFile::Impl {
  int Fd{-1};
  std::string Path;
  size_t RecordSize{1};
  size_t Position{0};
  bool Written{false};
  // Records read ahead in one system call: a search through a large
  // players.dat reads it in blocks, not a record at a time, which keeps
  // the lock short.
  std::string ReadAhead;
  size_t ReadAheadFirst{0};

  off_t OffsetOf(size_t index) const {
    uint64_t offset = uint64_t(index) * RecordSize;
    if (offset > uint64_t(INT64_MAX)) Halt(DosError::DiskReadError);
    return off_t(offset);
  }
};

RecordFile::RecordFile(const std::string& dosPath, size_t recordSize) : impl_(std::make_unique<Impl>()) {
  impl_->RecordSize = recordSize == 0 ? 1 : recordSize;
  impl_->Path = HostPath(dosPath);
  impl_->Fd = OpenOrHalt(impl_->Path, O_RDWR);
}

RecordFile::~RecordFile() {
  if (impl_->Fd >= 0) {
    if (impl_->Written) OsFsync(impl_->Fd);
    OsClose(impl_->Fd);
  }
}

size_t RecordFile::RecordCount() {
  off_t size = 0;
  if (impl_->Fd < 0) Halt(DosError::DiskReadError);
  if (int error = FstatSize(impl_->Fd, size); error != 0) HaltForRead(error, impl_->Path);
  return size_t(size) / impl_->RecordSize;
}

bool RecordFile::ReadNext(std::string& record) {
  std::string_view view;
  if (!ReadNext(view)) return false;
  record.assign(view);
  return true;
}

bool RecordFile::ReadNext(std::string_view& record) {
  Impl& f = *impl_;
  if (f.Fd < 0) Halt(DosError::DiskReadError);
  size_t buffered = f.ReadAhead.size() / f.RecordSize;
  if (f.Position < f.ReadAheadFirst || f.Position >= f.ReadAheadFirst + buffered) {
    constexpr size_t BlockBytes = 64 * 1024;
    // The block is read over, not cleared first: a search reads every byte
    // of the file once, and only once.
    f.ReadAhead.resize(std::max(BlockBytes / f.RecordSize, size_t(1)) * f.RecordSize);
    OsResult got = OsReadFully(f.Fd, f.ReadAhead.data(), f.ReadAhead.size(), f.OffsetOf(f.Position));
    if (!got.Ok()) {
      f.ReadAhead.clear();
      HaltForRead(got.Error, f.Path);
    }
    f.ReadAhead.resize(size_t(got.Value) / f.RecordSize * f.RecordSize);
    f.ReadAheadFirst = f.Position;
    if (f.ReadAhead.empty()) return false;
  }
  record = std::string_view(f.ReadAhead).substr((f.Position - f.ReadAheadFirst) * f.RecordSize, f.RecordSize);
  ++f.Position;
  return true;
}

void RecordFile::Seek(size_t recordIndex) { impl_->Position = recordIndex; }

void RecordFile::Write(const std::string& record) {
  Impl& f = *impl_;
  if (f.Fd < 0) Halt(DosError::DiskWriteError);
  // A record is always its full width: a short one is padded with blanks.
  std::string bytes = record.substr(0, f.RecordSize);
  bytes.resize(f.RecordSize, ' ');
  off_t at = f.OffsetOf(f.Position);
  // What the write replaces, to be put back should it stop half way (a
  // full disk, the file size limit): no record is ever left torn.
  off_t size = 0;
  std::string old(bytes.size(), '\0');
  long had = FstatSize(f.Fd, size) == 0 ? OsReadFully(f.Fd, old.data(), old.size(), at).Value : -1;
  int error = had < 0 ? EIO : OsWriteFully(f.Fd, bytes.data(), bytes.size(), at).Error;
  if (error != 0) {
    if (had > 0) OsWriteFully(f.Fd, old.data(), size_t(had), at);
    if (had >= 0 && at + off_t(bytes.size()) > size) OsFtruncate(f.Fd, size);
    OsClose(f.Fd);
    f.Fd = -1;
    HaltForFile("write", error, f.Path);
  }
  f.ReadAhead.clear();  // what was read ahead may now be stale
  f.Written = true;
  ++f.Position;
}

void RecordFile::Close() {
  Impl& f = *impl_;
  if (f.Fd < 0) return;
  int fd = f.Fd;
  f.Fd = -1;
  int syncError = f.Written ? OsFsync(fd).Error : 0;
  int closeError = OsClose(fd).Error;
  if (syncError != 0 || closeError != 0) HaltForFile("write", syncError != 0 ? syncError : closeError, f.Path);
}
