#include "kestrand/engine/lister.h"

#include <algorithm>
#include <memory>

#include "kestrand/engine/path_rules.h"
#include "platform/cpus.h"
#include "platform/fs_error.h"

namespace kestrand {
namespace {

// The index of the worker on this thread (-1: not a worker).
thread_local int t_worker = -1;

}  // namespace

// What the walk's thread is done with, kept for the worker that made it to free: a block freed
// on another thread than the one that allocated it goes back to that thread's arena under the
// arena's lock, which the owner holds as it allocates (a futex call whenever the two meet).
// Each worker has a bin of its own; what the walk's thread made is freed where it is let go.
class Lister::Trash {
 public:
  explicit Trash(unsigned workers)
      : bins_(workers), most_(std::max<size_t>(2 * kBatch, kMax / std::max(workers, 1u))) {}
  // Keeps a listing that the worker owner read for it to free; false when it must be freed at
  // once (read by the walk's thread or by this thread, closed, or enough kept already).
  bool Keep(const FolderView* view, int owner) {
    if (owner < 0 || owner == t_worker) return false;
    Bin& bin = bins_[static_cast<size_t>(owner)];
    std::lock_guard lock(bin.mutex);
    if (!bin.open || bin.views.size() + bin.tasks.size() >= most_) return false;
    bin.views.emplace_back(view);
    bin.kept.store(bin.views.size() + bin.tasks.size(), std::memory_order_relaxed);
    return true;
  }
  // Keeps each task for the worker that made it; those that it cannot keep are left in tasks,
  // for the caller to let go.
  void Keep(std::vector<std::shared_ptr<Task>>& tasks) {
    size_t left = 0;
    for (std::shared_ptr<Task>& task : tasks) {
      if (task->owner >= 0 && KeepTask(task)) continue;
      if (&tasks[left] != &task) tasks[left] = std::move(task);
      ++left;
    }
    tasks.resize(left);
  }
  // Frees what is kept for this worker, once there is a good amount of it (the worker calls it,
  // holding no other lock): taking the bin's lock for every folder would hold the walk up.
  void Empty(size_t at_least = kBatch) {
    if (t_worker >= 0) Empty(bins_[static_cast<size_t>(t_worker)], at_least, true);
  }
  // Frees what is kept, and from now on keeps nothing.
  void Close() {
    for (Bin& bin : bins_) {
      std::lock_guard lock(bin.mutex);
      bin.open = false;
    }
    for (Bin& bin : bins_) Empty(bin, 0, false);
  }
  // Listings freed by the worker that read them.
  uint64_t freed_by_readers() const { return freed_by_readers_.load(std::memory_order_relaxed); }
  void CountFreedByReader() { freed_by_readers_.fetch_add(1, std::memory_order_relaxed); }

