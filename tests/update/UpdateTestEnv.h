// The update tests' own world: a scratch program folder (removed with its tree), per-run registry keys
// for every place the update components read, the log, a host that records what the components ask of
// the main dialog, and the fake local web-service program.
#pragma once

#include "tests/support/PeerProcess.h"
#include "tests/support/TestSupport.h"
#include "tray/AppLog.h"
#include "update/UpdateEnvironment.h"
#include "update/RegisteredDevice.h"
#include "update/UpdateHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <string>
#include <vector>

namespace updatetest {

class UpdateTestEnv {
    // First: the log below lives in it. A blank in its name, as under Program Files.
    testsupport::ScratchDir m_dir{"upd dir"};

public:
    UpdateTestEnv();
    ~UpdateTestEnv();
    UpdateTestEnv(const UpdateTestEnv&) = delete;
    UpdateTestEnv& operator=(const UpdateTestEnv&) = delete;

    UpdateEnvironment env;
    CAppLog log;

    const CString& Folder() const { return env.tray.programFolder; }
    CString File(const char* name) const { return env.tray.FilePath(name); }
    std::string Read(const char* name) const { return testsupport::ReadFileText(File(name)); }
    bool Write(const char* name, const std::string& text) const { return testsupport::WriteFileText(File(name), text); }
    bool Exists(const char* name) const { return GetFileAttributesA(File(name)) != INVALID_FILE_ATTRIBUTES; }
    std::string Log() const { return Read("HalvaneLog.txt"); }
    bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }
    int LoggedCount(const std::string& text) const;

    // Registry values under this run's keys (subkey relative to them).
    void SetString(const RegLocation& where, const char* name, const char* value) const;
    void SetDword(const RegLocation& where, const char* name, DWORD value) const;
    RegLocation Key(const char* subkey) const { return RegLocation{HKEY_CURRENT_USER, m_regBase + "\\" + subkey}; }
    void SetDotNetInstalled(bool installed) const;

    // Puts the fake local web-service program in place as webservice\Tbvw.exe, listening on a free
    // port that env names; settings are peer.ini lines ("mode=split").
    void PlaceWebService(const std::vector<std::string>& settings);
    std::string WebServiceRecord() const;

private:
    CString m_regBase;
};

// The English text of a string of the tray program's table ("" for ids the tests do not use).
const char* EnglishText(UINT id);

using testsupport::RemoveTree;
unsigned short FreeLoopbackPort();
bool CopyTool(const char* tool, const CString& to);

// Records what the update components ask of the main dialog; message boxes are answered from a queue
// (IDOK when it is empty).
class RecordingHost : public IUpdateHost {
public:
    HWND OwnerWindow() const override { return m_window.Handle(); }
    HINSTANCE ResourceModule() const override { return GetModuleHandleA(nullptr); }
    CString LoadText(UINT id) override;
    int ShowMessageBox(const CString& text, UINT buttons) override;
    void ShowBalloon(const CString& text, UINT titleId, DWORD infoFlags, UINT seconds) override;
    void ShowIconWithTooltip(UINT tooltipId) override;
    void SetUpdateMenuBits(DWORD bits) override { menuBits.push_back(bits); }
    bool IsDotNetTimerAlive() const override { return dotNetTimerAlive; }
    void StartDotNetTimer() override;
    bool IsPhoneAttached() const override { return phoneAttached; }
    BOOL CheckCorvaAppRunning() override { return corvaAppRunning ? TRUE : FALSE; }
    void StartUpdateCheck() override { ++updateChecksStarted; }
    void ArmTimer(UINT_PTR id, ULONGLONG periodMs) override
    {
        timers.push_back({static_cast<UINT>(id), static_cast<DWORD>(periodMs)});
    }
    void KillTimer(UINT_PTR id) override { killedTimers.push_back(static_cast<UINT>(id)); }
    void WriteKzumCheckTime() override { ++checkTimesWritten; }

    struct Balloon {
        std::string text;
        UINT title;
        DWORD flags;
        UINT seconds;
    };
    struct Timer {
        UINT id;
        DWORD periodMs;
    };
    std::vector<Balloon> balloons;
    std::vector<std::string> messageBoxes;
    std::deque<int> answers;
    std::vector<DWORD> menuBits;
    std::vector<UINT> tooltips;
    std::vector<Timer> timers;
    std::vector<UINT> killedTimers;
    int checkTimesWritten = 0;
    volatile LONG dotNetTimersStarted = 0;
    volatile bool dotNetTimerAlive = false;
    // The next calls of StartDotNetTimer that throw std::bad_alloc, as a host out of memory would.
    std::atomic<int> dotNetTimerFailures{0};
    bool phoneAttached = false;
    bool corvaAppRunning = false;
    int updateChecksStarted = 0;

    // Registered messages posted to the host window, pumped on this thread.
    using Posted = testsupport::RecordingWindow::Message;
    std::vector<Posted> TakePosted();
    bool PumpUntilPosted(UINT id, size_t count, DWORD timeoutMs);

private:
    testsupport::RecordingWindow m_window;
};

// The local date offsetDays from now, "%Y%m%d".
CString LocalDate(int offsetDays);
// A registered phone of the tests; its BP_Flex "flex-<serial>" lets the fake service pick a reply.
RegisteredDevice TestDevice(const char* serial, const char* checked, const char* status = "0", const char* remind = "");

}  // namespace updatetest

namespace updatetest {

// The signed fixtures made at build time (HALVANE_SIGNED): signed.exe, other.exe, lookalike.exe,
// tampered.exe, unsigned.exe, root.cer, signer.sha1.
CString SignedFixture(const char* name);

// The test root in the machine's trusted roots for the life of the test program (programs that use it
// hold the "trustroot" lock).
class TrustedTestRoot : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace updatetest
