#include "common/record_file.h"

#include <array>

#include "platform/fs_error.h"

namespace kestrand {

RecordTooLongError::RecordTooLongError(std::string path, uint32_t record, size_t length)
    : std::length_error("The text for record " + std::to_string(record) + " of \"" + path +
                        "\" is " + std::to_string(length) + " bytes long; a record holds at most " +
                        std::to_string(kRecordTextMax) + "."),
      path_(std::move(path)),
      record_(record) {}

DamagedRecordError::DamagedRecordError(std::string path, uint32_t record, unsigned length)
    : std::runtime_error("Record " + std::to_string(record) + " of \"" + path +
                         "\" is damaged: its length field says " + std::to_string(length) +
                         " bytes, more than the " + std::to_string(kRecordTextMax) +
                         " a record holds."),
      path_(std::move(path)),
      record_(record) {}

std::string RecordBytes(std::string_view text) {
  if (text.size() > kRecordTextMax) throw std::length_error("a record holds at most 126 bytes");
  std::string record(kRecordSize, '\0');
  record[0] = static_cast<char>(text.size() & 0xFF);
  record[1] = static_cast<char>(text.size() >> 8);
  record.replace(2, text.size(), text);
  return record;
}

RecordFile RecordFile::Open(const std::string& path) {
  RecordFile result;
  result.file_ = File::Open(path, File::Mode::kReadWrite);
  result.at_end_ = result.file_.Size() == 0;
  return result;
}

std::string RecordFile::Read(uint32_t k) {
  std::array<unsigned char, kRecordSize> record{};
  const uint64_t offset = (uint64_t{k} - 1) * kRecordSize;
  if (k == 0 || file_.ReadAt(offset, record.data(), record.size()) < record.size()) {
    at_end_ = true;
    return {};
  }
  const unsigned length = record[0] | (unsigned{record[1]} << 8);
  if (length > kRecordTextMax) throw DamagedRecordError(path(), k, length);
  at_end_ = false;
  return std::string(reinterpret_cast<const char*>(record.data()) + 2, length);
}

void RecordFile::Write(uint32_t k, std::string_view text) {
  if (text.size() > kRecordTextMax) throw RecordTooLongError(path(), k, text.size());
  if (k == 0) throw std::out_of_range("record numbers start at 1");
  const uint64_t offset = (uint64_t{k} - 1) * kRecordSize;
  // Records passed over (a trailing fragment included) become zero records, so they read as
  // empty texts rather than as whatever bytes a fragment held.
  const uint64_t whole_end = file_.Size() / kRecordSize * kRecordSize;
  written_ = true;
  if (whole_end < offset) file_.WriteAt(whole_end, std::string(offset - whole_end, '\0'));
  file_.WriteAt(offset, RecordBytes(text));
}

void RecordFile::Close() {
  if (!written_) {
    file_ = File();  // the handle goes without a word
    return;
  }
  written_ = false;
  try {
    file_.Flush();
  } catch (const FsError&) {
    file_ = File();
    throw;
  }
  file_.Close();
}

}  // namespace kestrand
