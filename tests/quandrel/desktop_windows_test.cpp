// The Windows hand-offs: Notepad and Explorer are started with the path as one argument however
// it is spelt (tested with a stand-in that records its arguments), Explorer only on a folder,
// and byte strings are shown as the ANSI text that the file system reads.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include "platform/qt/desktop_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/qt/desktop.h"
#include "platform/windows_text.h"
#include "tests/support/temp_tree.h"

namespace {

using kestrand::testing::ReadFile;
using kestrand::testing::TempDir;
using kestrand::testing::WriteFile;

// The stand-in's records in folder: the arguments of each start, in the order written.
std::vector<std::vector<std::string>> Starts(const std::string& folder) {
  std::vector<std::vector<std::string>> starts;
  std::string text = ReadFile(folder + "\\started.txt");
  std::vector<std::string> lines;
  for (size_t at; (at = text.find('\n')) != std::string::npos; text.erase(0, at + 1)) {
    lines.push_back(text.substr(0, at));
  }
  for (size_t i = 0; i < lines.size();) {
    // "name count folder", then the arguments; a record still being written is left out.
    const std::string& head = lines[i++];
    const size_t count = std::stoul(head.substr(head.find(' ') + 1));
    if (i + count > lines.size()) break;
    starts.emplace_back(lines.begin() + static_cast<std::ptrdiff_t>(i),
                        lines.begin() + static_cast<std::ptrdiff_t>(i + count));
    i += count;
  }
  return starts;
}

std::wstring Wide(const std::string& text) { return kestrand::windows::Widen(text); }

TEST(WindowsHandOff, APathIsOneArgumentHoweverItIsSpelt) {
  TempDir dir;
  const std::string stand_in = dir / "stand-in.exe";
  std::filesystem::copy_file(KESTRAND_ARGUMENT_RECORDER, stand_in);
  struct Case {
    std::string given;
    std::string received;
  };
  const std::vector<Case> cases = {
      {dir / "-a folder with  spaces", dir / "-a folder with  spaces"},
      {dir / "commas, and; semicolons", dir / "commas, and; semicolons"},
      {dir / "a folder\\", dir / "a folder"},  // "\" before the closing quote would escape it
      {"T:\\", "T:\\"},                        // a drive's root keeps its "\"
  };
  for (const Case& c : cases) {
    QString reason;
    EXPECT_TRUE(
        kestrand::desktop::StartWithArgument(Wide(stand_in), Wide(c.given), SW_HIDE, &reason))
        << c.given << ": " << reason.toStdString();
  }
  // The stand-ins run side by side: their records come in any order.
  std::vector<std::vector<std::string>> expected;
  for (const Case& c : cases) expected.push_back({c.received});
  std::sort(expected.begin(), expected.end());
  for (int i = 0; i < 600 && Starts(dir.path()).size() < cases.size(); ++i) ::Sleep(50);
  std::vector<std::vector<std::string>> starts = Starts(dir.path());
  std::sort(starts.begin(), starts.end());
  EXPECT_EQ(starts, expected);
}

TEST(WindowsHandOff, AProgramThatCannotStartSaysWhy) {
  TempDir dir;
  QString reason;
  EXPECT_FALSE(
      kestrand::desktop::StartWithArgument(Wide(dir / "missing.exe"), L"x", SW_HIDE, &reason));
  EXPECT_FALSE(reason.isEmpty());
}

TEST(WindowsHandOff, ExplorerIsGivenOnlyAFolder) {
  TempDir dir;
  WriteFile(dir / "notes.txt", "a file\n");
  std::filesystem::copy_file(KESTRAND_ARGUMENT_RECORDER, dir / "program.exe");
  for (const std::string& path : {dir / "notes.txt", dir / "program.exe", dir / "gone"}) {
    QString reason;
    EXPECT_FALSE(kestrand::desktop::OpenFolder(path, &reason)) << path;
    EXPECT_EQ(reason.toStdString(), "The folder does not exist.") << path;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "started.txt"));
}

TEST(WindowsText, BytesAreShownAsTheAnsiTextTheyStandFor) {
  // The euro sign and the curved quotes are bytes 80 to 9F of the western code page, where
  // Latin-1 has control characters.
  for (const std::wstring& text : {std::wstring(L"plain"), std::wstring(L"caf\u00e9 na\u00efve"),
                                   std::wstring(L"\u20ac 5, \u2018quoted\u2019")}) {
    const std::string bytes = kestrand::windows::Narrow(text);
    if (kestrand::windows::Widen(bytes) != text) continue;  // characters the code page lacks
    EXPECT_EQ(kestrand::desktop::ForDisplay(bytes).toStdWString(), text);
  }
}

}  // namespace
