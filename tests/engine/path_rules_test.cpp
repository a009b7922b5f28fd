#include "kestrand/engine/path_rules.h"

#include <gtest/gtest.h>

namespace kestrand {
namespace {

struct WalkCase {
  const char* name;
  char separator;
  const char* source_root;
  const char* folder;
  const char* item;
  const char* target_root_before;
  const char* source_path;
  const char* target_path;
  const char* target_root_after;
};

// The folder pass's worked examples, and the same walks with "/".
constexpr WalkCase kWalkCases[] = {
    {"plain roots", '\\', "C:\\A", "C:\\A", "X", "D:\\B", "C:\\A\\X", "D:\\B\\X", "D:\\B"},
    {"roots with separators", '\\', "C:\\A\\", "C:\\A\\", "X", "D:\\B\\", "C:\\A\\X", "D:\\B\\X",
     "D:\\B"},
    {"drive roots", '\\', "C:\\", "C:\\", "X", "D:\\", "C:\\X", "D:\\X", "D:"},
    {"one level down", '\\', "C:\\A", "C:\\A\\X", "Y", "D:\\B", "C:\\A\\X\\Y", "D:\\B\\X\\Y",
     "D:\\B"},
    {"a file under a drive root", '\\', "D:\\", "D:\\", "a.txt", "E:\\", "D:\\a.txt", "E:\\a.txt",
     "E:"},
    {"a root with a separator, a file", '\\', "C:\\data\\", "C:\\data\\", "a.txt", "D:\\b",
     "C:\\data\\a.txt", "D:\\b\\a.txt", "D:\\b"},
    {"posix plain roots", '/', "/a", "/a", "x", "/b", "/a/x", "/b/x", "/b"},
    {"posix roots with separators", '/', "/a/", "/a/", "x", "/b/", "/a/x", "/b/x", "/b"},
    {"posix file system roots", '/', "/", "/", "x", "/", "/x", "/x", ""},
    {"posix one level down", '/', "/a", "/a/x", "y", "/b", "/a/x/y", "/b/x/y", "/b"},
    {"posix names with blanks", '/', "/a b", "/a b/c d", "e f", "/g h", "/a b/c d/e f",
     "/g h/c d/e f", "/g h"},
};

TEST(PathRules, FormSourceAndTargetPathsLikeTheWorkedExamples) {
  for (const WalkCase& c : kWalkCases) {
    SCOPED_TRACE(c.name);
    std::string target_root = c.target_root_before;
    const std::string source = SourcePath(c.folder, c.item, c.separator);
    const std::string relative =
        RelativePart(source, std::string(c.source_root).size(), c.separator);
    TrimTrailingSeparator(target_root, c.separator);
    EXPECT_EQ(source, c.source_path);
    EXPECT_EQ(target_root + relative, c.target_path);
    EXPECT_EQ(target_root, c.target_root_after);
  }
}

TEST(PathRules, ThePrefixOfTheSourceRootIsNotCompared) {
  // Only the length of the root counts: the tail of the path below it is taken as it stands.
  EXPECT_EQ(RelativePart("/other/x", 3, '/'), "/her/x");
  EXPECT_EQ(RelativePart("/a", 5, '/'), "/");
}

TEST(PathRules, TheSwapMendsOnlyARootThatAPassCutDown) {
  struct Case {
    char separator;
    const char* before;
    const char* after;
  };
  constexpr Case cases[] = {
      {'\\', "C:", "C:\\"}, {'\\', "C:\\", "C:\\"}, {'\\', "C:\\A", "C:\\A"}, {'\\', "AB", "AB\\"},
      {'/', "", "/"},       {'/', "/", "/"},        {'/', "/b", "/b"},        {'/', "ab", "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    std::string root = c.before;
    MendSourceRoot(root, c.separator);
    EXPECT_EQ(root, c.after);
  }
}

TEST(PathRules, ParentKeepsTheRoot) {
  EXPECT_EQ(ParentOf("/a/b", '/'), "/a");
  EXPECT_EQ(ParentOf("/a", '/'), "/");
  EXPECT_EQ(ParentOf("a", '/'), "");
  // A file under a drive root: the bare drive, which the file-system service takes as its root.
  EXPECT_EQ(ParentOf("C:\\x", '\\'), "C:");
  EXPECT_EQ(ParentOf("C:\\A\\x", '\\'), "C:\\A");
}

}  // namespace
}  // namespace kestrand
