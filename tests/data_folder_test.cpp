// The data folder rule: a program folder keeps its data beside its programs unless the package
// marked it as installed; then each user has a folder of their own, named by the base directory
// rules and made on first use. The environment is set to temporary folders, so that no test
// touches a real home folder.
#include "platform/data_folder.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/fs.h"
#include "platform/fs_error.h"
#include "tests/support/temp_tree.h"

namespace kestrand::fs {
namespace {

using testing::MakeTree;
using testing::ReadTree;
using testing::TempDir;

// Sets (or, with nothing, unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string PasswdHome() {
  const passwd* entry = ::getpwuid(::getuid());
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

TEST(UserDataFolder, IsNamedByTheBaseDirectoryRules) {
  const std::string passwd_home = PasswdHome();
  ASSERT_FALSE(passwd_home.empty()) << "the user database has no home folder for this user";
  struct Case {
    const char* name;
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    std::string expected;
  };
  const Case kCases[] = {
      {"XDG_DATA_HOME", "/srv/data", "/home/ann", "/srv/data/kestrand"},
      {"XDG_DATA_HOME with a trailing slash", "/srv/data/", "/home/ann", "/srv/data/kestrand"},
      {"XDG_DATA_HOME relative: ignored", "data", "/home/ann", "/home/ann/.local/share/kestrand"},
      {"XDG_DATA_HOME empty", "", "/home/ann", "/home/ann/.local/share/kestrand"},
      {"XDG_DATA_HOME unset", std::nullopt, "/home/ann", "/home/ann/.local/share/kestrand"},
      {"a home folder that is the root", std::nullopt, "/", "/.local/share/kestrand"},
      {"HOME unset: the user database's", std::nullopt, std::nullopt,
       passwd_home + (passwd_home == "/" ? "" : "/") + ".local/share/kestrand"},
      {"HOME relative: the user database's", std::nullopt, "ann",
       passwd_home + (passwd_home == "/" ? "" : "/") + ".local/share/kestrand"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ScopedEnv data_home("XDG_DATA_HOME", c.xdg_data_home);
    const ScopedEnv home("HOME", c.home);
    EXPECT_EQ(UserDataFolder(), c.expected);
  }
}

TEST(DataFolder, APlainProgramFolderKeepsItsDataBesideItsPrograms) {
  TempDir dir;
  // A folder of the marker's name marks nothing: the marker is a file.
  MakeTree(dir.path(), {{"program/kestrand", "a program"},
                        {std::string("program/") + kInstalledMarker + "/", ""},
                        {"home/", ""}});
  const ScopedEnv data_home("XDG_DATA_HOME", dir / "data");
  const ScopedEnv home("HOME", dir / "home");
  EXPECT_EQ(DataFolderOf(dir / "program"), dir / "program");
  EXPECT_FALSE(FolderExists(dir / "data"));
  EXPECT_TRUE(ReadTree(dir / "home").empty());
}

TEST(DataFolder, AnInstalledProgramFolderHasTheUsersOwnMadeOnFirstUse) {
  TempDir dir;
  const std::string marker = std::string("program/") + kInstalledMarker;
  MakeTree(dir.path(), {{"program/kestrand", "a program"}, {marker, "marks"}, {"home/", ""}});
  ::chmod((dir / "home").c_str(), 0755);
  const auto program_before = ReadTree(dir / "program");
  const ScopedEnv data_home("XDG_DATA_HOME", std::nullopt);
  const ScopedEnv home("HOME", dir / "home");

  const std::string expected = dir / "home/.local/share/kestrand";
  EXPECT_EQ(DataFolderOf(dir / "program"), expected);
  EXPECT_TRUE(FolderExists(expected));
  // Each level it made is its user's alone; what was there keeps its mode.
  EXPECT_EQ(ModeOf(dir / "home/.local"), 0700u);
  EXPECT_EQ(ModeOf(dir / "home/.local/share"), 0700u);
  EXPECT_EQ(ModeOf(expected), 0700u);
  EXPECT_EQ(ModeOf(dir / "home"), 0755u);
  EXPECT_EQ(ReadTree(dir / "program"), program_before);

  // Later starts find it as it is, with what it holds.
  testing::WriteFile(expected + "/comp.dat", "pairs");
  ::chmod(expected.c_str(), 0750);
  EXPECT_EQ(DataFolderOf(dir / "program"), expected);
  EXPECT_EQ(ModeOf(expected), 0750u);
  EXPECT_EQ(testing::ReadFile(expected + "/comp.dat"), "pairs");

  // XDG_DATA_HOME, where it is set, names the place; missing parents are made there too.
  const ScopedEnv elsewhere("XDG_DATA_HOME", dir / "xdg/data");
  EXPECT_EQ(DataFolderOf(dir / "program"), dir / "xdg/data/kestrand");
  EXPECT_TRUE(FolderExists(dir / "xdg/data/kestrand"));
}

TEST(DataFolder, AUsersFolderThatCannotBeMadeIsAnErrorWithItsPath) {
  TempDir dir;
  MakeTree(dir.path(), {{std::string("program/") + kInstalledMarker, "marks"},
                        {"home/.local", "a file where a folder belongs"},
                        {"xdg/kestrand", "a file of the data folder's name"}});
  struct Case {
    const char* name;
    std::optional<std::string> xdg_data_home;
    std::string failing;
  };
  const Case kCases[] = {
      {"a parent is a file", std::nullopt, dir / "home/.local"},
      {"the data folder's name is a file's", dir / "xdg", dir / "xdg/kestrand"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ScopedEnv data_home("XDG_DATA_HOME", c.xdg_data_home);
    const ScopedEnv home("HOME", dir / "home");
    try {
      DataFolderOf(dir / "program");
      ADD_FAILURE() << "no FsError";
    } catch (const FsError& error) {
      EXPECT_EQ(error.operation(), "create folder");
      EXPECT_EQ(error.path(), c.failing);
      EXPECT_FALSE(error.reason().empty());
    }
  }
}

}  // namespace
}  // namespace kestrand::fs
