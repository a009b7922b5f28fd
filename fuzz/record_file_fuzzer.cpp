// Fuzzes the record-file reader: any bytes on disk read as texts of at most 126 bytes that match
// the file, as DamagedRecordError, or as absent records; a write after the reads changes exactly
// the bytes it should.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "common/record_file.h"
#include "fuzz/fuzz_support.h"

namespace {

using kestrand::DamagedRecordError;
using kestrand::kRecordSize;
using kestrand::kRecordTextMax;
using kestrand::RecordFile;
using kestrand::RecordTooLongError;
using kestrand::fuzz::Escaped;

// Reads record k and compares it with what the bytes hold there.
void CheckRead(RecordFile& file, std::string_view bytes, uint32_t k) {
  const auto where = [&] { return "record " + std::to_string(k) + " of " + Escaped(bytes); };
  const uint64_t offset = (uint64_t{k} - 1) * kRecordSize;
  const bool present = k != 0 && offset + kRecordSize <= bytes.size();
  unsigned length = 0;
  if (present) {
    length = static_cast<unsigned char>(bytes[offset]) |
             (unsigned{static_cast<unsigned char>(bytes[offset + 1])} << 8);
  }
  try {
    const std::string text = file.Read(k);
    FUZZ_CHECK(!present || length <= kRecordTextMax, "a damaged record was read: " + where());
    FUZZ_CHECK(text.size() <= kRecordTextMax, where());
    FUZZ_CHECK(file.AtEnd() == !present, where());
    FUZZ_CHECK(text == (present ? bytes.substr(offset + 2, length) : std::string_view{}), where());
  } catch (const DamagedRecordError& e) {
    FUZZ_CHECK(present && length > kRecordTextMax, "a sound record was refused: " + where());
    FUZZ_CHECK(e.record() == k && e.path() == file.path(), where());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string& path = kestrand::fuzz::ScratchFile();
  kestrand::fuzz::WriteWholeFile(path, bytes);

  const uint32_t whole = static_cast<uint32_t>(size / kRecordSize);
  {
    RecordFile file = RecordFile::Open(path);
    FUZZ_CHECK(file.AtEnd() == (size == 0), Escaped(bytes));
    for (uint32_t k = 0; k <= whole + 1; ++k) CheckRead(file, bytes, k);
    CheckRead(file, bytes, std::numeric_limits<uint32_t>::max());
  }

  // One write, its record number and text taken from the input: record k becomes the text
  // and zero padding; records passed over (a trailing fragment included) become zero records.
  if (size < 2) return 0;
  const uint32_t k = 1 + data[0] % (whole + 3);
  const size_t text_length = data[1] % (kRecordTextMax + 4);
  const std::string text(bytes.substr(2, text_length));
  std::string expected(bytes);
  const uint64_t offset = (uint64_t{k} - 1) * kRecordSize;
  bool too_long = false;
  {
    RecordFile file = RecordFile::Open(path);
    try {
      file.Write(k, text);
      FUZZ_CHECK(text.size() <= kRecordTextMax, "a text too long was written");
    } catch (const RecordTooLongError& e) {
      FUZZ_CHECK(text.size() > kRecordTextMax, "a text that fits was refused");
      FUZZ_CHECK(e.record() == k, Escaped(bytes));
      too_long = true;
    }
  }
  if (!too_long) {
    if (offset >= uint64_t{whole} * kRecordSize) {
      expected.resize(whole * kRecordSize);
      expected.resize(offset, '\0');
      expected += kestrand::RecordBytes(text);
    } else {
      expected.replace(offset, kRecordSize, kestrand::RecordBytes(text));
    }
  }
  const std::string written = kestrand::fuzz::ReadWholeFile(path);
  FUZZ_CHECK(written == expected, "record " + std::to_string(k) + " written into " +
                                      Escaped(bytes) + " gave " + Escaped(written));
  if (!too_long) {
    RecordFile file = RecordFile::Open(path);
    FUZZ_CHECK(file.Read(k) == text, "record " + std::to_string(k) + " does not read back");
  }
  return 0;
}
