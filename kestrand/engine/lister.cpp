#include "kestrand/engine/lister.h"

#include <algorithm>

#include "platform/fs_error.h"

namespace kestrand {

void FolderView::Index() {
  by_name.reserve(listing.files.size() + listing.folders.size());
  for (const fs::Entry& e : listing.files) by_name.emplace(e.name, &e);
  for (const fs::Entry& e : listing.folders) by_name.emplace(e.name, &e);
  indexed = true;
}

const fs::Entry* FolderView::Find(std::string_view name) const {
  const auto it = by_name.find(name);
  return it == by_name.end() ? nullptr : it->second;
}

unsigned Lister::DefaultWorkers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores <= 1 ? 0 : std::min(cores - 1, 4u);
}

Lister::Lister(unsigned workers) {
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
}

Lister::~Lister() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

std::string Lister::Key(const std::string& path, bool file_details) {
  return (file_details ? "d" : "n") + path;
}

void Lister::Run(Task& task) {
  try {
    auto view = std::make_shared<FolderView>();
    view->listing = fs::ListFolder(task.path, task.file_details);
    view->Index();
    task.view = std::move(view);
  } catch (...) {
    task.error = std::current_exception();
  }
}

void Lister::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    std::shared_ptr<Task> task = std::move(queue_.front());
    queue_.pop_front();
    task->started = true;
    lock.unlock();
    Run(*task);
    lock.lock();
    task->done = true;
    task_done_.notify_all();
  }
}

const Lister::Slot* Lister::Recent(const std::string& key) {
  for (auto it = recent_.begin(); it != recent_.end(); ++it) {
    if (it->key == key) {
      std::rotate(it, it + 1, recent_.end());
      return &recent_.back();
    }
  }
  return nullptr;
}

const Lister::Slot& Lister::Remember(Slot slot) {
  if (recent_.size() == kRecent) recent_.erase(recent_.begin());
  recent_.push_back(std::move(slot));
  return recent_.back();
}

Lister::Slot Lister::Fetch(const std::string& path, bool file_details) {
  const std::string key = Key(path, file_details);
  std::shared_ptr<Task> task;
  {
    std::unique_lock lock(mutex_);
    const auto it = ahead_.find(key);
    if (it != ahead_.end()) {
      task = std::move(it->second);
      ahead_.erase(it);
      if (!task->started) {
        // Not begun yet: read it here rather than wait behind the others.
        queue_.erase(std::find(queue_.begin(), queue_.end(), task));
        task->started = true;
        lock.unlock();
        Run(*task);
        task->done = true;
      } else {
        task_done_.wait(lock, [&] { return task->done; });
      }
    }
  }
  if (!task) {
    task = std::make_shared<Task>();
    task->path = path;
    task->file_details = file_details;
    Run(*task);
  }
  return {key, task->view, task->error};
}

std::shared_ptr<const FolderView> Lister::List(const std::string& path, bool file_details) {
  const std::string key = Key(path, file_details);
  const Slot* slot = Recent(key);
  if (slot == nullptr || !slot->view) slot = &Remember(Fetch(path, file_details));
  if (slot->error) std::rethrow_exception(slot->error);
  return slot->view;
}

std::shared_ptr<const FolderView> Lister::TryList(const std::string& path, bool file_details) {
  const std::string key = Key(path, file_details);
  const Slot* slot = Recent(key);
  if (slot == nullptr) slot = &Remember(Fetch(path, file_details));
  return slot->view;
}

void Lister::Hint(const std::string& path, bool file_details) {
  if (workers_.empty()) return;
  const std::string key = Key(path, file_details);
  for (const Slot& slot : recent_) {
    if (slot.key == key) return;
  }
  {
    std::lock_guard lock(mutex_);
    if (ahead_.size() >= kMaxAhead || ahead_.count(key)) return;
    auto task = std::make_shared<Task>();
    task->key = key;
    task->path = path;
    task->file_details = file_details;
    ahead_.emplace(key, task);
    queue_.push_back(std::move(task));
  }
  work_ready_.notify_one();
}

void Lister::Forget(const std::string& path) {
  for (bool details : {true, false}) {
    const std::string key = Key(path, details);
    recent_.erase(std::remove_if(recent_.begin(), recent_.end(),
                                 [&](const Slot& slot) { return slot.key == key; }),
                  recent_.end());
    std::lock_guard lock(mutex_);
    const auto it = ahead_.find(key);
    if (it != ahead_.end()) {
      if (!it->second->started) {
        queue_.erase(std::find(queue_.begin(), queue_.end(), it->second));
      }
      ahead_.erase(it);
    }
  }
}

void Lister::Clear() {
  recent_.clear();
  std::lock_guard lock(mutex_);
  queue_.clear();
  ahead_.clear();
}

}  // namespace kestrand
