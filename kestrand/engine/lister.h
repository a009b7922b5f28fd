// Lister: the folder listings of the walks, read ahead on worker threads in the order in which
// the walk will ask for them.
//
// A walk announces the trees it is about to walk (a plan). The plan is a queue of folders in
// the walk's order: depth first, each folder's subfolders in their listing order. Workers take
// the first folder of the queue that no one reads yet, read it and its counterpart on the other
// side (the folder at the same place there, not descended), match the items of the two by name,
// and queue its subfolders in its place. When the walk asks for a folder, every queued folder
// before it is one the walk has passed by and is dropped; the folder itself is taken when read,
// waited for while a worker reads it, and read by the walk when no worker has begun it. Its
// counterpart is taken with it. A listing that failed is read again by the walk itself. A plan
// may say which folders are read alone, without file details and without their counterpart
// (the second direction of a pair, where the first has found out what they hold).
//
// Bounds, so that memory stays bounded: at most kAhead folders of the plan (each with its
// counterpart) are being read or read and not yet taken (ahead_); the walk takes the read
// listings that come next with the one it asks for, at most kAhead more (ready_), and keeps its
// last kRecent.
//
// Waiting: a worker that finds no folder it may begin waits on work_. New folders in the plan
// wake as many workers as there are new folders (Notify); room in the plan is freed only by
// FreeRoomLocked (a read folder taken or dropped), which wakes every worker waiting for room
// once kRefill places are free. The walk waits on done_ for a folder being read, which a worker
// notifies after each folder it reads.
//
// Listings and their tasks are made by the workers, and what the walk is done with is freed by
// the worker that made it (a bounded number of them): freeing many small blocks that another
// thread allocated holds the walk, and that thread, up on the allocator's locks.
//
// Every listing carries a stamp of the run's own writes (OwnWrites) taken before it was read,
// so that the walk can tell when one of its own writes may have made it out of date.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/fs.h"

namespace kestrand {

// The run's own writes: which folders it wrote into, and when, counted in one sequence. All
// writes are made on the walk's thread; listings may be read on any thread.
class OwnWrites {
 public:
  // The number of writes so far. Taken before a listing is read: a write counted later may or
  // may not show in it.
  uint64_t Stamp() const { return count_.load(std::memory_order_acquire); }
  // Counts a write just made into the folder folder; returns its stamp. Walk's thread only.
  uint64_t Wrote(const fs::Identity& folder);
  // True when a write into folder was counted after stamp. Walk's thread only.
  bool ChangedSince(const fs::Identity& folder, uint64_t stamp) const;
  // Forgets every write (a new run begins). Walk's thread only, with no listing being read.
  void Clear();

 private:
  struct Hash {
    size_t operator()(const fs::Identity& id) const {
      return std::hash<uint64_t>{}(id.inode * 0x9E3779B97F4A7C15ull ^ id.device);
    }
  };
  std::atomic<uint64_t> count_{0};
  std::unordered_map<fs::Identity, uint64_t, Hash> last_;
};

struct FolderView;

// A listing and the listing of its counterpart, their items matched by name: for each file and
// folder of the listing, the item of the same name in the counterpart (null: none), and the
// other way round.
struct MatchedFolders {
  std::shared_ptr<const FolderView> counterpart;
  std::vector<const fs::Entry*> files, folders;  // by index in the listing's files and folders
  std::vector<const fs::Entry*> counterpart_files, counterpart_folders;  // the same, over there
};

// A listing with a lookup by name.
struct FolderView {
  fs::Listing listing;
  uint64_t stamp = 0;  // OwnWrites::Stamp() before it was read
  // A hash of the names of the listing, whatever their order (the same set, the same hash).
  uint64_t names = 0;
  // Read with its counterpart: what is there, matched with what is here (else null).
  std::shared_ptr<const MatchedFolders> matched;
  // Read with its counterpart by a worker whose tree's rules wanted none of its files, and none
  // of the counterpart's files.
  bool nothing_wanted = false;
  bool nothing_wanted_there = false;
  // The file or folder called name, or null.
  const fs::Entry* Find(std::string_view name) const;
  // Builds the lookup and the hash of the names; call once, before Find.
  void Index();
  // Matches this listing with counterpart's (both indexed). Call once, before the view is shared.
  void Match(std::shared_ptr<const FolderView> counterpart);

