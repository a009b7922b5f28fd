// The fail-safe copy's shared frame (copy.cpp): the state of a staged copy that every platform
// keeps, and the steps that each platform takes in its own way (fs_posix.cpp, fs_windows.cpp),
// which StageCopy runs in order.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace kestrand::fs {

// Each platform keeps its own state of a copy in a kind of its own, made by NewState.
struct StagedCopy::State {
  virtual ~State() = default;  // lets go of what the platform's steps hold (a temporary goes)
  Root from, to;
  std::string source, target;  // as shown in messages
  CopyMode mode = CopyMode::kReplace;
  std::optional<Entry> found;  // what OpenTarget found at the target (nothing: no item)
};

namespace copy_steps {

// A state of the platform's own kind.
std::unique_ptr<StagedCopy::State> NewState();
// Opens the source (below state.from) for reading; what is no file or link is never opened.
// Throws as CopyFile.
void OpenSource(StagedCopy::State& state, std::string_view source);
// Opens the target's folder (below state.to), holds what is at the target, reads it into
// state.found, and refuses what a copy in state.mode may not replace. Throws as CopyFile.
void OpenTarget(StagedCopy::State& state, std::string_view target);
// Writes the new content beside the target, asking go_on before each piece. Throws as CopyFile,
// or CopyStopped.
void WriteContent(StagedCopy::State& state, const std::function<bool()>& go_on);
// Whether the source's name still leads to what was read, as it was read.
bool SourceKept(const StagedCopy::State& state) noexcept;

}  // namespace copy_steps
}  // namespace kestrand::fs
