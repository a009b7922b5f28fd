// OppositeFindings: what the first direction of a pair found out for the second.
//
// The first direction reads each folder and its counterpart and matches their items by name;
// from that match it also knows what the second direction's passes will find in the counterpart
// (its files missing or newer on this side, its subfolders missing here). It notes that for
// every pair of folders it matched. The second direction then reads only the names of such a
// folder, to walk it in its own order, and neither its details nor its counterpart again, as
// long as the run has written into neither folder since they were read (the run's own writes
// are the one thing that can make them out of date: a folder written into is read again).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"

namespace kestrand {

class OwnWrites;

// The hash of a folder's place below the roots, for OppositeFindings::Folder::path.
uint64_t PathHash(std::string_view relative);

class OppositeFindings {
 public:
  enum class Finding : uint8_t { kMissingFile, kNewerFile, kMissingFolder };
  struct Item {
    std::string name;
    Finding finding;
    uint64_t size;  // a file's, as listed
    // A newer file's counterpart, as the decision saw it (what its copy may replace).
    fs::Entry counterpart;
  };
  // One folder of the second direction, with its counterpart (the first direction's folder).
  // The same folder may be reached by other ways (a bind mount), where its counterpart is
  // another folder: the findings are for the way they were found on, by the hash of its path.
  struct Folder {
    fs::Identity folder;
    uint64_t path = 0;  // PathHash of the folder's place below the roots
    fs::Identity counterpart;
    uint64_t stamp = 0;  // the older of the two listings' OwnWrites stamps
    uint64_t names = 0;  // FolderView::names of the folder's listing
    uint32_t first = 0;  // its items, in the order they were added
    uint32_t count = 0;
  };
  // The findings the second direction uses: those of folders that the run has not written into
  // since they were read. Read only: safe on any thread.
  class Settled {
   public:
    // The findings for the folder at the place (PathHash) below the roots, or null when there
    // are none to use.
    const Folder* Find(const fs::Identity& folder, uint64_t path) const;
    // The item called name (a file, or with folder a subfolder) of folder's findings, or null:
    // nothing to do for it.
    const Item* Find(const Folder& folder, std::string_view name, bool subfolder) const;

   private:
    friend class OppositeFindings;
    std::deque<Folder> folders_;  // sorted by folder and path
    std::vector<Item> items_;
  };

  // Notes a folder and its items (first direction).
  void Add(const Folder& folder, std::vector<Item> items);
  // The findings of the folders whose findings still hold, for the second direction.
  std::shared_ptr<const Settled> Settle(const OwnWrites& writes);
  // Forgets everything (a new pair begins).
  void Clear();
  // The items noted so far.
  size_t items() const { return items_.size(); }
  // The items noted at most; the folders after them are not noted.
  static constexpr size_t kMostItems = 32768;

 private:
  std::deque<Folder> folders_;
  std::vector<Item> items_;
};

}  // namespace kestrand
