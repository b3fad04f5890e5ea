// Where update downloads go: a folder of the user's own temporary folder, "HalvaneTemp", holding one
// fresh folder per download run; and the file names downloads get.
#pragma once

#include "platform/afx/AfxString.h"
#include "update/UpdateEnvironment.h"

// <base>\HalvaneTemp, the folder the main dialog empties before an update check.
CString DownloadRoot(const UpdateEnvironment& env);
// Creates the root when missing and a new folder inside it that did not exist before; empty on failure.
CString CreateRunFolder(const UpdateEnvironment& env);
// Deletes the run folders this program made in the root, with what is inside them; anything else there
// stays, and links are removed, never followed. TRUE when none is left.
BOOL RemoveRunFolders(const UpdateEnvironment& env);

// The address's last path segment (query and fragment left out), as the server wrote it.
CString UrlLastSegment(const CString& url);
// That segment reduced to [A-Za-z0-9._-], with no "..": safe as a file name in our folder.
CString SafeFileName(const CString& url);
// Whether the address names an .msi file (any case).
bool IsMsiAddress(const CString& url);
