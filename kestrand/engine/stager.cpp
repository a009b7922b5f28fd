#include "kestrand/engine/stager.h"

#include <algorithm>

#include "platform/cpus.h"

namespace kestrand {

struct Stager::Job {
  enum class State { kQueued, kStaging, kStaged, kGone };

  fs::Root from, to;
  std::string source, target;
  fs::CopyMode mode = fs::CopyMode::kReplace;
  uint64_t size = 0;
  std::optional<fs::Entry> seen;  // the target as the decision to copy saw it

  // Under the stager's lock.
  State state = State::kQueued;
  bool begun = false;  // counted in begun_ and bytes_
  bool urgent = false;
  fs::StagedCopy staged;
  std::exception_ptr error;
  // Read by the worker staging it, between pieces.
  std::atomic<bool> cancel{false};
};

unsigned Stager::DefaultWorkers() {
  // Staging waits on the disk far more than it computes: four to eight workers pay even on two
  // CPUs, and more gain nothing.
  return std::clamp(2 * UsableCpus(), 4u, 8u);
}

Stager::Stager(unsigned workers) {
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
}

Stager::~Stager() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    while (!queued_.empty()) ForgetLocked(*queued_.front());
  }
  work_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

bool Stager::CanBeginLocked() const {
  return !queued_.empty() && (begun_ == 0 || bytes_ + queued_.front()->size <= kBytes);
}

void Stager::ForgetLocked(Job& job) {
  if (job.state == Job::State::kQueued) {
    queued_.erase(std::find_if(queued_.begin(), queued_.end(),
                               [&](const std::shared_ptr<Job>& q) { return q.get() == &job; }));
    if (job.urgent) --urgent_;
  }
  if (job.begun) {
    job.begun = false;
    --begun_;
    bytes_ -= job.size;
  }
  --jobs_;
  job.cancel = true;
  job.state = Job::State::kGone;
  if (CanBeginLocked()) WakeOneLocked();
}

void Stager::NoteBoundsLocked() {
  counts_.most_jobs = std::max(counts_.most_jobs, jobs_);
  counts_.most_begun = std::max(counts_.most_begun, begun_);
  if (begun_ > 1) counts_.most_shared_bytes = std::max(counts_.most_shared_bytes, bytes_);
}

Stager::Counts Stager::counts() {
  std::lock_guard lock(mutex_);
  Counts counts = counts_;
  counts.jobs = jobs_;
  counts.queued = queued_.size();
  counts.staging = staging_;
  return counts;
}

void Stager::SetBeforePiece(std::function<void(const std::string& target)> before_piece) {
  std::lock_guard lock(mutex_);
  before_piece_ = std::move(before_piece);
}

std::shared_ptr<Stager::Job> Stager::Stage(const fs::Root& from, std::string source,
                                           const fs::Root& to, std::string target,
                                           fs::CopyMode mode, uint64_t size,
                                           std::optional<fs::Entry> seen, bool urgent) {
  if (workers_.empty()) return nullptr;
  auto job = std::make_shared<Job>();
  job->from = from;
  job->to = to;
  job->source = std::move(source);
  job->target = std::move(target);
  job->mode = mode;
  job->size = size;
  job->seen = std::move(seen);
  job->urgent = urgent;
  {
    std::lock_guard lock(mutex_);
    // Copies far ahead leave room for those the walk is about to reach; an urgent copy takes
    // the place of the last one not begun that is not urgent when it finds none.
    if (!urgent && jobs_ >= kFiles - kUrgentRoom) return nullptr;
    if (jobs_ >= kFiles) {
      if (queued_.size() == urgent_) return nullptr;
      ForgetLocked(*queued_.back());
    }
    ++jobs_;
    NoteBoundsLocked();
    if (urgent) {
      queued_.insert(queued_.begin() + static_cast<std::ptrdiff_t>(urgent_++), job);
    } else {
      queued_.push_back(job);
    }
    // One worker for what is queued now; it wakes the next (see Work).
    if (CanBeginLocked()) WakeOneLocked();
  }
  return job;
}

void Stager::WakeOneLocked() {
  if (idle_ > 0) work_.notify_one();
}

