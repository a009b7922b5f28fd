#include "platform/medium.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kestrand::fs {
namespace {

constexpr std::string_view kRefusedCharacters = "\\:*?\"<>|";

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t more = 0;
    uint32_t value = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xc2 && c <= 0xdf) {
      more = 1;
      value = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      more = 2;
      value = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      more = 3;
      value = c & 0x07;
    } else {
      return false;
    }
    if (i + more >= text.size()) return false;  // cut short
    for (size_t k = 1; k <= more; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      value = value << 6 | (next & 0x3f);
    }
    if ((more == 2 && (value < 0x800 || (value >= 0xd800 && value <= 0xdfff))) ||
        (more == 3 && (value < 0x10000 || value > 0x10ffff))) {
      return false;
    }
    i += more + 1;
  }
  return true;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
    text += parts[i];
  }
  return text;
}

}  // namespace

Medium MediumOfType(std::string type) {
  Medium medium;
  medium.type = type;
  std::transform(type.begin(), type.end(), type.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  for (std::string_view fuse : {"fuse.", "fuseblk."}) {
    if (type.rfind(fuse, 0) == 0) type.erase(0, fuse.size());
  }
  for (std::string_view fat :
       {"vfat", "msdos", "umsdos", "fat", "fat12", "fat16", "fat32", "fusefat"}) {
    if (type == fat) {
      medium.fat = true;
      medium.date_step = 2;
      medium.largest_file = 0xffffffffu;
    }
  }
  return medium;
}

bool MayBeRefused(std::string_view name) {
  if (!name.empty() && (name.back() == ' ' || name.back() == '.')) return true;
  return std::any_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u >= 0x7f || kRefusedCharacters.find(c) != std::string_view::npos;
  });
}

std::string NameRefusal(std::string_view name) {
  std::vector<std::string> what;
  std::string characters;
  for (char c : kRefusedCharacters) {
    if (name.find(c) == std::string_view::npos) continue;
    characters += characters.empty() ? "" : " ";
    characters += std::string("\"") + c + "\"";
  }
  if (!characters.empty()) what.push_back("has " + characters + " in it");
  if (std::any_of(name.begin(), name.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    what.push_back("has control characters in it");
  }
  if (!IsUtf8(name)) {
    what.push_back("is not UTF-8 text");
  } else if (std::any_of(name.begin(), name.end(),
                         [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    what.push_back("has characters outside ASCII in it");
  }
  if (!name.empty() && name.back() == ' ') what.push_back("ends in a space");
  if (!name.empty() && name.back() == '.') what.push_back("ends in a dot");
  std::string reason = "The medium does not hold this name";
  if (!what.empty()) reason += ", which " + Joined(what);
  return reason;
}

std::string TooLarge(const Medium& medium) {
  std::string reason = "The file is larger than the medium holds";
  if (medium.fat) reason += ": FAT keeps files of at most 4 GiB less one byte";
  return reason;
}

std::string NotToldApart(std::string_view held_name) {
  return "The medium does not tell this name apart from \"" + std::string(held_name) +
         "\", which it holds already (it takes small and capital letters for the same)";
}

}  // namespace kestrand::fs
