// The file-system service on real folders: listings, existence tests and details, one-level
// folder creation, the fail-safe copy (links, read-only targets, a full disk, a vanishing source,
// a killed copier), the one-step replacement of data files, and the byte file handle.
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <thread>

#include "platform/file.h"
#include "platform/fs_error.h"
#include "platform/temporary_name.h"
#include "tests/support/temp_tree.h"

namespace kestrand::fs {
namespace {

using testing::MakeTree;
using testing::Mtime;
using testing::ReadFile;
using testing::TempDir;
using testing::TempMount;
using testing::WriteFile;

constexpr size_t kMiB = size_t{1} << 20;
constexpr uid_t kNobody = 65534;

// ---------------------------------------------------------------------------------------------
// Helpers

// Pseudo-random bytes (xorshift), so that a block that is missing, doubled or misplaced shows.
std::string RandomBytes(size_t size, uint64_t seed) {
  std::string bytes(size, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < size; i += sizeof x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(bytes.data() + i, &x, std::min(sizeof x, size - i));
  }
  return bytes;
}

// The names in folder as the system lists them, "." and ".." left out.
std::vector<std::string> RawNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    ADD_FAILURE() << "cannot open " << folder;
    return names;
  }
  while (const dirent* item = ::readdir(dir)) {
    const std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// The copier's temporary files in folder, whatever state they are in.
std::vector<std::string> Temporaries(const std::string& folder) {
  std::vector<std::string> found;
  for (const std::string& name : RawNames(folder)) {
    if (name.rfind(".kestrand-", 0) == 0) found.push_back(name);
  }
  return found;
}

size_t OpenDescriptors() { return RawNames("/proc/self/fd").size(); }

std::set<std::string> NameSet(const std::vector<Entry>& entries) {
  std::set<std::string> names;
  for (const Entry& entry : entries) names.insert(entry.name);
  return names;
}

// The path with every link resolved, or "" when there is nothing at it.
std::string Canonical(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return "";
  std::string result = resolved;
  std::free(resolved);
  return result;
}

std::string LinkText(const std::string& path) {
  std::string text(PATH_MAX, '\0');
  const ssize_t got = ::readlink(path.c_str(), text.data(), text.size());
  if (got < 0) return "";
  text.resize(static_cast<size_t>(got));
  return text;
}

// What is at path, to compare before and after: its kind, a link's text, and (through links) a
// file's mode, owner and content.
std::string Describe(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "nothing";
  std::string text;
  if (S_ISLNK(st.st_mode)) {
    text = "link to " + LinkText(path) + ", ";
    if (::stat(path.c_str(), &st) != 0) return text + "leading nowhere";
  }
  char mode[64];
  std::snprintf(mode, sizeof mode, "mode %o owner %u:%u", st.st_mode & 07777,
                static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid));
  if (S_ISREG(st.st_mode)) return text + "file " + mode + " holding " + ReadFile(path);
  if (S_ISDIR(st.st_mode)) return text + "folder " + mode;
  if (S_ISFIFO(st.st_mode)) return text + "fifo";
  return text + "something else";
}

// Which of candidates the file at path holds (its index), or -1.
int Holds(const std::string& path, const std::vector<const std::string*>& candidates) {
  if (!FileExists(path)) return -1;
  const std::string content = ReadFile(path);
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (content == *candidates[i]) return static_cast<int>(i);
  }
  return -1;
}

// Sets the times of what is at path: of a link itself, unless follow.
void SetTimes(const std::string& path, int64_t seconds, long nanoseconds, bool follow = false) {
  const struct timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                                    {static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, follow ? 0 : AT_SYMLINK_NOFOLLOW), 0)
      << path;
}

uint64_t FreeBytes(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) ADD_FAILURE() << "statvfs " << path;
  return static_cast<uint64_t>(st.f_bfree) * st.f_frsize;
}

// Kinds of item that the tests make.
enum class Item {
  kMissing,
  kFile,
  kReadOnlyFile,  // no write bit at all
  kFolder,
  kLinkToFile,
  kAbsoluteLinkToFile,
  kLinkToLinkToFile,
  kLinkToReadOnlyFile,
  kLinkToFolder,
  kDanglingLink,
  kLinkLoop,
  kLinkToFifo,
  kFifo,
  kSocket,
  kDevice,
};

// Makes an item of kind at folder/name. A link leads into the sibling folder "elsewhere" (made
// when missing) by a relative path, unless it is absolute.
void Make(const std::string& folder, const std::string& name, Item kind,
          const std::string& content = "old content") {
  const std::string path = folder + "/" + name;
  const std::string elsewhere = folder + "/../elsewhere";
  ::mkdir(elsewhere.c_str(), 0755);
  const std::string away = "../elsewhere/" + name;
  const std::string away_path = elsewhere + "/" + name;
  auto link = [&](const std::string& to) {
    if (::symlink(to.c_str(), path.c_str()) != 0) ADD_FAILURE() << "symlink " << path;
  };
  switch (kind) {
    case Item::kMissing:
      break;
    case Item::kFile:
      WriteFile(path, content);
      break;
    case Item::kReadOnlyFile:
      WriteFile(path, content);
      ::chmod(path.c_str(), 0444);
      break;
    case Item::kFolder:
      ::mkdir(path.c_str(), 0755);
      break;
    case Item::kLinkToFile:
      Make(elsewhere, name, Item::kFile, content);
      link(away);
      break;
    case Item::kAbsoluteLinkToFile:
      Make(elsewhere, name, Item::kFile, content);
      link(Canonical(elsewhere) + "/" + name);
      break;
    case Item::kLinkToLinkToFile:
      Make(elsewhere, name + ".file", Item::kFile, content);
      if (::symlink((name + ".file").c_str(), away_path.c_str()) != 0) ADD_FAILURE() << away_path;
      link(away);
      break;
    case Item::kLinkToReadOnlyFile:
      Make(elsewhere, name, Item::kReadOnlyFile, content);
      link(away);
      break;
    case Item::kLinkToFolder:
      Make(elsewhere, name, Item::kFolder);
      link(away);
      break;
    case Item::kDanglingLink:
      link("../elsewhere/missing-" + name);
      break;
    case Item::kLinkLoop:
      link(name);
      break;
    case Item::kLinkToFifo:
      Make(elsewhere, name, Item::kFifo);
      link(away);
      break;
    case Item::kFifo:
      if (::mkfifo(path.c_str(), 0644) != 0) ADD_FAILURE() << "mkfifo " << path;
      break;
    case Item::kSocket: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(path.size(), sizeof address.sun_path);
      std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "bind " << path;
      }
      ::close(fd);
      break;
    }
    case Item::kDevice:
      if (::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) ADD_FAILURE() << path;
      break;
  }
}

