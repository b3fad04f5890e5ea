// The run lock through HlvnInstall.exe, with a stand-in service program (tools/fakelauncher) in the
// program folder and its update: the lock's file stays and lets only administrators and the system in,
// the accesses any user can have to it stop no run, a file of its name left with a wider access list is
// replaced (or, held by a program that will not let it go, named in the refusal), a folder or a link of
// that name is refused with nothing touched, and a run ended while a program it started still runs
// leaves the folder locked until that program has ended. The backup a run keeps lets only its owner
// and the system in as well.
#include "platform/win/ProcessList.h"
#include "tests/install/InstallLogTexts.h"
#include "tests/service/LauncherTestSupport.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <functional>
#include <sstream>

namespace {

using namespace launchertest;
using installtest::Narrow;

constexpr DWORD kInstallerMs = 60000;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr const wchar_t* kLockName = L"HlvnInstall.lock";

struct FileId {
    DWORD volume = 0;
    ULONGLONG index = 0;
    bool operator==(const FileId&) const = default;
};

// The file's access list as the system reads it back (an SDDL text for the messages), and whether it
// lets in nobody but its owner, the system and administrators; its owner must be one of this test's
// account, the system and administrators. Under Wine the list comes back from the file's Unix mode: a
// file made without an access list of its own lets Everyone read.
struct AccessList {
    std::string text;
    bool ownerAndSystemOnly = false;
};

AccessList AccessListOf(HANDLE file)
{
    AccessList list;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, what, &owner, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
        list.text = "no access list read";
        return list;
    }
    const UniqueSecurityDescriptor held(sd);
    char* text = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(sd, SDDL_REVISION_1, what, &text, nullptr)) {
        list.text = text;
        LocalFree(text);
    }
    UniqueHandle token;
    std::vector<BYTE> user(256);
    DWORD size = 0;
    const bool known = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()) &&
                       GetTokenInformation(token.get(), TokenUser, user.data(), static_cast<DWORD>(user.size()), &size);
    auto systemOrAdministrators = [](PSID sid) {
        return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
    };
    if (!owner || !dacl || !known ||
        !(systemOrAdministrators(owner) || EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid)))
        return list;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return list;
        const BYTE type = static_cast<ACE_HEADER*>(ace)->AceType;
        if (type == ACCESS_DENIED_ACE_TYPE) continue;
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        if (type != ACCESS_ALLOWED_ACE_TYPE || !(systemOrAdministrators(sid) || EqualSid(sid, owner))) return list;
    }
    list.ownerAndSystemOnly = true;
    return list;
}

class InstallerRunLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::wstring launcher = BuiltProgram("HALVANE_FAKELAUNCHER_EXE");
        for (const std::wstring at : {L"", L"update\\"}) ASSERT_TRUE(folder.Put(launcher, at + L"HalvaneLauncher.exe"));
        ASSERT_TRUE(folder.Put(BuiltProgram("HALVANE_INSTALLER_EXE"), L"update\\HlvnInstall.exe"));
        ASSERT_TRUE(folder.Write(L"Halvane.exe", "the old tray program"));
        ASSERT_TRUE(folder.Write(L"update\\Halvane.exe", "the new tray program"));
        ASSERT_TRUE(folder.Write(L"update\\HlvnInstall.ini",
                                 "[General]\r\nLogFlag=1\r\n[SERVICE_EXE]\r\nHalvaneLauncher.exe\r\n"
                                 "[APP_EXE]\r\nHalvane.exe\r\n[File]\r\nreadme.txt\r\n"
                                 "[Timing]\r\nCheckIntervalMs=50\r\nRetryIntervalMs=100\r\n"));
        WriteOldReadme();
        ASSERT_TRUE(folder.Write(L"update\\readme.txt", "new"));
    }

    void WriteOldReadme() { ASSERT_TRUE(folder.Write(L"readme.txt", "old")); }

    RunResult RunInstaller()
    {
        RunResult run = RunProgram(folder.File(L"update\\HlvnInstall.exe"), L"", kInstallerMs);
        EXPECT_TRUE(run.ended);
        return run;
    }

    std::vector<std::string> LogTexts() const
    {
        return installtest::InstallLogTexts(folder.File(L"update\\InstallLog.txt"));
    }
    std::string LastLogText() const
    {
        const std::vector<std::string> texts = LogTexts();
        return texts.empty() ? std::string() : texts.back();
    }
    bool Logged(const std::string& text) const
    {
        const std::vector<std::string> texts = LogTexts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    // The stand-in service program's lines ("<pid> -ku", "<pid> -i", "<pid> held").
    std::vector<TrayEvent> LauncherEvents() const
    {
        std::vector<TrayEvent> events;
        std::istringstream lines(ReadWholeFile(folder.File(L"FakeLauncher.log")));
        TrayEvent e;
        while (lines >> e.pid >> e.event) events.push_back(e);
        return events;
    }

    // The lock's file itself, looked at as anyone may (no data access, never through a Windows link).
    UniqueHandle LookAtLockFile() const
    {
        return UniqueHandle(CreateFileW(LockPath().c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                        nullptr));
    }

    FileId LockFileId() const
    {
        UniqueHandle look = LookAtLockFile();
        BY_HANDLE_FILE_INFORMATION info{};
        if (!look || !GetFileInformationByHandle(look.get(), &info)) return {};
        return {info.dwVolumeSerialNumber, (ULONGLONG{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    }

    // After a run: the lock's file is there, a plain file, and lets in only its owner and the system.
    void ExpectLockFileStaysOwnersAndSystemsOnly() const
    {
        UniqueHandle look = LookAtLockFile();
        ASSERT_TRUE(look) << "the lock file went with the run: " << GetLastError();
        BY_HANDLE_FILE_INFORMATION info{};
        ASSERT_TRUE(GetFileInformationByHandle(look.get(), &info));
        EXPECT_EQ(0u, info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
        const AccessList list = AccessListOf(look.get());
        EXPECT_TRUE(list.ownerAndSystemOnly) << "the lock file lets others in: " << list.text;
    }

    void ExpectUpdated()
    {
        EXPECT_EQ("new", ReadWholeFile(folder.File(L"readme.txt")));
        EXPECT_EQ("the new tray program", ReadWholeFile(folder.File(L"Halvane.exe")));
    }

    // A run that was refused touched nothing: no service program was run, no file copied or kept.
    void ExpectNothingTouched(size_t launcherEventsBefore)
    {
        EXPECT_EQ(launcherEventsBefore, LauncherEvents().size()) << "the refused run ran the service program";
        EXPECT_EQ("old", ReadWholeFile(folder.File(L"readme.txt")));
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(folder.File(L"update\\HlvnInstall.backup").c_str()));
    }

    // Runs the installer that ends itself at the point, as a crash or a power cut would end it.
    RunResult RunInstallerEndedAt(const char* point)
    {
        SetEnvironmentVariableA("HALVANE_INSTALLER_HALT", point);
        RunResult run = RunInstaller();
        SetEnvironmentVariableA("HALVANE_INSTALLER_HALT", nullptr);
        return run;
    }

    DWORD LauncherPid(const std::string& event) const
    {
        for (const TrayEvent& e : LauncherEvents())
            if (e.event == event) return e.pid;
        return 0;
    }

    bool ProgramOfTheFolderRuns() const
    {
        const std::wstring prefix = folder.Path() + L"\\";
        for (DWORD pid : platform::EnumerateProcessIds()) {
            const std::wstring image = ProcessPath(pid);
            if (image.size() > prefix.size() && platform::EqualsNoCase(image.substr(0, prefix.size()), prefix))
                return true;
        }
        return false;
    }

    std::wstring LockPath() const { return folder.File(kLockName); }
    std::string LockLine() const { return Narrow(folder.Path()) + " (it holds HlvnInstall.lock)"; }

    ProgramFolder folder{L"runlock"};
};

// The lock's file is made once, with an access list of its own, and stays: after a run it lets in
// only its owner and the system, and the next run takes the same file.
TEST_F(InstallerRunLockTest, TheLockFileStaysAndLetsOnlyItsOwnerAndTheSystemIn)
{
    RunResult run = RunInstaller();
    ASSERT_EQ(0u, run.exitCode) << LastLogText();
    ExpectUpdated();
    ASSERT_NO_FATAL_FAILURE(ExpectLockFileStaysOwnersAndSystemsOnly());
    const FileId made = LockFileId();
    WriteOldReadme();
    run = RunInstaller();
    EXPECT_EQ(0u, run.exitCode) << LastLogText();
    ExpectUpdated();
    EXPECT_TRUE(made == LockFileId()) << "the lock file was made again";
    ExpectLockFileStaysOwnersAndSystemsOnly();
}

// What any user may open of a file in the program folder (its attributes, and on Windows nothing more
// of this one), or an administrator's program that changes access lists, held through a run: the run
// goes in and the file stays as it was.
TEST_F(InstallerRunLockTest, HandlesOnTheLockFileThatStopNoRun)
{
    ASSERT_EQ(0u, RunInstaller().exitCode) << LastLogText();
    const FileId made = LockFileId();
    const struct {
        const char* what;
        DWORD access;
    } cases[] = {
        {"its attributes", FILE_READ_ATTRIBUTES},
        {"its access list and a wait", READ_CONTROL | SYNCHRONIZE},
        {"its access list to change it", READ_CONTROL | WRITE_DAC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteOldReadme();
        UniqueHandle holder(CreateFileW(LockPath().c_str(), c.access, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(holder) << GetLastError();
        RunResult run = RunInstaller();
        EXPECT_EQ(0u, run.exitCode) << LastLogText();
        ExpectUpdated();
        EXPECT_TRUE(made == LockFileId());
        ExpectLockFileStaysOwnersAndSystemsOnly();
    }
}

// A file of the lock's name that lets others in (an earlier installer's, left by a power cut with the
// folder's access list, or one with Everyone's full control) is moved aside and a new one made, also
// while a program holds it that lets it be deleted; that program keeps its handle on the old file and
// can do nothing to the new one. One held by a program that does not let it be deleted stops the run,
// which names the file and touches nothing; once that program lets go, the next run replaces it.
TEST_F(InstallerRunLockTest, LeftOverLockFilesThatLetOthersInAreReplaced)
{
    const struct {
        const char* what;
        const wchar_t* sddl;  // null: the folder's own, as an earlier installer made it
        DWORD access;         // of the program that holds it; 0: nobody holds it
        DWORD share;
        bool readOnly = false;
    } cases[] = {
        {"an earlier installer's, nobody holding it", nullptr, 0, 0},
        {"an earlier installer's, read by a program with full sharing", nullptr, GENERIC_READ, kShareAll},
        {"Everyone's full control, its access list held to be changed", L"D:(A;;FA;;;WD)", READ_CONTROL | WRITE_DAC,
         kShareAll},
        {"Everyone's full control, written by a program with full sharing", L"D:(A;;FA;;;WD)",
         GENERIC_READ | GENERIC_WRITE, kShareAll},
        {"an earlier installer's, made read-only, read by a program with full sharing", nullptr, GENERIC_READ,
         kShareAll, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteOldReadme();
        DeleteFileW(LockPath().c_str());
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (c.sddl) {
            ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1, &sd, nullptr));
        }
        const UniqueSecurityDescriptor heldSd(sd);
        SECURITY_ATTRIBUTES sa{sizeof(sa), sd, FALSE};
        UniqueHandle made(CreateFileW(LockPath().c_str(), GENERIC_WRITE, kShareAll, sd ? &sa : nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(made) << GetLastError();
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(made.get(), "left behind", 11, &written, nullptr));
        made.reset();
        if (c.readOnly) {
            ASSERT_TRUE(SetFileAttributesW(LockPath().c_str(), FILE_ATTRIBUTE_READONLY));
        }
        ASSERT_FALSE(AccessListOf(LookAtLockFile().get()).ownerAndSystemOnly) << "the left-over lets nobody else in";
        UniqueHandle holder;
        if (c.access) {
            holder.reset(CreateFileW(LockPath().c_str(), c.access, c.share, nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(holder) << GetLastError();
        }

        RunResult run = RunInstaller();
        EXPECT_EQ(0u, run.exitCode) << LastLogText();
        ExpectUpdated();
        EXPECT_TRUE(Logged("Replaced " + Narrow(LockPath()) + ": its access list let other users in"));
        EXPECT_EQ("", ReadWholeFile(LockPath())) << "the left-over was kept";
        ExpectLockFileStaysOwnersAndSystemsOnly();
        if ((c.access & WRITE_DAC) && holder) {
            // Its holder widens the old file's access list again: the new one is not that file.
            ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
                      SetSecurityInfo(holder.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                      nullptr, nullptr));
            ExpectLockFileStaysOwnersAndSystemsOnly();
        }
        // Deleted once its holder lets go; until then it is in nobody's way under a name of its own.
        holder.reset();
        WIN32_FIND_DATAW found;
        EXPECT_FALSE(UniqueFindHandle(FindFirstFileW(folder.File(L"HlvnInstall.lock.*.old").c_str(), &found)))
            << "the left-over stays as " << Narrow(found.cFileName);
    }

    // Held by a program that shares reading and writing but not deletion: it cannot be moved aside.
    WriteOldReadme();
    DeleteFileW(LockPath().c_str());
    ASSERT_TRUE(folder.Write(kLockName, "left behind"));
    UniqueHandle holder(CreateFileW(LockPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);
    const size_t before = LauncherEvents().size();
    RunResult run = RunInstaller();
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), run.exitCode);
    EXPECT_EQ("Not started: another program holds " + Narrow(LockPath()) +
                  ", whose access list lets other users in: close that program",
              LastLogText());
    ExpectNothingTouched(before);
    EXPECT_EQ("left behind", ReadWholeFile(LockPath()));
    holder.reset();
    run = RunInstaller();
    EXPECT_EQ(0u, run.exitCode) << LastLogText();
    ExpectUpdated();
    ExpectLockFileStaysOwnersAndSystemsOnly();
}

// A folder or a link of the lock's name (a folder link, a Unix link to a file, which Wine shows as the
// plain file it points to and opens through it) is no file of the folder the lock may use: the run
// names it, touches nothing, and leaves it and what it points to as they are.
TEST_F(InstallerRunLockTest, NoPlainFileOfTheLocksNameIsRefusedWithNothingTouched)
{
    const std::wstring outside = folder.Root() + L"\\outside";
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    ASSERT_TRUE(WriteWholeFile(outside + L"\\file.txt", "outside"));
    // A file only administrators may open, as the lock's own file would be.
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;BA)(A;;FA;;;SY)", SDDL_REVISION_1,
                                                                     &sd, nullptr));
    const UniqueSecurityDescriptor heldSd(sd);
    SECURITY_ATTRIBUTES sa{sizeof(sa), sd, FALSE};
    UniqueHandle privateFile(CreateFileW((outside + L"\\private.lock").c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(privateFile);
    privateFile.reset();
    const std::string lock = Narrow(LockPath());
    const struct {
        const char* what;
        std::function<bool()> make;
        std::string refusal;
    } cases[] = {
        {"a folder with a file in it", [&] { return folder.Write(L"HlvnInstall.lock\\kept.txt", "kept"); },
         "Not started: " + lock + " is a folder, not the installer's lock file: remove it"},
        {"a folder link", [&] { return MakeFolderLink(outside, LockPath()); },
         "Not started: " + lock + " is a link to " + Narrow(outside) +
             ", not the installer's lock file: remove the link"},
        {"a Unix link to a file others may read", [&] { return MakeFileLink(outside + L"\\file.txt", LockPath()); },
         "Not started: " + lock + " is a link to " + Narrow(outside) +
             "\\file.txt, not the installer's lock file: remove the link"},
        {"a Unix link to a file only administrators may open",
         [&] { return MakeFileLink(outside + L"\\private.lock", LockPath()); },
         "Not started: " + lock + " is a link to " + Narrow(outside) +
             "\\private.lock, not the installer's lock file: remove the link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.make());
        const size_t before = LauncherEvents().size();
        RunResult run = RunInstaller();
        EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), run.exitCode);
        EXPECT_EQ(c.refusal, LastLogText());
        ExpectNothingTouched(before);
        EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(LockPath().c_str()));
        if (&c == cases) {
            EXPECT_EQ("kept", ReadWholeFile(LockPath() + L"\\kept.txt"));
        }
        EXPECT_EQ("outside", ReadWholeFile(outside + L"\\file.txt"));
        EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((outside + L"\\private.lock").c_str()));
        RemoveLeftovers(LockPath());  // the link itself, never what it points to
        ASSERT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(LockPath().c_str()));
    }
}

// The backup's store, which a run ended midway leaves, lets only its owner and the system in: a user
// who could read a kept copy could hold it without sharing its deletion, and every later run would
// stop at the backup it cannot complete (1604). Under Wine what is made inside the store takes no
// access list from it; on Windows it inherits the store's.
TEST_F(InstallerRunLockTest, TheBackupLetsOnlyItsOwnerAndTheSystemIn)
{
    RunResult run = RunInstallerEndedAt("finished");
    ASSERT_EQ(static_cast<DWORD>(ERROR_PROCESS_ABORTED), run.exitCode) << LastLogText();
    const std::wstring store = folder.File(L"update\\HlvnInstall.backup");
    UniqueHandle look(CreateFileW(store.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(look) << "no backup left: " << GetLastError();
    const AccessList list = AccessListOf(look.get());
    EXPECT_TRUE(list.ownerAndSystemOnly) << "the backup lets others in: " << list.text;
    look.reset();
    run = RunInstaller();
    EXPECT_EQ(0u, run.exitCode) << LastLogText();
    ExpectUpdated();
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(store.c_str()));
}

// A run ended from outside while the service program it started still runs (its -i, held by the test)
// leaves the folder locked: the next run answers 1618, names the lock's file and touches nothing for
// as long as that program runs; once it has ended, the next run goes in.
TEST_F(InstallerRunLockTest, RunEndedWhileItsServiceProgramRunsKeepsTheFolderLocked)
{
    const std::wstring hold = L"HalvaneFakeLauncherHold" + std::to_wstring(GetCurrentProcessId());
    UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, hold.c_str()));
    ASSERT_TRUE(release);
    SetEnvironmentVariableW(L"HALVANE_FAKELAUNCHER_HOLD", hold.c_str());
    RunResult run = RunInstallerEndedAt("service:2");
    SetEnvironmentVariableW(L"HALVANE_FAKELAUNCHER_HOLD", nullptr);
    ASSERT_EQ(static_cast<DWORD>(ERROR_PROCESS_ABORTED), run.exitCode) << "not ended at its -i";
    DWORD held = 0;
    ASSERT_TRUE(WaitUntil([&] { return (held = LauncherPid("held")) != 0; }, kInstallerMs)) << "no -i held";
    UniqueHandle child(OpenProcess(SYNCHRONIZE, FALSE, held));
    ASSERT_TRUE(child);

    WriteOldReadme();
    const size_t before = LauncherEvents().size();
    run = RunInstaller();
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSTALL_ALREADY_RUNNING), run.exitCode) << LastLogText();
    EXPECT_EQ("Not started: another installer runs for " + LockLine(), LastLogText());
    ExpectNothingTouched(before);
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(child.get(), 0)) << "the held -i ended";

    SetEvent(release.get());
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(child.get(), kInstallerMs));
    run = RunInstaller();
    EXPECT_EQ(0u, run.exitCode) << LastLogText();
    ExpectUpdated();
    ExpectLockFileStaysOwnersAndSystemsOnly();
}

