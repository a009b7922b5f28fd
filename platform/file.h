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
    kAppend,     // read, and write at the end (Append); created when missing
    kCreate,     // read and write; created when missing, emptied when present
  };

  File() = default;
  // Closes the handle without a word: a caller that must know whether the close went well
  // calls Close().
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
  // Writes all of data at the end, or none of it: a write that fails part-way (a full disk) is
  // cut off again, so that the file ends where it ended before. (Another program appending to
  // the same file at that moment could lose what it wrote; the suite's files have one writer.)
  // Throws FsError.
  void Append(std::string_view data);
  // The file's size in bytes. Throws FsError.
  uint64_t Size() const;
  // Makes what was written so far durable: the system writes it to the disk before it returns
  // (fsync, FlushFileBuffers), so that it outlasts a crash of the system or a power cut. It costs
  // a wait for the disk: call it once a file is complete, never for each small write. Throws
  // FsError.
  void Flush();
  // Closes the handle and reports what the system says: a file system that writes at the close
  // (a network share, a FUSE mount) can fail there. The handle is closed all the same, and then
  // FsError is thrown. Does nothing when closed.
  void Close();

 private:
  // Closes the handle; the system's error code of the close, 0 when it went well or there was
  // nothing to close.
  int Release() noexcept;

  std::string path_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace kestrand
