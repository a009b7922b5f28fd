#include "kestrand/engine/opposite_findings.h"

#include <algorithm>

#include "kestrand/engine/lister.h"

namespace kestrand {
namespace {

bool Before(const fs::Identity& a, uint64_t a_path, const fs::Identity& b, uint64_t b_path) {
  if (a.device != b.device) return a.device < b.device;
  return a.inode != b.inode ? a.inode < b.inode : a_path < b_path;
}

// The order of a folder's items: its files by name, then its subfolders by name.
bool ItemBefore(bool a_folder, std::string_view a, bool b_folder, std::string_view b) {
  return a_folder != b_folder ? b_folder : a < b;
}

bool IsFolder(const OppositeFindings::Item& item) {
  return item.finding == OppositeFindings::Finding::kMissingFolder;
}

}  // namespace

uint64_t PathHash(std::string_view relative) { return NameHash(relative); }

void OppositeFindings::Add(const Folder& folder, std::vector<Item> items) {
  Folder noted = folder;
  noted.first = static_cast<uint32_t>(items_.size());
  noted.count = static_cast<uint32_t>(items.size());
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return ItemBefore(IsFolder(a), a.name, IsFolder(b), b.name);
  });
  for (Item& item : items) items_.push_back(std::move(item));
  folders_.push_back(noted);
}

std::shared_ptr<const OppositeFindings::Settled> OppositeFindings::Settle(const OwnWrites& writes) {
  // In place: a large tree notes a folder for each of its folders.
  folders_.erase(std::remove_if(folders_.begin(), folders_.end(),
                                [&](const Folder& folder) {
                                  return writes.ChangedSince(folder.folder, folder.stamp) ||
                                         writes.ChangedSince(folder.counterpart, folder.stamp);
                                }),
                 folders_.end());
  std::sort(folders_.begin(), folders_.end(), [](const Folder& a, const Folder& b) {
    return Before(a.folder, a.path, b.folder, b.path);
  });
  auto settled = std::make_shared<Settled>();
  settled->folders_.swap(folders_);
  settled->items_.swap(items_);
  Clear();
  return settled;
}

void OppositeFindings::Clear() {
  folders_.clear();
  items_.clear();
}

const OppositeFindings::Folder* OppositeFindings::Settled::Find(const fs::Identity& folder,
                                                                uint64_t path) const {
  const auto it = std::lower_bound(
      folders_.begin(), folders_.end(), folder,
      [&](const Folder& f, const fs::Identity& id) { return Before(f.folder, f.path, id, path); });
  return it != folders_.end() && it->folder == folder && it->path == path ? &*it : nullptr;
}

const OppositeFindings::Item* OppositeFindings::Settled::Find(const Folder& folder,
                                                              std::string_view name,
                                                              bool subfolder) const {
  const auto begin = items_.begin() + folder.first;
  const auto end = begin + folder.count;
  const auto it = std::lower_bound(begin, end, name, [&](const Item& item, std::string_view n) {
    return ItemBefore(IsFolder(item), item.name, subfolder, n);
  });
  return it != end && IsFolder(*it) == subfolder && it->name == name ? &*it : nullptr;
}

}  // namespace kestrand
