#include "kestrand/engine/lister.h"

#include <algorithm>
#include <atomic>

#include "kestrand/engine/path_rules.h"
#include "platform/fs_error.h"

namespace kestrand {

namespace {

thread_local bool t_lister_worker = false;

}  // namespace

// What the walk's thread no longer needs, freed by a worker: the listings are allocated by the
// workers, and freeing many small blocks that another thread allocated would hold up the walk.
class Lister::Graveyard {
 public:
  // Takes view to free later; false when it must be freed now (closed, or enough waiting).
  bool Keep(FolderView* view) {
    std::lock_guard lock(mutex_);
    if (!open_ || views_.size() >= kMax) return false;
    views_.push_back(view);
    any_.store(true, std::memory_order_relaxed);
    return true;
  }
  // Takes a task of the walk's thread to let go later.
  void Keep(std::shared_ptr<void> task) {
    std::lock_guard lock(mutex_);
    if (!open_ || tasks_.size() >= kMax) return;  // let go by the caller
    tasks_.push_back(std::move(task));
    any_.store(true, std::memory_order_relaxed);
  }
  // Frees what is kept (a worker calls it).
  void Empty() {
    if (!any_.load(std::memory_order_relaxed)) return;
    std::vector<FolderView*> views;
    std::vector<std::shared_ptr<void>> tasks;
    {
      std::lock_guard lock(mutex_);
      views.swap(views_);
      tasks.swap(tasks_);
      any_.store(false, std::memory_order_relaxed);
    }
    for (FolderView* view : views) delete view;
  }
  // Frees what is kept and from now on takes nothing.
  void Close() {
    {
      std::lock_guard lock(mutex_);
      open_ = false;
    }
    any_.store(true);
    Empty();
  }

 private:
  static constexpr size_t kMax = 1024;
  std::mutex mutex_;
  std::vector<FolderView*> views_;
  std::vector<std::shared_ptr<void>> tasks_;
  std::atomic<bool> any_{false};
  bool open_ = true;
};

namespace {

struct ViewDeleter {
  std::shared_ptr<Lister::Graveyard> graveyard;  // null: freed at once
  void operator()(FolderView* view) const {
    if (graveyard && !t_lister_worker && graveyard->Keep(view)) return;
    delete view;
  }
};

}  // namespace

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
  const unsigned cores = std::thread::hardware_concurrency();
  return cores <= 1 ? 0 : std::min(cores - 1, 8u);
}

Lister::Lister(unsigned workers) {
  if (workers > 0) graveyard_ = std::make_shared<Graveyard>();
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
}

Lister::~Lister() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  if (graveyard_) graveyard_->Close();
}

std::string Lister::Key(const std::string& path, bool file_details) {
  return (file_details ? "d" : "n") + path;
}

void Lister::Run(Task& task) const {
  try {
    std::shared_ptr<FolderView> view(new FolderView, ViewDeleter{graveyard_});
    view->listing = fs::ListFolder(task.path, task.file_details);
    view->Index();
    task.view = std::move(view);
  } catch (...) {
    task.error = std::current_exception();
  }
}

std::vector<std::shared_ptr<Lister::Task>> Lister::Children(const Task& task) {
  std::vector<std::shared_ptr<Task>> children;
  if (!task.tree || !task.view) return children;
  const Tree& tree = *task.tree;
  const std::vector<fs::Entry>& folders = task.view->listing.folders;
  children.reserve(folders.size() * (tree.counterpart.empty() ? 1 : 2));
  for (size_t i = 0; i < folders.size(); ++i) {
    auto child = std::make_shared<Task>();
    child->path = SourcePath(task.path, folders[i].name);
    child->key = Key(child->path, task.file_details);
    child->file_details = task.file_details;
    child->order.steps = task.order.steps;
    child->order.steps.push_back(static_cast<uint32_t>(i));
    child->tree = task.tree;
    std::shared_ptr<Task> counterpart;
    if (!tree.counterpart.empty()) {
      counterpart = std::make_shared<Task>();
      counterpart->path = tree.counterpart + RelativePart(child->path, tree.root.size());
      counterpart->key = Key(counterpart->path, task.file_details);
      counterpart->file_details = task.file_details;
      counterpart->order.steps = child->order.steps;
      counterpart->order.side = 1;
    }
    children.push_back(std::move(child));
    if (counterpart) children.push_back(std::move(counterpart));
  }
  return children;
}

void Lister::AddLocked(std::shared_ptr<Task> task) {
  if (ahead_.count(task->key) || planned_.count(task->order)) return;
  ahead_.emplace(task->key, task);
  waiting_.insert(task->order);
  planned_.emplace(task->order, std::move(task));
}

size_t Lister::FinishLocked(Task& task, std::vector<std::shared_ptr<Task>> children) {
  task.done = true;
  if (task.dropped) {
    ReleaseLocked(task);
    return 0;
  }
  for (std::shared_ptr<Task>& child : children) AddLocked(std::move(child));
  return children.size();
}

