// Running processes as the process-status functions see them: ids, program names and paths, and the
// program file a process runs.
#pragma once

#include "platform/win/UniqueHandle.h"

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

    // Ids of the processes whose image name is one of these, compared without regard to case; every
    // process when no snapshot could be taken. Nothing is opened.
    std::vector<DWORD> IdsNamed(const std::vector<std::wstring>& names) const;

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

// The full path the system makes of a path, the part of it that exists spelled long (8.3 parts and
// "." parts gone), without a trailing separator; "" when no full path can be made. Opens no file: it
// reads names only.
std::wstring ResolvedPath(const std::wstring& path);

// Whether two paths resolve to the same text (ResolvedPath): the same place by the same drive or share.
bool SamePath(const std::wstring& a, const std::wstring& b);

// A running process held open (limited query access), so that its id stays its own for as long as this
// is kept.
struct RunningProcess {
    DWORD pid = 0;
    std::wstring imagePath;
    UniqueHandle process;
};

// A program file as a running process is told by it, one rule for every program that looks: by the
// file itself when both it and the process's image can be opened (the volume's serial and the file's
// index there: every spelling of the file counts, a drive Z:, a share, a link to its folder, a hard link
// or a link to the file under another name; another file of its name does not); else, for a process of
// the file's name, by the image path resolved as the program's path is (SamePath). Never by a name
// alone: another user's program of that name in a folder nobody else may open is not this one, and
// neither is the folder's own program judged by name when its file is missing or cannot be read. The
// file is identified once, when this is made.
//
// What it costs: a process of the file's name (long or short) has its image opened wherever it lies, as
// it may be the folder's own started by any spelling. Any other process is looked at by its image's
// path first, which opens nothing: only an image on a local disk (told by the device its drive letter
// stands for) with the file's size and last write time is opened. So a program of another name started
// from a share that no longer answers holds no check.
class ProgramFile {
public:
    explicit ProgramFile(const std::wstring& path);

    // Whether a process whose image path is this one runs the program file.
    bool IsImage(const std::wstring& imagePath) const;

    // The first running process that runs it: its id to *pid and its image path to *imagePath.
    bool FindRunning(DWORD* pid = nullptr, std::wstring* imagePath = nullptr) const;

    // Every running process that runs it, held open.
    std::vector<RunningProcess> Running() const;

    // The processes of the file's name whose image cannot be opened (another user's folder, a drive or
    // share that has gone): no rule tells whether they run it.
    std::vector<RunningProcess> UntoldNamesakes() const;

private:
    struct Identity {
        bool known = false;
        DWORD volume = 0;
        ULONGLONG index = 0;
        ULONGLONG size = 0;
        FILETIME written{};

        bool SameFile(const Identity& other) const
        {
            return known && other.known && volume == other.volume && index == other.index;
        }
    };
    class LocalDrives;
    static Identity IdentityOf(const std::wstring& path);
    bool IsOwnName(const std::wstring& imagePath) const;
    bool Runs(const std::wstring& imagePath, LocalDrives& drives) const;
    // The running processes for which keep(image path, drives) holds; only the first unless all.
    template <typename Keep>
    std::vector<RunningProcess> Scan(bool all, Keep keep) const;
    // The processes that run the file (Runs); only the first unless all.
    std::vector<RunningProcess> ScanRunning(bool all) const;

    std::wstring m_resolved;
    Identity m_identity;
    std::vector<std::wstring> m_names;  // the image names a process of it can have
};

// The id of the process's main thread (of its threads, the one created first); 0 when none is listed.
DWORD MainThreadId(DWORD pid);

// The running module's full path (any length); empty on failure.
std::wstring ModuleFilePath(HMODULE module = nullptr);

// The folder of a path, without its trailing backslash (the text before the last backslash).
std::wstring ParentFolder(const std::wstring& path);

}  // namespace platform
