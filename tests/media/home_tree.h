// A home-like tree of real files, and what each medium cannot hold of it.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/media/medium.h"

namespace kestrand::testing {

// What a home tree holds besides plain files, by relative path ("/" between names).
struct HomeTree {
  std::vector<std::string> refused_characters;  // ":" or "?" in the name (files and folders)
  std::vector<std::string> latin1;              // a name in Latin-1, which is not UTF-8
  std::vector<std::string> non_ascii;           // a UTF-8 name beyond ASCII
  std::vector<std::pair<std::string, std::string>> case_twins;  // names that differ in case
  std::vector<std::string> links;
  std::vector<std::string> over_4_gib;  // files with holes, of more than 4 GiB
  std::vector<std::string> holes;       // files with holes, of a few MiB
  size_t files = 0;                     // files and links made
};

struct HomeTreeShape {
  size_t files = 60;     // about this many files and links
  size_t groups = 1;     // sets of the special names (each set is about 10 items)
  size_t big_files = 1;  // of big_bytes each
  uint64_t big_bytes = 4u << 20;
  bool over_4_gib = false;  // one file of 4.5 GiB, with holes
};

// Makes the tree in root (an existing folder in the temporary folder): hidden files and
// folders, plain files in nested folders, big files, files with holes and the special names of
// HomeTree. Every date is an odd second, which FAT cannot hold.
HomeTree MakeHomeTree(const std::string& root, const HomeTreeShape& shape);

// What of tree the medium cannot hold: the topmost such items (a folder's items are not named
// apart from it). Of each pair of case twins on a medium that ignores case, the one that comes
// second in the walk is refused.
struct Refusals {
  std::set<std::string> sure;
  std::set<std::pair<std::string, std::string>> one_of;  // case twins: exactly one refused
};
Refusals RefusedBy(Medium::Kind kind, const HomeTree& tree);

}  // namespace kestrand::testing
