// File: a byte file handle for the programs' own data files (record files, skip.dat, the log).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrand {

class File {
 public:
  enum class Mode {
    kReadWrite,  // read and write; created empty when missing; opened read-only when the
                 // file or its folder may not be written (writes then throw)
    kRead,       // read only; throws when missing
    kAppend,     // every write goes to the end; created when missing
    kCreate,     // read and write; created when missing, emptied when present
  };

  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens path. Throws FsError; fails, without waiting, when path is a folder or a FIFO.
  static File Open(const std::string& path, Mode mode);

  bool IsOpen() const;
  const std::string& path() const { return path_; }

  // Reads up to size bytes at offset; returns how many were read (fewer only at the end).
  // Throws FsError.
  size_t ReadAt(uint64_t offset, void* buffer, size_t size) const;
  // Writes all of data at offset, extending the file when needed. Throws FsError.
  void WriteAt(uint64_t offset, std::string_view data);
  // Writes all of data at the end (kAppend) or at offset Size(). Throws FsError.
  void Append(std::string_view data);
  // The file's size in bytes. Throws FsError.
  uint64_t Size() const;
  // Pushes written data to the file system (not a sync to the disk). Throws FsError.
  void Flush();
  // Closes the handle; does nothing when closed. Never throws.
  void Close() noexcept;

 private:
  std::string path_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace kestrand
