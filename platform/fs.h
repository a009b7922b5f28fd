// The file-system service: folder listings, existence tests, file details, one-level folder
// creation and the fail-safe copy. Paths are byte strings, never re-encoded.
#pragma once

#include <cstdint>
#include <optional>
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

// One item of a listing, its details read by the listing itself (links followed).
struct Entry {
  std::string name;  // the last path component only
  Kind kind = Kind::kFile;
  bool is_link = false;  // the item itself is a symbolic link (on Windows also a junction)
  uint64_t size = 0;     // bytes (files)
  int64_t mtime = 0;     // last modification, whole seconds since 1970 (UTC)
  // A folder's always; a file's on POSIX. On Windows a plain file's identity is not read (it
  // would cost an open per file) and equals no other identity.
  Identity identity;
};

struct Listing {
  std::vector<Entry> files;    // regular files and links to them, in the file system's order
  std::vector<Entry> folders;  // directories and links to them, in the file system's order
  // Leftovers of an interrupted copy into this folder (names only); never in files or folders.
  std::vector<std::string> stale_temporaries;
};

// Lists the direct items of the folder at path. FIFOs, sockets, devices and dangling links are
// left out, and so is an item that vanishes while it is listed. Without file_details the size,
// date and identity of plain files are left unread (0), which saves a look at each.
// Throws FsError when path names no folder or the folder cannot be opened or read.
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

// Copies the content of the regular file source to target, fail-safe: target holds its old
// complete content or the new complete content, never a part, whatever happens (full disk,
// vanishing source, the process killed). Keeps the source's modification time and permission
// bits. A target that is a link to a file: the file it leads to is replaced, the link stays.
// Throws FsError, leaving target as it was, when the source is no regular file, the target is
// a folder or other non-file, a dangling link, or a read-only file, or any step fails.
enum class CopyMode {
  kReplace,  // a file at target is replaced
  kNew,      // target must not exist: a file that appears there meanwhile is never replaced
};
void CopyFile(const std::string& source, const std::string& target,
              CopyMode mode = CopyMode::kReplace);

// Removes the file at path (not a folder). Throws FsError.
void RemoveFile(const std::string& path);
// Removes a leftover named by Listing::stale_temporaries in folder. Never throws.
void RemoveStaleTemporary(const std::string& folder, const std::string& name) noexcept;

// Replaces the file at path with content in one step (written beside it, then renamed over
// it), so a failure leaves the old file whole. A link at path stays and the file that it leads to
// is replaced. Throws FsError; fails, changing nothing, when path is a folder or another non-file,
// or a read-only file.
void WriteFileReplacing(const std::string& path, std::string_view content);

// The folder that holds the running program (resolved, not the working folder). Throws FsError.
std::string ProgramFolder();

}  // namespace kestrand::fs
