// The engine on Windows: action texts, list lines and log lines with "\" paths, and a pair
// whose folder is a drive's root, walked in both directions.
#include <filesystem>

#include "tests/engine/engine_fixture.h"

// After the engine's headers: <windows.h> makes macros of names they use (Yield, CopyFile).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#undef CopyFile
#undef Yield

namespace kestrand::testing {
namespace {

using Texts = std::set<std::string>;

constexpr int64_t kOld = 1500000000;
constexpr int64_t kNew = 1600000000;

class WindowsTextsTest : public EngineTest {};

TEST_F(WindowsTextsTest, ActionListAndLogTextsUseTheBackslash) {
  struct Roots {
    const char* name;
    std::string suffix;  // put after both roots in comp.dat
  };
  const Roots forms[] = {{"plain roots", ""}, {"roots that end in a separator", "\\"}};
  for (const Roots& form : forms) {
    SCOPED_TRACE(form.name);
    TempDir pair;
    const std::string x = pair / "X", y = pair / "Y";
    MakeTree(pair.path(), {{"X/only-x.txt", "x"},
                           {"X/sub/deep.txt", "d"},
                           {"X/both/in-x.txt", "1"},
                           {"X/newer.txt", "old"},
                           {"Y/both/", ""},
                           {"Y/newer.txt", "new"}});
    SetMtime(x + "\\newer.txt", kOld);
    SetMtime(y + "\\newer.txt", kNew);
    WritePairs({{x + form.suffix, y + form.suffix}});
    SetOptions({.keep_log = true});
    window.list1.clear();
    PreScan();
    EXPECT_EQ(Pending(), (Texts{
                             "COPY FILE " + x + "\\only-x.txt TO " + y + "\\only-x.txt",
                             "COPY FOLDER " + x + "\\sub TO " + y + "\\sub",
                             "COPY FILE " + x + "\\both\\in-x.txt TO " + y + "\\both\\in-x.txt",
                             "TRANSFER NEWER FILE " + y + "\\newer.txt TO " + x + "\\newer.txt",
                         }));
    Update();
    EXPECT_EQ(Done(), (Texts{
                          "TRANSFERRED " + x + "\\only-x.txt TO " + y + "\\only-x.txt",
                          "TRANSFERRED " + x + "\\sub\\deep.txt TO " + y + "\\sub\\deep.txt",
                          "TRANSFERRED " + x + "\\both\\in-x.txt TO " + y + "\\both\\in-x.txt",
                          "TRANSFERRED NEWER FILE " + y + "\\newer.txt TO " + x + "\\newer.txt",
                      }));
    EXPECT_EQ(ReadTree(x), ReadTree(y));
    const std::string log = ReadFile(LogPath());
    EXPECT_NE(log.find("Created Folder: " + y + "\\sub\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("TRANSFERRED: " + x + "\\only-x.txt TO " + y + "\\only-x.txt\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("\\\\"), std::string::npos) << "no doubled separator: " << log;
    EXPECT_EQ(log.find('/'), std::string::npos) << log;
    fs::RemoveFile(LogPath());
  }
}

// A drive whose root is a folder that the test may fill: a letter mapped to a temporary folder
// where the system can (as subst does), else drive T: that wine.sh gives the tests.
class TestDrive {
 public:
  explicit TestDrive(const std::string& folder) {
    const DWORD used = ::GetLogicalDrives();
    for (char letter = 'Y'; letter > 'D' && root_.empty(); --letter) {
      if (used & (DWORD{1} << (letter - 'A'))) continue;
      const std::string drive = std::string(1, letter) + ":";
      if (!::DefineDosDeviceA(0, drive.c_str(), folder.c_str())) break;
      WriteFile(folder + "\\" + kMarker, "mapped");
      if (fs::FileExists(drive + "\\" + kMarker)) {
        root_ = drive + "\\";
        mapped_ = drive;
      } else {
        ::DefineDosDeviceA(DDD_REMOVE_DEFINITION, drive.c_str(), nullptr);
        fs::RemoveFile(folder + "\\" + kMarker);
        break;  // the system takes the call but maps nothing (wine)
      }
    }
    if (root_.empty() && fs::FileExists(std::string("T:\\") + kMarker)) root_ = "T:\\";
  }
  ~TestDrive() {
    if (!mapped_.empty()) ::DefineDosDeviceA(DDD_REMOVE_DEFINITION, mapped_.c_str(), nullptr);
  }
  TestDrive(const TestDrive&) = delete;
  TestDrive& operator=(const TestDrive&) = delete;

  // "T:\" and the like; empty when there is no test drive.
  const std::string& root() const { return root_; }
  static constexpr const char* kMarker = "kestrand-test-drive.txt";

 private:
  std::string root_;
  std::string mapped_;
};

// Empties the test drive but for its marker file.
void ClearDrive(const std::string& root) {
  const fs::Listing listing = fs::ListFolder(root);
  for (const fs::Entry& file : listing.files) {
    if (file.name != TestDrive::kMarker) fs::RemoveFile(root + file.name);
  }
  for (const fs::Entry& folder : listing.folders) {
    std::filesystem::remove_all(root + folder.name);
  }
}

TEST_F(WindowsTextsTest, APairWithADriveRootWalksTheRootInBothDirections) {
  MakeTree(dir.path(), {{"drive/", ""}});
  TestDrive drive(dir / "drive");
  if (drive.root().empty()) {
    GTEST_SKIP() << "no drive letter can be mapped to a test folder here";
  }
  const std::string root = drive.root();       // "T:\"
  const std::string bare = root.substr(0, 2);  // "T:", as the pass leaves the target root
  ClearDrive(root);
  fs::CreateFolder(root + "in-root");
  WriteFile(root + "in-root\\r.txt", "r");
  MakeTree(dir.path(), {{"A/a.txt", "a"}});
  WritePairs({{a, root}});
  PreScan();
  // First direction: the target root "T:\" is cut to "T:"; after the swap the bare drive gets
  // its "\" back, so the second direction lists the root and forms "T:\name".
  EXPECT_EQ(Pending(),
            (Texts{
                "COPY FILE " + a + "\\a.txt TO " + bare + "\\a.txt",
                "COPY FILE " + root + TestDrive::kMarker + " TO " + a + "\\" + TestDrive::kMarker,
                "COPY FOLDER " + root + "in-root TO " + a + "\\in-root",
            }));
  Update();
  EXPECT_EQ(ReadFile(root + "a.txt"), "a");
  EXPECT_EQ(ReadFile(a + "\\in-root\\r.txt"), "r");
  EXPECT_TRUE(fs::FileExists(a + "\\" + TestDrive::kMarker));
  ClearDrive(root);
}

}  // namespace
}  // namespace kestrand::testing
