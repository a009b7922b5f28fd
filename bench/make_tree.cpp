// bench_tree: makes the folder trees and data files that the benchmarks run on, the same for
// the same arguments on every run.
//
//   bench_tree tree DIR FILES [MAX_SIZE]   FILES small files (0 to MAX_SIZE bytes, default
//                                          2048) in nested folders under DIR
//   bench_tree diverge A B [LIST]          B loses 1% of its folders and 10% of its files, 5%
//                                          of A's other files become newer with another size, and
//                                          3% of B's; LIST gets the items that a sync of the two
//                                          changes, a line each: the side ("A" or "B"), a tab and
//                                          the item below that side
//   bench_tree reset A B WORK_A WORK_B LIST   puts back in WORK_A and WORK_B (copies of A and B
//                                          that a sync changed) the items of LIST as A and B
//                                          hold them, and removes those that A and B lack
//   bench_tree big DIR COUNT MIB           COUNT files of MIB MiB each in DIR
//   bench_tree skip FILE LINES A B         FILE of LINES action texts, none of which names an
//                                          action between the folders A and B
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr unsigned kFilesPerFolder = 20;
constexpr unsigned kFanOut = 6;
// Dates of the made files: one year of seconds from 2024-01-01 00:00:00 UTC.
constexpr int64_t kBaseTime = 1704067200;
constexpr int64_t kTimeSpread = 365 * 24 * 3600;

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  std::fprintf(stderr, "bench_tree: %s %s: %s\n", what.c_str(), path.c_str(), std::strerror(errno));
  std::exit(1);
}

// A small, fast generator whose sequence depends on its seed alone.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  uint64_t Below(uint64_t limit) { return limit == 0 ? 0 : Next() % limit; }

 private:
  uint64_t state_;
};

uint64_t Hash(const std::string& text) {
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash ^ (hash >> 29);
}

void WriteAll(int fd, const char* data, size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      Fail("write", path);
    }
    data += put;
    size -= static_cast<size_t>(put);
  }
}

// Writes a file of size bytes from random, dated when.
void MakeFile(const std::string& path, size_t size, int64_t when, Random& random) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("create", path);
  std::vector<char> buffer(std::min<size_t>(size, size_t{1} << 20));
  size_t left = size;
  while (left > 0) {
    const size_t chunk = std::min(left, buffer.size());
    for (size_t i = 0; i < chunk; i += 8) {
      const uint64_t word = random.Next();
      std::memcpy(buffer.data() + i, &word, std::min<size_t>(8, chunk - i));
    }
    WriteAll(fd, buffer.data(), chunk, path);
    left -= chunk;
  }
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  if (::futimens(fd, times) != 0) Fail("date", path);
  if (::close(fd) != 0) Fail("close", path);
}

void MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Fail("create folder", path);
}

// The folders of a tree of files files: folder 0 is the root, and folder i > 0 lies in
// folder (i - 1) / kFanOut, so the tree is nested a few levels deep.
std::vector<std::string> FolderPaths(const std::string& root, uint64_t files) {
  const uint64_t count = std::max<uint64_t>(1, (files + kFilesPerFolder - 1) / kFilesPerFolder);
  std::vector<std::string> paths(count);
  paths[0] = root;
  char name[32];
  for (uint64_t i = 1; i < count; ++i) {
    std::snprintf(name, sizeof name, "/folder-%05llu", static_cast<unsigned long long>(i));
    paths[i] = paths[(i - 1) / kFanOut] + name;
  }
  return paths;
}

int MakeTreeCommand(const std::string& root, uint64_t files, size_t max_size) {
  MakeFolder(root);
  const std::vector<std::string> folders = FolderPaths(root, files);
  for (size_t i = 1; i < folders.size(); ++i) MakeFolder(folders[i]);
  Random random(files);
  char name[40];
  for (uint64_t f = 0; f < files; ++f) {
    std::snprintf(name, sizeof name, "/document-%07llu.txt", static_cast<unsigned long long>(f));
    const size_t size = static_cast<size_t>(random.Below(max_size + 1));
    const int64_t when = kBaseTime + static_cast<int64_t>(random.Below(kTimeSpread));
    MakeFile(folders[f / kFilesPerFolder] + name, size, when, random);
  }
  std::printf("%llu files in %zu folders\n", static_cast<unsigned long long>(files),
              folders.size());
  return 0;
}

