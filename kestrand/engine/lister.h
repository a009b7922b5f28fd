// Lister: folder listings for the walks, each read once and kept while the next pass on the
// same folder may ask again (the file pass and then the folder pass of one folder).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/fs.h"

namespace kestrand {

// A listing with a lookup by name.
struct FolderView {
  fs::Listing listing;
  const fs::Entry* Find(std::string_view name) const;

  mutable std::unordered_map<std::string_view, const fs::Entry*> by_name;  // on first Find
  mutable bool indexed = false;
};

class Lister {
 public:
  // The listing of the folder at path. Throws FsError when it cannot be read.
  std::shared_ptr<FolderView> List(const std::string& path);
  // The listing, or nothing when the folder cannot be read (a failure is remembered too).
  std::shared_ptr<FolderView> TryList(const std::string& path);
  // Forgets what is known of the folder at path (something in it was created or replaced).
  void Forget(const std::string& path);
  // Forgets everything.
  void Clear();

 private:
  struct Slot {
    std::string path;
    std::shared_ptr<FolderView> view;  // null: the folder could not be read
  };
  static constexpr size_t kSlots = 4;
  std::vector<Slot> slots_;  // most recent last
};

}  // namespace kestrand
