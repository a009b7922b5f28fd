#include "kestrand/engine/lister.h"

#include <algorithm>
#include <memory>

#include "kestrand/engine/path_rules.h"
#include "platform/cpus.h"
#include "platform/fs_error.h"

namespace kestrand {
namespace {

thread_local bool t_worker = false;

}  // namespace

class Lister::Trash {
 public:
  // Keeps what the walk's thread is done with for a worker to free; false when it must be
  // freed at once (on a worker, closed, or enough kept already).
  bool Keep(const FolderView* view) {
    std::lock_guard lock(mutex_);
    if (t_worker || !open_ || views_.size() >= kMax) return false;
    views_.emplace_back(view);
    kept_.store(views_.size() + tasks_.size(), std::memory_order_relaxed);
    return true;
  }
  void Keep(std::vector<std::shared_ptr<Task>>& tasks) {
    std::lock_guard lock(mutex_);
    if (!open_ || tasks_.size() >= kMax) return;  // the caller lets them go
    for (std::shared_ptr<Task>& task : tasks) tasks_.push_back(std::move(task));
    tasks.clear();
    kept_.store(views_.size() + tasks_.size(), std::memory_order_relaxed);
  }
  // Frees what is kept, once there is a good amount of it (a worker calls it, holding no other
  // lock): taking the trash's lock for every folder would hold the walk up.
  void Empty(size_t at_least = kBatch) {
    if (kept_.load(std::memory_order_relaxed) < at_least) return;
    std::vector<std::unique_ptr<const FolderView>> views;
    std::vector<std::shared_ptr<Task>> tasks;
    {
      std::lock_guard lock(mutex_);
      views.swap(views_);
      tasks.swap(tasks_);
      kept_.store(0, std::memory_order_relaxed);
    }
  }
  // Frees what is kept, and from now on keeps nothing.
  void Close() {
    {
      std::lock_guard lock(mutex_);
      open_ = false;
    }
    Empty(0);
  }

 private:
  static constexpr size_t kMax = 1024;
  static constexpr size_t kBatch = 64;
  std::atomic<size_t> kept_{0};
  std::mutex mutex_;
  std::vector<std::unique_ptr<const FolderView>> views_;
  std::vector<std::shared_ptr<Task>> tasks_;
  bool open_ = true;
};

namespace {

// Frees a listing on a worker when the walk's thread lets the last of it go.
struct ViewDeleter {
  std::shared_ptr<Lister::Trash> trash;
  void operator()(const FolderView* view) const {
    if (!trash || !trash->Keep(view)) delete view;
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
  // Stable, so that of two equal names the file is found, as it is listed first.
  std::stable_sort(by_name.begin(), by_name.end(),
                   [](const fs::Entry* a, const fs::Entry* b) { return a->name < b->name; });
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
  // Listing waits on the file system more than it computes: two workers pay even on two CPUs,
  // and beyond eight they gain nothing.
  return std::clamp(UsableCpus(), 2u, 8u);
}

Lister::Lister(unsigned workers, const OwnWrites& writes) : writes_(writes) {
  if (workers > 0) trash_ = std::make_shared<Trash>();
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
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
    std::shared_ptr<FolderView> view(new FolderView, ViewDeleter{trash_});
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
  return counts;
}

void Lister::Notify(size_t new_tasks) {
  if (new_tasks >= workers_.size()) {
    work_.notify_all();
  } else {
    for (size_t i = 0; i < new_tasks; ++i) work_.notify_one();
  }
}

void Lister::Work() {
  t_worker = true;
  std::unique_lock lock(mutex_);
  const auto can_begin = [this] { return !waiting_.empty() && ahead_ < kAhead; };
  for (;;) {
    while (!stopping_ && !can_begin()) {
      // Waiting for room: the walk wakes the workers when a good part of it is free again.
      if (!waiting_.empty()) room_wanted_ = true;
      // An idle worker frees what the walk is done with.
      lock.unlock();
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
    trash_->Empty();
    ReadTask(*task);
    std::vector<std::shared_ptr<Task>> children = Children(*task);
    lock.lock();
    if (task->dropped) continue;  // the walk passed it, or a new plan began
    task->state = State::kRead;
    const size_t added = AddAllLocked(std::move(children));
    const bool awaited = task.get() == awaited_;
    // Woken with the lock let go, so that those woken do not wait for it at once. This worker
    // goes on with one of the new tasks itself.
    if (awaited || added > 1) {
      lock.unlock();
      if (awaited) done_.notify_all();
      if (added > 1) Notify(added - 1);
      lock.lock();
    }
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
