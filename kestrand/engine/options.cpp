#include "kestrand/engine/options.h"

#include "common/number_rule.h"
#include "common/record_file.h"
#include "platform/fs.h"

namespace kestrand {
namespace {

constexpr uint32_t kInfoShownRecord = 7;
constexpr uint32_t kIgnoreHourShiftRecord = 8;

std::string ReadRecord(RecordFile& file, uint32_t k) {
  try {
    return file.Read(k);
  } catch (const DamagedRecordError&) {
    return {};
  }
}

}  // namespace

std::string OptionsPath(const std::string& data_folder) {
  return data_folder + fs::kSeparator + "options.dat";
}

Options LoadOptions(const std::string& data_folder) {
  Options options;
  RecordFile file = RecordFile::Open(OptionsPath(data_folder));
  options.AutoRun = ReadRecord(file, 1) == "TRUE";
  options.TransferMissingFiles = ReadRecord(file, 2) == "TRUE";
  options.TransferMissingFolders = ReadRecord(file, 3) == "TRUE";
  options.TransferNewerFiles = ReadRecord(file, 4) == "TRUE";
  options.NewerMarginMinutes = ReadNumber(ReadRecord(file, 5));
  options.KeepLog = ReadRecord(file, 6) == "TRUE";
  options.IgnoreHourShift = ReadRecord(file, kIgnoreHourShiftRecord) == "TRUE";
  return options;
}

bool ReadInfoShown(const std::string& data_folder) {
  RecordFile file = RecordFile::Open(OptionsPath(data_folder));
  return ReadRecord(file, kInfoShownRecord) == "TRUE";
}

void WriteInfoShown(const std::string& data_folder) {
  RecordFile file = RecordFile::Open(OptionsPath(data_folder));
  file.Write(kInfoShownRecord, "TRUE");
  file.Close();  // synced: a failure means the read-me shows again
}

}  // namespace kestrand
