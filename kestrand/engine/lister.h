// Lister: the folder listings of the walks. A listing is read once and kept while the next
// pass on the same folder may ask for it again (the file pass, then the folder pass of one
// folder). A walk announces the trees it is about to walk (a plan); worker threads then read
// the listings of those trees ahead, in the order in which the walk will ask for them (depth
// first, each folder's subfolders in their listing order), a bounded number ahead of it, so
// that the walk finds them ready, with nothing else changed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/fs.h"

namespace kestrand {

// A listing with a lookup by name.
struct FolderView {
  fs::Listing listing;
  // The file or folder called name, or null.
  const fs::Entry* Find(std::string_view name) const;
  // Builds the lookup; call once, before Find.
  void Index();

  std::vector<const fs::Entry*> by_name;  // files and folders, sorted by name
};

class Lister {
 public:
  // workers: threads that read planned folders ahead (0: none).
  explicit Lister(unsigned workers = DefaultWorkers());
  ~Lister();
  Lister(const Lister&) = delete;
  Lister& operator=(const Lister&) = delete;

  static unsigned DefaultWorkers();

  // One tree of a plan: root and every folder below it. With a counterpart, each folder's
  // counterpart (counterpart + the folder's part below root, as the passes form target paths;
  // counterpart_root for root itself) is read with it; counterparts are not descended.
  struct Tree {
    std::string root;
    std::string counterpart;       // empty: none
    std::string counterpart_root;  // used when counterpart is set
  };
  // Forgets everything and reads the trees ahead, in the order a walk takes them: one tree
  // after the other, depth first, each folder's subfolders in their listing order. Listings are
  // read with or without file details as file_details says.
  void Plan(std::vector<Tree> trees, bool file_details);

  // The listing of the folder at path; file_details false leaves the files' sizes and dates
  // unread. Throws FsError when the folder cannot be read.
  std::shared_ptr<const FolderView> List(const std::string& path, bool file_details = true);
  // The same, or null when the folder cannot be read (remembered like a listing).
  std::shared_ptr<const FolderView> TryList(const std::string& path, bool file_details = true);
  // Forgets what is known of the folder at path (something in it was created or replaced).
  void Forget(const std::string& path);
  // The same for the folder at path and every folder below it (it was just created).
  void ForgetTree(const std::string& path);
  // Forgets everything (a new direction or run begins).
  void Clear();

  class Graveyard;

 private:
  // Where a planned listing falls in the walk's order: the indexes of the folders on its way
  // from its tree's root, then 0 for the folder, 1 for its counterpart.
  struct Order {
    std::vector<uint32_t> steps;
    uint8_t side = 0;
    friend bool operator<(const Order& a, const Order& b) {
      return a.steps != b.steps ? a.steps < b.steps : a.side < b.side;
    }
  };
  struct Task {
    std::string key;
    std::string path;
    bool file_details = true;
    Order order;
    std::shared_ptr<const Tree> tree;  // set for a folder of a tree: its subfolders follow
    bool started = false;
    bool done = false;
    bool held = false;     // counted in held_
    bool dropped = false;  // forgotten or passed while it was read
    std::shared_ptr<FolderView> view;
    std::exception_ptr error;
  };
  struct Slot {
    std::string key;
    std::shared_ptr<const FolderView> view;  // null: the folder could not be read
    std::exception_ptr error;
  };

  static std::string Key(const std::string& path, bool file_details);
  void Run(Task& task) const;
  void Work();
  // The planned tasks for the subfolders of a folder just read, and their counterparts.
  static std::vector<std::shared_ptr<Task>> Children(const Task& task);
  // The lock is held by the callers of the *Locked steps.
  // Adds a planned task.
  void AddLocked(std::shared_ptr<Task> task);
  // Marks task read and plans its children; returns how many tasks that adds.
  size_t FinishLocked(Task& task, std::vector<std::shared_ptr<Task>> children);
  // Forgets a planned task; a task being read is let go when it is done.
  void DropLocked(const std::shared_ptr<Task>& task);
  // Drops the planned tasks that lie before order: the walk has passed them.
  void PassLocked(const Order& order);
  void ReleaseLocked(Task& task);
  // True when workers wait for room and there is enough of it again.
  bool RoomLocked();
  // Wakes workers for count new tasks; the lock is not held.
  void WakeWorkers(size_t count);
  // Finds key among the recent listings; moves it to the front.
  const Slot* Recent(const std::string& key);
  const Slot& Remember(Slot slot);
  Slot Fetch(const std::string& path, bool file_details);
  // Takes the task for key out of taken_, from index from on, with the tasks before it.
  std::shared_ptr<Task> Take(const std::string& key, size_t from);
  void DropTaken();
  void Bury(std::shared_ptr<Task> task);
  // Counts the tasks taken out of taken_ as no longer held; the lock is held.
  void SettleLocked();

  static constexpr size_t kRecent = 4;
  // Listings read ahead and not yet taken by the walk, at most; workers that wait for room
  // go on when kRefill are free, so that the walk wakes them seldom.
  static constexpr size_t kMaxAhead = 256;
  static constexpr size_t kRefill = 32;
  std::vector<Slot> recent_;  // most recent last; used by the walk's thread only

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable task_done_;
  std::unordered_map<std::string, std::shared_ptr<Task>> ahead_;  // by key
  std::map<Order, std::shared_ptr<Task>> planned_;  // every task of ahead_, in the walk's order
  std::set<Order> waiting_;                         // the tasks not begun yet
  size_t held_ = 0;                     // tasks begun and not yet taken, dropped or forgotten
  bool room_wanted_ = false;            // a worker waits because held_ is at kMaxAhead
  const Task* walk_waiting_ = nullptr;  // the task that the walk waits for
  // Used by the walk's thread only: tasks read and moved out of planned_ in the walk's order
  // (still held, so that the workers stay within kMaxAhead), and how many of them the walk
  // has taken or passed since held_ was last settled.
  std::deque<std::shared_ptr<Task>> taken_;
  size_t released_ = 0;
  bool stopping_ = false;
  std::shared_ptr<Graveyard> graveyard_;  // null without workers
  std::vector<std::thread> workers_;
};

}  // namespace kestrand