// A run ended from outside at any point of its road, its service program's start included, leaves the
// lock to the next run once the programs it started have ended; that run finishes the update, and the
// lock's file is the one made at the first run.
TEST_F(InstallerRunLockTest, RunEndedAtAnyPointLeavesTheLockToTheNextRun)
{
    ASSERT_EQ(0u, RunInstaller().exitCode) << LastLogText();
    const FileId made = LockFileId();
    for (const char* point : {"backup", "copy", "finished", "discard", "service:1", "service:2"}) {
        SCOPED_TRACE(point);
        WriteOldReadme();
        RunResult run = RunInstallerEndedAt(point);
        ASSERT_EQ(static_cast<DWORD>(ERROR_PROCESS_ABORTED), run.exitCode) << "not ended at " << point;
        // A program started just before the end may not have written its line yet: every program of
        // the folder, whatever it wrote.
        ASSERT_TRUE(WaitUntil([&] { return !ProgramOfTheFolderRuns(); }, kInstallerMs));
        run = RunInstaller();
        EXPECT_EQ(0u, run.exitCode) << LastLogText();
        ExpectUpdated();
        EXPECT_TRUE(made == LockFileId()) << "the lock file was made again";
        ExpectLockFileStaysOwnersAndSystemsOnly();
    }
}

}  // namespace