// The names in the folder at path, folders and files apart, sorted so that every run
// decides alike.
void ListSorted(const std::string& path, std::vector<std::string>& folders,
                std::vector<std::string>& files) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) Fail("open folder", path);
  while (const dirent* item = ::readdir(dir)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    (item->d_type == DT_DIR ? folders : files).push_back(name);
  }
  ::closedir(dir);
  std::sort(folders.begin(), folders.end());
  std::sort(files.begin(), files.end());
}

void RemoveTree(const std::string& path) {
  std::vector<std::string> folders, files;
  ListSorted(path, folders, files);
  for (const std::string& name : files) {
    if (::unlink((path + "/" + name).c_str()) != 0) Fail("remove", path + "/" + name);
  }
  for (const std::string& name : folders) RemoveTree(path + "/" + name);
  if (::rmdir(path.c_str()) != 0) Fail("remove folder", path);
}

struct Divergence {
  uint64_t folders_removed = 0;
  uint64_t files_removed = 0;  // in the removed folders included
  uint64_t files_newer = 0;    // in A
  uint64_t files_newer_b = 0;  // in B
  uint64_t files = 0;
  uint64_t folders = 0;
  // What a sync changes: ('A' or 'B', the item below that side).
  std::vector<std::pair<char, std::string>> changed;
};

// Counts the files of the tree at path.
uint64_t CountFiles(const std::string& path, uint64_t& folders_seen) {
  std::vector<std::string> folders, files;
  ListSorted(path, folders, files);
  uint64_t count = files.size();
  folders_seen += folders.size();
  for (const std::string& name : folders) count += CountFiles(path + "/" + name, folders_seen);
  return count;
}

void Diverge(const std::string& a, const std::string& b, const std::string& relative,
             Divergence& result) {
  std::vector<std::string> folders, files;
  ListSorted(b + relative, folders, files);
  for (const std::string& name : files) {
    const std::string item = relative + "/" + name;
    const uint64_t h = Hash(item);
    ++result.files;
    // 9% of the files here, and the 1% in the removed folders, make about 10% missing.
    if (h % 100 < 9) {
      if (::unlink((b + item).c_str()) != 0) Fail("remove", b + item);
      ++result.files_removed;
      result.changed.emplace_back('B', item);
    } else if (h % 100 < 17) {
      // Newer in A (5 in 100), or in B (3 in 100).
      const std::string& side = h % 100 < 14 ? a : b;
      struct stat st {};
      if (::stat((side + item).c_str(), &st) != 0) Fail("read", side + item);
      Random random(h);
      const size_t size = static_cast<size_t>(st.st_size) + 1 + random.Below(64);
      MakeFile(side + item, size, static_cast<int64_t>(st.st_mtim.tv_sec) + 3600, random);
      ++(h % 100 < 14 ? result.files_newer : result.files_newer_b);
      // The older copy, on the other side, is the one replaced.
      result.changed.emplace_back(h % 100 < 14 ? 'B' : 'A', item);
    }
  }
  for (const std::string& name : folders) {
    const std::string item = relative + "/" + name;
    ++result.folders;
    std::vector<std::string> inner_folders, inner_files;
    ListSorted(b + item, inner_folders, inner_files);
    // Only folders without subfolders go, so that no large part of the tree goes with one;
    // they are five in six of all folders, so 1.2% of them are 1% of all.
    if (inner_folders.empty() && Hash(item) % 1000 < 12) {
      uint64_t below = 0;
      const uint64_t lost = CountFiles(b + item, below);
      result.files += lost;
      result.folders += below;
      result.files_removed += lost;
      result.folders_removed += 1 + below;
      RemoveTree(b + item);
      result.changed.emplace_back('B', item);
      continue;
    }
    Diverge(a, b, item, result);
  }
}

int DivergeCommand(const std::string& a, const std::string& b, const std::string& list) {
  Divergence result;
  Diverge(a, b, "", result);
  if (!list.empty()) {
    FILE* out = std::fopen(list.c_str(), "wb");
    if (out == nullptr) Fail("create", list);
    for (const auto& [side, item] : result.changed)
      std::fprintf(out, "%c\t%s\n", side, item.c_str());
    if (std::fclose(out) != 0) Fail("write", list);
  }
  std::printf(
      "B lacks %llu of %llu files and %llu of %llu folders; %llu files newer in A, %llu in B\n",
      static_cast<unsigned long long>(result.files_removed),
      static_cast<unsigned long long>(result.files),
      static_cast<unsigned long long>(result.folders_removed),
      static_cast<unsigned long long>(result.folders),
      static_cast<unsigned long long>(result.files_newer),
      static_cast<unsigned long long>(result.files_newer_b));
  return 0;
}