// Runs action in a child process as the unprivileged user nobody; returns the errno of the
// FsError that it threw, 0 when it threw none, or -1 when the child failed otherwise.
int CodeAsNobody(const std::function<void()>& action) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      ::_exit(255);
    }
    try {
      action();
    } catch (const FsError& error) {
      ::_exit(error.code() > 0 && error.code() < 255 ? error.code() : 255);
    } catch (...) {
      ::_exit(255);
    }
    ::_exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}

// Fails the test when fn does not throw an FsError with this operation, path and code.
template <typename Fn>
void ExpectFsError(Fn fn, const std::string& operation, const std::string& path, int code) {
  try {
    fn();
    ADD_FAILURE() << "no FsError";
  } catch (const FsError& error) {
    EXPECT_EQ(error.operation(), operation);
    EXPECT_EQ(error.path(), path);
    EXPECT_EQ(error.code(), code) << error.what();
    EXPECT_FALSE(error.reason().empty());
  }
}

// A guard for calls that must never block (a FIFO opened for reading would wait for a writer):
// a hang ends the test program instead of stalling the run.
class NoHang {
 public:
  NoHang() { ::alarm(60); }
  ~NoHang() { ::alarm(0); }
};

// ---------------------------------------------------------------------------------------------
// Listing

enum class Where { kFiles, kFolders, kNowhere };

TEST(ListFolder, ListsFilesLinksAndFoldersAndNothingElse) {
  struct Case {
    const char* name;
    Item kind;
    Where where;
  };
  // A link of any kind is a file of its own: never followed, whatever it leads to.
  constexpr Case kCases[] = {
      {"file", Item::kFile, Where::kFiles},
      {"read-only file", Item::kReadOnlyFile, Where::kFiles},
      {"folder", Item::kFolder, Where::kFolders},
      {"link to file", Item::kLinkToFile, Where::kFiles},
      {"absolute link to file", Item::kAbsoluteLinkToFile, Where::kFiles},
      {"link to link to file", Item::kLinkToLinkToFile, Where::kFiles},
      {"link to folder", Item::kLinkToFolder, Where::kFiles},
      {"dangling link", Item::kDanglingLink, Where::kFiles},
      {"link loop", Item::kLinkLoop, Where::kFiles},
      {"link to fifo", Item::kLinkToFifo, Where::kFiles},
      {"fifo", Item::kFifo, Where::kNowhere},
      {"socket", Item::kSocket, Where::kNowhere},
      // Names are bytes: spaces, line breaks, bytes that are no UTF-8, a leading dash.
      {" spaces  around ", Item::kFile, Where::kFiles},
      {"line\nbreak\r", Item::kFile, Where::kFiles},
      {"not utf-8 \xff\xfe\x80", Item::kFile, Where::kFiles},
      {"-dash", Item::kFile, Where::kFiles},
      {"\xc3\xbcnic\xc3\xb6"
       "de",
       Item::kLinkToFile, Where::kFiles},
      {"folder\nwith latin-1 \xe9", Item::kFolder, Where::kFolders},
      {"link\xff to folder", Item::kLinkToFolder, Where::kFiles},
  };
  TempDir dir;
  const std::string folder = dir / "list";
  MakeTree(dir.path(), {{"list/", ""}});
  std::set<std::string> files, folders;
  int64_t mtime = 1'000'000'000;
  for (const Case& c : kCases) {
    Make(folder, c.name, c.kind, std::string("content of ") + c.name);
    if (c.where != Where::kNowhere) SetTimes(folder + "/" + c.name, mtime += 1000, 5);
    if (c.where == Where::kFiles) files.insert(c.name);
    if (c.where == Where::kFolders) folders.insert(c.name);
  }

  const Listing listing = ListFolder(folder);
  EXPECT_EQ(NameSet(listing.files), files);
  EXPECT_EQ(NameSet(listing.folders), folders);
  EXPECT_EQ(listing.files.size() + listing.folders.size(), files.size() + folders.size());
  EXPECT_TRUE(listing.stale_temporaries.empty());
  struct stat self {};
  ASSERT_EQ(::stat(folder.c_str(), &self), 0);
  EXPECT_EQ(listing.identity, (Identity{self.st_dev, self.st_ino}));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<Entry>& entries =
        c.where == Where::kFolders ? listing.folders : listing.files;
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [&](const Entry& e) { return e.name == c.name; });
    if (c.where == Where::kNowhere || entry == entries.end()) continue;
    const std::string path = folder + "/" + c.name;
    struct stat own {};
    ASSERT_EQ(::lstat(path.c_str(), &own), 0);
    EXPECT_EQ(entry->kind, c.where == Where::kFiles ? Kind::kFile : Kind::kFolder);
    EXPECT_EQ(entry->is_link, S_ISLNK(own.st_mode));
    EXPECT_EQ(entry->mtime, own.st_mtim.tv_sec);  // a link's own date
    EXPECT_EQ(entry->identity, (Identity{own.st_dev, own.st_ino}));
    if (S_ISLNK(own.st_mode)) {
      EXPECT_EQ(entry->size, LinkText(path).size()) << "a link's size is the length of its text";
    } else if (c.where == Where::kFiles) {
      EXPECT_EQ(entry->size, std::strlen("content of ") + std::strlen(c.name));
    }
  }
}

TEST(ListFolder, KeepsTheFileSystemsOrder) {
  TempDir dir;
  std::vector<testing::TreeItem> tree;
  for (int i = 0; i < 60; ++i) {
    tree.push_back({"list/" + std::to_string(i * 7919 % 1000) + (i % 4 == 0 ? "/" : ".txt"), ""});
  }
  MakeTree(dir.path(), tree);
  std::vector<std::string> files, folders;
  for (const std::string& name : RawNames(dir / "list")) {
    (FolderExists(dir / "list/" + name) ? folders : files).push_back(name);
  }
  const Listing listing = ListFolder(dir / "list");
  std::vector<std::string> listed_files, listed_folders;
  for (const Entry& entry : listing.files) listed_files.push_back(entry.name);
  for (const Entry& entry : listing.folders) listed_folders.push_back(entry.name);
  EXPECT_EQ(listed_files, files);
  EXPECT_EQ(listed_folders, folders);
}

