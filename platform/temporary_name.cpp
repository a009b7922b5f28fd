#include "platform/temporary_name.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace kestrand::fs {
namespace {

constexpr std::string_view kPrefix = ".kestrand-";
constexpr std::string_view kSuffix = ".tmp";
constexpr size_t kHalf = 16;  // hex digits of the serial, and of the seal

uint64_t Fnv(uint64_t hash, const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

constexpr uint64_t kFnvBasis = 1469598103934665603ull;

// The names given out and not yet let go: staged copies may hold them for a while.
class HeldNames {
 public:
  void Hold(const std::string& name) {
    std::lock_guard lock(mutex_);
    names_.insert(name);
  }
  void Release(const std::string& name) {
    std::lock_guard lock(mutex_);
    names_.erase(name);
  }
  bool Held(const std::string& name) {
    std::lock_guard lock(mutex_);
    return names_.count(name) > 0;
  }

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> names_;
};

HeldNames& Held() {
  static HeldNames held;
  return held;
}

uint64_t Seal(const Identity& folder, uint64_t serial) {
  uint64_t hash = Fnv(kFnvBasis, &folder.device, sizeof folder.device);
  hash = Fnv(hash, &folder.inode, sizeof folder.inode);
  return Fnv(hash, &serial, sizeof serial);
}

bool ParseHex(std::string_view digits, uint64_t& value) {
  value = 0;
  for (char c : digits) {
    unsigned v;
    if (c >= '0' && c <= '9') {
      v = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return false;
    }
    value = value << 4 | v;
  }
  return true;
}

}  // namespace

std::string TemporaryName(const Identity& folder) {
  static std::atomic<uint64_t> counter{0};
  const uint64_t parts[] = {
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
      static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()),
      static_cast<uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())), ++counter};
  const uint64_t serial = Fnv(kFnvBasis, parts, sizeof parts);
  char digits[2 * kHalf + 1];
  std::snprintf(digits, sizeof digits, "%016llx%016llx", static_cast<unsigned long long>(serial),
                static_cast<unsigned long long>(Seal(folder, serial)));
  std::string name = std::string(kPrefix) + digits + std::string(kSuffix);
  Held().Hold(name);
  return name;
}

void ReleaseTemporaryName(const std::string& name) { Held().Release(name); }

bool IsHeldTemporaryName(const std::string& name) { return Held().Held(name); }

bool IsOurTemporary(std::string_view name, const Identity& folder) {
  if (name.size() != kPrefix.size() + 2 * kHalf + kSuffix.size()) return false;
  if (name.substr(0, kPrefix.size()) != kPrefix) return false;
  if (name.substr(name.size() - kSuffix.size()) != kSuffix) return false;
  uint64_t serial = 0, seal = 0;
  const std::string_view digits = name.substr(kPrefix.size(), 2 * kHalf);
  return ParseHex(digits.substr(0, kHalf), serial) && ParseHex(digits.substr(kHalf), seal) &&
         seal == Seal(folder, serial);
}

}  // namespace kestrand::fs
