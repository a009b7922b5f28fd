// The file-system service's Windows cases: the copy through MoveFileExW against other handles,
// FILETIME dates, attributes, Win32 path forms and the ANSI conversion of names.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#undef CopyFile

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/fs_error.h"
#include "tests/support/temp_tree.h"

namespace kestrand {
namespace {

using testing::MakeTree;
using testing::ReadFile;
using testing::ReadTree;
using testing::TempDir;
using testing::WriteFile;

constexpr int64_t kTicksBefore1970 = 116444736000000000LL;
constexpr int64_t kTicksPerSecond = 10000000;

// Wide forms for the test's own Win32 calls: ASCII test paths, "\\?\" where a name needs it.
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }
std::wstring Verbatim(const std::string& ascii) { return L"\\\\?\\" + Wide(ascii); }

class Win32Handle {
 public:
  explicit Win32Handle(HANDLE handle) : handle_(handle) {}
  ~Win32Handle() { Close(); }
  Win32Handle(const Win32Handle&) = delete;
  Win32Handle& operator=(const Win32Handle&) = delete;
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  void Close() {
    if (ok()) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

Win32Handle OpenWith(const std::string& path, DWORD access, DWORD share) {
  return Win32Handle(::CreateFileW(Verbatim(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

FILETIME FileTimeOf(int64_t ticks_since_1970) {
  const uint64_t ticks = static_cast<uint64_t>(ticks_since_1970 + kTicksBefore1970);
  return {static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

int64_t TicksOf(const FILETIME& time) {
  return static_cast<int64_t>((uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime) -
         kTicksBefore1970;
}

FILETIME WriteTime(const std::string& path) {
  Win32Handle file = OpenWith(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
  FILETIME time{};
  EXPECT_TRUE(file.ok() && ::GetFileTime(file.get(), nullptr, nullptr, &time)) << path;
  return time;
}

DWORD Attributes(const std::string& path) { return ::GetFileAttributesW(Verbatim(path).c_str()); }

std::set<std::string> Names(const std::vector<fs::Entry>& entries) {
  std::set<std::string> names;
  for (const fs::Entry& entry : entries) names.insert(entry.name);
  return names;
}

// --- The copy through MoveFileExW ----------------------------------------------------------

class WindowsCopy : public ::testing::Test {
 protected:
  void SetUp() override { MakeTree(dir_.path(), {{"a/f.txt", "new"}, {"b/f.txt", "old"}}); }
  std::string Source() const { return dir_ / "a/f.txt"; }
  std::string Target() const { return dir_ / "b/f.txt"; }
  void ExpectTargetUntouched() {
    EXPECT_EQ(ReadTree(dir_ / "b"), (std::map<std::string, std::string>{{"f.txt", "old"}}));
    EXPECT_TRUE(fs::ListFolder(dir_ / "b").stale_temporaries.empty());
  }

  TempDir dir_;
};

TEST_F(WindowsCopy, ATargetThatCannotBeReplacedKeepsItsContentAndNoTemporaryStays) {
  {
    // Open without delete sharing: the system refuses to move anything over it.
    Win32Handle holder = OpenWith(Target(), GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(holder.ok());
    try {
      fs::CopyFile(Source(), Target());
      ADD_FAILURE() << "the copy replaced a file that was open without delete sharing";
    } catch (const FsError& e) {
      EXPECT_EQ(e.path(), Target());
      EXPECT_FALSE(e.reason().empty());
    }
  }
  ExpectTargetUntouched();
  fs::CopyFile(Source(), Target());
  EXPECT_EQ(ReadFile(Target()), "new");
}

TEST_F(WindowsCopy, ASourceOpenForWritingElsewhereIsNotCopied) {
  Win32Handle writer = OpenWith(Source(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(writer.ok());
  EXPECT_THROW(fs::CopyFile(Source(), Target()), FsError);
  writer.Close();
  ExpectTargetUntouched();
}

TEST_F(WindowsCopy, AReadOnlyAttributeOnTheTargetRefusesTheCopy) {
  for (DWORD extra : {DWORD{0}, DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_ARCHIVE}}) {
    SCOPED_TRACE(extra);
    ASSERT_TRUE(::SetFileAttributesW(Verbatim(Target()).c_str(), FILE_ATTRIBUTE_READONLY | extra));
    try {
      fs::CopyFile(Source(), Target());
      ADD_FAILURE() << "a read-only target was replaced";
    } catch (const FsError& e) {
      EXPECT_EQ(e.code(), static_cast<int>(ERROR_ACCESS_DENIED));
      EXPECT_EQ(e.path(), Target());
    }
    ExpectTargetUntouched();
  }
}

TEST_F(WindowsCopy, TheCopyTakesTheSourcesAttributesAndNotTheTemporarys) {
  struct Case {
    const char* name;
    DWORD source;
    DWORD expected;  // of the attributes below
  };
  constexpr DWORD kShown = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
  constexpr Case kCases[] = {
      {"plain", FILE_ATTRIBUTE_NORMAL, 0},
      {"hidden", FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN},
      {"read-only", FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string target = dir_ / (std::string("b/") + c.name + ".txt");
    // Cleared first: wine keeps a hidden flag in an extended attribute, which it cannot change
    // for an ordinary user once the file is read-only.
    ASSERT_TRUE(::SetFileAttributesW(Verbatim(Source()).c_str(), FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(::SetFileAttributesW(Verbatim(Source()).c_str(), c.source));
    ASSERT_EQ(Attributes(Source()) & kShown, c.expected) << "the source holds what was set";
    fs::CopyFile(Source(), target);
    EXPECT_EQ(Attributes(target) & kShown, c.expected);
    EXPECT_EQ(ReadFile(target), "new");
  }
}

// --- Dates ---------------------------------------------------------------------------------

TEST(WindowsDates, ACopyKeepsTheWriteTimeTo100nsAndTheServiceReadsWholeSeconds) {
  struct Case {
    const char* name;
    int64_t ticks;    // 100 ns steps since 1970
    int64_t seconds;  // what the service reads
  };
  constexpr Case kCases[] = {
      {"1970 exactly", 0, 0},
      {"a fraction of a second", 1700000000 * kTicksPerSecond + 1234567, 1700000000},
      {"just before the next second", 1700000000 * kTicksPerSecond + 9999999, 1700000000},
      {"half a second before 1970", -5000000, -1},
      {"after 2038", 4102444800 * kTicksPerSecond + 1, 4102444800},
  };
  TempDir dir;
  MakeTree(dir.path(), {{"a/f.txt", "x"}, {"b/", ""}});
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    {
      Win32Handle file = OpenWith(dir / "a/f.txt", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ);
      const FILETIME time = FileTimeOf(c.ticks);
      ASSERT_TRUE(file.ok() && ::SetFileTime(file.get(), nullptr, nullptr, &time));
    }
    EXPECT_EQ(TicksOf(WriteTime(dir / "a/f.txt")), c.ticks) << "SetFileTime kept the time";
    EXPECT_EQ(fs::GetFileInfo(dir / "a/f.txt").mtime, c.seconds);
    fs::CopyFile(dir / "a/f.txt", dir / "b/f.txt");
    EXPECT_EQ(TicksOf(WriteTime(dir / "b/f.txt")), c.ticks);
    const fs::Listing listing = fs::ListFolder(dir / "b");
    ASSERT_EQ(listing.files.size(), 1u);
    EXPECT_EQ(listing.files[0].mtime, c.seconds) << "the listing's own date";
  }
}

// --- Errors --------------------------------------------------------------------------------

TEST(WindowsErrors, CarryTheSystemsCodeAndItsMessageWithoutTheLineEnd) {
  TempDir dir;
  try {
    fs::CreateFolder(dir / "missing/new");
    ADD_FAILURE() << "a folder was created in a missing folder";
  } catch (const FsError& e) {
    EXPECT_EQ(e.code(), static_cast<int>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(e.path(), dir / "missing/new");
    EXPECT_FALSE(e.reason().empty());
    EXPECT_EQ(e.reason().find_first_of("\r\n"), std::string::npos) << e.reason();
    EXPECT_EQ(std::string(e.what()), "Cannot create folder \"" + e.path() + "\": " + e.reason());
  }
}

// --- Path forms ----------------------------------------------------------------------------

TEST(WindowsPaths, NamesThatPlainWin32PathsMangleAreListedAndCopied) {
  // A plain path drops a trailing dot or space and opens a device for "CON": these names reach
  // the file system only in the "\\?\" form.
  constexpr const char* kNames[] = {"dot.", "space ", "CON", "aux.txt", "two dots.."};
  TempDir dir;
  MakeTree(dir.path(), {{"a/", ""}, {"b/", ""}});
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const std::string source = dir / (std::string("a/") + name);
    const std::string target = dir / (std::string("b/") + name);
    {
      Win32Handle file(::CreateFileW(Verbatim(source).c_str(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      ASSERT_TRUE(file.ok());
      DWORD put = 0;
      ASSERT_TRUE(::WriteFile(file.get(), name, 3, &put, nullptr));
    }
    EXPECT_TRUE(fs::FileExists(source));
    EXPECT_EQ(fs::GetFileInfo(source).size, 3u);
    fs::CopyFile(source, target);
    EXPECT_TRUE(fs::FileExists(target));
    EXPECT_EQ(fs::GetFileInfo(target).size, 3u);
  }
  std::set<std::string> expected(std::begin(kNames), std::end(kNames));
  EXPECT_EQ(Names(fs::ListFolder(dir / "a").files), expected);
  EXPECT_EQ(Names(fs::ListFolder(dir / "b").files), expected);
}

TEST(WindowsPaths, EveryFormOfOnePathNamesTheSameFile) {
  TempDir dir;
  MakeTree(dir.path(), {{"a/f.txt", "here"}});
  std::string slashes = dir.path() + "/a/f.txt";
  for (char& c : slashes) {
    if (c == '\\') c = '/';
  }
  std::string long_detour = dir.path();  // past MAX_PATH, resolved by the system
  for (int i = 0; i < 50; ++i) long_detour += "\\a\\..";
  long_detour += "\\a\\f.txt";
  ASSERT_GT(long_detour.size(), 260u);
  const std::string forms[] = {dir / "a/f.txt", slashes, dir.path() + "\\a\\.\\f.txt",
                               dir.path() + "\\a\\..\\a\\f.txt", long_detour};
  for (const std::string& form : forms) {
    SCOPED_TRACE(form);
    EXPECT_TRUE(fs::FileExists(form));
    EXPECT_EQ(fs::GetFileInfo(form).size, 4u);
    File file = File::Open(form, File::Mode::kRead);
    EXPECT_EQ(file.Size(), 4u);
  }
  fs::CopyFile(dir.path() + "\\a\\..\\a\\f.txt", slashes + ".copy");
  EXPECT_EQ(ReadFile(dir / "a/f.txt.copy"), "here");
}

TEST(WindowsPaths, ABareDriveMeansItsRootNotItsCurrentFolder) {
  // The test program runs in a folder below the root of its drive, which is that drive's
  // current folder: "Z:" alone would name it, were the bare drive not taken as its root.
  const std::string root = fs::ProgramFolder().substr(0, 3);  // "C:\" and the like
  ASSERT_EQ(root[1], ':');
  const std::string bare = root.substr(0, 2);
  EXPECT_TRUE(fs::FolderExists(root));
  EXPECT_TRUE(fs::FolderExists(bare));
  const std::optional<fs::Identity> identity = fs::FolderIdentity(root);
  ASSERT_TRUE(identity);
  EXPECT_EQ(fs::FolderIdentity(bare), identity);
  EXPECT_FALSE(fs::FolderIdentity(fs::ProgramFolder()) == identity);
  EXPECT_EQ(Names(fs::ListFolder(bare).folders), Names(fs::ListFolder(root).folders));
}

// --- ANSI names ----------------------------------------------------------------------------

TEST(WindowsNames, ANameOutsideTheAnsiCodePageNeverStandsForALookAlike) {
  if (::GetACP() == CP_UTF8) GTEST_SKIP() << "UTF-8 as the ANSI code page writes every name";
  TempDir dir;
  MakeTree(dir.path(), {{"a/a.txt", "plain a"}, {"b/", ""}});
  {
    // "\u0101.txt": a with macron, which code page 1252 lacks and a best fit would make "a".
    const std::wstring name = Verbatim(dir / "a") + L"\\\u0101.txt";
    Win32Handle file(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.ok());
  }
  const fs::Listing listing = fs::ListFolder(dir / "a");
  EXPECT_EQ(Names(listing.files), (std::set<std::string>{"a.txt", "?.txt"}));
  EXPECT_FALSE(fs::FileExists(dir / "a/?.txt"));
  EXPECT_THROW(fs::CopyFile(dir / "a/?.txt", dir / "b/?.txt"), FsError);
  EXPECT_TRUE(ReadTree(dir / "b").empty());
}

// --- Links ---------------------------------------------------------------------------------

TEST(WindowsLinks, AreLeftAloneNeitherListedNorWrittenThrough) {
  TempDir dir;
  MakeTree(dir.path(), {{"real/f.txt", "12345"}, {"real/sub/", ""}, {"links/", ""}});
  const DWORD unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  if (!::CreateSymbolicLinkW(Verbatim(dir / "links/file").c_str(),
                             Verbatim(dir / "real/f.txt").c_str(), unprivileged)) {
    GTEST_SKIP() << "this system does not let the tests make symbolic links (error "
                 << ::GetLastError() << ")";
  }
  if (Attributes(dir / "links/file") == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "CreateSymbolicLinkW reports success but makes no link (wine 8 does so)";
  }
  ASSERT_TRUE(::CreateSymbolicLinkW(Verbatim(dir / "links/folder").c_str(),
                                    Verbatim(dir / "real/sub").c_str(),
                                    SYMBOLIC_LINK_FLAG_DIRECTORY | unprivileged));
  ASSERT_TRUE(::CreateSymbolicLinkW(Verbatim(dir / "links/nowhere").c_str(),
                                    Verbatim(dir / "real/missing").c_str(), unprivileged));
  // The listing has neither the links nor the junction-like folder link: they are left alone.
  const fs::Listing listing = fs::ListFolder(dir / "links");
  EXPECT_TRUE(listing.files.empty());
  EXPECT_TRUE(listing.folders.empty());

  // A copy onto a link fails and leaves both the link and what it leads to as they were.
  WriteFile(dir / "new.txt", "new");
  EXPECT_THROW(fs::CopyFile(dir / "new.txt", dir / "links/file"), FsError);
  EXPECT_EQ(ReadFile(dir / "real/f.txt"), "12345");
  EXPECT_NE(Attributes(dir / "links/file") & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  // Nothing is written through a folder link below a root either.
  const fs::Root root = fs::Root::Open(dir.path());
  EXPECT_THROW(fs::CopyFile(root, "new.txt", root, "links/folder/n.txt", fs::CopyMode::kNew),
               FsError);
  EXPECT_FALSE(fs::FileExists(dir / "real/sub/n.txt"));
}

// --- The byte file handle ------------------------------------------------------------------

TEST(WindowsFile, CreateEmptiesAHiddenFileAndAppendWritesAtTheEnd) {
  TempDir dir;
  WriteFile(dir / "log.txt", "old content");
  ASSERT_TRUE(::SetFileAttributesW(Verbatim(dir / "log.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
  File::Open(dir / "log.txt", File::Mode::kCreate).WriteAt(0, "a");
  EXPECT_EQ(ReadFile(dir / "log.txt"), "a");
  {
    File log = File::Open(dir / "log.txt", File::Mode::kAppend);
    log.Append("b");
    WriteFile(dir / "log.txt", "xyz");  // another writer in between
    log.Append("c");
  }
  EXPECT_EQ(ReadFile(dir / "log.txt"), "xyzc");
}

TEST(WindowsFile, AReadOnlyFileOpensForReadingOnly) {
  TempDir dir;
  WriteFile(dir / "comp.dat", "data");
  ASSERT_TRUE(::SetFileAttributesW(Verbatim(dir / "comp.dat").c_str(), FILE_ATTRIBUTE_READONLY));
  if (OpenWith(dir / "comp.dat", GENERIC_WRITE, FILE_SHARE_READ).ok()) {
    GTEST_SKIP() << "this system lets the tests write a read-only file (wine as root)";
  }
  File file = File::Open(dir / "comp.dat", File::Mode::kReadWrite);
  char text[4];
  EXPECT_EQ(file.ReadAt(0, text, 4), 4u);
  EXPECT_THROW(file.WriteAt(0, "x"), FsError);
  EXPECT_EQ(ReadFile(dir / "comp.dat"), "data");
}

}  // namespace
}  // namespace kestrand
