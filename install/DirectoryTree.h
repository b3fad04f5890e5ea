// File and folder copies and folder deletion of the installer. Links (junctions, symbolic links) in a
// tree being deleted are removed themselves, never followed: what they point to is not ours.
#pragma once

#include <string>

namespace installer {

// source\name over target\name, after the source's attributes are set to normal. Leaves the Win32
// error on failure.
bool CopyOneFile(const std::wstring& sourceFolder, const std::wstring& targetFolder, const std::wstring& name);

// Creates the target (an existing one is fine) and copies everything of the source into it; the first
// failure ends the copy. A target that is a link is refused.
bool CopyDirectoryTree(const std::wstring& sourceFolder, const std::wstring& targetFolder);

// Deletes the folder with everything in it; the first failure ends the deletion. True when the
// folder itself was removed.
bool DeleteDirectoryTree(const std::wstring& folder);

}  // namespace installer
