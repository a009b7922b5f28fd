#include "kestrand/engine/lister.h"

#include <algorithm>

#include "kestrand/engine/path_rules.h"
#include "platform/fs_error.h"

namespace kestrand {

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
  // Listing waits on the file system more than it computes: two workers pay even on two cores,
  // and beyond eight they gain nothing.
  return std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
}

Lister::Lister(unsigned workers, const OwnWrites& writes) : writes_(writes) {
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
}

Lister::~Lister() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& worker : workers_) worker.join();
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
    auto view = std::make_shared<FolderView>();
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
  auto view = std::make_shared<FolderView>();
  view->stamp = writes_.Stamp();
  view->listing = root.List(relative, file_details);
  view->Index();
  return view;
}

void Lister::AddLocked(std::shared_ptr<Task> task) {
  std::string key = Key(task->root, task->relative, file_details_);
  if (index_.count(key) || plan_.count(task->order)) return;
  index_.emplace(std::move(key), task->order);
  waiting_.insert(task->order);
  plan_.emplace(task->order, std::move(task));
}

size_t Lister::ExpandLocked(const Task& task) {
  if (!task.expand || !task.view) return 0;
  const std::vector<fs::Entry>& folders = task.view->listing.folders;
  size_t added = 0;
  for (size_t i = 0; i < folders.size(); ++i) {
    const std::string relative = SourcePath(task.relative, folders[i].name);
    auto child = std::make_shared<Task>();
    child->order.steps = task.order.steps;
    child->order.steps.push_back(static_cast<uint32_t>(i));
    child->root = task.root;
    child->relative = relative;
    child->counterpart = task.counterpart;
    child->expand = true;
    AddLocked(std::move(child));
    ++added;
    if (task.counterpart) {
      auto other = std::make_shared<Task>();
      other->order.steps = task.order.steps;
      other->order.steps.push_back(static_cast<uint32_t>(i));
      other->order.side = 1;
      other->root = *task.counterpart;
      other->relative = relative;
      AddLocked(std::move(other));
      ++added;
    }
  }
  return added;
}

void Lister::RemoveLocked(std::map<Order, std::shared_ptr<Task>>::iterator it) {
  Task& task = *it->second;
  index_.erase(Key(task.root, task.relative, file_details_));
  if (task.state == State::kWaiting) {
    waiting_.erase(task.order);
  } else {
    --ahead_;
    if (task.state == State::kReading) task.dropped = true;
  }
  plan_.erase(it);
}

void Lister::Notify(size_t new_tasks) {
  if (new_tasks >= workers_.size()) {
    work_.notify_all();
  } else {
    for (size_t i = 0; i < new_tasks; ++i) work_.notify_one();
  }
}

void Lister::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || (!waiting_.empty() && ahead_ < kAhead); });
    if (stopping_) return;
    const std::shared_ptr<Task> task = plan_.at(*waiting_.begin());
    waiting_.erase(waiting_.begin());
    task->state = State::kReading;
    ++ahead_;
    const bool details = file_details_;
    lock.unlock();
    std::shared_ptr<const FolderView> view = Read(task->root, task->relative, details);
    lock.lock();
    if (task->dropped) continue;  // the walk passed it, or a new plan began
    task->view = std::move(view);
    task->state = State::kRead;
    const size_t added = ExpandLocked(*task);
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
  std::unique_lock lock(mutex_);
  const auto found = index_.find(key);
  if (found != index_.end()) {
    const Order order = found->second;
    // The walk asks in the planned order: whatever lies before this it has passed for good.
    while (plan_.begin()->first < order) RemoveLocked(plan_.begin());
    const auto it = plan_.begin();
    const std::shared_ptr<Task> task = it->second;
    if (task->state == State::kWaiting) {
      // Not begun yet: read it here rather than wait behind the others.
      RemoveLocked(it);
      lock.unlock();
      task->view = Read(task->root, task->relative, file_details);
      lock.lock();
      // Its subfolders are read ahead as if a worker had read it.
      if (!stopping_ && !task->dropped) Notify(ExpandLocked(*task));
      view = task->view;
    } else {
      done_.wait(lock, [&] { return task->state == State::kRead; });
      view = task->view;
      RemoveLocked(plan_.find(order));
      if (ahead_ == kAhead - 1) work_.notify_one();
    }
  }
  lock.unlock();
  // Not planned, or it failed ahead of the walk: read now, so the walk meets any failure itself.
  if (!view) view = ReadNow(root, relative, file_details);
  if (recent_.size() == kRecent) recent_.erase(recent_.begin());
  recent_.emplace_back(key, view);
  return view;
}

void Lister::Plan(std::vector<Tree> trees, bool file_details) {
  Clear();
  std::unique_lock lock(mutex_);
  file_details_ = file_details;
  size_t added = 0;
  for (size_t r = 0; r < trees.size(); ++r) {
    auto task = std::make_shared<Task>();
    task->order.steps = {static_cast<uint32_t>(r)};
    task->root = trees[r].root;
    task->relative = std::string(1, fs::kSeparator);  // a root's own place, as the walk names it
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
      AddLocked(std::move(other));
      ++added;
    }
  }
  lock.unlock();
  Notify(added);
}

void Lister::Clear() {
  recent_.clear();
  std::lock_guard lock(mutex_);
  while (!plan_.empty()) RemoveLocked(plan_.begin());
}

}  // namespace kestrand
