// Running processes as the process-status functions see them: ids, program names and paths.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace platform {

// Ids of the running processes; the list grows until every id fits.
std::vector<DWORD> EnumerateProcessIds();

// Base name of the process's first module (its program file), else of its image when only that may be
// queried; empty when the process has ended or cannot be queried at all.
std::wstring ProcessBaseName(DWORD pid);

// Full path of the process's program file; empty when it cannot be read.
std::wstring ProcessImagePath(DWORD pid);

// The running processes as one snapshot lists them: ids and image names. Reading a process's first
// module means opening it and reading its memory (under Wine a server round trip each, with every
// process of the session); the image names let a search open only the processes that can match.
class ProcessSnapshot {
public:
    ProcessSnapshot();

    // Whether a process of the snapshot whose first module has this base name (compared without
    // regard to case) still runs: only a process whose image name matches is opened to read it. The
    // first match's id goes to *pid.
    bool Find(const wchar_t* baseName, DWORD* pid = nullptr) const;

private:
    struct Entry {
        DWORD pid;
        std::wstring imageName;  // empty when no snapshot could be taken: the process is opened
    };
    std::vector<Entry> m_entries;
};

// Whether a running process's first module has this base name, compared without regard to case;
// the first match's id goes to *pid.
bool FindProcessByName(const wchar_t* baseName, DWORD* pid = nullptr);

// Case-insensitive comparison of names and paths, as the file system compares them.
bool EqualsNoCase(const std::wstring& a, const std::wstring& b);

// Whether two paths name the same file once made full and long (8.3 forms and "." parts removed).
bool SamePath(const std::wstring& a, const std::wstring& b);

// Whether two paths open one file, told by its volume's serial and its index there: every spelling of
// the file (a short one, another drive, a share, a link to its folder) is the same, another file of its
// name is not. False when either cannot be opened.
bool SameFile(const std::wstring& a, const std::wstring& b);

// Whether a running process's program file is the file at path (SameFile); its id goes to *pid. When
// that file cannot be opened, any process whose program file has its name counts, and so does one of
// that name whose own file cannot be opened.
bool ProgramFileRuns(const std::wstring& path, DWORD* pid = nullptr);

// The running module's full path (any length); empty on failure.
std::wstring ModuleFilePath(HMODULE module = nullptr);

// The folder of a path, without its trailing backslash (the text before the last backslash).
std::wstring ParentFolder(const std::wstring& path);

}  // namespace platform