 private:
  static constexpr size_t kMax = 1024;  // kept in all bins at most
  static constexpr size_t kBatch = 64;
  struct alignas(64) Bin {  // a cache line of its own
    std::atomic<size_t> kept{0};
    std::mutex mutex;
    std::vector<std::unique_ptr<const FolderView>> views;
    std::vector<std::shared_ptr<Task>> tasks;
    bool open = true;
  };
  bool KeepTask(std::shared_ptr<Task>& task) {
    Bin& bin = bins_[static_cast<size_t>(task->owner)];
    std::lock_guard lock(bin.mutex);
    if (!bin.open || bin.views.size() + bin.tasks.size() >= most_) return false;
    bin.tasks.push_back(std::move(task));
    bin.kept.store(bin.views.size() + bin.tasks.size(), std::memory_order_relaxed);
    return true;
  }
  void Empty(Bin& bin, size_t at_least, bool by_reader) {
    if (bin.kept.load(std::memory_order_relaxed) < at_least) return;
    std::vector<std::unique_ptr<const FolderView>> views;
    std::vector<std::shared_ptr<Task>> tasks;
    {
      std::lock_guard lock(bin.mutex);
      views.swap(bin.views);
      tasks.swap(bin.tasks);
      bin.kept.store(0, std::memory_order_relaxed);
    }
    if (by_reader) freed_by_readers_.fetch_add(views.size(), std::memory_order_relaxed);
  }
  std::vector<Bin> bins_;
  const size_t most_;  // kept in one bin at most
  std::atomic<uint64_t> freed_by_readers_{0};
};

namespace {

// Frees a listing on the worker that read it when the walk's thread lets the last of it go.
struct ViewDeleter {
  std::shared_ptr<Lister::Trash> trash;
  int owner = -1;  // the worker that read it (-1: the walk's thread)
  void operator()(const FolderView* view) const {
    if (trash && trash->Keep(view, owner)) return;
    if (trash && owner >= 0 && owner == t_worker) trash->CountFreedByReader();
    delete view;
  }
};

}  // namespace

uint64_t OwnWrites::Wrote(const fs::Identity& folder) {
  const uint64_t stamp = count_.fetch_add(1, std::memory_order_release) + 1;
  last_[folder] = stamp;
  return stamp;
}

bool OwnWrites::ChangedSince(const fs::Identity& folder, uint64_t stamp) const {
  const auto it = last_.find(folder);
  return it != last_.end() && it->second > stamp;
}

void OwnWrites::Clear() { last_.clear(); }

uint64_t NameHash(std::string_view name) {
  uint64_t hash = 1469598103934665603ull;  // FNV-1a, then mixed
  for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
  hash ^= hash >> 31;
  return hash * 0x9E3779B97F4A7C15ull;
}

void FolderView::Index() {
  by_name.clear();
  by_name.reserve(listing.files.size() + listing.folders.size());
  names = 0;
  for (const fs::Entry& e : listing.files) {
    by_name.push_back(&e);
    names += NameHash(e.name);
  }
  for (const fs::Entry& e : listing.folders) {
    by_name.push_back(&e);
    names += NameHash(e.name);
  }
  // Of two equal names the file comes first, as it is listed first, and of two of one kind the
  // one listed first (the order of a stable sort, without its buffer).
  std::sort(by_name.begin(), by_name.end(), [](const fs::Entry* a, const fs::Entry* b) {
    if (const int order = a->name.compare(b->name); order != 0) return order < 0;
    if (a->kind != b->kind) return a->kind == fs::Kind::kFile;
    return std::less<const fs::Entry*>{}(a, b);
  });
}

const fs::Entry* FolderView::Find(std::string_view name) const {
  const auto it = std::lower_bound(
      by_name.begin(), by_name.end(), name,
      [](const fs::Entry* e, std::string_view n) { return std::string_view(e->name) < n; });
  return it != by_name.end() && (*it)->name == name ? *it : nullptr;
}

void FolderView::Match(std::shared_ptr<const FolderView> counterpart) {
  auto found = std::make_shared<MatchedFolders>();
  const FolderView& other = *counterpart;
  found->files.assign(listing.files.size(), nullptr);
  found->folders.assign(listing.folders.size(), nullptr);
  found->counterpart_files.assign(other.listing.files.size(), nullptr);
  found->counterpart_folders.assign(other.listing.folders.size(), nullptr);
  // Where an entry of a listing is kept in the vectors of its match.
  const auto slot = [](const fs::Listing& l, std::vector<const fs::Entry*>& files,
                       std::vector<const fs::Entry*>& folders,
                       const fs::Entry* e) -> const fs::Entry*& {
    if (!l.files.empty() && e >= &l.files.front() && e <= &l.files.back()) {
      return files[static_cast<size_t>(e - l.files.data())];
    }
    return folders[static_cast<size_t>(e - l.folders.data())];
  };
  // Both sorted by name: one pass over the two.
  size_t i = 0, j = 0;
  while (i < by_name.size() && j < other.by_name.size()) {
    const int order = by_name[i]->name.compare(other.by_name[j]->name);
    if (order < 0) {
      ++i;
    } else if (order > 0) {
      ++j;
    } else {
      slot(listing, found->files, found->folders, by_name[i]) = other.by_name[j];
      slot(other.listing, found->counterpart_files, found->counterpart_folders, other.by_name[j]) =
          by_name[i];
      ++i;
      ++j;
    }
  }
  found->counterpart = std::move(counterpart);
  matched = std::move(found);
}

unsigned Lister::DefaultWorkers() {
  // A worker for each CPU: listing is the file system's work in the kernel, which scales with
  // the CPUs, and the walk waits more than it computes (the engine's update of 100,000 alike
  // files a side on 15 CPUs: 0.11 s with 8 workers, 0.08 s with 14 or 15, more with 16). Three
  // pay even on one or two CPUs; past 16 the read-ahead's bound holds them up.
  return std::clamp(UsableCpus(), 3u, 16u);
}

Lister::Lister(unsigned workers, const OwnWrites& writes) : writes_(writes) {
  if (workers > 0) trash_ = std::make_shared<Trash>(workers);
  for (unsigned i = 0; i < workers; ++i) {
    workers_.emplace_back([this, i] { Work(static_cast<int>(i)); });
  }
}

Lister::~Lister() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  recent_.clear();
  ready_.clear();
  spent_.clear();
  if (trash_) trash_->Close();
}

