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
    return true;
  }
  void Keep(std::vector<std::shared_ptr<Task>>& tasks) {
    std::lock_guard lock(mutex_);
    if (!open_ || tasks_.size() >= kMax) return;  // the caller lets them go
    for (std::shared_ptr<Task>& task : tasks) tasks_.push_back(std::move(task));
    tasks.clear();
  }
  // Frees what is kept (a worker calls it, holding no other lock).
  void Empty() {
    std::vector<std::unique_ptr<const FolderView>> views;
    std::vector<std::shared_ptr<Task>> tasks;
    {
      std::lock_guard lock(mutex_);
      views.swap(views_);
      tasks.swap(tasks_);
    }
  }
  // Frees what is kept, and from now on keeps nothing.
  void Close() {
    {
      std::lock_guard lock(mutex_);
      open_ = false;
    }
    Empty();
  }

 private:
  static constexpr size_t kMax = 1024;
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

void FolderView::Index() {
  by_name.clear();
  by_name.reserve(listing.files.size() + listing.folders.size());
  for (const fs::Entry& e : listing.files) by_name.push_back(&e);
  for (const fs::Entry& e : listing.folders) by_name.push_back(&e);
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

std::shared_ptr<const FolderView> Lister::Read(const fs::Root& root, std::string_view relative,
                                               bool file_details) const noexcept {
  try {
    std::shared_ptr<FolderView> view(new FolderView, ViewDeleter{trash_});
    view->stamp = writes_.Stamp();
    view->listing = root.List(relative, file_details);
    view->Index();
    return view;
  } catch (...) {
    return nullptr;  // the walk reads it again and meets the failure itself
  }
}

std::shared_ptr<const FolderView> Lister::ReadNow(const fs::Root& root, std::string_view relative,
                                                  bool file_details) const {
  read_by_walk_.fetch_add(1, std::memory_order_relaxed);
  auto view = std::make_shared<FolderView>();
  view->stamp = writes_.Stamp();
  view->listing = root.List(relative, file_details);
  view->Index();
  return view;
}

void Lister::AddLocked(std::shared_ptr<Task> task) {
  if (index_.count(task->key) || plan_.count(task->order)) return;
  index_.emplace(task->key, task->order);
  waiting_.insert(task->order);
  plan_.emplace(task->order, std::move(task));
}

std::vector<std::shared_ptr<Lister::Task>> Lister::Children(const Task& task) const {
  std::vector<std::shared_ptr<Task>> children;
  if (!task.expand || !task.view) return children;
  const std::vector<fs::Entry>& folders = task.view->listing.folders;
  children.reserve(folders.size() * (task.counterpart ? 2 : 1));
  for (size_t i = 0; i < folders.size(); ++i) {
    auto child = std::make_shared<Task>();
    child->order.steps = task.order.steps;
    child->order.steps.push_back(static_cast<uint32_t>(i));
    child->root = task.root;
    child->relative = SourcePath(task.relative, folders[i].name);
    child->key = Key(child->root, child->relative, task.file_details);
    child->counterpart = task.counterpart;
    child->file_details = task.file_details;
    child->expand = true;
    if (task.counterpart) {
      auto other = std::make_shared<Task>();
      other->order = child->order;
      other->order.side = 1;
      other->root = *task.counterpart;
      other->relative = child->relative;
      other->key = Key(other->root, other->relative, task.file_details);
      other->file_details = task.file_details;
      children.push_back(std::move(child));
      children.push_back(std::move(other));
    } else {
      children.push_back(std::move(child));
    }
  }
  return children;
}

size_t Lister::AddAllLocked(std::vector<std::shared_ptr<Task>> tasks) {
  for (std::shared_ptr<Task>& task : tasks) AddLocked(std::move(task));
  return tasks.size();
}

void Lister::RemoveLocked(std::map<Order, std::shared_ptr<Task>>::iterator it) {
  Task& task = *it->second;
  spent_.push_back(it->second);
  index_.erase(task.key);
  if (task.state == State::kWaiting) {
    waiting_.erase(task.order);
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
    const std::shared_ptr<Task> task = plan_.at(*waiting_.begin());
    waiting_.erase(waiting_.begin());
    task->state = State::kReading;
    ++ahead_;
    ahead_now_.store(ahead_, std::memory_order_relaxed);
    if (ahead_ > most_ahead_.load(std::memory_order_relaxed)) {
      most_ahead_.store(ahead_, std::memory_order_relaxed);
    }
    lock.unlock();
    trash_->Empty();
    task->view = Read(task->root, task->relative, task->file_details);
    read_by_workers_.fetch_add(1, std::memory_order_relaxed);
    std::vector<std::shared_ptr<Task>> children = Children(*task);
    lock.lock();
    if (task->dropped) continue;  // the walk passed it, or a new plan began
    task->state = State::kRead;
    const size_t added = AddAllLocked(std::move(children));
    done_.notify_all();
    // This worker goes on with one of the new tasks itself.
    if (added > 1) Notify(added - 1);
  }
}

std::shared_ptr<const FolderView> Lister::List(const fs::Root& root, std::string_view relative,
                                               bool file_details) {
  const std::string key = Key(root, relative, file_details);
  for (auto it = recent_.begin(); it != recent_.end(); ++it) {
    if (it->first != key) continue;
    std::rotate(it, it + 1, recent_.end());
    return recent_.back().second;
  }

  std::shared_ptr<const FolderView> view;
  // The listings taken out of the plan last time, in the walk's order: the walk asks in that
  // order, so those before the one asked for it has passed for good.
  const auto ready =
      std::find_if(ready_.begin(), ready_.end(),
                   [&](const std::shared_ptr<Task>& task) { return task->key == key; });
  if (ready != ready_.end()) {
    view = (*ready)->view;
    if (view) taken_read_ahead_.fetch_add(1, std::memory_order_relaxed);
    spent_.insert(spent_.end(), ready_.begin(), ready + 1);
    ready_.erase(ready_.begin(), ready + 1);
  } else {
    spent_.insert(spent_.end(), ready_.begin(), ready_.end());
    ready_.clear();
    std::unique_lock lock(mutex_);
    const auto found = index_.find(key);
    if (found != index_.end()) {
      const Order order = found->second;
      while (plan_.begin()->first < order) RemoveLocked(plan_.begin());
      const std::shared_ptr<Task> task = plan_.begin()->second;
      if (task->state == State::kWaiting) {
        // Not begun yet: read it here rather than wait behind the others.
        RemoveLocked(plan_.begin());
        lock.unlock();
        task->view = Read(task->root, task->relative, file_details);
        if (task->view) read_by_walk_.fetch_add(1, std::memory_order_relaxed);
        std::vector<std::shared_ptr<Task>> children = Children(*task);
        lock.lock();
        // Its subfolders are read ahead as if a worker had read it.
        Notify(AddAllLocked(std::move(children)));
        view = task->view;
      } else {
        done_.wait(lock, [&] { return task->state == State::kRead; });
        view = task->view;
        if (view) taken_read_ahead_.fetch_add(1, std::memory_order_relaxed);
        RemoveLocked(plan_.begin());
        // The listings read already that come next are taken with it, so that the walk takes
        // the lock from the workers seldom.
        while (!plan_.empty() && plan_.begin()->second->state == State::kRead) {
          ready_.push_back(plan_.begin()->second);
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
  // Not planned, or it failed ahead of the walk: read now, so the walk meets any failure itself.
  if (!view) view = ReadNow(root, relative, file_details);
  if (recent_.size() == kRecent) recent_.erase(recent_.begin());
  recent_.emplace_back(key, view);
  return view;
}

void Lister::ForEachReadAhead(const std::function<bool(const std::string&, const FolderView&,
                                                       const FolderView*)>& visit) const {
  for (size_t i = 0; i < ready_.size(); ++i) {
    const Task& task = *ready_[i];
    if (!task.expand || !task.view) continue;
    // Its counterpart comes right after it when one was planned.
    const FolderView* counterpart = nullptr;
    if (i + 1 < ready_.size() && ready_[i + 1]->order.side == 1 &&
        ready_[i + 1]->order.steps == task.order.steps) {
      counterpart = ready_[i + 1]->view.get();
    } else if (task.counterpart) {
      return;  // its counterpart is not read yet: the folders after it wait for the walk
    }
    if (!visit(task.relative, *task.view, counterpart)) return;
  }
}

void Lister::Plan(std::vector<Tree> trees, bool file_details) {
  Clear();
  std::unique_lock lock(mutex_);
  size_t added = 0;
  for (size_t r = 0; r < trees.size(); ++r) {
    auto task = std::make_shared<Task>();
    task->order.steps = {static_cast<uint32_t>(r)};
    task->root = trees[r].root;
    task->relative = std::string(1, fs::kSeparator);  // a root's own place, as the walk names it
    task->key = Key(task->root, task->relative, file_details);
    task->file_details = file_details;
    task->counterpart = trees[r].counterpart;
    task->expand = true;
    AddLocked(std::move(task));
    ++added;
    if (trees[r].counterpart) {
      auto other = std::make_shared<Task>();
      other->order.steps = {static_cast<uint32_t>(r)};
      other->order.side = 1;
      other->root = *trees[r].counterpart;
      other->relative = std::string(1, fs::kSeparator);
      other->key = Key(other->root, other->relative, file_details);
      other->file_details = file_details;
      AddLocked(std::move(other));
      ++added;
    }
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
