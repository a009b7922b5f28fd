// The names of the copier's temporary files. A name carries a serial and a seal made from the
// serial and the identity of the folder it is made in: a leftover of an interrupted copy is the
// copier's own only where its name bears the seal of the folder it lies in, so that a file of
// someone else's that merely looks like one is listed as usual and never removed.
#pragma once

#include <string>
#include <string_view>

#include "platform/fs.h"

namespace kestrand::fs {

// A new name for a temporary file in the folder folder, unique in this process. The name is
// held (in use by this process) until ReleaseTemporaryName: a held name's file is never taken
// for a leftover of an interrupted copy.
std::string TemporaryName(const Identity& folder);
void ReleaseTemporaryName(const std::string& name);
bool IsHeldTemporaryName(const std::string& name);

// True for a name that TemporaryName gave for the folder folder.
bool IsOurTemporary(std::string_view name, const Identity& folder);

}  // namespace kestrand::fs
