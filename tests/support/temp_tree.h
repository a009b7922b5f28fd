// Trees as literals on real temporary folders, reading them back, and small file systems mounted
// inside them for one test.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kestrand::testing {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes. Its paths use the platform's separator.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + separator + relative, where a "/" in relative also becomes the separator.
  std::string operator/(const std::string& relative) const;

 private:
  std::string path_;
};

// One item of a tree literal: "a/b.txt" with content, or "a/c/" (a folder, content ignored).
// Tree literals use "/" on every platform.
struct TreeItem {
  std::string path;
  std::string content;
};

// Makes the items under root, parent folders included. Refuses (aborts the test) a root that
// does not lie in the temporary folder, so a test can never touch a real folder.
void MakeTree(const std::string& root, const std::vector<TreeItem>& items);

// Every file ("x/y.txt" -> content), link ("x/l" -> "-> " and its text) and folder ("x/" -> "")
// under root, named with "/". A link is not followed; a folder already on the way down from root
// (a bind mount can make one) shows as "x/" -> "(on its own way)" and is not entered again.
std::map<std::string, std::string> ReadTree(const std::string& root);

// Every name in folder as the system lists it, hidden ones included (what `ls -a` shows).
std::set<std::string> AllNames(const std::string& folder);

// The text with every "/" turned into the platform's separator (unchanged on POSIX): for paths
// built from literals, and for expected texts that hold paths.
std::string Native(std::string text);

// folder + the platform's separator + relative, where a "/" in relative also becomes the
// separator: a path as the programs form it.
std::string Join(const std::string& folder, const std::string& relative);

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
// Sets the modification time of path, in whole seconds since 1970.
void SetMtime(const std::string& path, int64_t seconds);
int64_t Mtime(const std::string& path);

// Makes the file at path read-only: mode 0444 on POSIX, FILE_ATTRIBUTE_READONLY on Windows. The
// file service refuses to replace such a file (root included). Fails the test when it cannot.
void MakeReadOnly(const std::string& path);

// Makes a symbolic link at link that leads to the folder target. Returns why it could not (empty
// when the link is there): Windows may refuse links to an unprivileged process, and wine 8
// reports success but makes none.
std::string MakeFolderLink(const std::string& target, const std::string& link);

// Runs body in a forked child process once prepare, run there first, has made what body needs
// (prepare returns why it could not, or ""). Returns that reason (for GTEST_SKIP), or "" when
// body ran; a check that failed in body fails the calling test. Fork with no thread running:
// only the forking thread goes on in the child. POSIX only (Windows returns a reason).
std::string RunInChild(const std::function<std::string()>& prepare,
                       const std::function<void()>& body);

// Runs body in a child process that has a mount namespace of its own, so that it may mount and
// unmount freely; an ordinary user gets a user namespace of its own too, in which it is root.
// Returns why that could not be done (for GTEST_SKIP), or "" when body ran; a check that failed
// in body fails the calling test. POSIX only (Windows returns a reason).
std::string RunWithOwnMounts(const std::function<void()>& body);

// Starts program (a program of the suite) on the offscreen platform in a child process that
// ends with the test however the test ends; with quiet, its output goes to /dev/null. Returns
// its process id, for waitpid. POSIX only (Windows returns -1).
int StartProgramOffscreen(const std::string& program, bool quiet);

// Mounts folder again at mount_point (an existing folder; both in the temporary folder), inside
// RunWithOwnMounts; fails the test when it cannot.
void Bind(const std::string& folder, const std::string& mount_point);

// Makes a symbolic link at link holding text (which may lead anywhere, or nowhere). Returns why
// it could not (empty when the link is there).
std::string MakeFileLink(const std::string& text, const std::string& link);

// A file system mounted on a folder of the temporary folder for one test, unmounted when the
// object goes (before the TempDir that holds it, so declare it after that TempDir).
class TempMount {
 public:
  // Mounts a tmpfs of size_bytes on mount_point, an existing folder in the temporary folder.
  static TempMount Tmpfs(const std::string& mount_point, uint64_t size_bytes);
  // Mounts folder again at mount_point (an existing folder), read-only.
  static TempMount ReadOnlyBind(const std::string& folder, const std::string& mount_point);
  ~TempMount();
  TempMount(TempMount&& other) noexcept;
  TempMount& operator=(TempMount&&) = delete;
  TempMount(const TempMount&) = delete;
  TempMount& operator=(const TempMount&) = delete;

  bool mounted() const { return mounted_; }
  // Why the mount failed (for GTEST_SKIP), empty when mounted.
  const std::string& failure() const { return failure_; }

 private:
  explicit TempMount(std::string mount_point);
  std::string mount_point_;
  bool mounted_ = false;
  std::string failure_;
};

}  // namespace kestrand::testing