TEST(ListFolder, FailsWithThePathAndTheReasonWhenThereIsNoFolder) {
  struct Case {
    const char* name;
    Item kind;
    int code;
  };
  constexpr Case kCases[] = {
      {"missing", Item::kMissing, ENOENT},
      {"file", Item::kFile, ENOTDIR},
      {"fifo", Item::kFifo, ENOTDIR},
      {"link to file", Item::kLinkToFile, ENOTDIR},
      {"dangling", Item::kDanglingLink, ENOENT},
      {"loop", Item::kLinkLoop, ELOOP},
  };
  TempDir dir;
  MakeTree(dir.path(), {{"items/", ""}});
  const NoHang no_hang;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Make(dir / "items", c.name, c.kind);
    const std::string path = dir / "items/" + c.name;
    ExpectFsError([&] { ListFolder(path); }, "open folder", path, c.code);
  }
}

// A leftover of the copier is known by the seal in its name, wherever it lies: a name that looks
// like one without the seal is a file like any other. A name this process holds is a copy being
// made, never a leftover.
TEST(ListFolder, ReportsCopierLeftoversApartAndRemoveStaleTemporaryDeletesOnlyThem) {
  TempDir dir;
  MakeTree(dir.path(), {{"list/", ""}, {"other/", ""}});
  // Names given out by an earlier run of the copier, so no longer held by this one.
  const auto earlier = [](std::string_view target_name = {}) {
    std::string name = TemporaryName(target_name);
    ReleaseTemporaryName(name);
    return name;
  };
  const std::string ours = earlier();
  const std::string ours_link = earlier();
  const std::string ours_named = earlier("a: b?");
  const std::string from_other = earlier();  // a leftover of a copy into another folder
  const std::string held = TemporaryName();  // a copy of this run's, being made
  std::string forged = ours;
  forged[forged.size() - 5] = forged[forged.size() - 5] == '0' ? '1' : '0';  // a wrong seal
  const std::vector<std::string> users = {
      forged,
      ".kestrand-0123456789abcdef.tmp",  // the shape of names of an earlier version
      ".kestrand-0123456789ABCDEF0123456789abcdef.tmp",
      ours.substr(0, ours.size() - 4) + "-",  // nothing after the joint
      ours + "x",
      "kestrand-" + ours.substr(10),
  };
  WriteFile(dir / "list/" + ours, "partial");
  WriteFile(dir / "list/" + ours_named, "partial");
  WriteFile(dir / "list/" + held, "being made");
  WriteFile(dir / "list/" + from_other, "partial, moved here");
  ASSERT_EQ(::symlink("a link's text", (dir / "list/" + ours_link).c_str()), 0);
  for (const std::string& name : users) WriteFile(dir / "list/" + name, "someone's own");
  MakeTree(dir.path(), {{"list/" + earlier() + "/", ""}});  // a folder is never ours

  const Listing listing = ListFolder(dir / "list");
  EXPECT_EQ(
      std::set<std::string>(listing.stale_temporaries.begin(), listing.stale_temporaries.end()),
      (std::set<std::string>{ours, ours_link, ours_named, from_other, held}));
  EXPECT_EQ(NameSet(listing.files), std::set<std::string>(users.begin(), users.end()));
  EXPECT_EQ(listing.folders.size(), 1u);

  const Root root = Root::Open(dir / "list");
  for (const std::string& name : RawNames(dir / "list")) RemoveStaleTemporary(root, "", name);
  const std::vector<std::string> left = RawNames(dir / "list");
  std::set<std::string> expected(users.begin(), users.end());
  expected.insert(listing.folders[0].name);
  expected.insert(held);  // never removed while this process holds its name
  EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), expected);
  WriteFile(dir / "other/" + ours, "partial");
  RemoveStaleTemporary(root, "", "../other/" + ours);
  EXPECT_EQ(RawNames(dir / "other"), std::vector<std::string>{ours}) << "only in its own folder";
  ReleaseTemporaryName(held);
  RemoveStaleTemporary(root, "", held);
  EXPECT_FALSE(FileExists(dir / "list/" + held)) << "once let go, it is a leftover like the others";
}

// Version 1.0 sealed its temporaries with the identity of their folder: after an upgrade its
// leftovers are still the copier's own in that folder (reported apart and removed), and the same
// name in another folder is someone's file, as it was then.
TEST(ListFolder, KnowsTheLeftoversOfVersion1InTheirOwnFolderOnly) {
  TempDir dir;
  MakeTree(dir.path(), {{"list/", ""}, {"other/", ""}});
  // Version 1.0's name: serial and FNV-1a of the folder's device, inode and serial, in hex.
  const auto version1_name = [](const std::string& folder, uint64_t serial) {
    struct stat st {};
    EXPECT_EQ(::stat(folder.c_str(), &st), 0);
    const uint64_t parts[] = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                              serial};
    uint64_t hash = 1469598103934665603ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(parts);
    for (size_t i = 0; i < sizeof parts; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    char name[64];
    std::snprintf(name, sizeof name, ".kestrand-%016llx%016llx.tmp",
                  static_cast<unsigned long long>(serial), static_cast<unsigned long long>(hash));
    return std::string(name);
  };
  const std::string leftover = version1_name(dir / "list", 0x0123456789abcdefull);
  const std::string leftover_link = version1_name(dir / "list", 42);
  const std::string elsewhere = version1_name(dir / "other", 7);  // sealed for another folder
  WriteFile(dir / "list/" + leftover, "partial");
  ASSERT_EQ(::symlink("a link's text", (dir / "list/" + leftover_link).c_str()), 0);
  WriteFile(dir / "list/" + elsewhere, "someone's own");
  WriteFile(dir / "other/" + leftover, "someone's own");

  const Listing listing = ListFolder(dir / "list");
  EXPECT_EQ(
      std::set<std::string>(listing.stale_temporaries.begin(), listing.stale_temporaries.end()),
      (std::set<std::string>{leftover, leftover_link}));
  EXPECT_EQ(NameSet(listing.files), std::set<std::string>{elsewhere});
  EXPECT_TRUE(ListFolder(dir / "other").stale_temporaries.empty());

  const Root root = Root::Open(dir.path());
  for (const std::string& name : {leftover, leftover_link, elsewhere}) {
    RemoveStaleTemporary(root, "list", name);
    RemoveStaleTemporary(root, "other", name);
  }
  EXPECT_EQ(RawNames(dir / "list"), std::vector<std::string>{elsewhere});
  EXPECT_EQ(RawNames(dir / "other"), std::vector<std::string>{leftover});
}

// ---------------------------------------------------------------------------------------------
// Existence tests and details