std::string Lister::Key(const fs::Root& root, std::string_view relative, bool file_details) {
  // The root by its open folder: copies of one Root share it.
  std::string key = std::to_string(reinterpret_cast<uintptr_t>(&root.impl()));
  key += file_details ? 'd' : 'n';
  key += relative;
  return key;
}

std::shared_ptr<FolderView> Lister::Read(const fs::Root& root, std::string_view relative,
                                         bool file_details) const noexcept {
  try {
    std::shared_ptr<FolderView> view(new FolderView, ViewDeleter{trash_, t_worker});
    if (file_details) with_details_.fetch_add(1, std::memory_order_relaxed);
    view->stamp = writes_.Stamp();
    view->listing = root.List(relative, file_details);
    view->Index();
    return view;
  } catch (...) {
    return nullptr;  // the walk reads it again and meets the failure itself
  }
}

void Lister::ReadTask(Task& task) const noexcept {
  const TreeRules& tree = *task.tree;
  const bool details = tree.file_details && !task.alone;
  std::shared_ptr<FolderView> view = Read(tree.root, task.relative, details);
  read_by_workers_.fetch_add(1, std::memory_order_relaxed);
  if (task.alone) read_alone_.fetch_add(1, std::memory_order_relaxed);
  if (view && tree.counterpart && !task.alone) {
    std::shared_ptr<FolderView> counterpart = Read(*tree.counterpart, task.relative, details);
    read_by_workers_.fetch_add(1, std::memory_order_relaxed);
    if (counterpart) {
      try {
        view->Match(std::move(counterpart));
      } catch (...) {
        // Out of memory for the match: the walk looks the counterpart up itself.
      }
    }
    if (view->matched) {
      const MatchedFolders& matched = *view->matched;
      const auto none = [](const Rule& wanted, const std::vector<fs::Entry>& files,
                           const std::vector<const fs::Entry*>& there) {
        for (size_t i = 0; i < files.size(); ++i) {
          if (wanted(files[i], there[i])) return false;
        }
        return true;
      };
      if (tree.wanted) view->nothing_wanted = none(tree.wanted, view->listing.files, matched.files);
      if (tree.wanted_there) {
        view->nothing_wanted_there =
            none(tree.wanted_there, matched.counterpart->listing.files, matched.counterpart_files);
      }
    }
  }
  task.view = std::move(view);
}

