// The CPUs of the affinity mask, bounded by the CPU quota of the process's control groups, as
// the kernel lists them in /proc/self/cgroup and /proc/self/mountinfo.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cpus.h"

namespace kestrand {
namespace {

unsigned AffinityCpus() {
  // The mask may be larger than a cpu_set_t: grow it until the kernel takes it.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int result = ::sched_getaffinity(0, size, set);
    const int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (result == 0) return count > 0 ? static_cast<unsigned>(count) : 1;
    if (errno != EINVAL) break;
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// mountinfo writes a space, a tab, a line feed and a backslash in a path as \040, \011, \012
// and \134.
std::string Unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto octal = [&](size_t at) {
      return at < text.size() && text[at] >= '0' && text[at] <= '7';
    };
    if (text[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                               (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct Mount {
  std::string root;   // the folder of the cgroup file system that is mounted
  std::string point;  // where
};

// The mount of the cgroup v2 hierarchy (v1: the hierarchy that holds the cpu controller).
bool FindMount(bool v2, Mount& found) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream before(line.substr(0, dash));
    std::istringstream after(line.substr(dash + 3));
    std::string id, parent, device, root, point, type, source, options;
    if (!(before >> id >> parent >> device >> root >> point) || !(after >> type >> source)) {
      continue;
    }
    after >> options;
    if (v2) {
      if (type != "cgroup2") continue;
    } else {
      if (type != "cgroup") continue;
      bool cpu = false;
      for (const std::string& option : Split(options, ',')) cpu = cpu || option == "cpu";
      if (!cpu) continue;
    }
    found = {Unescaped(root), Unescaped(point)};
    return true;
  }
  return false;
}

bool ReadWords(const std::string& path, std::vector<std::string>& words) {
  std::ifstream in(path);
  if (!in) return false;
  words.clear();
  std::string word;
  while (in >> word) words.push_back(word);
  return !words.empty();
}

bool Number(const std::string& text, double& value) {
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0';
}

// The quota of the group at folder, in CPUs; infinity when it has none.
double GroupQuota(const std::string& folder, bool v2) {
  constexpr double kNone = std::numeric_limits<double>::infinity();
  std::vector<std::string> words;
  double quota = 0;
  double period = 0;
  if (v2) {
    // "max 100000", or "200000 100000": microseconds of CPU time per period.
    if (!ReadWords(folder + "/cpu.max", words) || words.size() < 2 || words[0] == "max" ||
        !Number(words[0], quota) || !Number(words[1], period)) {
      return kNone;
    }
  } else {
    // A quota of -1 is none.
    if (!ReadWords(folder + "/cpu.cfs_quota_us", words) || !Number(words[0], quota)) return kNone;
    if (!ReadWords(folder + "/cpu.cfs_period_us", words) || !Number(words[0], period)) {
      return kNone;
    }
  }
  if (quota <= 0 || period <= 0) return kNone;
  return quota / period;
}

// The smallest quota of the process's group and of the groups above it in one hierarchy.
double HierarchyQuota(const std::string& group, bool v2) {
  double smallest = std::numeric_limits<double>::infinity();
  Mount mount;
  if (!FindMount(v2, mount)) return smallest;
  // The group's path is from the hierarchy's root; the mount may show only a part of it (a
  // container's), and in a cgroup namespace the path is already from the mounted folder.
  std::string below = group;
  if (mount.root != "/" && below.compare(0, mount.root.size(), mount.root) == 0) {
    below = below.substr(mount.root.size());
  } else if (mount.root != "/") {
    below.clear();
  }
  std::string folder = mount.point + below;
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  for (;;) {
    smallest = std::min(smallest, GroupQuota(folder, v2));
    if (folder.size() <= mount.point.size()) break;
    folder = folder.substr(0, folder.find_last_of('/'));
  }
  return smallest;
}

double CgroupQuota() {
  double smallest = std::numeric_limits<double>::infinity();
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  while (std::getline(groups, line)) {
    // hierarchy-id:controllers:path; cgroup v2 is "0::path".
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string id = line.substr(0, first);
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (id == "0" && controllers.empty()) {
      smallest = std::min(smallest, HierarchyQuota(path, true));
      continue;
    }
    for (const std::string& controller : Split(controllers, ',')) {
      if (controller == "cpu") smallest = std::min(smallest, HierarchyQuota(path, false));
    }
  }
  return smallest;
}

}  // namespace

unsigned UsableCpus() noexcept {
  try {
    const unsigned affinity = AffinityCpus();
    const double quota = CgroupQuota();
    if (!(quota < affinity)) return affinity;
    return std::max(1u, static_cast<unsigned>(std::ceil(quota)));
  } catch (...) {
    return 1;  // out of memory for a few strings: one worker is still safe
  }
}

}  // namespace kestrand
