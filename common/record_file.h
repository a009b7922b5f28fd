// RecordFile: a file of fixed 128-byte records, each a 16-bit little-endian length and up to
// 126 bytes of text. Used for comp.dat and options.dat.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace kestrand {

inline constexpr size_t kRecordSize = 128;
inline constexpr size_t kRecordTextMax = kRecordSize - 2;

// A text that does not fit a record (more than 126 bytes). It is refused, never cut.
class RecordTooLongError : public std::length_error {
 public:
  RecordTooLongError(std::string path, uint32_t record, size_t length);
  const std::string& path() const { return path_; }
  uint32_t record() const { return record_; }

 private:
  std::string path_;
  uint32_t record_;
};

// A record whose length field is above 126: the file is damaged at that record.
class DamagedRecordError : public std::runtime_error {
 public:
  DamagedRecordError(std::string path, uint32_t record, unsigned length);
  const std::string& path() const { return path_; }
  uint32_t record() const { return record_; }

 private:
  std::string path_;
  uint32_t record_;
};

// The 128 bytes of one record holding text: its length, the text and zero padding.
// Throws std::length_error for a text of more than 126 bytes.
std::string RecordBytes(std::string_view text);

class RecordFile {
 public:
  RecordFile() = default;

  // Opens path for reading and writing, creating an empty file when it is missing; a file
  // that may not be written is opened for reading only. Throws FsError.
  static RecordFile Open(const std::string& path);

  bool IsOpen() const { return file_.IsOpen(); }
  const std::string& path() const { return file_.path(); }

  // The text of record k (from 1). An absent record (one that does not lie whole inside the
  // file) gives the empty text and sets the end flag. Throws DamagedRecordError for a length
  // field above 126 (the bytes outside the record are never read) and FsError.
  std::string Read(uint32_t k);

  // Writes record k whole (text, then zero padding). Records passed over when the file ends
  // before k are written as zero records. Throws RecordTooLongError (nothing written) and
  // FsError.
  void Write(uint32_t k, std::string_view text);

  // True for an empty file and after a read of an absent record; a read of a present record
  // clears it.
  bool AtEnd() const { return at_end_; }

  // Closes the file; does nothing when closed. Records written since Open are first made
  // durable (a sync to the disk), and a failure of that sync or of the close throws FsError (the
  // file is closed all the same). A file that was only read closes without a word: nothing of
  // it can be lost. Without Close (the object just goes) nothing is synced or reported.
  void Close();

 private:
  File file_;
  bool at_end_ = false;
  bool written_ = false;  // since Open
};

}  // namespace kestrand