std::shared_ptr<const FolderView> Lister::ReadNow(const fs::Root& root, std::string_view relative,
                                                  bool file_details) const {
  read_by_walk_.fetch_add(1, std::memory_order_relaxed);
  if (file_details) with_details_.fetch_add(1, std::memory_order_relaxed);
  auto view = std::make_shared<FolderView>();
  view->stamp = writes_.Stamp();
  view->listing = root.List(relative, file_details);
  view->Index();
  return view;
}

std::shared_ptr<Lister::Task> Lister::MakeTask(Order order, std::string relative,
                                               std::shared_ptr<const TreeRules> tree,
                                               bool alone) const {
  auto task = std::make_shared<Task>();
  task->owner = t_worker;
  task->order = std::move(order);
  task->relative = std::move(relative);
  task->alone = alone;
  const bool details = tree->file_details && !alone;
  task->key = Key(tree->root, task->relative, details);
  if (tree->counterpart && !alone) {
    task->counterpart_key = Key(*tree->counterpart, task->relative, details);
  }
  task->tree = std::move(tree);
  return task;
}

void Lister::AddLocked(std::shared_ptr<Task> task) {
  if (index_.count(task->key) || !plan_.insert(task).second) return;
  index_.emplace(task->key, task.get());
  waiting_.insert(std::move(task));
}

std::vector<std::shared_ptr<Lister::Task>> Lister::Children(const Task& task) const {
  std::vector<std::shared_ptr<Task>> children;
  if (!task.view) return children;
  const std::vector<fs::Entry>& folders = task.view->listing.folders;
  children.reserve(folders.size());
  for (size_t i = 0; i < folders.size(); ++i) {
    Order order = task.order;
    order.push_back(static_cast<uint32_t>(i));
    std::string relative = SourcePath(task.relative, folders[i].name);
    const bool alone = task.tree->alone && task.tree->alone(folders[i].identity, relative);
    children.push_back(MakeTask(std::move(order), std::move(relative), task.tree, alone));
  }
  return children;
}

size_t Lister::AddAllLocked(std::vector<std::shared_ptr<Task>> tasks) {
  for (std::shared_ptr<Task>& task : tasks) AddLocked(std::move(task));
  return tasks.size();
}

void Lister::RemoveLocked(TaskSet::iterator it) {
  Task& task = **it;
  spent_.push_back(*it);
  index_.erase(task.key);
  if (task.state == State::kWaiting) {
    waiting_.erase(*it);
  } else {
    if (task.state == State::kReading) task.dropped = true;
    FreeRoomLocked();
  }
  plan_.erase(it);
}

void Lister::FreeRoomLocked() {
  --ahead_;
  ahead_now_.store(ahead_, std::memory_order_relaxed);
  if (room_wanted_ && ahead_ + kRefill <= kAhead) {
    room_wanted_ = false;
    work_.notify_all();
  }
}

Lister::Counts Lister::counts() const {
  Counts counts;
  counts.read_by_workers = read_by_workers_.load(std::memory_order_relaxed);
  counts.read_by_walk = read_by_walk_.load(std::memory_order_relaxed);
  counts.taken_read_ahead = taken_read_ahead_.load(std::memory_order_relaxed);
  counts.read_alone = read_alone_.load(std::memory_order_relaxed);
  counts.with_details = with_details_.load(std::memory_order_relaxed);
  counts.ahead = ahead_now_.load(std::memory_order_relaxed);
  counts.most_ahead = most_ahead_.load(std::memory_order_relaxed);
  counts.most_ready = most_ready_.load(std::memory_order_relaxed);
  counts.freed_by_readers = trash_ ? trash_->freed_by_readers() : 0;
  return counts;
}

void Lister::Notify(size_t new_tasks) {
  if (new_tasks >= workers_.size()) {
    work_.notify_all();
  } else {
    for (size_t i = 0; i < new_tasks; ++i) work_.notify_one();
  }
}

