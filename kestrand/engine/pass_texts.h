// The questions that the folder and the file passes ask, as the user reads them.
#pragma once

namespace kestrand {

// Pre-scan, List2 full: after a missing folder or a missing file.
inline constexpr const char* kTooManyToUpdate =
    "There are too many files that need updating.  If you choose to continue, you will only be "
    "able to confirm the first 32,766 actions, all other actions will be automatically "
    "confirmed.  You should consider reducing the number of folders you are comparing.  Do you "
    "wish to continue?";
// Pre-scan, List2 full: after a newer file.
inline constexpr const char* kTooManyNewer =
    "There are too many files that need updating.  If you choose to continue, you will only be "
    "able to confirm the first 32,000 actions, all other actions will be automatically "
    "confirmed.  You should consider reducing the number of folders you are comparing.  Do you "
    "wish to continue?";
// Update, List1 full: after a skipped folder (two spaces), after any other line (one).
inline constexpr const char* kListClearedTwoSpaces =
    "Too many items in list -- the list will be cleared.  Do you want to continue?";
inline constexpr const char* kListClearedOneSpace =
    "Too many items in list -- the list will be cleared. Do you want to continue?";

}  // namespace kestrand
