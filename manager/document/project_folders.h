// Project folders: where they live, which project names can name one, and
// carrying a project's wave files from one folder into another.
#pragma once

#include "panel_content.h"

#include <array>
#include <string>
#include <string_view>

namespace qv70 {

// "$XDG_DATA_HOME/QV70/PROJECT" ($HOME/.local/share when XDG_DATA_HOME is
// unset, empty or relative): the all-users application data folder of the
// platform has no per-machine counterpart a user may write on Linux.
std::string DefaultProjectRoot();

// Creates the root (both levels) when missing; false when it cannot be made.
bool PrepareProjectRoot(const std::string& root);

// A project name becomes a folder name: it must not be able to leave the
// chosen folder or fail on the platform. Refused: empty, a leading blank,
// any of \ / : * ? " < > |, control characters, "." and "..", a trailing
// dot or blank.
bool IsUsableProjectName(std::string_view name);

// ASCII letters compared without regard to case, as the platform compares
// file names.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// Two paths naming the same folder: the same text, or the same folder on
// disk (a link, "a/../b"). Letter case alone does not make two folders the
// same here: on this platform "Shop" and "shop" are two folders.
bool IsSameFolder(const std::string& a, const std::string& b);

// The last component of a folder path ("/a/b/" gives "b").
std::string LastComponent(const std::string& folder);

// Copies each slot file named in `names` from `from` into `to`, never
// replacing a file and never copying a folder onto itself. Empty names,
// "(no file)" and names that are not plain file names are skipped. False
// when a real file could not be carried: its target still does not exist
// afterwards (a target that already existed counts as carried).
bool CopyProjectWaves(const std::array<std::string, kSlotCount>& names, const std::string& from,
                      const std::string& to);

} // namespace qv70