void Lister::Work(int index) {
  t_worker = index;
  std::unique_lock lock(mutex_);
  const auto can_begin = [this] { return !waiting_.empty() && ahead_ < kAhead; };
  // Whom the folder read last lets go on: woken with the lock let go (the next time this worker
  // lets it go anyway), so that those woken do not wait for it at once.
  bool wake_walk = false;
  size_t wake_workers = 0;
  const auto wake = [&] {
    if (wake_walk) done_.notify_all();
    if (wake_workers > 0) Notify(wake_workers);
    wake_walk = false;
    wake_workers = 0;
  };
  for (;;) {
    while (!stopping_ && !can_begin()) {
      // Waiting for room: the walk wakes the workers when a good part of it is free again.
      if (!waiting_.empty()) room_wanted_ = true;
      lock.unlock();
      wake();
      // An idle worker frees what the walk is done with.
      trash_->Empty();
      lock.lock();
      if (stopping_ || can_begin()) break;
      work_.wait(lock);
    }
    if (stopping_) return;
    const std::shared_ptr<Task> task = *waiting_.begin();
    waiting_.erase(waiting_.begin());
    task->state = State::kReading;
    ++ahead_;
    ahead_now_.store(ahead_, std::memory_order_relaxed);
    if (ahead_ > most_ahead_.load(std::memory_order_relaxed)) {
      most_ahead_.store(ahead_, std::memory_order_relaxed);
    }
    lock.unlock();
    wake();
    trash_->Empty();
    ReadTask(*task);
    std::vector<std::shared_ptr<Task>> children = Children(*task);
    lock.lock();
    if (task->dropped) continue;  // the walk passed it, or a new plan began
    task->state = State::kRead;
    const size_t added = AddAllLocked(std::move(children));
    wake_walk = task.get() == awaited_;
    // This worker goes on with one of the new tasks itself.
    wake_workers = added > 1 ? added - 1 : 0;
  }
}

void Lister::KeepRecent(std::string key, std::shared_ptr<const FolderView> view) {
  if (recent_.size() == kRecent) recent_.erase(recent_.begin());
  recent_.emplace_back(std::move(key), std::move(view));
}

