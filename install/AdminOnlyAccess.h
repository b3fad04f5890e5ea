// Files and folders only administrators and the system may open, as the system has them: the access
// list they are made with, who an existing one lets in, and where a handle really is.
#pragma once

#include "platform/win/UniqueHandle.h"

#include <windows.h>

#include <string>

namespace installer {

// Full control for administrators and the system, nothing for anyone else, nothing inherited from
// the folder it is made in; for a folder, what is made inside inherits it. Null when the system could
// not make it.
UniqueSecurityDescriptor AdministratorsOnly(bool folder = false);

// Whether the file's owner and every entry that grants access are administrators, the system or the
// account this program runs as. A missing access list (everyone may), an entry of another kind or an
// unreadable descriptor count as letting others in.
bool LetsOnlyAdministratorsIn(HANDLE file);

// The path the system gives the open file or folder ("\\?\C:\...", or by volume name when the volume
// has no letter), long names and the real spelling, every link on the way resolved; empty when it
// gives none. Under Wine a Unix link to a file opens what it points to, and this path is that file's.
std::wstring FinalPath(HANDLE handle);

}  // namespace installer
