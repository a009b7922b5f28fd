// Stager: the content of upcoming copies, written ahead of the walk by worker threads.
//
// The walk queues the copies that it expects to make (Stage), in its own order, each with the
// target as its decision saw it, and when it reaches one it takes it (Take): the staged copy,
// written beside its target but not yet in place, which the walk then checks and commits itself.
// Workers stage the queued copies in the order they were queued. Bounds: at most kFiles jobs
// are queued, being staged or staged and not yet taken or dropped; the jobs begun and not yet
// taken or dropped are at most kBytes in size together, unless one alone is larger (it begins
// only when no other is begun). A copy that is dropped (Drop, or the end of a run) is never
// committed and leaves nothing behind: its temporary is unnamed, or removed.
//
// Waiting: workers wait on work_ for a job that may begin or for disposals; every change that
// lets a job begin (a job queued, room freed by ForgetLocked) wakes one, and a worker that
// begins a job wakes the next while more may begin. The walk waits on done_, which a worker
// notifies whenever it ends a piece of work (a staged copy, or disposals let go).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/fs.h"

namespace kestrand {

class Stager {
 public:
  // workers: threads that stage copies (0: none; Stage then queues nothing).
  explicit Stager(unsigned workers);
  ~Stager();
  Stager(const Stager&) = delete;
  Stager& operator=(const Stager&) = delete;

  static unsigned DefaultWorkers();
  bool HasWorkers() const { return !workers_.empty(); }

  struct Job;

  // Queues the copy of source (below from) to target (below to); size is the source's size as
  // listed, seen the target as the decision to copy saw it (fs::StageCopy). An urgent copy (one
  // the walk is about to reach) is queued before the others, and when kFiles copies are there
  // already it takes the place of the last one not begun. Returns null, queueing nothing, when
  // there are no workers or no room.
  std::shared_ptr<Job> Stage(const fs::Root& from, std::string source, const fs::Root& to,
                             std::string target, fs::CopyMode mode, uint64_t size,
                             std::optional<fs::Entry> seen, bool urgent);

  // Waits until job is staged, calling keep_responsive about every kSlice while it waits, and
  // gives its staged copy; throws what staging it threw. Returns an empty copy, and drops the
  // job, when stop() turns true while it waits. A job not begun yet is dropped, and an empty
  // copy returned at once, so that the walk copies it itself without waiting behind others.
  fs::StagedCopy Take(const std::shared_ptr<Job>& job, const std::function<void()>& keep_responsive,
                      const std::function<bool()>& stop);

  // Whether a good number of copies that are not urgent can be queued now: queueing them
  // together wakes the workers once.
  bool HasRoom();

  // Drops job: it is never committed; a worker staging it stops at its next piece. The walk
  // drops every job that it does not take.
  void Drop(const std::shared_ptr<Job>& job);

  // Lets a worker let go of a committed copy (what it holds of a replaced file, whose space the
  // file system frees then); without workers, here.
  void Dispose(fs::StagedCopy committed);
  // Waits until no worker stages a copy (those dropped let go of what they wrote), and lets go,
  // here and now, of every committed copy given to Dispose.
  void Settle();

  // What the workers and the walk have done, for tests: a worker that does nothing shows here.
  struct Counts {
    uint64_t staged = 0;             // copies that workers finished staging (or failed to)
    uint64_t taken = 0;              // staged copies that Take handed to the walk
    uint64_t not_begun = 0;          // jobs that Take found not begun: the walk makes those itself
    size_t jobs = 0;                 // queued, being staged or staged, and not yet taken or dropped
    size_t queued = 0;               // of them, not begun
    size_t staging = 0;              // workers staging a copy or letting go of disposals now
    size_t most_jobs = 0;            // the most jobs there have been at once
    size_t most_begun = 0;           // the most jobs begun and not yet taken or dropped at once
    uint64_t most_shared_bytes = 0;  // the largest size of such jobs together, two or more
  };
  Counts counts();

  // For tests: run by a worker before each piece of a copy that it stages, with the copy's
  // target, where a test can hold it as a slow disk would. Set while no copy is being staged.
  void SetBeforePiece(std::function<void(const std::string& target)> before_piece);

  static constexpr size_t kFiles = 64;
  static constexpr size_t kUrgentRoom = 16;  // of kFiles, kept for urgent copies
  static constexpr size_t kDisposals = 32;   // committed copies that wake a worker to let go
  static constexpr size_t kRoom = 16;        // free places that HasRoom asks for
  static constexpr uint64_t kBytes = uint64_t{256} << 20;
  static constexpr std::chrono::milliseconds kSlice{10};

 private:
  void Work();
  // True when the next queued job may begin: within the bounds, or alone.
  bool CanBeginLocked() const;
  // Takes job out of the counts, the queue and the bounds (it is never committed), and wakes a
  // worker when that lets the next job begin: the one path that frees room.
  void ForgetLocked(Job& job);
  // Wakes one waiting worker, if one waits.
  void WakeOneLocked();
  void NoteBoundsLocked();

  // All members below are guarded by mutex_.
  std::mutex mutex_;
  std::condition_variable work_;             // workers wait for a job, or for room
  std::condition_variable done_;             // the walk waits for a job being staged
  std::deque<std::shared_ptr<Job>> queued_;  // not begun, in the walk's order, urgent first
  size_t urgent_ = 0;                        // the urgent ones at the front of queued_
  std::vector<fs::StagedCopy> disposals_;    // for a worker to let go
  size_t jobs_ = 0;     // queued, being staged or staged, and not yet taken or dropped
  uint64_t bytes_ = 0;  // the size of the jobs begun and not yet taken or dropped
  size_t begun_ = 0;    // how many of those
  size_t idle_ = 0;     // workers waiting
  size_t staging_ = 0;  // workers staging a copy or letting go of disposals
  bool stopping_ = false;
  Counts counts_;  // its jobs, queued, staging fields are filled in by counts()
  std::function<void(const std::string& target)> before_piece_;
  std::vector<std::thread> workers_;  // set in the constructor only
};

// The copies that the file pass of one folder is expected to make, queued on a stager in order
// as room allows; those not taken are dropped with the batch.
class CopyBatch {
 public:
  explicit CopyBatch(Stager& stager) : stager_(stager) {}
  ~CopyBatch() { DropAll(); }
  CopyBatch(const CopyBatch&) = delete;
  CopyBatch& operator=(const CopyBatch&) = delete;

  // A copy of the file name, at relative on both sides, over the target as seen.
  void Expect(std::string name, std::string relative, fs::CopyMode mode, uint64_t size,
              std::optional<fs::Entry> seen);
  // Queues the expected copies, in order, as far as the stager takes them (urgent ones: the
  // walk is about to reach them); false when it took no more.
  bool TopUp(const fs::Root& from, const fs::Root& to, bool urgent = false);
  // The job queued for the copy of name in mode, taken out; null when there is none.
  std::shared_ptr<Stager::Job> Take(const std::string& name, fs::CopyMode mode);
  // Drops every job queued and expects nothing more (their room may be what a copy needs).
  void DropAll();
  // True when no copy was ever expected.
  bool empty() const { return expected_.empty(); }

 private:
  struct Expected {
    std::string name;
    std::string relative;
    fs::CopyMode mode;
    uint64_t size;
    std::optional<fs::Entry> seen;
  };
  struct Queued {
    fs::CopyMode mode;
    std::shared_ptr<Stager::Job> job;
  };
  Stager& stager_;
  std::vector<Expected> expected_;
  size_t next_ = 0;
  std::unordered_map<std::string, Queued> jobs_;
};

}  // namespace kestrand
