// Lister: the folder listings of the walks. A listing is read once and kept while the next
// pass on the same folder may ask for it again (the file pass, then the folder pass of one
// folder). The walks hint at the folders they will list next; worker threads read those ahead,
// so the walk finds them ready, in the order it asks, with nothing else changed.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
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
  void Index();

  std::unordered_map<std::string_view, const fs::Entry*> by_name;
  bool indexed = false;
};

class Lister {
 public:
  // workers: threads that read hinted folders ahead (0: none).
  explicit Lister(unsigned workers = DefaultWorkers());
  ~Lister();
  Lister(const Lister&) = delete;
  Lister& operator=(const Lister&) = delete;

  static unsigned DefaultWorkers();

  // The listing of the folder at path; file_details false leaves the files' sizes and dates
  // unread. Throws FsError when the folder cannot be read.
  std::shared_ptr<const FolderView> List(const std::string& path, bool file_details = true);
  // The same, or null when the folder cannot be read (remembered like a listing).
  std::shared_ptr<const FolderView> TryList(const std::string& path, bool file_details = true);
  // The walk will soon list path: read it ahead where a worker is free.
  void Hint(const std::string& path, bool file_details = true);
  // Forgets what is known of the folder at path (something in it was created or replaced).
  void Forget(const std::string& path);
  // Forgets everything (a new direction or run begins).
  void Clear();

 private:
  struct Task {
    std::string key;
    std::string path;
    bool file_details = true;
    bool started = false;
    bool done = false;
    std::shared_ptr<FolderView> view;
    std::exception_ptr error;
  };
  struct Slot {
    std::string key;
    std::shared_ptr<const FolderView> view;  // null: the folder could not be read
    std::exception_ptr error;
  };

  static std::string Key(const std::string& path, bool file_details);
  static void Run(Task& task);
  void Work();
  // Finds key among the recent listings; moves it to the front.
  const Slot* Recent(const std::string& key);
  const Slot& Remember(Slot slot);
  Slot Fetch(const std::string& path, bool file_details);

  static constexpr size_t kRecent = 4;
  static constexpr size_t kMaxAhead = 256;
  std::vector<Slot> recent_;  // most recent last; used by the walk's thread only

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable task_done_;
  std::deque<std::shared_ptr<Task>> queue_;
  std::unordered_map<std::string, std::shared_ptr<Task>> ahead_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace kestrand
