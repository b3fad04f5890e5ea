// HlvnInstall.ini: the log switch, the service and tray program files, the further files and folders
// to copy, and the installer's waits (section "Timing", for tests); names checked to stay inside
// their folders before anything is touched.
#pragma once

#include "platform/win/ProcessList.h"

#include <windows.h>

#include <string>
#include <vector>

namespace installer {

struct InstallerTiming {
    DWORD checkIntervalMs = 5000;        // before each of the eight checks for the tray program's end
    DWORD retryIntervalMs = 4000;        // before each retry of a program file's copy
    DWORD serviceProgramWaitMs = 60000;  // for the service program's -ku or -i to finish
};

struct InstallerSettings {
    int logFlag = 1;
    std::wstring serviceSection;  // the service section chosen for the Windows version
    std::wstring serviceFile;     // its first line
    std::wstring appFile;         // first line of APP_EXE
    std::vector<std::wstring> files;
    std::vector<std::wstring> directories;
    InstallerTiming timing;
};

// The lines of one section, whole ("key=value" lines included), however long the section is.
std::vector<std::wstring> ReadIniSection(const std::wstring& iniPath, const wchar_t* section);

// The section of the service edition for a Windows version: SERVICE_W2K_EXE up to 5.0, SERVICE_EXE
// from 5.1 on (the nearest edition for versions that are not 5.0, 5.1 or 6.0).
const wchar_t* ServiceSectionFor(DWORD major, DWORD minor);

InstallerSettings ReadInstallerSettings(const std::wstring& iniPath, const wchar_t* serviceSection);

// The full path the system makes of a path ("" when it cannot), without a trailing separator.
using platform::ResolvedPath;
// Whether a resolved path lies below a resolved folder (the folder itself is not below it).
bool IsStrictlyInside(const std::wstring& path, const std::wstring& folder);

// A file name without any folder part, drive, stream, quote, wildcard, device name or trailing dot
// or blank.
bool IsPlainFileName(const std::wstring& name);
// A relative name whose every part is such a name and whose resolved full path lies below the
// folder: never the folder itself, a place outside it or a device.
bool IsNameInsideFolder(const std::wstring& folder, const std::wstring& name);
// A name an update may replace or remove, from its INI or from its backup's record: inside the program
// folder (IsNameInsideFolder), and neither the update's own folder, anything in it, what holds it nor
// the run lock's file.
bool IsReplaceableName(const std::wstring& programFolder, const std::wstring& updateFolder, const std::wstring& name);

}  // namespace installer
