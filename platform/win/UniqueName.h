// Names that no other run, earlier or at the same time, can have given: for scratch folders and keys.
#pragma once

#include <windows.h>

#include <string>

namespace platform {

// 32 lower-case hex digits of a new random GUID; empty when the system made none.
std::string NewUniqueText();

// A folder "<parent><stem><unique>" that this call made, never one that was there already (a run
// ended from outside leaves its folders); empty when none could be made, GetLastError saying why.
std::string MakeUniqueFolder(const std::string& parent, const std::string& stem);

// A key "<parentPath>\<unique>" under root that this call made, never one that was there already (a
// program ended from outside leaves its keys); empty when none could be made, GetLastError saying why.
std::string MakeUniqueKey(HKEY root, const std::string& parentPath);

}  // namespace platform