TEST(Exists, FileAndFolderTestsFollowLinksAndDetailsAreReadAfterThem) {
  struct Case {
    const char* name;
    Item kind;
    bool file;
    bool folder;
  };
  constexpr Case kCases[] = {
      {"missing", Item::kMissing, false, false},
      {"file", Item::kFile, true, false},
      {"read-only file", Item::kReadOnlyFile, true, false},
      {"folder", Item::kFolder, false, true},
      {"link to file", Item::kLinkToFile, true, false},
      {"link to link to file", Item::kLinkToLinkToFile, true, false},
      {"link to folder", Item::kLinkToFolder, false, true},
      {"dangling link", Item::kDanglingLink, false, false},
      {"link loop", Item::kLinkLoop, false, false},
      {"link to fifo", Item::kLinkToFifo, false, false},
      {"fifo", Item::kFifo, false, false},
      {"socket", Item::kSocket, false, false},
  };
  TempDir dir;
  MakeTree(dir.path(), {{"items/", ""}});
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Make(dir / "items", c.name, c.kind, "twelve bytes");
    const std::string path = dir / "items/" + c.name;
    if (c.file) SetTimes(path, 1'234'567'890, 999'999'999, true);
    EXPECT_EQ(FileExists(path), c.file);
    EXPECT_EQ(FolderExists(path), c.folder);

    struct stat st {};
    const bool there = ::stat(path.c_str(), &st) == 0;
    const std::optional<Identity> identity = FolderIdentity(path);
    EXPECT_EQ(identity.has_value(), c.folder);
    if (c.folder && identity) {
      EXPECT_EQ(*identity, (Identity{st.st_dev, st.st_ino}));
    }

    if (c.file) {
      const FileInfo info = GetFileInfo(path);
      EXPECT_EQ(info.size, 12u);
      EXPECT_EQ(info.mtime, 1'234'567'890);  // whole seconds, never rounded up
    } else {
      EXPECT_THROW(GetFileInfo(path), FsError);
    }
    if (there) {
      EXPECT_EQ(RealPath(path), Canonical(path));
    } else {
      EXPECT_THROW(RealPath(path), FsError);
    }
  }
  EXPECT_FALSE(FileExists(""));
  EXPECT_FALSE(FolderExists(""));
}

TEST(ProgramFolder, IsTheFolderOfTheRunningProgramNotTheWorkingFolder) {
  TempDir dir;
  char working[PATH_MAX];
  ASSERT_NE(::getcwd(working, sizeof working), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  const std::string folder = ProgramFolder();
  ASSERT_EQ(::chdir(working), 0);
  EXPECT_EQ(folder, Canonical("/proc/self/exe").substr(0, folder.size()));
  EXPECT_TRUE(FileExists(folder + "/fs_tests"));
}

// ---------------------------------------------------------------------------------------------
// Removing a file

TEST(RemoveFile, RemovesAFileOrALinkButNeverAFolder) {
  struct Case {
    const char* name;
    Item kind;
    int code;  // 0: removed
  };
  constexpr Case kCases[] = {
      {"file", Item::kFile, 0},
      {"read-only file", Item::kReadOnlyFile, 0},
      {"link to file", Item::kLinkToFile, 0},
      {"dangling link", Item::kDanglingLink, 0},
      {"folder", Item::kFolder, EISDIR},
      {"missing", Item::kMissing, ENOENT},
  };
  TempDir dir;
  MakeTree(dir.path(), {{"items/", ""}});
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Make(dir / "items", c.name, c.kind);
    const std::string path = dir / "items/" + c.name;
    const std::string before = Describe(path);
    if (c.code == 0) {
      RemoveFile(path);
      EXPECT_EQ(Describe(path), "nothing");
    } else {
      ExpectFsError([&] { RemoveFile(path); }, "delete", path, c.code);
      EXPECT_EQ(Describe(path), before);
    }
  }
  EXPECT_EQ(ReadFile(dir / "elsewhere/link to file"), "old content");  // only the link went
}

// ---------------------------------------------------------------------------------------------
// Creating a folder

TEST(CreateFolder, CreatesOneLevelAndFailsWhereItCannot) {
  TempDir dir;
  CreateFolder(dir / "new");
  CreateFolder(dir / "odd name\n\xff");
  EXPECT_TRUE(FolderExists(dir / "new"));
  EXPECT_TRUE(FolderExists(dir / "odd name\n\xff"));

  struct Case {
    const char* name;
    Item kind;
    const char* path;
    int code;
  };
  constexpr Case kCases[] = {
      {"parent missing", Item::kMissing, "missing/new", ENOENT},
      {"folder there", Item::kFolder, "folder there", EEXIST},
      {"file there", Item::kFile, "file there", EEXIST},
      {"dangling link there", Item::kDanglingLink, "dangling link there", EEXIST},
      {"parent is a file", Item::kFile, "parent is a file/new", ENOTDIR},
  };
  MakeTree(dir.path(), {{"items/", ""}});
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Make(dir / "items", c.name, c.kind);
    const std::string path = dir / "items/" + c.path;
    const std::string before = Describe(dir / "items/" + c.name);
    ExpectFsError([&] { CreateFolder(path); }, "create folder", path, c.code);
    EXPECT_EQ(Describe(dir / "items/" + c.name), before);
  }
  EXPECT_FALSE(FolderExists(dir / "items/missing"));
  try {
    CreateFolder(dir / "missing/new");
  } catch (const FsError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot create folder \"" + (dir / "missing/new") + "\": No such file or directory");
  }
}

// ---------------------------------------------------------------------------------------------
// The fail-safe copy

