// Record files (comp.dat, options.dat) written by tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/record_file.h"
#include "tests/support/temp_tree.h"

namespace kestrand::testing {

// Writes records to the record file at path, from record 1, in place of what it held.
inline void WriteRecords(const std::string& path, const std::vector<std::string>& records) {
  WriteFile(path, "");
  RecordFile file = RecordFile::Open(path);
  for (size_t i = 0; i < records.size(); ++i) {
    file.Write(static_cast<uint32_t>(i + 1), records[i]);
  }
  file.Close();
}

}  // namespace kestrand::testing
