#include "platform/temporary_name.h"

#include <algorithm>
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
constexpr std::string_view kNameJoint = "-";  // before a target's name
constexpr size_t kHalf = 16;                  // hex digits of the serial, and of the seal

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

// The seal of a serial: a keyed hash, so that a name made up by chance bears it once in 2^64.
uint64_t Seal(uint64_t serial) {
  constexpr std::string_view kKey = "kestrand temporary file seal";
  return Fnv(Fnv(kFnvBasis, kKey.data(), kKey.size()), &serial, sizeof serial);
}

bool ParseHex(std::string_view digits, uint64_t& value) {
  value = 0;
  for (char c : digits) {
    unsigned v;
    if (c >= '0' && c <= '9') {
      v = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {  // a medium may show a name in capitals
      v = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    value = value << 4 | v;
  }
  return true;
}

}  // namespace

std::string TemporaryName(std::string_view target_name) {
  static std::atomic<uint64_t> counter{0};
  const uint64_t parts[] = {
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
      static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()),
      static_cast<uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())), ++counter};
  const uint64_t serial = Fnv(kFnvBasis, parts, sizeof parts);
  char digits[2 * kHalf + 1];
  std::snprintf(digits, sizeof digits, "%016llx%016llx", static_cast<unsigned long long>(serial),
                static_cast<unsigned long long>(Seal(serial)));
  std::string name = std::string(kPrefix) + digits;
  if (target_name.empty()) {
    name += kSuffix;
  } else {
    name += kNameJoint;
    name += target_name;
  }
  Held().Hold(name);
  return name;
}

size_t TemporaryNameSize(size_t target_name_size) {
  return kPrefix.size() + 2 * kHalf + kNameJoint.size() + target_name_size;
}

void ReleaseTemporaryName(const std::string& name) { Held().Release(name); }

bool IsHeldTemporaryName(const std::string& name) { return Held().Held(name); }

bool IsOurTemporary(std::string_view name) {
  constexpr size_t kDigits = 2 * kHalf;
  if (name.size() < kPrefix.size() + kDigits + 1) return false;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    const char c = name[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kPrefix[i]) return false;
  }
  const std::string_view rest = name.substr(kPrefix.size() + kDigits);
  const bool plain = rest.size() == kSuffix.size() &&
                     std::equal(rest.begin(), rest.end(), kSuffix.begin(), [](char a, char b) {
                       return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
                     });
  const bool named = rest.size() > kNameJoint.size() && rest.substr(0, 1) == kNameJoint;
  if (!plain && !named) return false;
  uint64_t serial = 0, seal = 0;
  const std::string_view digits = name.substr(kPrefix.size(), kDigits);
  if (!ParseHex(digits.substr(0, kHalf), serial) || !ParseHex(digits.substr(kHalf), seal)) {
    return false;
  }
  return seal == Seal(serial);
}

bool IsVersion1Temporary(std::string_view name, uint64_t folder_device, uint64_t folder_inode) {
  // ".kestrand-" serial seal ".tmp", in small letters, sealed with the folder's identity.
  if (name.size() != kPrefix.size() + 2 * kHalf + kSuffix.size()) return false;
  if (name.substr(0, kPrefix.size()) != kPrefix) return false;
  if (name.substr(name.size() - kSuffix.size()) != kSuffix) return false;
  const std::string_view digits = name.substr(kPrefix.size(), 2 * kHalf);
  if (std::any_of(digits.begin(), digits.end(), [](char c) { return c >= 'A' && c <= 'F'; })) {
    return false;
  }
  uint64_t serial = 0, seal = 0;
  if (!ParseHex(digits.substr(0, kHalf), serial) || !ParseHex(digits.substr(kHalf), seal)) {
    return false;
  }
  uint64_t hash = Fnv(kFnvBasis, &folder_device, sizeof folder_device);
  hash = Fnv(hash, &folder_inode, sizeof folder_inode);
  return seal == Fnv(hash, &serial, sizeof serial);
}

}  // namespace kestrand::fs
