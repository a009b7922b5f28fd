// Stager: the content of upcoming copies, written ahead of the walk by worker threads.
//
// The walk queues the copies that it expects to make (Stage), in its own order, and when it
// reaches one it takes it (Take): the staged copy, written beside its target but not yet in
// place, which the walk then checks and commits itself. Workers stage the queued copies in the
// order they were queued, at most kFiles and about kBytes of them at a time, so that neither
// memory nor the disk fill far ahead of the walk. A copy that is dropped (Drop, or the end of a
// run) is never committed and leaves nothing behind: its temporary is unnamed, or removed.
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
  // listed. An urgent copy (one the walk is about to reach) is queued before the others, and
  // when kFiles copies are there already it takes the place of the last one not begun. Returns
  // null, queueing nothing, when there are no workers or no room.
  std::shared_ptr<Job> Stage(const fs::Root& from, std::string source, const fs::Root& to,
                             std::string target, fs::CopyMode mode, uint64_t size, bool urgent);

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
  void ForgetLocked(Job& job);
  // Wakes one waiting worker, if one waits.
  void WakeOneLocked();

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
  std::vector<std::thread> workers_;
};

// The copies that the file pass of one folder is expected to make, queued on a stager in order
// as room allows; those not taken are dropped with the batch.
class CopyBatch {
 public:
  explicit CopyBatch(Stager& stager) : stager_(stager) {}
  ~CopyBatch() { DropAll(); }
  CopyBatch(const CopyBatch&) = delete;
  CopyBatch& operator=(const CopyBatch&) = delete;

  // A copy of the file name, at relative on both sides.
  void Expect(std::string name, std::string relative, fs::CopyMode mode, uint64_t size);
  // Queues the expected copies, in order, as far as the stager takes them (urgent ones: the
  // walk is about to reach them); false when it took no more.
  bool TopUp(const fs::Root& from, const fs::Root& to, bool urgent = false);
  // The job queued for the copy of name in mode, taken out; null when there is none.
  std::shared_ptr<Stager::Job> Take(const std::string& name, fs::CopyMode mode);
  // Drops every job queued and expects nothing more (their room may be what a copy needs).
  void DropAll();

 private:
  struct Expected {
    std::string name;
    std::string relative;
    fs::CopyMode mode;
    uint64_t size;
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
