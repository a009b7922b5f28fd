// The names of the copier's temporary files. A name carries a serial and a seal made from the
// serial alone, so that it is known as the copier's own wherever it lies and however its medium
// was mounted since (another device number, another machine: a stick's folders have no identity
// that survives being plugged in again). A file whose name merely looks like one, with a seal
// that does not match, is someone else's: it is listed as usual and never removed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrand::fs {

// A new name for a temporary file, unique in this process. The name is held (in use by this
// process) until ReleaseTemporaryName: a held name's file is never taken for a leftover of an
// interrupted copy. With a target name, the name ends with "-" and it, so that making the
// temporary also tries that name's characters and ending on the medium.
std::string TemporaryName(std::string_view target_name = {});
// The length of the name that TemporaryName gives with a target name of that length.
size_t TemporaryNameSize(size_t target_name_size);
void ReleaseTemporaryName(const std::string& name);
bool IsHeldTemporaryName(const std::string& name);

// True for a name that TemporaryName gave, in any folder.
bool IsOurTemporary(std::string_view name);
// True for a name that the copier of version 1.0 gave in the folder of that device and inode:
// its seal was made from them, so a leftover of that version is still known in its own folder
// after an upgrade (and never copied as a new file).
bool IsVersion1Temporary(std::string_view name, uint64_t folder_device, uint64_t folder_inode);

}  // namespace kestrand::fs