TEST(CopyFile, KeepsContentTimeAndModeOverAnOldFileOrIntoANewOne) {
  // Modes with the set-id bits too: changing a file's owner clears them, so the order matters.
  constexpr mode_t kModes[] = {0644, 0600, 0755, 0444, 0640, 04755, 02750};
  const bool root = ::geteuid() == 0;
  for (const mode_t mode : kModes) {
    for (const bool replacing : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "mode " << std::oct << mode << (replacing ? " over" : " new"));
      TempDir dir;
      const std::string content = RandomBytes(100'000 + mode, mode);
      MakeTree(dir.path(), {{"src", content}, {"out/", ""}});
      ASSERT_EQ(::chmod((dir / "src").c_str(), mode), 0);
      SetTimes(dir / "src", 1'500'000'000, 123'456'789);
      const std::string target = dir / "out/target";
      int old_fd = -1;
      if (replacing) {
        WriteFile(target, "old content");
        ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
        // Another owner's file where the test may give one away (root); else the tester's own.
        if (root) {
          ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
        }
        old_fd = ::open(target.c_str(), O_RDONLY);
      }

      CopyFile(dir / "src", target);

      struct stat st {};
      ASSERT_EQ(::lstat(target.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(ReadFile(target), content);
      EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000);
      EXPECT_EQ(st.st_mtim.tv_nsec, 123'456'789);
      EXPECT_EQ(st.st_mode & 07777, mode);
      EXPECT_EQ(st.st_nlink, 1u);
      // A replaced file keeps its owner and group; a new one belongs to the copier.
      EXPECT_EQ(st.st_uid, replacing && root ? kNobody : ::geteuid());
      EXPECT_EQ(st.st_gid, replacing && root ? kNobody : ::getegid());
      if (replacing) {
        // The old file was replaced whole, never written in place.
        char buffer[64] = {};
        EXPECT_EQ(::pread(old_fd, buffer, sizeof buffer, 0), 11);
        EXPECT_STREQ(buffer, "old content");
        ::close(old_fd);
      }
      EXPECT_EQ(RawNames(dir / "out"), std::vector<std::string>{"target"});
    }
  }
}

// A link is copied as a link with its own text and date; a link at the target is replaced as a
// link, by the new file or the new link, and what it led to is never written.
TEST(CopyFile, ALinkIsCopiedAsALinkAndATargetLinkIsReplacedNeverWrittenThrough) {
  constexpr Item kSources[] = {Item::kFile,         Item::kLinkToFile,   Item::kAbsoluteLinkToFile,
                               Item::kLinkToFolder, Item::kDanglingLink, Item::kLinkLoop};
  constexpr Item kTargets[] = {Item::kMissing,      Item::kFile,         Item::kLinkToFile,
                               Item::kLinkToFolder, Item::kDanglingLink, Item::kLinkToReadOnlyFile,
                               Item::kLinkToFifo};
  for (const Item source_kind : kSources) {
    for (const Item target_kind : kTargets) {
      SCOPED_TRACE(::testing::Message() << "source kind " << static_cast<int>(source_kind)
                                        << ", target kind " << static_cast<int>(target_kind));
      TempDir dir;
      MakeTree(dir.path(), {{"in/", ""}, {"out/", ""}});
      Make(dir / "in", "source", source_kind, "new content");
      ::chmod((dir / "in/source").c_str(), 0640);  // of the file a link leads to, if any
      SetTimes(dir / "in/source", 1'600'000'000, 42);
      Make(dir / "out", "target", target_kind);
      std::map<std::string, std::string> elsewhere;  // what links of out lead to
      for (const std::string& name : RawNames(dir / "elsewhere")) {
        elsewhere[name] = Describe(dir / "elsewhere/" + name);
      }

      CopyFile(dir / "in/source", dir / "out/target",
               target_kind == Item::kMissing ? CopyMode::kNew : CopyMode::kReplace);

      struct stat from {
      }, to{};
      ASSERT_EQ(::lstat((dir / "in/source").c_str(), &from), 0);
      ASSERT_EQ(::lstat((dir / "out/target").c_str(), &to), 0);
      EXPECT_EQ(S_ISLNK(to.st_mode), S_ISLNK(from.st_mode));
      if (S_ISLNK(from.st_mode)) {
        EXPECT_EQ(LinkText(dir / "out/target"), LinkText(dir / "in/source"));
      } else {
        EXPECT_EQ(ReadFile(dir / "out/target"), "new content");
        EXPECT_EQ(to.st_mode & 07777, 0640u);
      }
      EXPECT_EQ(to.st_mtim.tv_sec, 1'600'000'000);
      EXPECT_EQ(to.st_mtim.tv_nsec, 42);
      for (const auto& [name, before] : elsewhere) {
        if (name.rfind("source", 0) == 0) continue;
        EXPECT_EQ(Describe(dir / "elsewhere/" + name), before) << name << " was written through";
      }
      EXPECT_EQ(RawNames(dir / "out"), std::vector<std::string>{"target"});
      EXPECT_TRUE(Temporaries(dir / "elsewhere").empty());
    }
  }
}

TEST(CopyFile, FailsAndLeavesTheTargetAsItWasWhenEitherSideIsNoWritableFile) {
  struct Case {
    const char* name;
    Item source;
    Item target;
    bool source_fails;  // the error names the source, else the target
    int code;
  };
  constexpr Case kCases[] = {
      {"target is a folder", Item::kFile, Item::kFolder, false, EISDIR},
      {"target is a fifo", Item::kFile, Item::kFifo, false, EINVAL},
      {"target is a socket", Item::kFile, Item::kSocket, false, EINVAL},
      {"target is a read-only file", Item::kFile, Item::kReadOnlyFile, false, EACCES},
      {"a link over a folder", Item::kLinkToFile, Item::kFolder, false, EISDIR},
      {"a link over a read-only file", Item::kLinkToFile, Item::kReadOnlyFile, false, EACCES},
      {"source is missing", Item::kMissing, Item::kFile, true, ENOENT},
      {"source is a folder", Item::kFolder, Item::kFile, true, EISDIR},
      {"source is a fifo", Item::kFifo, Item::kFile, true, EINVAL},
      {"source is a socket", Item::kSocket, Item::kMissing, true, EINVAL},
  };
  const NoHang no_hang;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    MakeTree(dir.path(), {{"in/", ""}, {"out/", ""}});
    Make(dir / "in", "source", c.source, "new content");
    Make(dir / "out", "target", c.target);
    const std::string source = dir / "in/source";
    const std::string target = dir / "out/target";
    const std::string before = Describe(target);
    const size_t descriptors = OpenDescriptors();

    ExpectFsError([&] { CopyFile(source, target); }, c.source_fails ? "copy" : "copy to",
                  c.source_fails ? source : target, c.code);

    EXPECT_EQ(Describe(target), before);
    EXPECT_EQ(RawNames(dir / "out").size(), c.target == Item::kMissing ? 0u : 1u);
    EXPECT_TRUE(Temporaries(dir / "elsewhere").empty());
    EXPECT_FALSE(FileExists(dir / "elsewhere/missing-target"));  // a dangling link stays so
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }

  TempDir dir;
  MakeTree(dir.path(), {{"src", "new"}});
  ExpectFsError([&] { CopyFile(dir / "src", dir / "no folder/target"); }, "copy to",
                dir / "no folder/target", ENOENT);
  EXPECT_FALSE(FolderExists(dir / "no folder"));
}

// A device node is neither a file nor a folder: never listed, never copied. The rows of the
// tables above for every other kind of item, for a node that only root can make.
TEST(Devices, AreNeitherListedNorFilesNorFoldersAndNeverCopied) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a device node (mknod)";
  TempDir dir;
  MakeTree(dir.path(), {{"list/", ""}, {"out/target", "old content"}});
  Make(dir / "list", "device", Item::kDevice);
  const std::string device = dir / "list/device";
  const Listing listing = ListFolder(dir / "list");
  EXPECT_TRUE(listing.files.empty());
  EXPECT_TRUE(listing.folders.empty());
  EXPECT_FALSE(FileExists(device));
  EXPECT_FALSE(FolderExists(device));
  EXPECT_FALSE(FolderIdentity(device).has_value());
  EXPECT_THROW(GetFileInfo(device), FsError);
  EXPECT_EQ(RealPath(device), Canonical(device));
  const std::string before = Describe(dir / "out/target");
  const NoHang no_hang;
  ExpectFsError([&] { CopyFile(device, dir / "out/target"); }, "copy", device, EINVAL);
  EXPECT_EQ(Describe(dir / "out/target"), before);
  WriteFile(dir / "src", "new");
  ExpectFsError([&] { CopyFile(dir / "src", device); }, "copy to", device, EINVAL);
  EXPECT_EQ(RawNames(dir / "out"), std::vector<std::string>{"target"});
}

// What an unprivileged user may not do fails with the system's reason and changes nothing.
TEST(AccessDenied, FailsForAnUnprivilegedUserAndChangesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as the user nobody";
  struct Case {
    const char* name;
    mode_t folder_mode;  // of the folder "out", owned by root
    void (*action)(const std::string& root);
  };
  static constexpr Case kCases[] = {
      {"copy over a file that it may not write, in a folder that it may", 0777,
       [](const std::string& root) { CopyFile(root + "/src", root + "/out/file"); }},
      {"copy into a folder that it may not write", 0755,
       [](const std::string& root) { CopyFile(root + "/src", root + "/out/new"); }},
      {"replace a data file in a folder that it may not write", 0755,
       [](const std::string& root) { WriteFileReplacing(root + "/out/file", "new"); }},
      {"create a folder in a folder that it may not write", 0755,
       [](const std::string& root) { CreateFolder(root + "/out/new"); }},
      {"list a folder that it may not read", 0700,
       [](const std::string& root) { ListFolder(root + "/out"); }},
      {"list a folder that it may read but not search", 0744,
       [](const std::string& root) { ListFolder(root + "/out"); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    MakeTree(dir.path(), {{"src", "new content"}, {"out/file", "old content"}});
    ::chmod((dir / "out").c_str(), c.folder_mode);
    const std::string before = Describe(dir / "out/file");
    const std::string root = dir.path();
    EXPECT_EQ(CodeAsNobody([&] { c.action(root); }), EACCES);
    EXPECT_EQ(Describe(dir / "out/file"), before);
    EXPECT_EQ(RawNames(dir / "out"), std::vector<std::string>{"file"});
  }
}

// Every change on a read-only mount fails with the system's reason and changes nothing.
TEST(ReadOnlyMount, EveryChangeFailsAndChangesNothing) {
  TempDir dir;
  MakeTree(dir.path(), {{"src", "new content"}, {"data/file", "old content"}, {"ro/", ""}});
  const TempMount mount = TempMount::ReadOnlyBind(dir / "data", dir / "ro");
  if (!mount.mounted()) GTEST_SKIP() << mount.failure();
  const std::string file = dir / "ro/file";
  ExpectFsError([&] { CopyFile(dir / "src", file); }, "copy to", file, EROFS);
  ExpectFsError([&] { CopyFile(dir / "src", dir / "ro/new"); }, "copy to", dir / "ro/new", EROFS);
  ExpectFsError([&] { WriteFileReplacing(file, "new"); }, "write", file, EROFS);
  ExpectFsError([&] { CreateFolder(dir / "ro/new"); }, "create folder", dir / "ro/new", EROFS);
  ExpectFsError([&] { File::Open(dir / "ro/new", File::Mode::kReadWrite); }, "open", dir / "ro/new",
                EROFS);
  ExpectFsError([&] { File::Open(file, File::Mode::kAppend); }, "open", file, EROFS);
  // An existing data file on a read-only disk can still be read.
  File opened = File::Open(file, File::Mode::kReadWrite);
  char buffer[16] = {};
  EXPECT_EQ(opened.ReadAt(0, buffer, sizeof buffer), 11u);
  EXPECT_THROW(opened.WriteAt(0, "x"), FsError);
  opened.Close();
  EXPECT_EQ(RawNames(dir / "data"), std::vector<std::string>{"file"});
  EXPECT_EQ(ReadFile(dir / "data/file"), "old content");
}

// A small tmpfs that fills up.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeTree(dir_.path(), {{"disk/", ""}});
    disk_.emplace(TempMount::Tmpfs(disk_path_, 4 * kMiB));
    if (!disk_->mounted()) GTEST_SKIP() << disk_->failure();
  }

  TempDir dir_;
  const std::string disk_path_ = dir_ / "disk";
  std::optional<TempMount> disk_;
};

TEST_F(FullDisk, CopyLeavesTheOldTargetWholeAndNoTemporary) {
  struct Case {
    const char* name;
    size_t old_size;  // 0: no target yet
    size_t new_size;
    bool source_on_disk;  // the copy stays inside one file system
  };
  constexpr Case kCases[] = {
      {"new file larger than the disk", 0, 8 * kMiB, false},
      {"larger than the disk, over an old file", kMiB, 8 * kMiB, false},
      {"fits alone but not beside the old file", 3 * kMiB, 2 * kMiB, false},
      {"source on the same full disk", kMiB + kMiB / 2, 2 * kMiB, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string old_content = RandomBytes(c.old_size, 1);
    const std::string new_content = RandomBytes(c.new_size, 2);
    const std::string source = c.source_on_disk ? disk_path_ + "/src" : dir_ / "src";
    const std::string target = disk_path_ + "/target";
    WriteFile(source, new_content);
    if (c.old_size > 0) WriteFile(target, old_content);
    ASSERT_EQ(ReadFile(source), new_content);
    const uint64_t free_before = FreeBytes(disk_path_);
    const size_t descriptors = OpenDescriptors();

    ExpectFsError([&] { CopyFile(source, target); }, "copy to", target, ENOSPC);

    EXPECT_EQ(c.old_size > 0 ? ReadFile(target) : "", old_content);
    EXPECT_EQ(FileExists(target), c.old_size > 0);
    EXPECT_TRUE(Temporaries(disk_path_).empty());
    EXPECT_EQ(ListFolder(disk_path_).files.size(),
              (c.old_size > 0 ? 1u : 0u) + (c.source_on_disk ? 1u : 0u));
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_EQ(FreeBytes(disk_path_), free_before);  // nothing held on to
    ::unlink(source.c_str());
    ::unlink(target.c_str());
  }
  // The space is back: a copy that fits succeeds.
  WriteFile(dir_ / "small", "small");
  CopyFile(dir_ / "small", disk_path_ + "/target");
  EXPECT_EQ(ReadFile(disk_path_ + "/target"), "small");
}

TEST_F(FullDisk, WriteFileReplacingKeepsTheOldFileWhole) {
  const std::string path = disk_path_ + "/comp.dat";
  WriteFile(path, "old records");
  const uint64_t free_before = FreeBytes(disk_path_);
  const size_t descriptors = OpenDescriptors();
  ExpectFsError([&] { WriteFileReplacing(path, RandomBytes(8 * kMiB, 3)); }, "write", path, ENOSPC);
  EXPECT_EQ(ReadFile(path), "old records");
  EXPECT_EQ(RawNames(disk_path_), std::vector<std::string>{"comp.dat"});
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(FreeBytes(disk_path_), free_before);
}

TEST(CopyFile, CopiesLargeAndEmptyFilesExactlyWithinAndAcrossFileSystems) {
  struct Case {
    const char* name;
    size_t size;
    bool other_disk;  // the target lies on a tmpfs, the source on the temporary folder's disk
  };
  constexpr Case kCases[] = {
      {"64 MiB and a tail, same file system", 64 * kMiB + 12'345, false},
      {"64 MiB and a tail, onto another file system", 64 * kMiB + 12'345, true},
      {"empty, same file system", 0, false},
      {"empty, onto another file system", 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    MakeTree(dir.path(), {{"out/", ""}});
    std::optional<TempMount> disk;
    if (c.other_disk) {
      disk.emplace(TempMount::Tmpfs(dir / "out", 80 * kMiB));
      if (!disk->mounted()) {
        std::printf("[ SKIPPED  ] %s: %s\n", c.name, disk->failure().c_str());
        continue;
      }
    }
    const std::string content = RandomBytes(c.size, c.size);
    WriteFile(dir / "src", content);
    SetTimes(dir / "src", 1'400'000'000, 1);
    WriteFile(dir / "out/target", "old content");

    CopyFile(dir / "src", dir / "out/target");

    EXPECT_TRUE(ReadFile(dir / "out/target") == content);
    EXPECT_EQ(Mtime(dir / "out/target"), 1'400'000'000);
    EXPECT_EQ(RawNames(dir / "out"), std::vector<std::string>{"target"});
  }
}

// The source changes or vanishes while it is copied: the target ends up holding its old
// content, or a content that the source had as a whole; never a mixture or a part.
TEST(CopyFile, ASourceThatChangesOrVanishesMidCopyNeverLeavesAPart) {
  struct Case {
    const char* name;
    void (*change)(const std::string& source);
  };
  static constexpr Case kCases[] = {
      {"unlinked", [](const std::string& source) { ::unlink(source.c_str()); }},
      {"cut to half",
       [](const std::string& source) { (void)!::truncate(source.c_str(), 32 * kMiB); }},
      {"rewritten in the middle",
       [](const std::string& source) {
         const int fd = ::open(source.c_str(), O_WRONLY);
         const std::string patch(kMiB, 'x');
         (void)!::pwrite(fd, patch.data(), patch.size(), 32 * kMiB);
         ::close(fd);
       }},
  };
  constexpr int kDelaysMicroseconds[] = {0, 100, 1'000, 5'000, 20'000, 60'000};
  const std::string old_content = "old content";
  const std::string full = RandomBytes(64 * kMiB, 7);
  const std::string half = full.substr(0, 32 * kMiB);
  std::string patched = full;
  patched.replace(32 * kMiB, kMiB, std::string(kMiB, 'x'));

  TempDir dir;
  MakeTree(dir.path(), {{"out/", ""}});
  const std::string source = dir / "src";
  const std::string target = dir / "out/target";
  for (const Case& c : kCases) {
    int copied = 0, refused = 0;
    for (const int delay : kDelaysMicroseconds) {
      SCOPED_TRACE(::testing::Message() << c.name << " after " << delay << " us");
      WriteFile(source, full);
      SetTimes(source, 1'300'000'000, 0);
      WriteFile(target, old_content);
      std::thread changer([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        c.change(source);
      });
      bool done = false;
      try {
        CopyFile(source, target);
        done = true;
      } catch (const FsError&) {
      }
      changer.join();
      const int holds = Holds(target, {&old_content, &full, &half, &patched});
      EXPECT_NE(holds, -1) << "the target holds a part or a mixture";
      EXPECT_EQ(holds != 0, done);
      EXPECT_EQ(RawNames(dir / "out"), std::vector<std::string>{"target"});
      ++(done ? copied : refused);
    }
    std::printf("[   INFO   ] source %s: %d copied whole, %d refused\n", c.name, copied, refused);
  }
}

// The copier is killed at many moments: the target holds its old or its new complete content,
// and a later listing shows no other file. The child tells through a pipe how far it got (a
// byte before each piece it writes, one when the copy is staged, one when it is committed), so
// that some kills are made while the copy is under way, after a number of pieces, and the test
// sees where each kill landed.
TEST(CopyFile, AKillAtAnyMomentLeavesTheOldOrTheNewTargetAndNothingListed) {
  struct KillPoint {
    int pieces;  // kill once the child began this many pieces (0: after delay alone)
    int delay;   // microseconds, after the child began (or after those pieces)
  };
  std::vector<KillPoint> points;
  for (int delay : {0, 50, 200, 500, 1'000, 2'000, 5'000, 10'000, 20'000, 40'000, 80'000, 150'000,
                    250'000, 400'000, 700'000}) {
    points.push_back({0, delay});
  }
  for (int pieces : {1, 2, 5, 10, 20}) points.push_back({pieces, 0});
  const std::string old_content = RandomBytes(kMiB, 11);
  const std::string new_content = RandomBytes(200 * kMiB, 12);
  TempDir dir;
  MakeTree(dir.path(), {{"out/", ""}});
  WriteFile(dir / "src", new_content);
  const std::string target = dir / "out/target";
  int old_seen = 0, new_seen = 0, leftovers = 0, under_way = 0, in_commit = 0;
  for (const KillPoint& point : points) {
    SCOPED_TRACE(::testing::Message()
                 << "killed after " << point.pieces << " pieces and " << point.delay << " us");
    WriteFile(target, old_content);
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(progress[0]);
      const auto tell = [&](char what) { (void)!::write(progress[1], &what, 1); };
      tell('!');
      try {
        const Root from = Root::Open(dir.path());
        const Root to = Root::Open(dir / "out");
        StagedCopy staged =
            StageCopy(from, "src", to, "target", CopyMode::kReplace, std::nullopt, [&] {
              tell('p');
              return true;
            });
        tell('s');
        CommitCopy(staged);
        tell('c');
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    ::close(progress[1]);
    std::string told;
    char byte = 0;
    EXPECT_EQ(::read(progress[0], &byte, 1), 1);
    // One piece is told before the content is written at all, then one before each piece.
    for (int seen = -1; seen < point.pieces && ::read(progress[0], &byte, 1) == 1;) {
      told += byte;
      seen += byte == 'p';
    }
    std::this_thread::sleep_for(std::chrono::microseconds(point.delay));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << "the copy failed";
    }
    while (::read(progress[0], &byte, 1) == 1) told += byte;
    ::close(progress[0]);

    const int holds = Holds(target, {&old_content, &new_content});
    EXPECT_NE(holds, -1) << "the target holds a part";
    ++(holds == 1 ? new_seen : old_seen);
    const bool began = told.find('p') != std::string::npos;
    const bool staged = told.find('s') != std::string::npos;
    const bool committed = told.find('c') != std::string::npos;
    if (began && !staged) {
      ++under_way;
      EXPECT_EQ(holds, 0) << "a copy killed while its content was written was put in place";
    }
    in_commit += staged && !committed;
    const Listing listing = ListFolder(dir / "out");
    EXPECT_EQ(NameSet(listing.files), std::set<std::string>{"target"});
    EXPECT_TRUE(listing.folders.empty());
    for (const std::string& name : listing.stale_temporaries) {
      ++leftovers;
      RemoveStaleTemporary(Root::Open(dir / "out"), "", name);
    }
    EXPECT_EQ(RawNames(dir / "out"), std::vector<std::string>{"target"});
  }
  EXPECT_GT(under_way, 0) << "no kill landed while the copy was under way";
  std::printf(
      "[   INFO   ] killed copies: %d left the old target, %d the new, %d a leftover; %d killed "
      "while the content was written, %d in the commit\n",
      old_seen, new_seen, leftovers, under_way, in_commit);
}

// ---------------------------------------------------------------------------------------------
// Replacing a data file

TEST(WriteFileReplacing, ReplacesTheFileInOneStepKeepingItsModeAndLinks) {
  TempDir dir;
  MakeTree(dir.path(), {{"comp.dat", "old records"}, {"links/", ""}});
  ASSERT_EQ(::chmod((dir / "comp.dat").c_str(), 0640), 0);
  const int old_fd = ::open((dir / "comp.dat").c_str(), O_RDONLY);
  WriteFileReplacing(dir / "comp.dat", std::string("new\0records\r\n", 13));
  EXPECT_EQ(ReadFile(dir / "comp.dat"), std::string("new\0records\r\n", 13));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "comp.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  char buffer[32] = {};
  EXPECT_EQ(::pread(old_fd, buffer, sizeof buffer, 0), 11);  // never written in place
  ::close(old_fd);

  const mode_t mask = ::umask(027);
  WriteFileReplacing(dir / "new.dat", "");
  ::umask(mask);
  ASSERT_EQ(::stat((dir / "new.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_size, 0);

  Make(dir / "links", "skip.dat", Item::kLinkToFile, "old lines");
  WriteFileReplacing(dir / "links/skip.dat", "new lines");
  EXPECT_EQ(LinkText(dir / "links/skip.dat"), "../elsewhere/skip.dat");
  EXPECT_EQ(ReadFile(dir / "elsewhere/skip.dat"), "new lines");

  ExpectFsError([&] { WriteFileReplacing(dir / "missing/x.dat", "x"); }, "write",
                dir / "missing/x.dat", ENOENT);
  ExpectFsError([&] { WriteFileReplacing(dir / "links", "x"); }, "write", dir / "links", EISDIR);
  EXPECT_TRUE(FolderExists(dir / "links"));

  WriteFile(dir / "locked.dat", "kept");
  ASSERT_EQ(::chmod((dir / "locked.dat").c_str(), 0444), 0);
  ExpectFsError([&] { WriteFileReplacing(dir / "locked.dat", "x"); }, "write", dir / "locked.dat",
                EACCES);
  EXPECT_EQ(ReadFile(dir / "locked.dat"), "kept");

  EXPECT_TRUE(Temporaries(dir.path()).empty());
  EXPECT_TRUE(Temporaries(dir / "elsewhere").empty());
}

// ---------------------------------------------------------------------------------------------
// The byte file handle

TEST(File, AppendWritesAtTheEndInEveryMode) {
  constexpr File::Mode kModes[] = {File::Mode::kReadWrite, File::Mode::kAppend,
                                   File::Mode::kCreate};
  for (const File::Mode mode : kModes) {
    SCOPED_TRACE(static_cast<int>(mode));
    TempDir dir;
    WriteFile(dir / "log.txt", "abc");
    File file = File::Open(dir / "log.txt", mode);
    if (mode == File::Mode::kCreate) file.WriteAt(0, "abc");
    file.Append("de");
    file.Append("f");
    EXPECT_EQ(file.Size(), 6u);
    file.Close();
    EXPECT_EQ(ReadFile(dir / "log.txt"), "abcdef");
  }
}

TEST(File, OpenRefusesWhatIsNoFileWithoutBlocking) {
  constexpr File::Mode kModes[] = {File::Mode::kReadWrite, File::Mode::kRead, File::Mode::kAppend,
                                   File::Mode::kCreate};
  constexpr Item kItems[] = {Item::kFolder, Item::kFifo, Item::kLinkToFifo, Item::kSocket};
  const NoHang no_hang;
  for (const Item item : kItems) {
    for (const File::Mode mode : kModes) {
      SCOPED_TRACE(::testing::Message()
                   << "item " << static_cast<int>(item) << " mode " << static_cast<int>(mode));
      TempDir dir;
      MakeTree(dir.path(), {{"items/", ""}});
      Make(dir / "items", "data", item);
      const std::string before = Describe(dir / "items/data");
      EXPECT_THROW(File::Open(dir / "items/data", mode), FsError);
      EXPECT_EQ(Describe(dir / "items/data"), before);
    }
  }
}

}  // namespace
}  // namespace kestrand::fs