void Lister::ReleaseLocked(Task& task) {
  if (!task.held) return;
  task.held = false;
  --held_;
}

bool Lister::RoomLocked() {
  if (!room_wanted_ || held_ + kRefill > kMaxAhead) return false;
  room_wanted_ = false;
  return true;
}

void Lister::DropLocked(const std::shared_ptr<Task>& task) {
  const auto it = ahead_.find(task->key);
  if (it != ahead_.end() && it->second == task) ahead_.erase(it);
  if (!task->started) {
    waiting_.erase(task->order);
  } else if (!task->done) {
    task->dropped = true;  // its reader lets it go when it is done
  } else {
    ReleaseLocked(*task);
  }
  if (graveyard_) graveyard_->Keep(task);
  const auto planned = planned_.find(task->order);
  if (planned != planned_.end() && planned->second == task) planned_.erase(planned);
}

void Lister::PassLocked(const Order& order) {
  while (!planned_.empty() && planned_.begin()->first < order) {
    const std::shared_ptr<Task> task = planned_.begin()->second;
    DropLocked(task);
  }
}

void Lister::WakeWorkers(size_t count) {
  // One worker for each new task, and no more: a woken worker that finds nothing to do only
  // takes the lock from the walk.
  if (count >= workers_.size()) {
    work_ready_.notify_all();
  } else {
    for (size_t i = 0; i < count; ++i) work_ready_.notify_one();
  }
}