// Copies the file or folder at from to to (which must not exist), with its mode and dates.
void CopyItem(const std::string& from, const std::string& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) Fail("read", from);
  if (S_ISDIR(st.st_mode)) {
    if (::mkdir(to.c_str(), st.st_mode & 07777) != 0) Fail("create folder", to);
    std::vector<std::string> folders, files;
    ListSorted(from, folders, files);
    for (const std::string& name : files) CopyItem(from + "/" + name, to + "/" + name);
    for (const std::string& name : folders) CopyItem(from + "/" + name, to + "/" + name);
  } else {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) Fail("open", from);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) Fail("create", to);
    std::vector<char> buffer(1 << 16);
    for (;;) {
      const ssize_t got = ::read(in, buffer.data(), buffer.size());
      if (got < 0) Fail("read", from);
      if (got == 0) break;
      WriteAll(out, buffer.data(), static_cast<size_t>(got), to);
    }
    ::close(in);
    if (::fchmod(out, st.st_mode & 07777) != 0) Fail("set the mode of", to);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out, times) != 0) Fail("date", to);
    if (::close(out) != 0) Fail("close", to);
    return;
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) Fail("date", to);
}

int ResetCommand(const std::string& a, const std::string& b, const std::string& work_a,
                 const std::string& work_b, const std::string& list) {
  FILE* in = std::fopen(list.c_str(), "rb");
  if (in == nullptr) Fail("open", list);
  char line[8192];
  uint64_t items = 0;
  while (std::fgets(line, sizeof line, in) != nullptr) {
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.size() < 3 || text[1] != '\t' || (text[0] != 'A' && text[0] != 'B')) continue;
    const std::string item = text.substr(2);
    const std::string from = (text[0] == 'A' ? a : b) + item;
    const std::string to = (text[0] == 'A' ? work_a : work_b) + item;
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) {
        RemoveTree(to);
      } else if (::unlink(to.c_str()) != 0) {
        Fail("remove", to);
      }
    }
    if (::lstat(from.c_str(), &st) == 0) CopyItem(from, to);
    ++items;
  }
  std::fclose(in);
  std::printf("%llu items put back\n", static_cast<unsigned long long>(items));
  return 0;
}

int BigCommand(const std::string& dir, unsigned count, size_t mib) {
  MakeFolder(dir);
  Random random(count);
  char name[32];
  for (unsigned i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "/big-%02u.bin", i);
    MakeFile(dir + name, mib << 20, kBaseTime + i, random);
  }
  return 0;
}

int SkipCommand(const std::string& path, uint64_t lines, const std::string& a,
                const std::string& b) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) Fail("create", path);
  for (uint64_t i = 0; i < lines; ++i) {
    // Names that the trees never hold, so every line is read and none matches.
    const unsigned long long n = static_cast<unsigned long long>(i);
    const unsigned long long folder = n / kFilesPerFolder;
    std::fprintf(
        out,
        "COPY FILE %s/folder-%05llu/skipped-%07llu.txt TO %s/folder-%05llu/skipped-%07llu.txt\r\n",
        a.c_str(), folder, n, b.c_str(), folder, n);
  }
  if (std::fclose(out) != 0) Fail("write", path);
  return 0;
}

uint64_t Number(const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') {
    std::fprintf(stderr, "bench_tree: not a number: %s\n", text);
    std::exit(2);
  }
  return value;
}

int Usage() {
  std::fprintf(stderr,
               "usage: bench_tree tree DIR FILES [MAX_SIZE] | diverge A B [LIST] |"
               " reset A B WORK_A WORK_B LIST | big DIR COUNT MIB | skip FILE LINES A B\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  const std::string& command = args[0];
  if (command == "tree" && (args.size() == 3 || args.size() == 4)) {
    return MakeTreeCommand(args[1], Number(argv[3]),
                           args.size() == 4 ? static_cast<size_t>(Number(argv[4])) : 2048);
  }
  if (command == "diverge" && (args.size() == 3 || args.size() == 4)) {
    return DivergeCommand(args[1], args[2], args.size() == 4 ? args[3] : std::string());
  }
  if (command == "reset" && args.size() == 6) {
    return ResetCommand(args[1], args[2], args[3], args[4], args[5]);
  }
  if (command == "big" && args.size() == 4) {
    return BigCommand(args[1], static_cast<unsigned>(Number(argv[3])),
                      static_cast<size_t>(Number(argv[4])));
  }
  if (command == "skip" && args.size() == 5) {
    return SkipCommand(args[1], Number(argv[3]), args[3], args[4]);
  }
  return Usage();
}