  std::vector<const fs::Entry*> by_name;  // files and folders, sorted by name
};

// The hash of one name, as FolderView::names adds them up.
uint64_t NameHash(std::string_view name);

class Lister {
 public:
  // workers: threads that read planned folders ahead (0: none).
  Lister(unsigned workers, const OwnWrites& writes);
  ~Lister();
  Lister(const Lister&) = delete;
  Lister& operator=(const Lister&) = delete;

  static unsigned DefaultWorkers();

  // One tree of a plan: every folder below root, each with the folder at the same place below
  // counterpart (when there is one), which is not descended. A folder for which alone (when
  // given) says true is read alone: without file details and without its counterpart. alone is
  // called on the workers, with the folder's identity and its place below the root. wanted
  // (when given) is asked of each file of a folder read with its counterpart, with the item of
  // the same name there (null: none), on the worker that read them: a folder where it says
  // false for every file is marked nothing_wanted, so the walk need not ask it again.
  // wanted_there is asked the same of each file of the counterpart, with the item here, and
  // marks nothing_wanted_there.
  using Rule = std::function<bool(const fs::Entry& file, const fs::Entry* counterpart)>;
  struct Tree {
    fs::Root root;
    std::optional<fs::Root> counterpart;
    std::function<bool(const fs::Identity& folder, const std::string& relative)> alone = nullptr;
    Rule wanted = nullptr;
    Rule wanted_there = nullptr;
  };
  // Forgets everything and reads the trees ahead, one after the other, with or without file
  // details.
  void Plan(std::vector<Tree> trees, bool file_details);

  // The listing of the folder at relative below root; without file_details the files' sizes
  // and dates are left unread. Throws FsError when the folder cannot be read.
  std::shared_ptr<const FolderView> List(const fs::Root& root, std::string_view relative,
                                         bool file_details = true);
  // Calls visit once for each folder read ahead and waiting for the walk that it has not been
  // called for yet, in the walk's order, with its counterpart (null when there is none, it
  // could not be read or the folder was read alone), until visit says false. Takes nothing;
  // the walk's thread only.
  void ForEachReadAhead(
      const std::function<bool(const std::string& relative, const FolderView& folder,
                               const FolderView* counterpart)>& visit);
  // Reads the listing now, from no read-ahead and no earlier listing. Throws FsError.
  std::shared_ptr<const FolderView> ReadNow(const fs::Root& root, std::string_view relative,
                                            bool file_details = true) const;
  // Forgets everything (a new direction or run begins).
  void Clear();

  // What the workers and the walk have done, for tests: a worker that does nothing shows here.
  struct Counts {
    uint64_t read_by_workers = 0;   // listings read ahead by workers (counterparts included)
    uint64_t read_by_walk = 0;      // listings the walk read itself (List, ReadNow)
    uint64_t taken_read_ahead = 0;  // listings read by a worker that the walk took
    uint64_t read_alone = 0;        // folders read alone by workers (a plan's alone)
    uint64_t with_details = 0;      // listings read with the files' details, by anyone
    size_t ahead = 0;               // folders being read or read in the plan now
    size_t most_ahead = 0;          // the most of them at once
    size_t most_ready = 0;          // the most listings the walk took out of the plan at once
    uint64_t freed_by_readers = 0;  // listings freed by the worker that read them
  };
  Counts counts() const;

  static constexpr size_t kAhead = 256;

  // What the walk's thread is done with, freed by a worker.
  class Trash;

