// The file-system service: folder listings, existence tests, file details, one-level folder
// creation and the fail-safe copy. Paths are byte strings, never re-encoded.
//
// The walks work below the two root folders of a pair through Root handles: a root is resolved
// once, when it is opened, and every listing, look, creation and copy below it goes through the
// handle without following a link on the way, so nothing reaches outside the root. A link below
// a root is a file of its own (its size is the length of the text it holds) and is copied as a
// link. On Windows links and junctions below a root are left alone (neither files nor folders).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrand::fs {

#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

enum class Kind : uint8_t { kFile, kFolder };

// Where an item leads: equal identities are the same folder or file.
struct Identity {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const Identity&, const Identity&) = default;
};

// One item of a listing or of a look, described as itself (a link is not followed).
struct Entry {
  std::string name;  // the last path component only
  Kind kind = Kind::kFile;
  bool is_link = false;  // a symbolic link: a file whose size is the length of its text
  uint64_t size = 0;     // bytes (files)
  int64_t mtime = 0;     // last modification, whole seconds since 1970 (UTC)
  // For telling whether the item is still as it was seen: the last modification and the last
  // change of the item or its details (POSIX ctime; 0 where it is not read, as in a Windows
  // listing), exactly, in nanoseconds since 1970. Left 0 where the size and date are.
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  // A folder's always; a file's on POSIX. On Windows a plain file's identity is not read (it
  // would cost an open per file) and equals no other identity.
  Identity identity;
};

// What the file system of a root folder holds, as far as comparing and copying need to know.
struct Medium {
  std::string type;   // the file system's name as the system gives it: "ext4", "fuse.fusefat"
  bool fat = false;   // FAT12, FAT16 or FAT32 (not exFAT)
  bool fuse = false;  // served by a driver in user space (FUSE)
  // The step between two dates it holds, in seconds: two dates closer than this may be one.
  int64_t date_step = 1;
  // The largest file it holds, in bytes.
  uint64_t largest_file = UINT64_MAX;
};

// Whether now is the item seen, as it was seen: the same kind, size and exact modification
// time, and the same identity and change time where seen has them (a Windows listing reads
// neither). Nothing in now (no item there) is never the item seen.
bool SameItem(const Entry& seen, const std::optional<Entry>& now);

struct Listing {
  std::vector<Entry> files;    // regular files and links, in the file system's order
  std::vector<Entry> folders;  // directories, in the file system's order
  // Leftovers of an interrupted copy into this folder (names only); never in files or folders.
  std::vector<std::string> stale_temporaries;
  Identity identity;  // of the listed folder itself
};

// Thrown when a root is no longer the folder that was opened: unmounted, removed or replaced.
// Never an FsError, so that no copy guard takes it for the failure of one file.
class RootChanged : public std::runtime_error {
 public:
  explicit RootChanged(std::string path);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A root folder of a pair, held open. Copies share the same open folder; every operation is
// safe from several threads. Relative paths name an item below the root with the platform's
// separator between components; a leading separator is allowed, and "" is the root itself.
class Root {
 public:
  // No folder: every operation fails as for a missing folder.
  Root();
  ~Root();
  Root(const Root&);
  Root& operator=(const Root&);

  // Opens the folder at path, links in path resolved. Never throws: a path that names no
  // folder gives a root whose operations throw that failure; a folder on a file system whose
  // files have no real size (proc, sysfs, debugfs, tracefs, cgroup, devtmpfs and the like) is
  // refused (see refusal()).
  static Root Open(const std::string& path);

  const std::string& path() const;      // as given to Open
  const std::string& resolved() const;  // the folder's own path, links resolved ("" if none)
  bool IsOpen() const;                  // the folder is held
  // Why the folder is refused or could not be opened (empty when it is open).
  const std::string& refusal() const;
  bool refused() const;  // opened, but on a file system that is never walked
  Identity identity() const;
  // The file system of the folder (a default Medium when it is not open).
  const Medium& medium() const;

  // path() and relative joined, for messages.
  std::string Join(std::string_view relative) const;

  // Throws RootChanged unless path() still leads to the folder that Open found.
  void CheckUnchanged() const;

  // Lists the folder at relative. FIFOs, sockets and devices are left out, and so is an item
  // that vanishes while it is listed, and a folder on which a file system that is never walked
  // is mounted. Without file_details the size, date and identity of plain files are left
  // unread (0). Throws FsError when relative names no folder (a link on the way counts as
  // none) or the folder cannot be read.
  Listing List(std::string_view relative, bool file_details = true) const;

  // The item at relative, looked at now, or nothing when there is none there (a link on the
  // way counts as none). Throws FsError when the folder that holds it cannot be searched.
  std::optional<Entry> Look(std::string_view relative) const;

  // Creates one folder level at relative. Returns the identity of the folder that holds it.
  // Throws FsError; fails when the item exists, its parent is missing or access is denied (a
  // name that the medium refuses, or takes for one it holds, is named as the reason).
  // Throws RootChanged when the root is no longer the folder opened.
  Identity CreateFolder(std::string_view relative) const;

  // The platform's own state of the open folder, for the service's functions.
  struct Impl;
  const Impl& impl() const { return *impl_; }

