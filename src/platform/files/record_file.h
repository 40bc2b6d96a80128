#pragma once
// Files of fixed-size records.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// A file of fixed-size records, opened for reading and writing.
class RecordFile {
 public:
  RecordFile(const std::string& dosPath, size_t recordSize);
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  size_t RecordCount();
  // Reads the next record (records counted from 0 by the position); false
  // at the end of the file. A short last record counts as the end.
  bool ReadNext(std::string& record);
  // The same without a copy: the view holds until the next read or write.
  bool ReadNext(std::string_view& record);
  void Seek(size_t recordIndex);
  // At the position, then advances. A write that fails half way puts the
  // old bytes back before the program halts.
  void Write(const std::string& record);
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