 private:
  // Where a planned folder falls in the walk's order: the indexes of the folders on its way
  // from its tree's root.
  using Order = std::vector<uint32_t>;
  enum class State { kWaiting, kReading, kRead };
  // What a folder's tree says of its folders (shared by the tasks of the tree).
  struct TreeRules {
    fs::Root root;
    std::optional<fs::Root> counterpart;
    std::function<bool(const fs::Identity&, const std::string&)> alone;
    Rule wanted, wanted_there;
    bool file_details = true;
  };
  struct Task {
    Order order;
    std::string key;
    std::string relative;
    std::shared_ptr<const TreeRules> tree;
    bool alone = false;  // read without file details and without its counterpart
    State state = State::kWaiting;
    bool dropped = false;                    // taken out of the plan while a worker read it
    std::shared_ptr<const FolderView> view;  // null when the folder could not be read
    // The key under which the walk asks for the counterpart, taken with the folder.
    std::string counterpart_key;
    bool visited = false;  // by ForEachReadAhead (the walk's thread only)
    int owner = -1;        // the worker that made the task (-1: the walk's thread)
  };

  static std::string Key(const fs::Root& root, std::string_view relative, bool file_details);
  std::shared_ptr<FolderView> Read(const fs::Root& root, std::string_view relative,
                                   bool file_details) const noexcept;
  // Reads the task's folder and, unless it is read alone, its counterpart, matched with it.
  void ReadTask(Task& task) const noexcept;
  std::shared_ptr<Task> MakeTask(Order order, std::string relative,
                                 std::shared_ptr<const TreeRules> tree, bool alone) const;
  void Work(int index);
  // The lock is held by the callers of the *Locked steps.
  void AddLocked(std::shared_ptr<Task> task);
  // The tasks for the subfolders of a task just read (made without the lock).
  std::vector<std::shared_ptr<Task>> Children(const Task& task) const;
  // Queues tasks in their places; returns how many were queued.
  size_t AddAllLocked(std::vector<std::shared_ptr<Task>> tasks);
  // The tasks in the walk's order.
  struct ByOrder {
    bool operator()(const std::shared_ptr<Task>& a, const std::shared_ptr<Task>& b) const {
      return a->order < b->order;
    }
  };
  using TaskSet = std::set<std::shared_ptr<Task>, ByOrder>;
  // Takes the planned task at it out of the plan.
  void RemoveLocked(TaskSet::iterator it);
  // Keeps a task the walk takes among its recent listings: the folder, and its counterpart.
  void KeepRecent(std::string key, std::shared_ptr<const FolderView> view);
  // A task being read or read left the plan: the one path that frees room, and wakes the
  // workers waiting for it.
  void FreeRoomLocked();
  void Notify(size_t new_tasks);

  static constexpr size_t kRefill = 96;  // free room that wakes the workers waiting for it
  static constexpr size_t kRecent = 6;

  const OwnWrites& writes_;

  // The walk's thread only: its recent listings, most recent last, and the listings it took out
  // of the plan, read, in the walk's order.
  std::vector<std::pair<std::string, std::shared_ptr<const FolderView>>> recent_;
  std::deque<std::shared_ptr<Task>> ready_;
  std::vector<std::shared_ptr<Task>> spent_;  // tasks the walk is done with, for the trash
  std::shared_ptr<Trash> trash_;

  // Counts, from any thread.
  mutable std::atomic<uint64_t> read_by_workers_{0};
  mutable std::atomic<uint64_t> read_by_walk_{0};
  std::atomic<uint64_t> taken_read_ahead_{0};
  mutable std::atomic<uint64_t> read_alone_{0};
  mutable std::atomic<uint64_t> with_details_{0};
  std::atomic<size_t> ahead_now_{0};  // ahead_, for counts()
  std::atomic<size_t> most_ahead_{0};
  std::atomic<size_t> most_ready_{0};

  // The members below are guarded by mutex_.
  std::mutex mutex_;
  std::condition_variable work_;  // workers wait for a task
  std::condition_variable done_;  // the walk waits for awaited_ to be read
  const Task* awaited_ = nullptr;
  TaskSet plan_;                                       // in the walk's order
  std::unordered_map<std::string_view, Task*> index_;  // every task of plan_ by its key
  TaskSet waiting_;                                    // the tasks of plan_ no one reads yet
  size_t ahead_ = 0;                                   // tasks of plan_ being read or read
  bool room_wanted_ = false;  // a worker waits because ahead_ reached kAhead
  bool stopping_ = false;
  std::vector<std::thread> workers_;  // set in the constructor only
};

}  // namespace kestrand
