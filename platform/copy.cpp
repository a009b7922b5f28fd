// The fail-safe copy's frame, the same on every platform: a copy is staged over the target that
// its decision saw, or not at all. The platform's own steps are in fs_posix.cpp and
// fs_windows.cpp.
#include <cerrno>

#include "platform/copy_steps.h"
#include "platform/fs.h"
#include "platform/fs_error.h"

namespace kestrand::fs {
namespace {

#ifdef _WIN32
constexpr int kChanged = 32;  // ERROR_SHARING_VIOLATION, as the commit's own check says it
#else
constexpr int kChanged = EAGAIN;
#endif

// An identity that a Windows listing or look leaves unread: it equals no other.
bool Unread(const Identity& identity) { return identity.device == ~uint64_t{0}; }

}  // namespace

bool SameItem(const Entry& seen, const std::optional<Entry>& now) {
  return now && now->kind == seen.kind && now->is_link == seen.is_link && now->size == seen.size &&
         now->mtime_ns == seen.mtime_ns &&
         (Unread(seen.identity) || now->identity == seen.identity) &&
         (seen.ctime_ns == 0 || now->ctime_ns == seen.ctime_ns);
}

StagedCopy::StagedCopy() = default;
StagedCopy::StagedCopy(std::unique_ptr<State> state) : state_(std::move(state)) {}
StagedCopy::~StagedCopy() = default;
StagedCopy::StagedCopy(StagedCopy&&) noexcept = default;
StagedCopy& StagedCopy::operator=(StagedCopy&&) noexcept = default;

StagedCopy StageCopy(const Root& from, std::string_view source, const Root& to,
                     std::string_view target, CopyMode mode, const std::optional<Entry>& seen,
                     const std::function<bool()>& go_on) {
  std::unique_ptr<StagedCopy::State> state = copy_steps::NewState();
  StagedCopy::State& st = *state;
  st.from = from;
  st.to = to;
  st.source = from.Join(source);
  st.target = to.Join(target);
  st.mode = mode;
  // The source's root is checked here, where the content is read. The target's root is checked
  // by the commit, before anything is named there (what is written until then is the copy's own
  // temporary, below the folder that the root held when it was opened), and here only when a
  // step fails, so that a root gone meanwhile is told as that rather than as the step's failure.
  from.CheckUnchanged();
  try {
    copy_steps::OpenSource(st, source);
    copy_steps::OpenTarget(st, target);
    // A target changed since the decision saw it is the user's: it is kept, and the copy fails.
    if (mode == CopyMode::kReplace && seen && !SameItem(*seen, st.found)) {
      throw FsError("copy to", st.target,
                    "The target was changed or removed since the folders were compared, so it "
                    "is kept as it is",
                    kChanged);
    }
    if (go_on && !go_on()) throw CopyStopped{};
    copy_steps::WriteContent(st, go_on);
  } catch (const FsError&) {
    to.CheckUnchanged();
    throw;
  }
  return StagedCopy(std::move(state));
}

bool StagedCopy::Fits(const std::optional<Entry>& seen) const noexcept {
  if (!state_ || !copy_steps::SourceKept(*state_)) return false;
  if (state_->mode == CopyMode::kNew || !seen) return true;
  return SameItem(*seen, state_->found);
}

Identity CopyFile(const Root& from, std::string_view source, const Root& to,
                  std::string_view target, CopyMode mode) {
  StagedCopy staged = StageCopy(from, source, to, target, mode);
  return CommitCopy(staged);
}

}  // namespace kestrand::fs