 private:
  std::shared_ptr<const Impl> impl_;
};

enum class CopyMode {
  kReplace,  // an item at the target is replaced (a file or a link)
  kNew,      // the target must not exist: an item that appears there meanwhile is never replaced
};

// Thrown by StageCopy when its go_on says no more: the copy was given up, nothing is left.
struct CopyStopped {};

// A copy staged by StageCopy: the new content written beside the target, not yet in place.
// Dropping it leaves the target as it was and nothing behind.
class StagedCopy {
 public:
  StagedCopy();
  ~StagedCopy();
  StagedCopy(StagedCopy&&) noexcept;
  StagedCopy& operator=(StagedCopy&&) noexcept;
  bool empty() const { return !state_; }
  // True when the copy was staged over the target as seen saw it (as StageCopy takes seen) and
  // its source is still as it was read: a commit then puts what the source holds now over the
  // target that the decision saw, or fails. Never throws.
  bool Fits(const std::optional<Entry>& seen) const noexcept;

  struct State;

 private:
  explicit StagedCopy(std::unique_ptr<State> state);
  friend StagedCopy StageCopy(const Root&, std::string_view, const Root&, std::string_view,
                              CopyMode, const std::optional<Entry>&, const std::function<bool()>&);
  friend Identity CommitCopy(StagedCopy&, bool);
  std::unique_ptr<State> state_;
};

// The first half of CopyFile: looks at the target and writes the new content beside it (a
// file's into an unnamed temporary where the file system has them, a link's under a reserved
// name that listings never show). seen is the target as the decision to copy saw it (listed or
// looked at): in mode kReplace the copy is made only over a target still in that state (nothing
// in seen: a copy made without a decision, over whatever file is there when it begins); in mode
// kNew, where nothing may be there, seen is not used. A target changed since it was seen fails
// the copy and is kept. A file is copied in pieces of a few MiB; go_on, when given, is asked
// once the target was looked at and before each piece, and may say no, which throws
// CopyStopped. Safe on any thread. Throws as CopyFile.
StagedCopy StageCopy(const Root& from, std::string_view source, const Root& to,
                     std::string_view target, CopyMode mode = CopyMode::kReplace,
                     const std::optional<Entry>& seen = std::nullopt,
                     const std::function<bool()>& go_on = {});
// The second half: checks that both roots, the target's folder, the source and the target are
// as they were when the copy was staged, and puts the new content in place in one step, the
// target's last check just before it. A failure empties staged; after a success staged holds
// only what is let go when it goes (on another thread, to keep that off this one): the replaced
// file, whose space the file system frees then, or the temporary name that a new file had,
// where it was put in place as a second name of it (a medium without RENAME_NOREPLACE).
// source_checked says that Fits was asked just before, with no other call between, and said yes:
// its look at the source is then the commit's own, which is not made again.
// Throws as CopyFile.
Identity CommitCopy(StagedCopy& staged, bool source_checked = false);

// Copies the file or link at source (below from) to target (below to), fail-safe: the target
// holds its old complete content or the new complete content, never a part, whatever happens
// (full disk, vanishing source, the process killed). A file keeps the source's modification
// time (read back: a medium that does not keep it fails the copy) and, where the medium holds
// them, its permission bits; a file with holes keeps them where the medium holds holes. A link
// is made anew with the same text and the source link's date. A target that is a link is
// replaced as a link, never written through. The target is looked at again just before the new
// content takes its place: a target changed meanwhile is kept and the copy fails. Reads at most
// the size the source had when it was opened. Returns the identity of the folder that holds the
// target.
// Throws FsError, leaving the target as it was, when the source is no file or link, the target
// is a folder or another non-file, or a read-only file, or any step fails; throws RootChanged
// when either root is no longer the folder opened. What the medium cannot hold (a name it
// refuses or takes for another's, a file larger than it holds, a link where it has none or
// cannot set a link's own date) fails with a reason that says so (platform/medium.h), names and
// sizes before any byte is written.
Identity CopyFile(const Root& from, std::string_view source, const Root& to,
                  std::string_view target, CopyMode mode = CopyMode::kReplace);

// Removes the copier's own leftover called name in the folder at relative (as listed in
// Listing::stale_temporaries). Never throws.
void RemoveStaleTemporary(const Root& root, std::string_view relative,
                          const std::string& name) noexcept;

// ---- By path: the programs' own data files, and tests. ----

// Lists the folder at path (links in path followed, none below it): Root::Open(path).List("").
// Throws FsError.
Listing ListFolder(const std::string& path, bool file_details = true);

// True when a directory (after links) exists at path. Never throws.
bool FolderExists(const std::string& path) noexcept;
// True when a regular file (after links) exists at path. Never throws.
bool FileExists(const std::string& path) noexcept;

struct FileInfo {
  uint64_t size = 0;
  int64_t mtime = 0;  // whole seconds since 1970 (UTC)
};
// Size and date of the regular file at path (after links). Throws FsError when there is none.
FileInfo GetFileInfo(const std::string& path);

// The identity of the folder at path (after links), or nothing when there is none.
std::optional<Identity> FolderIdentity(const std::string& path) noexcept;
// The canonical absolute path (links resolved). Throws FsError when path does not exist.
std::string RealPath(const std::string& path);

// Creates one folder level. Throws FsError; fails when path exists, its parent is missing, or
// access is denied.
void CreateFolder(const std::string& path);

// CopyFile between the folders that hold source and target (links in those folders' paths
// followed, not in the names). Throws FsError.
void CopyFile(const std::string& source, const std::string& target,
              CopyMode mode = CopyMode::kReplace);

// Removes the file at path (not a folder). Throws FsError.
void RemoveFile(const std::string& path);

// Replaces the file at path with content in one step (written beside it, then renamed over
// it), so a failure leaves the old file whole. A link at path stays and the file that it leads to
// is replaced. Throws FsError; fails, changing nothing, when path is a folder or another non-file,
// or a read-only file.
void WriteFileReplacing(const std::string& path, std::string_view content);

// The folder that holds the running program (resolved, not the working folder). Throws FsError.
std::string ProgramFolder();

}  // namespace kestrand::fs
