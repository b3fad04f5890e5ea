// File and folder copies and folder deletion of the installer. Links (junctions, symbolic links) are
// never followed: one met in a tree being copied is refused (ERROR_CANT_ACCESS_FILE), one in a tree
// being deleted is removed itself; what they point to is not ours.
#pragma once

#include <functional>
#include <string>

namespace installer {

// source\name over target\name, after the source's attributes are set to normal; the copy is flushed
// to the disk where it can be. Leaves the Win32 error on failure.
bool CopyOneFile(const std::wstring& sourceFolder, const std::wstring& targetFolder, const std::wstring& name);

// Creates the target (an existing one is fine) and copies everything of the source into it; the first
// failure ends the copy. A target that is a link is refused.
bool CopyDirectoryTree(const std::wstring& sourceFolder, const std::wstring& targetFolder);

// Deletes the folder with everything in it; the first failure ends the deletion. True when the
// folder itself was removed.
bool DeleteDirectoryTree(const std::wstring& folder);

// The first link on the way to folder\name or anywhere below it, as a name relative to folder; empty
// when there is none (also when nothing of that name exists).
std::wstring FindLink(const std::wstring& folder, const std::wstring& name);

// Told the name, relative to the tree's top ("" for the top itself), of each entry that could not be
// copied or deleted; the walk then goes on with the next entry.
using TreeFailure = std::function<void(const std::wstring& name)>;

// One file copied as it is: the source's attributes (read-only too) stay, also on the copy, and the copy
// is on the disk (flushed) when this answers true. Either side being a link is refused.
bool CopyFileAsIs(const std::wstring& source, const std::wstring& target);
// A tree copied as it is (CopyFileAsIs for each file). Without failed the first failure ends the copy;
// with it, the copy goes on and the answer is whether everything was copied.
bool CopyTreeAsIs(const std::wstring& sourceFolder, const std::wstring& targetFolder,
                  const TreeFailure& failed = nullptr);
// Deletes what it can of the folder and its tree, going on past what it cannot; failed is told every
// entry that stays, the folder itself included. True when nothing stayed.
bool DeleteTreeGoingOn(const std::wstring& folder, const TreeFailure& failed);

}  // namespace installer
