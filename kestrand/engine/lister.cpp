#include "kestrand/engine/lister.h"

#include <algorithm>

#include "platform/fs_error.h"

namespace kestrand {

const fs::Entry* FolderView::Find(std::string_view name) const {
  if (!indexed) {
    by_name.reserve(listing.files.size() + listing.folders.size());
    for (const fs::Entry& e : listing.files) by_name.emplace(e.name, &e);
    for (const fs::Entry& e : listing.folders) by_name.emplace(e.name, &e);
    indexed = true;
  }
  const auto it = by_name.find(name);
  return it == by_name.end() ? nullptr : it->second;
}

std::shared_ptr<FolderView> Lister::List(const std::string& path) {
  for (auto it = slots_.begin(); it != slots_.end(); ++it) {
    if (it->path == path && it->view) {
      std::rotate(it, it + 1, slots_.end());
      return slots_.back().view;
    }
  }
  auto view = std::make_shared<FolderView>();
  view->listing = fs::ListFolder(path);
  Forget(path);
  if (slots_.size() == kSlots) slots_.erase(slots_.begin());
  slots_.push_back({path, view});
  return view;
}

std::shared_ptr<FolderView> Lister::TryList(const std::string& path) {
  for (auto it = slots_.begin(); it != slots_.end(); ++it) {
    if (it->path == path) {
      std::rotate(it, it + 1, slots_.end());
      return slots_.back().view;
    }
  }
  try {
    return List(path);
  } catch (const FsError&) {
    if (slots_.size() == kSlots) slots_.erase(slots_.begin());
    slots_.push_back({path, nullptr});
    return nullptr;
  }
}

void Lister::Forget(const std::string& path) {
  slots_.erase(std::remove_if(slots_.begin(), slots_.end(),
                              [&](const Slot& slot) { return slot.path == path; }),
               slots_.end());
}

void Lister::Clear() { slots_.clear(); }

}  // namespace kestrand
