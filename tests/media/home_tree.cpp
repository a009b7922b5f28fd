#include "tests/media/home_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/temp_tree.h"

namespace kestrand::testing {
namespace {

// The text of the file at relative, of about size bytes.
std::string ContentOf(const std::string& relative, size_t size) {
  std::string line = "the file " + relative + "\n";
  std::string content;
  while (content.size() < size) content += line;
  content.resize(size);
  return content;
}

class Maker {
 public:
  Maker(std::string root, HomeTree& tree) : root_(std::move(root)), tree_(tree) {}

  std::string File(const std::string& relative, size_t size) {
    MakeParents(relative);
    WriteFile(root_ + "/" + relative, ContentOf(relative, size));
    Date(relative);
    return relative;
  }
  std::string Link(const std::string& relative, const std::string& text) {
    MakeParents(relative);
    const std::string why = MakeFileLink(text, root_ + "/" + relative);
    if (!why.empty()) ADD_FAILURE() << why;
    Date(relative);
    tree_.links.push_back(relative);
    return relative;
  }
  // A file of size bytes that holds data only in its first and last 4 KiB.
  std::string Holes(const std::string& relative, uint64_t size) {
    MakeParents(relative);
    const std::string path = root_ + "/" + relative;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const std::string data = ContentOf(relative, 4096);
    if (fd < 0 || ::pwrite(fd, data.data(), data.size(), 0) != 4096 ||
        ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(size - 4096)) != 4096) {
      ADD_FAILURE() << "cannot write " << path;
    }
    if (fd >= 0) ::close(fd);
    Date(relative);
    return relative;
  }

 private:
  void MakeParents(const std::string& relative) {
    std::filesystem::create_directories(
        std::filesystem::path(root_ + "/" + relative).parent_path());
    ++tree_.files;
  }
  void Date(const std::string& relative) {
    const struct timespec times[2] = {{date_, 0}, {date_, 0}};
    date_ += 2;
    ::utimensat(AT_FDCWD, (root_ + "/" + relative).c_str(), times, AT_SYMLINK_NOFOLLOW);
  }

  std::string root_;
  HomeTree& tree_;
  time_t date_ = 1'700'000'001;  // odd seconds
};

}  // namespace

HomeTree MakeHomeTree(const std::string& root, const HomeTreeShape& shape) {
  HomeTree tree;
  Maker make(root, tree);
  make.File(".bashrc", 300);
  make.File(".profile", 200);
  make.File(".config/app/settings.ini", 120);
  for (size_t g = 0; g < shape.groups; ++g) {
    const std::string n = std::to_string(g);
    const std::string docs = "Documents/g" + n + "/";
    tree.refused_characters.push_back(make.File(docs + "a:b " + n + ".txt", 100));
    tree.refused_characters.push_back(make.File(docs + "what? " + n + ".txt", 100));
    make.File("Projects: " + n + "/plan.txt", 100);
    tree.refused_characters.push_back("Projects: " + n);
    tree.latin1.push_back(make.File(docs + "caf\xe9 " + n + ".txt", 100));
    tree.non_ascii.push_back(make.File(docs + "M\xc3\xbcller " + n + ".txt", 100));
    make.File("Music/\xc3\x84rzte " + n + "/song.mp3", 3000);
    tree.non_ascii.push_back("Music/\xc3\x84rzte " + n);
    tree.case_twins.emplace_back(make.File(docs + "README.txt", 100),
                                 make.File(docs + "Readme.txt", 120));
    make.Link(docs + "latest", "README.txt");
    make.Link(".config/g" + n + "/outside", "../../../../etc/passwd");
    tree.holes.push_back(make.Holes("Pictures/g" + n + "/disk.img", uint64_t{8} << 20));
  }
  for (size_t i = 0; i < shape.big_files; ++i) {
    make.File("Videos/big" + std::to_string(i) + ".bin", static_cast<size_t>(shape.big_bytes));
  }
  if (shape.over_4_gib)
    tree.over_4_gib.push_back(make.Holes("Videos/huge.iso", uint64_t{4608} << 20));
  // Plain files in nested folders, some of them hidden, up to the count.
  for (size_t i = 0; tree.files < shape.files; ++i) {
    const std::string folder = (i % 7 == 0 ? ".cache/" : "Documents/") + std::string("dir") +
                               std::to_string(i / 40) + "/sub" + std::to_string(i / 8 % 5) + "/";
    make.File(folder + (i % 11 == 0 ? "." : "") + "file" + std::to_string(i) + ".txt",
              100 + i % 3000);
  }
  return tree;
}

Refusals RefusedBy(Medium::Kind kind, const HomeTree& tree) {
  Refusals refused;
  const auto add = [&](const std::vector<std::string>& items) {
    refused.sure.insert(items.begin(), items.end());
  };
  switch (kind) {
    case Medium::Kind::kFat32:
      add(tree.non_ascii);  // the driver holds ASCII names only
      add(tree.over_4_gib);
      [[fallthrough]];
    case Medium::Kind::kExfat:
      add(tree.refused_characters);
      add(tree.latin1);
      add(tree.links);
      refused.one_of.insert(tree.case_twins.begin(), tree.case_twins.end());
      break;
    case Medium::Kind::kNtfs:
      add(tree.latin1);
      break;
    case Medium::Kind::kSshfs:
      add(tree.links);  // their own dates cannot be set over SFTP
      break;
  }
  return refused;
}

}  // namespace kestrand::testing