void Lister::Work() {
  t_lister_worker = true;
  std::unique_lock lock(mutex_);
  // What the last task asks for once the lock is let go: the walk woken, other workers woken.
  bool wake_walk = false;
  size_t wake_workers = 0;
  for (;;) {
    const auto can_begin = [this] { return !waiting_.empty() && held_ < kMaxAhead; };
    if ((wake_walk || wake_workers > 0) && (stopping_ || !can_begin())) {
      lock.unlock();
      if (wake_walk) task_done_.notify_one();
      WakeWorkers(wake_workers);
      wake_walk = false;
      wake_workers = 0;
      lock.lock();
    }
    while (!stopping_ && !can_begin()) {
      if (!waiting_.empty()) room_wanted_ = true;
      lock.unlock();
      graveyard_->Empty();
      lock.lock();
      if (stopping_ || can_begin()) break;
      work_ready_.wait(lock);
    }
    if (stopping_) return;
    const std::shared_ptr<Task> task = planned_.at(*waiting_.begin());
    waiting_.erase(waiting_.begin());
    task->started = true;
    task->held = true;
    ++held_;
    lock.unlock();
    // Finishing a task and beginning the next take the lock once.
    if (wake_walk) task_done_.notify_one();
    WakeWorkers(wake_workers);
    graveyard_->Empty();
    Run(*task);
    std::vector<std::shared_ptr<Task>> children = Children(*task);
    lock.lock();
    const size_t added = FinishLocked(*task, std::move(children));
    wake_walk = walk_waiting_ == task.get();
    // This worker goes on with one of the new tasks itself.
    wake_workers = added > 0 ? added - 1 : 0;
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

std::shared_ptr<Lister::Task> Lister::Take(const std::string& key, size_t from) {
  for (size_t i = from; i < taken_.size(); ++i) {
    if (taken_[i]->key != key) continue;
    // The walk asks in the planned order: whatever lies before this it has passed for good.
    std::shared_ptr<Task> task = std::move(taken_[i]);
    for (size_t j = 0; j < i; ++j) Bury(std::move(taken_[j]));
    taken_.erase(taken_.begin(), taken_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    released_ += i + 1;
    return task;
  }
  return nullptr;
}

void Lister::Bury(std::shared_ptr<Task> task) {
  if (graveyard_) graveyard_->Keep(std::move(task));
}

void Lister::SettleLocked() {
  held_ -= released_;
  released_ = 0;
}

void Lister::DropTaken() {
  released_ += taken_.size();
  for (std::shared_ptr<Task>& task : taken_) Bury(std::move(task));
  taken_.clear();
}

Lister::Slot Lister::Fetch(const std::string& path, bool file_details) {
  const std::string key = Key(path, file_details);
  // The listings read ahead and ready are taken out a batch at a time, so that the walk takes
  // the lock from the workers seldom.
  std::shared_ptr<Task> ready = Take(key, 0);
  if (ready && released_ < kRefill) return {key, ready->view, ready->error};
  std::unique_lock lock(mutex_);
  SettleLocked();
  if (!ready) {
    const size_t from = taken_.size();
    while (!planned_.empty() && planned_.begin()->second->done) {
      std::shared_ptr<Task> task = std::move(planned_.begin()->second);
      planned_.erase(planned_.begin());
      ahead_.erase(task->key);
      taken_.push_back(std::move(task));
    }
    ready = Take(key, from);
    if (ready) {
      // Those before it in the batch were passed as well.
      SettleLocked();
    }
  }
  if (ready) {
    const bool room = RoomLocked();
    lock.unlock();
    if (room) work_ready_.notify_all();
    return {key, ready->view, ready->error};
  }
  const auto it = ahead_.find(key);
  if (it == ahead_.end()) {
    lock.unlock();
    Task task;
    task.path = path;
    task.file_details = file_details;
    Run(task);
    return {key, std::move(task.view), task.error};
  }
  const std::shared_ptr<Task> task = it->second;
  // The walk asks in the planned order: whatever lies before this it has passed for good.
  DropTaken();
  SettleLocked();
  PassLocked(task->order);
  ahead_.erase(task->key);
  planned_.erase(task->order);
  size_t added = 0;
  if (!task->started) {
    // Not begun yet: read it here rather than wait behind the others.
    waiting_.erase(task->order);
    task->started = true;
    lock.unlock();
    Run(*task);
    std::vector<std::shared_ptr<Task>> children = Children(*task);
    lock.lock();
    added = FinishLocked(*task, std::move(children));
  } else if (!task->done) {
    walk_waiting_ = task.get();
    task_done_.wait(lock, [&] { return task->done; });
    walk_waiting_ = nullptr;
  }
  ReleaseLocked(*task);
  const bool room = RoomLocked();
  Slot slot{key, task->view, task->error};
  if (graveyard_) graveyard_->Keep(task);
  lock.unlock();
  if (room) {
    work_ready_.notify_all();
  } else {
    WakeWorkers(added);
  }
  return slot;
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

void Lister::Plan(std::vector<Tree> trees, bool file_details) {
  Clear();
  std::unique_lock lock(mutex_);
  size_t added = 0;
  for (size_t r = 0; r < trees.size(); ++r) {
    auto tree = std::make_shared<const Tree>(std::move(trees[r]));
    auto root = std::make_shared<Task>();
    root->path = tree->root;
    root->key = Key(root->path, file_details);
    root->file_details = file_details;
    root->order.steps = {static_cast<uint32_t>(r)};
    root->tree = tree;
    AddLocked(std::move(root));
    ++added;
    if (!tree->counterpart.empty()) {
      auto counterpart = std::make_shared<Task>();
      counterpart->path = tree->counterpart_root;
      counterpart->key = Key(counterpart->path, file_details);
      counterpart->file_details = file_details;
      counterpart->order.steps = {static_cast<uint32_t>(r)};
      counterpart->order.side = 1;
      AddLocked(std::move(counterpart));
      ++added;
    }
  }
  lock.unlock();
  WakeWorkers(added);
}

void Lister::Forget(const std::string& path) {
  std::unique_lock lock(mutex_);
  for (bool details : {true, false}) {
    const std::string key = Key(path, details);
    recent_.erase(std::remove_if(recent_.begin(), recent_.end(),
                                 [&](const Slot& slot) { return slot.key == key; }),
                  recent_.end());
    for (auto at = taken_.begin(); at != taken_.end();) {
      if ((*at)->key == key) {
        Bury(std::move(*at));
        at = taken_.erase(at);
        ++released_;
      } else {
        ++at;
      }
    }
    const auto it = ahead_.find(key);
    if (it != ahead_.end()) DropLocked(std::shared_ptr<Task>(it->second));
  }
  SettleLocked();
  const bool room = RoomLocked();
  lock.unlock();
  if (room) work_ready_.notify_all();
}

void Lister::ForgetTree(const std::string& path) {
  Forget(path);
  const std::string below =
      !path.empty() && path.back() == fs::kSeparator ? path : path + fs::kSeparator;
  const auto is_below = [&](std::string_view p) { return p.substr(0, below.size()) == below; };
  recent_.erase(std::remove_if(recent_.begin(), recent_.end(),
                               [&](const Slot& slot) {
                                 return is_below(std::string_view(slot.key).substr(1));
                               }),
                recent_.end());
  std::unique_lock lock(mutex_);
  for (auto at = taken_.begin(); at != taken_.end();) {
    if (is_below((*at)->path)) {
      Bury(std::move(*at));
      at = taken_.erase(at);
      ++released_;
    } else {
      ++at;
    }
  }
  SettleLocked();
  std::vector<std::shared_ptr<Task>> gone;
  for (const auto& [key, task] : ahead_) {
    if (is_below(task->path)) gone.push_back(task);
  }
  for (const std::shared_ptr<Task>& task : gone) DropLocked(task);
  const bool room = RoomLocked();
  lock.unlock();
  if (room) work_ready_.notify_all();
}

void Lister::Clear() {
  recent_.clear();
  std::lock_guard lock(mutex_);
  DropTaken();
  SettleLocked();
  while (!planned_.empty()) {
    const std::shared_ptr<Task> task = planned_.begin()->second;
    DropLocked(task);
  }
  ahead_.clear();
  waiting_.clear();
  room_wanted_ = false;
}

}  // namespace kestrand