void Stager::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    work_.wait(lock, [this] { return stopping_ || CanBeginLocked() || !disposals_.empty(); });
    --idle_;
    if (!disposals_.empty()) {
      std::vector<fs::StagedCopy> disposals;
      disposals.swap(disposals_);
      ++staging_;
      lock.unlock();
      disposals.clear();
      lock.lock();
      --staging_;
      done_.notify_all();
      continue;
    }
    if (stopping_) return;
    const std::shared_ptr<Job> job = queued_.front();
    queued_.pop_front();
    if (job->urgent) --urgent_;
    job->state = Job::State::kStaging;
    job->begun = true;
    ++begun_;
    bytes_ += job->size;
    NoteBoundsLocked();
    ++staging_;
    const std::function<void(const std::string&)> before_piece = before_piece_;
    // The walk wakes one worker for what it queues; each wakes the next while there is more.
    if (CanBeginLocked()) WakeOneLocked();
    lock.unlock();
    fs::StagedCopy staged;
    std::exception_ptr error;
    try {
      staged =
          fs::StageCopy(job->from, job->source, job->to, job->target, job->mode, job->seen, [&] {
            if (before_piece) before_piece(job->target);
            return !job->cancel.load(std::memory_order_relaxed);
          });
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (job->state == Job::State::kStaging) {
      job->staged = std::move(staged);
      job->error = error;
      job->state = Job::State::kStaged;
      ++counts_.staged;
    } else {
      // Dropped meanwhile: its temporary goes, without the lock held.
      lock.unlock();
      staged = fs::StagedCopy();
      lock.lock();
    }
    --staging_;
    done_.notify_all();
  }
}

fs::StagedCopy Stager::Take(const std::shared_ptr<Job>& job,
                            const std::function<void()>& keep_responsive,
                            const std::function<bool()>& stop) {
  std::unique_lock lock(mutex_);
  if (job->state == Job::State::kQueued) {
    // Not begun: the walk makes the copy itself rather than wait behind others.
    ForgetLocked(*job);
    ++counts_.not_begun;
    return {};
  }
  while (job->state == Job::State::kStaging) {
    if (done_.wait_for(lock, kSlice, [&] { return job->state != Job::State::kStaging; })) break;
    lock.unlock();
    keep_responsive();  // a STOP click or a close may come in here
    const bool stopped = stop();
    lock.lock();
    if (stopped) {
      if (job->state != Job::State::kGone) ForgetLocked(*job);
      return {};
    }
  }
  if (job->state == Job::State::kGone) return {};  // dropped while the walk waited
  fs::StagedCopy staged = std::move(job->staged);
  const std::exception_ptr error = job->error;
  ForgetLocked(*job);
  ++counts_.taken;
  lock.unlock();
  if (error) std::rethrow_exception(error);
  return staged;
}

void Stager::Settle() {
  std::vector<fs::StagedCopy> disposals;
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return staging_ == 0; });
  disposals.swap(disposals_);
}

bool Stager::HasRoom() {
  std::lock_guard lock(mutex_);
  return !workers_.empty() && jobs_ + kUrgentRoom + kRoom <= kFiles;
}

void Stager::Dispose(fs::StagedCopy committed) {
  if (workers_.empty()) return;  // let go here, as committed goes
  std::lock_guard lock(mutex_);
  disposals_.push_back(std::move(committed));
  // Workers take them as they go; a sleeping one is woken only for a good number of them.
  if (disposals_.size() >= kDisposals) WakeOneLocked();
}

void Stager::Drop(const std::shared_ptr<Job>& job) {
  fs::StagedCopy staged;  // freed after the lock is let go
  {
    std::lock_guard lock(mutex_);
    if (job->state == Job::State::kGone) return;
    staged = std::move(job->staged);
    ForgetLocked(*job);
  }
}

void CopyBatch::Expect(std::string name, std::string relative, fs::CopyMode mode, uint64_t size,
                       std::optional<fs::Entry> seen) {
  expected_.push_back({std::move(name), std::move(relative), mode, size, std::move(seen)});
}

bool CopyBatch::TopUp(const fs::Root& from, const fs::Root& to, bool urgent) {
  while (next_ < expected_.size()) {
    const Expected& e = expected_[next_];
    std::shared_ptr<Stager::Job> job =
        stager_.Stage(from, e.relative, to, e.relative, e.mode, e.size, e.seen, urgent);
    if (!job) return false;
    jobs_.emplace(e.name, Queued{e.mode, std::move(job)});
    ++next_;
  }
  return true;
}

std::shared_ptr<Stager::Job> CopyBatch::Take(const std::string& name, fs::CopyMode mode) {
  const auto it = jobs_.find(name);
  if (it == jobs_.end()) return nullptr;
  Queued queued = std::move(it->second);
  jobs_.erase(it);
  if (queued.mode == mode) return std::move(queued.job);
  stager_.Drop(queued.job);  // expected otherwise: made anew
  return nullptr;
}

void CopyBatch::DropAll() {
  for (auto& [name, queued] : jobs_) stager_.Drop(queued.job);
  jobs_.clear();
  next_ = expected_.size();
}

}  // namespace kestrand
