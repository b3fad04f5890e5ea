// What an update is about to replace in the program folder, kept aside until the update is whole, so
// that a failed one puts back exactly what was there. The backup's record says what each numbered
// place holds and how far the update came, so that a run ended from outside (a crash, a power cut) is
// completed by the next one. A backup that still holds anything not put back stays for the
// administrator.
#pragma once

#include "install/BackupRecord.h"
#include "install/InstallLog.h"

#include <windows.h>

#include <string>

namespace installer {

// A put-back that did not bring everything back goes over the entries again this many times, after a
// pause each: a program that is ending holds its file for a moment.
struct PutBackRetries {
    int times = 0;
    DWORD pauseMs = 0;
};

class InstallBackup {
public:
    // The backup is update\HlvnInstall.backup; log: where put-backs and failures are named.
    InstallBackup(std::wstring target, std::wstring update, const InstallLog& log, PutBackRetries retries = {});
    InstallBackup(const InstallBackup&) = delete;
    InstallBackup& operator=(const InstallBackup&) = delete;

    const std::wstring& Store() const { return m_store; }

    // What an earlier run left in the store, judged without touching anything. False (logged) when it
    // must stay as it is: a link is in it or it is one, or it holds copies under no record this
    // installer can read or under one that names a place an update may not replace.
    bool JudgeEarlier();
    // The earlier backup JudgeEarlier found, completed by its record: a finished (or put back)
    // update's copies deleted, an unfinished one's entries put back; a backup without copies under no
    // usable record deleted. True when the store is gone (or never was); false when something of it
    // could not be put back, or a link came into it meanwhile, and then it stays.
    bool CompleteEarlier();
    // Keeps what target\name holds now (attributes too), or that it held nothing, and records it;
    // false (logged with the backup's path, the Win32 error left) when it could not be kept, and then
    // nothing may replace it.
    bool Keep(const std::wstring& name, bool folder);
    // Every kept entry back, the last first: files and folders that were there as they were, what
    // was not there removed. Goes on past whatever cannot be put back and names each such file or
    // folder in the log; the backup is deleted only when everything came back. True when everything
    // came back and the backup is gone.
    bool PutBack();
    // The update is whole: the record says so first, then the kept copies go.
    void Finish();
    // Whether target\name is a whole file of one version: as it was before the update (never replaced
    // by the record's entries, or the same bytes as its kept copy), or the same bytes as the update's.
    bool IsOldOrNew(const std::wstring& name) const;
    // Makes target\name a whole file of one version again when it is neither old nor new: its old copy
    // put back from the backup, else (no old copy kept) the update's own copied in. Nothing may run or
    // hold that file meanwhile. True when it is old or new now.
    bool MakeWhole(const std::wstring& name);

private:
    enum class Earlier { None, Unrecorded, Recorded };

    bool PutBack(size_t index) const;
    // The first entry whose place holds the resolved path (the name itself, or a folder it lies in):
    // it kept what the path held before the update. The record's size when none does.
    size_t FirstEntryHolding(const std::wstring& resolved) const;
    bool PutBackOnce() const;
    bool Discard();
    bool StoreHoldsCopies() const;
    bool StoreHoldsNoLink() const;
    bool NamesAreReplaceable(const BackupRecord& record) const;
    std::wstring Place(size_t index) const;
    // The record written as m_record has it; a failure logged as "Could not <what>: ...".
    bool Record(const std::string& what);
    bool Failed(const std::string& what, const char* call, const std::wstring& path) const;

    std::wstring m_target;
    std::wstring m_update;
    std::wstring m_store;
    const InstallLog& m_log;
    PutBackRetries m_retries;
    BackupRecord m_record;
    Earlier m_earlier = Earlier::None;
};

}  // namespace installer
