// The record an update's backup keeps of itself: which numbered place holds which name, which names
// the update added, and how far the update came. It is replaced whole in one step, so a run ended at
// any point leaves either the record before or the record after.
#pragma once

#include <string>
#include <vector>

namespace installer {

enum class BackupState {
    Copying,   // the update is on its way: what the entries name comes back from the backup
    Finished,  // the update is whole: the copies are no longer needed
    PutBack,   // everything came back: the copies are no longer needed
};

struct BackupEntry {
    std::wstring name;     // relative to the program folder
    bool folder = false;   // a folder of [Directory], else a file
    bool existed = false;  // its old copy is in the entry's place; else the update added the name
};

struct BackupRecord {
    BackupState state = BackupState::Copying;
    std::vector<BackupEntry> entries;  // entry i's place is the backup's folder "i"
};

// The record's file in a backup folder.
std::wstring BackupRecordPath(const std::wstring& store);

// Writes the record beside the one in place, on the disk, and moves it over that one. Answers the
// call that failed (its Win32 error left) or nullptr.
const char* WriteBackupRecord(const std::wstring& store, const BackupRecord& record);

// False when there is no record, or when it is not one this installer wrote.
bool ReadBackupRecord(const std::wstring& store, BackupRecord& record);

}  // namespace installer
