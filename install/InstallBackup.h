// What an update is about to replace in the program folder, kept aside until the update is whole, so
// that a failed one puts back exactly what was there. A backup that still holds anything not put back
// stays for the administrator; nothing here deletes it.
#pragma once

#include "install/InstallLog.h"

#include <string>
#include <vector>

namespace installer {

class InstallBackup {
public:
    // store is a folder of the installer's own that does not exist yet.
    InstallBackup(std::wstring target, std::wstring store);
    InstallBackup(const InstallBackup&) = delete;
    InstallBackup& operator=(const InstallBackup&) = delete;

    // Keeps what target\name holds now (attributes too), or that it held nothing; false (the Win32
    // error left) when it could not be kept, and then nothing may replace it.
    bool Keep(const std::wstring& name, bool folder);
    // Every kept entry back, the last first: files and folders that were there as they were, what
    // was not there removed. Goes on past whatever cannot be put back and names each such file or
    // folder in the log; the backup is deleted only when everything came back. False when anything
    // could not be put back.
    bool PutBack(const InstallLog& log);
    // The update stays: the kept copies go.
    void Discard();

private:
    struct Entry {
        std::wstring name;
        std::wstring kept;  // where the copy is; each entry has a place of its own
        bool folder;
        bool existed;
    };

    bool PutBack(const Entry& entry, const InstallLog& log) const;

    std::wstring m_target;
    std::wstring m_store;
    std::vector<Entry> m_entries;
};

}  // namespace installer
