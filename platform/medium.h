// What media hold and refuse, in the words of the copy's failures: the same on every platform.
#pragma once

#include <string>
#include <string_view>

#include "platform/fs.h"

namespace kestrand::fs {

// The medium of a file system of the given name, as the system gives it ("vfat", "fuse.fusefat",
// "FAT32", "ext4"): the FAT family holds dates in 2-second steps and files of at most 4 GiB less
// one byte; what is not known holds whole seconds and any size.
Medium MediumOfType(std::string type);

// True when name holds what some media refuse: a character outside printable ASCII or one of
// \ : * ? " < > |, or an ending in a space or a dot.
bool MayBeRefused(std::string_view name);

// The reason of a name that the medium refused, saying what in it media refuse.
std::string NameRefusal(std::string_view name);

// The reason of a file larger than medium holds.
std::string TooLarge(const Medium& medium);

// The reason of a name that the medium takes for held_name, which it holds already.
std::string NotToldApart(std::string_view held_name);

inline constexpr char kNoLinks[] = "The medium holds no links";
inline constexpr char kNoLinkDates[] =
    "The medium cannot set a link's own date (it would set the date of what the link leads to), "
    "so the link would be copied again at every run";
inline constexpr char kDateNotKept[] =
    "The medium did not keep the file's date, so the file would be copied again at every run";

}  // namespace kestrand::fs
