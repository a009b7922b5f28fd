// Full disks, read-only places, vanishing files and folders, special files and awkward names:
// every case ends with the data intact and the outcome reported.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tests/engine/engine_fixture.h"

namespace kestrand::testing {
namespace {

// Every name in folder as the system lists it, the copier's hidden leftovers included.
std::set<std::string> RawNames(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* item = ::readdir(dir)) {
    const std::string name = item->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  ::closedir(dir);
  return names;
}

// Removes the chain of nested folders called level under root, whatever its depth.
void RemoveDeep(const std::string& root, const std::string& level) {
  std::vector<int> chain{::open(root.c_str(), O_RDONLY | O_DIRECTORY)};
  while (chain.back() >= 0)
    chain.push_back(::openat(chain.back(), level.c_str(), O_RDONLY | O_DIRECTORY));
  chain.pop_back();
  while (chain.size() > 1) {
    const int fd = chain.back();
    ::unlinkat(fd, "deep.txt", 0);
    ::close(fd);
    chain.pop_back();
    ::unlinkat(chain.back(), level.c_str(), AT_REMOVEDIR);
  }
  ::close(chain.back());
}

class HostileTreeTest : public EngineTest {};

TEST_F(HostileTreeTest, ADiskThatFillsDuringANewerFileCopyKeepsTheOldTarget) {
  TempMount disk = TempMount::Tmpfs(b, 4 << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.failure();
  WriteFile(b + "/big.bin", std::string(1 << 20, 'o'));
  WriteFile(a + "/big.bin", std::string(6 << 20, 'n'));  // does not fit beside the old one
  WriteFile(a + "/small.txt", "fits");
  SetMtime(b + "/big.bin", 1'000'000);
  SetMtime(a + "/big.bin", 2'000'000);
  SetOptions({.keep_log = true});
  PreScan();
  Update();
  EXPECT_EQ(ReadFile(b + "/big.bin"), std::string(1 << 20, 'o'));
  EXPECT_EQ(ReadFile(b + "/small.txt"), "fits");
  EXPECT_EQ(Done().count("TRANSFER FAILED: " + a + "/big.bin to " + b + "/big.bin"), 1u);
  EXPECT_NE(ReadFile(LogPath()).find("TRANSFER FAILED: " + a + "/big.bin TO " + b + "/big.bin"),
            std::string::npos);
  EXPECT_EQ(RawNames(b), (std::set<std::string>{"big.bin", "small.txt"})) << "a leftover";
  bool reason = false;
  for (const auto& m : window.messages) {
    reason |= m.detail.find("No space left on device") != std::string::npos;
  }
  EXPECT_TRUE(reason) << "the question names the system's reason";
}

TEST_F(HostileTreeTest, AReadOnlyTargetFolderFailsEveryActionAndChangesNothing) {
  MakeTree(dir.path(), {{"A/new.txt", "n"},
                        {"A/sub/x.txt", "x"},
                        {"A/same.txt", "newer"},
                        {"B/same.txt", "older"},
                        {"mounted/", {}}});
  SetMtime(a + "/same.txt", 2'000'000);
  SetMtime(b + "/same.txt", 1'000'000);
  TempMount read_only = TempMount::ReadOnlyBind(b, b);
  if (!read_only.mounted()) GTEST_SKIP() << read_only.failure();
  const auto before = ReadTree(b);
  PreScan();
  EXPECT_EQ(window.list2.size(), 3u);
  Update();
  EXPECT_EQ(ReadTree(b), before);
  EXPECT_EQ(Done(), (std::set<std::string>{
                        "TRANSFER FAILED: " + a + "/new.txt to " + b + "/new.txt",
                        "TRANSFER FAILED: " + a + "/same.txt to " + b + "/same.txt",
                        "COPY FAILED: " + a + "/sub TO " + b + "/sub",
                    }));
  EXPECT_EQ(window.MessageTexts().back(), "Completed  3 actions.");
}

// Runs body in a child process as the unprivileged user nobody and returns what it printed.
std::string AsNobody(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      out = "SETUID FAILED";
    } else {
      out = body();
    }
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, got);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

TEST_F(HostileTreeTest, AnUnreadableSourceFolderIsReportedAndEndsTheRunAsItSays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a child as another user";
  MakeTree(dir.path(),
           {{"A/open/x.txt", "x"}, {"A/secret/y.txt", "y"}, {"B/open/", {}}, {"B/secret/", {}}});
  for (const std::string& path :
       {dir.path(), prog, prog + "/LOG", a, b, a + "/open", b + "/open", b + "/secret"}) {
    ::chmod(path.c_str(), 0777);
  }
  for (const std::string& path : {prog + "/comp.dat", prog + "/options.dat", a + "/open/x.txt"}) {
    ::chmod(path.c_str(), 0666);
  }
  ::chmod((a + "/secret").c_str(), 0700);  // root's own: nobody can neither list nor enter it
  const std::string out = AsNobody([&] {
    FakeWindow child_window;
    Engine child(child_window, prog, FixedNow, 0, 0);  // no threads in a forked child
    const bool ended = EndsProgram([&] { child.Command1Click(); });
    std::string text = ended ? "ENDED\n" : "RAN\n";
    for (const auto& m : child_window.messages) text += m.text + "\n";
    for (const auto& line : child_window.list2) text += "LINE " + line.text + "\n";
    return text;
  });
  EXPECT_NE(out.find("Can not access " + a + "/secret You do not have the permissions.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Folder " + a + "/secret Not Found, Quitting Program.\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.rfind("ENDED\n", 0), 0u) << out;
  EXPECT_FALSE(fs::FileExists(b + "/open/x.txt")) << "a pre-scan changes nothing";
}

TEST_F(HostileTreeTest, ASourceFileDeletedBeforeItsCopyIsReportedAndTheRestCopied) {
  MakeTree(dir.path(), {{"A/1.txt", "1"}, {"A/2.txt", "2"}, {"A/3.txt", "3"}});
  PreScan();
  // At the update's first yield the folder has been listed; then one of its files goes.
  window.on_yield = [&, first = true](size_t) mutable {
    if (!first || window.caption(Control::kCommand1) != "STOP") return;
    first = false;
    fs::RemoveFile(a + "/2.txt");
  };
  Update();
  EXPECT_EQ(Done().count("TRANSFER FAILED: " + a + "/2.txt to " + b + "/2.txt"), 1u);
  EXPECT_TRUE(fs::FileExists(b + "/1.txt") && fs::FileExists(b + "/3.txt"));
  EXPECT_FALSE(fs::FileExists(b + "/2.txt"));
}

TEST_F(HostileTreeTest, ATargetFolderDeletedDuringAnUpdateIsReported) {
  MakeTree(dir.path(), {{"A/sub/1.txt", "1"}, {"A/sub/2.txt", "2"}, {"B/sub/", {}}});
  PreScan();
  window.on_yield = [&](size_t) {
    if (window.caption(Control::kCommand1) == "STOP" && fs::FolderExists(b + "/sub") &&
        window.caption(Control::kLabel2).find("/sub <=> ") != std::string::npos) {
      std::filesystem::remove_all(b + "/sub");
    }
  };
  Update();
  EXPECT_FALSE(fs::FolderExists(b + "/sub"));
  EXPECT_TRUE(fs::FileExists(a + "/sub/1.txt") && fs::FileExists(a + "/sub/2.txt"));
  size_t failed = 0;
  for (const auto& line : window.Texts(ListId::kList1))
    failed += line.rfind("TRANSFER FAILED: ", 0) == 0;
  EXPECT_GE(failed, 1u);
}

TEST_F(HostileTreeTest, FifosAndSocketsAreNeverOpenedListedOrCopiedAndADanglingLinkIsCopied) {
  MakeTree(dir.path(), {{"A/plain.txt", "p"}, {"A/d/", {}}});
  ASSERT_EQ(::mkfifo((a + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((a + "/d/fifo2").c_str(), 0644), 0);
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (a + "/dangling").c_str()), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = a + "/socket";
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  PreScan();
  EXPECT_EQ(Pending(),
            (std::set<std::string>{"COPY FILE " + a + "/plain.txt TO " + b + "/plain.txt",
                                   "COPY FILE " + a + "/dangling TO " + b + "/dangling",
                                   "COPY FOLDER " + a + "/d TO " + b + "/d"}));
  Update();
  ::close(sock);
  EXPECT_EQ(RawNames(b), (std::set<std::string>{"plain.txt", "dangling", "d"}));
  EXPECT_EQ(ReadTree(b).at("dangling"), "-> " + (dir / "nowhere"));
  EXPECT_TRUE(RawNames(b + "/d").empty());
}

TEST_F(HostileTreeTest, AwkwardNamesAreCopiedExactly) {
  const std::vector<std::string> names = {
      "with spaces.txt",    "-leading dash", "new\nline",       std::string(255, 'n'),
      "not utf-8 \xe9\xff", " blank first",  "trailing blank ",
  };
  for (const std::string& name : names) WriteFile(a + "/" + name, "content of " + name);
  MakeTree(dir.path(), {{"A/-dash folder/inside", "i"}});
  PreScan();
  EXPECT_EQ(window.list2.size(), names.size() + 1);
  Update();
  EXPECT_EQ(ReadTree(b), ReadTree(a));
}

// Below a root every folder is opened from the one above it, so depth is no limit: a path longer
// than the system's limit (4096) is walked and copied whole.
TEST_F(HostileTreeTest, APathBeyondTheSystemLimitIsWalkedAndCopiedWhole) {
  // Folders of 200-byte names, nested until the path is longer than PATH_MAX (4096).
  const std::string level(200, 'd');
  std::string path = a;
  int fd = ::open(a.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 22; ++i) {
    ASSERT_EQ(::mkdirat(fd, level.c_str(), 0755), 0);
    const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    path += "/" + level;
  }
  const int file = ::openat(fd, "deep.txt", O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, "deep", 4), 4);
  ::close(file);
  ::close(fd);
  ASSERT_GT(path.size(), 4096u);

  PreScan();
  EXPECT_EQ(Pending(),
            std::set<std::string>{"COPY FOLDER " + a + "/" + level + " TO " + b + "/" + level});
  EXPECT_EQ(window.progress_max, 2) << "the deepest file was counted";
  Update();
  EXPECT_EQ(window.MessageTexts(), std::vector<std::string>{"Completed  1 actions."});
  std::string deepest = b;
  for (int i = 0; i < 22; ++i) deepest += "/" + level;
  EXPECT_EQ(
      window.Texts(ListId::kList1),
      std::vector<std::string>{"TRANSFERRED " + path + "/deep.txt TO " + deepest + "/deep.txt"});
  int check = ::open(b.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 22 && check >= 0; ++i) {
    const int next = ::openat(check, level.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(check);
    check = next;
  }
  ASSERT_GE(check, 0);
  char content[8] = {};
  const int copied = ::openat(check, "deep.txt", O_RDONLY);
  EXPECT_EQ(::read(copied, content, sizeof content), 4);
  EXPECT_STREQ(content, "deep");
  ::close(copied);
  ::close(check);
  // Paths this long are beyond the temporary folder's own clean-up: remove them here.
  RemoveDeep(a, level);
  RemoveDeep(b, level);
}

}  // namespace
}  // namespace kestrand::testing