std::shared_ptr<const FolderView> Lister::List(const fs::Root& root, std::string_view relative,
                                               bool file_details) {
  const std::string key = Key(root, relative, file_details);
  for (auto it = recent_.begin(); it != recent_.end(); ++it) {
    if (it->first != key) continue;
    std::rotate(it, it + 1, recent_.end());
    return recent_.back().second;
  }

  std::shared_ptr<Task> taken;
  // The listings taken out of the plan last time, in the walk's order: the walk asks in that
  // order, so those before the one asked for it has passed for good.
  const auto ready =
      std::find_if(ready_.begin(), ready_.end(),
                   [&](const std::shared_ptr<Task>& task) { return task->key == key; });
  if (ready != ready_.end()) {
    taken = *ready;
    spent_.insert(spent_.end(), ready_.begin(), ready + 1);
    ready_.erase(ready_.begin(), ready + 1);
  } else {
    std::unique_lock lock(mutex_);
    const auto found = index_.find(key);
    // A folder of the plan after all those taken: the walk has passed them. Any other (a
    // counterpart, a folder the walk made) leaves the read-ahead as it is.
    if (found != index_.end()) {
      spent_.insert(spent_.end(), ready_.begin(), ready_.end());
      ready_.clear();
      const Task* asked = found->second;
      while ((*plan_.begin())->order < asked->order) RemoveLocked(plan_.begin());
      const std::shared_ptr<Task> task = *plan_.begin();
      if (task->state == State::kWaiting) {
        // Not begun yet: read it here rather than wait behind the others.
        RemoveLocked(plan_.begin());
        lock.unlock();
        ReadTask(*task);
        if (task->view) {
          read_by_walk_.fetch_add(task->view->matched ? 2 : 1, std::memory_order_relaxed);
          read_by_workers_.fetch_sub(task->view->matched ? 2 : 1, std::memory_order_relaxed);
        }
        std::vector<std::shared_ptr<Task>> children = Children(*task);
        lock.lock();
        // Its subfolders are read ahead as if a worker had read it.
        const size_t added = AddAllLocked(std::move(children));
        lock.unlock();
        Notify(added);
        lock.lock();
        if (task->view) KeepRecent(key, task->view);
        if (task->view && task->view->matched) {
          KeepRecent(task->counterpart_key, task->view->matched->counterpart);
        }
      } else {
        awaited_ = task.get();
        done_.wait(lock, [&] { return task->state == State::kRead; });
        awaited_ = nullptr;
        taken = task;
        RemoveLocked(plan_.begin());
        // The listings read already that come next are taken with it, so that the walk takes
        // the lock from the workers seldom.
        while (!plan_.empty() && (*plan_.begin())->state == State::kRead) {
          ready_.push_back(*plan_.begin());
          RemoveLocked(plan_.begin());
        }
        if (ready_.size() > most_ready_.load(std::memory_order_relaxed)) {
          most_ready_.store(ready_.size(), std::memory_order_relaxed);
        }
      }
    }
  }
  if (trash_) trash_->Keep(spent_);
  spent_.clear();
  if (taken && taken->view) {
    const std::shared_ptr<const FolderView>& view = taken->view;
    taken_read_ahead_.fetch_add(view->matched ? 2 : 1, std::memory_order_relaxed);
    KeepRecent(key, view);
    // Its counterpart, which the walk asks for next, was read with it.
    if (view->matched) KeepRecent(std::move(taken->counterpart_key), view->matched->counterpart);
    std::rotate(recent_.end() - (view->matched ? 2 : 1), recent_.end() - (view->matched ? 1 : 0),
                recent_.end());
    return view;
  }
  for (auto it = recent_.begin(); it != recent_.end(); ++it) {
    if (it->first == key) return it->second;  // read by the walk just now, from the plan
  }
  // Not planned, or it failed ahead of the walk: read now, so the walk meets any failure itself.
  std::shared_ptr<const FolderView> view = ReadNow(root, relative, file_details);
  KeepRecent(key, view);
  return view;
}

void Lister::ForEachReadAhead(
    const std::function<bool(const std::string&, const FolderView&, const FolderView*)>& visit) {
  for (const std::shared_ptr<Task>& task : ready_) {
    if (!task->view || task->visited) continue;
    task->visited = true;
    const FolderView* counterpart =
        task->view->matched ? task->view->matched->counterpart.get() : nullptr;
    if (!visit(task->relative, *task->view, counterpart)) return;
  }
}

void Lister::Plan(std::vector<Tree> trees, bool file_details) {
  Clear();
  std::unique_lock lock(mutex_);
  size_t added = 0;
  for (size_t r = 0; r < trees.size(); ++r) {
    auto tree = std::make_shared<TreeRules>();
    tree->root = trees[r].root;
    tree->counterpart = trees[r].counterpart;
    tree->alone = std::move(trees[r].alone);
    tree->wanted = std::move(trees[r].wanted);
    tree->wanted_there = std::move(trees[r].wanted_there);
    tree->file_details = file_details;
    // A root's own place, as the walk names it.
    std::string relative(1, fs::kSeparator);
    const bool alone =
        tree->alone && tree->root.IsOpen() && tree->alone(tree->root.identity(), relative);
    AddLocked(MakeTask({static_cast<uint32_t>(r)}, std::move(relative), std::move(tree), alone));
    ++added;
  }
  lock.unlock();
  Notify(added);
}

void Lister::Clear() {
  recent_.clear();
  ready_.clear();
  {
    std::lock_guard lock(mutex_);
    while (!plan_.empty()) RemoveLocked(plan_.begin());
  }
  spent_.clear();
}

}  // namespace kestrand
