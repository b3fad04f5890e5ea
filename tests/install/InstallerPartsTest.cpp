// The installer's parts: HlvnInstall.ini sections of any length, the edition chosen for each Windows
// version, the names that are refused, folder copies and deletions (links not followed) and the
// entries of InstallLog.txt; the backup's put-back and its failures.
#include "install/DirectoryTree.h"
#include "install/FolderRunLock.h"
#include "install/InstallBackup.h"
#include "install/InstallLog.h"
#include "install/InstallerSettings.h"
#include "platform/win/ProcessList.h"
#include "tests/service/LauncherTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <thread>
#include <vector>

namespace {

using namespace installer;
using launchertest::DriveZSpelling;
using launchertest::MakeFolderLink;
using launchertest::ProgramFolder;
using launchertest::ReadWholeFile;

// The short (8.3) spelling Windows gives an existing path; empty when it gives none.
std::wstring ShortSpelling(const std::wstring& path)
{
    wchar_t spelled[MAX_PATH] = {};
    const DWORD n = GetShortPathNameW(path.c_str(), spelled, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(spelled, n) : std::wstring();
}

std::wstring LastPart(const std::wstring& path)
{
    return path.substr(path.find_last_of(L'\\') + 1);
}

TEST(InstallerSettingsTest, SectionsAreReadWholeHoweverLong)
{
    ProgramFolder folder(L"ini");
    std::string ini = "[APP_EXE]\r\nHalvane.exe=odd but whole\r\n[File]\r\n";
    std::vector<std::wstring> expected;
    for (int i = 0; i < 40; ++i) {
        std::string name = "data_file_number_" + std::to_string(i) + ".txt";
        ini += name + "\r\n";
        expected.emplace_back(name.begin(), name.end());
    }
    ASSERT_TRUE(folder.Write(L"HlvnInstall.ini", ini));
    const std::wstring path = folder.File(L"HlvnInstall.ini");

    EXPECT_EQ(expected, ReadIniSection(path, L"File"));
    InstallerSettings s = ReadInstallerSettings(path, L"SERVICE_EXE");
    EXPECT_EQ(L"Halvane.exe=odd but whole", s.appFile);
    EXPECT_EQ(40u, s.files.size());
    EXPECT_TRUE(s.serviceFile.empty());
    EXPECT_EQ(1, s.logFlag);

    InstallerSettings missing = ReadInstallerSettings(folder.File(L"absent.ini"), L"SERVICE_EXE");
    EXPECT_EQ(1, missing.logFlag);
    EXPECT_TRUE(missing.appFile.empty() && missing.files.empty() && missing.directories.empty());
}

TEST(InstallerSettingsTest, EveryWindowsVersionHasTheNearestEdition)
{
    const struct {
        DWORD major, minor;
        const wchar_t* section;
    } cases[] = {
        {4, 0, L"SERVICE_W2K_EXE"}, {5, 0, L"SERVICE_W2K_EXE"}, {5, 1, L"SERVICE_EXE"},  {5, 2, L"SERVICE_EXE"},
        {6, 0, L"SERVICE_EXE"},     {6, 1, L"SERVICE_EXE"},     {10, 0, L"SERVICE_EXE"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.section, ServiceSectionFor(c.major, c.minor)) << c.major << "." << c.minor;
}

TEST(InstallerSettingsTest, NamesAreJudgedByTheirResolvedPath)
{
    const std::wstring folder = L"C:\\Program Files\\Halvane";
    const struct {
        const wchar_t* name;
        bool inside;
        bool plain;
    } cases[] = {
        {L"Halvane.exe", true, true},
        {L"kvqslang\\LangDe.dll", true, false},
        {L"Docs/sub", true, false},
        {L".hidden", true, true},
        {L"", false, false},
        {L"..", false, false},
        {L"..\\outside.txt", false, false},
        {L"kvqslang\\..\\..\\outside.txt", false, false},
        {L".", false, false},
        // Windows drops trailing dots and blanks: each of these is the folder itself or a twin.
        {L"...", false, false},
        {L".. ", false, false},
        {L". .", false, false},
        {L"update.", false, false},
        {L"Docs\\sub ", false, false},
        {L"Docs\\", false, false},
        // Devices, in any folder and with any extension.
        {L"CON", false, false},
        {L"NUL", false, false},
        {L"com1", false, false},
        {L"AUX", false, false},
        {L"LPT9.log", false, false},
        {L"x\\nul.txt", false, false},
        {L"nul .txt", false, false},
        {L"COM10", true, true},
        {L"C:\\Windows\\x.dll", false, false},
        {L"\\Windows", false, false},
        {L"/etc", false, false},
        {L"file.txt:stream", false, false},
        {L"a\" -x \"b", false, false},
        {L"*.dll", false, false},
    };
    for (const auto& c : cases) {
        std::string label(c.name, c.name + wcslen(c.name));
        EXPECT_EQ(c.inside, IsNameInsideFolder(folder, c.name)) << label;
        EXPECT_EQ(c.plain, IsPlainFileName(c.name)) << label;
    }
}

// A short (8.3) spelling names the same place as the long one: the update's folder is refused under
// it too.
TEST(InstallerSettingsTest, ShortSpellingsAreJudgedAsTheLongNames)
{
    ProgramFolder folder(L"short");
    ASSERT_TRUE(folder.Write(L"update of this program\\HlvnInstall.ini", ""));
    const std::wstring update = folder.File(L"update of this program");
    const std::wstring shortName = LastPart(ShortSpelling(update));
    ASSERT_FALSE(shortName.empty());
    ASSERT_NE(L"update of this program", shortName) << "no short name to try";

    EXPECT_TRUE(IsReplaceableName(folder.Path(), update, L"Docs"));
    for (const std::wstring& name : {shortName, shortName + L"\\HlvnInstall.ini", shortName + L"\\absent.txt"})
        EXPECT_FALSE(IsReplaceableName(folder.Path(), update, name)) << std::string(name.begin(), name.end());
}

// The run lock is a file of the folder held without sharing: one an earlier installer left behind,
// which the folder's access list lets users read, is replaced; every spelling of the folder (a short
// one, drive Z:, a link to it) meets the one file and is told which file stands in its way; another
// folder's lock is apart; no update may name its file under any spelling; and once its holder lets go
// the file stays, and the lock is free for every spelling.
TEST(FolderRunLockTest, EverySpellingOfTheFolderMeetsOneLock)
{
    ProgramFolder folder(L"lock");
    ASSERT_TRUE(folder.Write(L"update of this program\\HlvnInstall.ini", ""));
    const std::wstring update = folder.File(L"update of this program");
    const std::wstring shortUpdate = ShortSpelling(update);
    ASSERT_FALSE(shortUpdate.empty());
    std::vector<std::wstring> spellings = {shortUpdate + L"\\..", DriveZSpelling(folder.Path())};
    const std::wstring linked = folder.Root() + L"\\linked";
    if (MakeFolderLink(folder.Path(), linked)) spellings.push_back(linked);
    const std::wstring lockFile = RunLockPath(folder.Path());
    ASSERT_TRUE(folder.Write(L"HlvnInstall.lock", "left behind"));
    {
        const FolderRunLock held(folder.Path());
        ASSERT_TRUE(held.Held()) << held.Refusal();
        EXPECT_EQ("Replaced " + Narrow(lockFile) + ": its access list let other users in", held.Note());
        for (const std::wstring& spelling : spellings) {
            const FolderRunLock second(spelling);
            EXPECT_FALSE(second.Held()) << Narrow(spelling);
            EXPECT_EQ(static_cast<DWORD>(ERROR_INSTALL_ALREADY_RUNNING), second.Error());
            EXPECT_EQ("Not started: another installer runs for " + Narrow(spelling) + " (it holds HlvnInstall.lock)",
                      second.Refusal());
        }
        EXPECT_TRUE(FolderRunLock(update).Held());

        const std::wstring shortName = LastPart(ShortSpelling(lockFile));
        ASSERT_FALSE(shortName.empty());
        for (const std::wstring& name :
             {std::wstring(L"HlvnInstall.lock"), std::wstring(L"HLVNINSTALL.LOCK"), shortName})
            EXPECT_FALSE(IsReplaceableName(folder.Path(), update, name)) << Narrow(name);
    }
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(lockFile.c_str())) << "the lock file went with its holder";
    for (const std::wstring& spelling : spellings) {
        const FolderRunLock again(spelling);
        EXPECT_TRUE(again.Held()) << Narrow(spelling) << ": " << again.Refusal();
        EXPECT_EQ("", again.Note()) << Narrow(spelling);
    }
    launchertest::RemoveLeftovers(linked);
}

// Runs that meet the lock while one of them moves a left-over aside (an earlier installer's, which lets
// users read) are told that another installer runs, never that another program holds it: each round,
// many runs at once over a left-over, and exactly one of them holds the lock.
TEST(FolderRunLockTest, RunsMeetingALeftOverBeingReplacedAreToldAnotherInstallerRuns)
{
    constexpr int kRounds = 20;
    constexpr int kRuns = 24;
    ProgramFolder folder(L"lockrace");
    const std::string line =
        "Not started: another installer runs for " + Narrow(folder.Path()) + " (it holds HlvnInstall.lock)";
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        DeleteFileW(RunLockPath(folder.Path()).c_str());
        ASSERT_TRUE(folder.Write(L"HlvnInstall.lock", "left behind"));
        std::vector<std::unique_ptr<FolderRunLock>> locks(kRuns);
        const UniqueHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        std::vector<std::thread> runs;
        for (auto& lock : locks)
            runs.emplace_back([&] {
                WaitForSingleObject(go.get(), 10000);
                lock = std::make_unique<FolderRunLock>(folder.Path());
            });
        SetEvent(go.get());
        for (std::thread& run : runs) run.join();
        int held = 0;
        for (const auto& lock : locks) {
            held += lock->Held();
            if (!lock->Held()) {
                EXPECT_EQ(static_cast<DWORD>(ERROR_INSTALL_ALREADY_RUNNING), lock->Error()) << lock->Refusal();
                EXPECT_EQ(line, lock->Refusal());
            }
        }
        EXPECT_EQ(1, held);
    }
}

TEST(DirectoryTreeTest, CopiesNestedFoldersAndClearsReadOnlySources)
{
    ProgramFolder folder(L"copy");
    ASSERT_TRUE(folder.Write(L"src\\top.txt", "top"));
    ASSERT_TRUE(folder.Write(L"src\\sub\\deep\\leaf.txt", "leaf"));
    ASSERT_TRUE(folder.Write(L"dst\\top.txt", "old"));
    SetFileAttributesW(folder.File(L"src\\top.txt").c_str(), FILE_ATTRIBUTE_READONLY);

    EXPECT_TRUE(CopyDirectoryTree(folder.File(L"src"), folder.File(L"dst")));
    EXPECT_EQ("top", ReadWholeFile(folder.File(L"dst\\top.txt")));
    EXPECT_EQ("leaf", ReadWholeFile(folder.File(L"dst\\sub\\deep\\leaf.txt")));
    EXPECT_FALSE(GetFileAttributesW(folder.File(L"src\\top.txt").c_str()) & FILE_ATTRIBUTE_READONLY);

    EXPECT_FALSE(CopyDirectoryTree(folder.File(L"absent"), folder.File(L"dst2")));
    EXPECT_FALSE(CopyOneFile(folder.File(L"src"), folder.File(L"dst"), L"absent.txt"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());

    EXPECT_TRUE(DeleteDirectoryTree(folder.File(L"dst")));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(folder.File(L"dst").c_str()));
}

// Wine makes no junctions (FSCTL_SET_REPARSE_POINT answers ERROR_NOT_SUPPORTED) and no symbolic links
// (CreateSymbolicLinkW answers success and makes nothing), but shows a Unix symbolic link to a folder
// as a folder link; a Unix link to a file it shows as a plain file.
class LinkedTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Write(L"outside\\keep.txt", "keep"));
        ASSERT_TRUE(Write(L"tree\\own.txt", "own"));
        if (!launchertest::MakeFolderLink(At(L"outside"), At(L"tree\\link")))
            GTEST_SKIP() << "no symbolic links in this prefix";
    }

    std::wstring At(const std::wstring& name) const { return folder.Root() + L"\\" + name; }
    bool Write(const std::wstring& name, const std::string& text) const
    {
        CreateDirectoryW(platform::ParentFolder(At(name)).c_str(), nullptr);
        return launchertest::WriteWholeFile(At(name), text);
    }

    ProgramFolder folder{L"links"};
};

TEST_F(LinkedTreeTest, DeletionDoesNotFollowALink)
{
    // Wine cannot remove the link itself, so the deletion ends there with false; on Windows the
    // junction goes and the deletion goes on.
    DeleteDirectoryTree(At(L"tree"));
    EXPECT_EQ("keep", ReadWholeFile(At(L"outside\\keep.txt")));
}

TEST_F(LinkedTreeTest, CopyDoesNotWriteThroughALink)
{
    ASSERT_TRUE(Write(L"src\\keep.txt", "replaced"));
    EXPECT_FALSE(CopyDirectoryTree(At(L"src"), At(L"tree\\link")));
    EXPECT_EQ("keep", ReadWholeFile(At(L"outside\\keep.txt")));
}

// A link in the tree being copied is refused, not followed; the update's names are searched for one.
TEST_F(LinkedTreeTest, CopyRefusesALinkInTheSourceAndFindLinkNamesIt)
{
    EXPECT_FALSE(CopyDirectoryTree(At(L"tree"), At(L"copy")));
    EXPECT_EQ(static_cast<DWORD>(ERROR_CANT_ACCESS_FILE), GetLastError());
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(At(L"copy\\link\\keep.txt").c_str()));
    EXPECT_FALSE(CopyTreeAsIs(At(L"tree"), At(L"kept")));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(At(L"kept\\link\\keep.txt").c_str()));

    const std::wstring root = folder.Root();
    EXPECT_EQ(L"tree\\link", FindLink(root, L"tree"));
    EXPECT_EQ(L"tree\\link", FindLink(root, L"tree\\link\\keep.txt"));
    EXPECT_EQ(L"tree/link", FindLink(root, L"tree/link"));
    EXPECT_EQ(L"", FindLink(root, L"tree\\own.txt"));
    EXPECT_EQ(L"", FindLink(root, L"outside"));
    EXPECT_EQ(L"", FindLink(root, L"absent\\x.txt"));
}

// The installer's backup over a scratch program folder.
class InstallBackupTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.Write(L"target\\update\\HlvnInstall.ini", "")); }
    std::wstring Target(const std::wstring& name) const { return folder.File(L"target\\" + name); }
    std::string Read(const std::wstring& name) const { return ReadWholeFile(Target(name)); }
    bool Write(const std::wstring& name, const std::string& text) const
    {
        return folder.Write(L"target\\" + name, text);
    }
    std::vector<std::string> LogLines() const
    {
        std::vector<std::string> lines;
        const std::string log = ReadWholeFile(folder.File(L"InstallLog.txt"));
        static const std::regex entry("\r\n[-0-9]+ [:0-9]+  ([^\r]*)");
        for (std::sregex_iterator it(log.begin(), log.end(), entry), end; it != end; ++it) lines.push_back((*it)[1]);
        return lines;
    }

    ProgramFolder folder{L"backup"};
    const std::wstring update = folder.File(L"target\\update");
    const std::wstring store = update + L"\\HlvnInstall.backup";
    InstallLog log{folder.File(L"InstallLog.txt"), true};
};

// An old file replaced and then held open cannot be copied back: the put-back goes on with the
// others, names that one, and the backup that still has its old copy stays.
TEST_F(InstallBackupTest, PutBackGoesOnPastWhatItCannotRestoreAndNamesIt)
{
    for (const wchar_t* name : {L"Docs\\a.txt", L"Docs\\held.txt", L"Docs\\z.txt"}) ASSERT_TRUE(Write(name, "old"));
    InstallBackup backup(folder.File(L"target"), update, log);
    ASSERT_TRUE(backup.Keep(L"Docs", true));
    ASSERT_TRUE(DeleteDirectoryTree(Target(L"Docs")));
    ASSERT_TRUE(Write(L"Docs\\held.txt", "new"));
    ASSERT_TRUE(Write(L"Docs\\added.txt", "new"));
    UniqueHandle held(CreateFileW(Target(L"Docs\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);

    EXPECT_FALSE(backup.PutBack());
    EXPECT_EQ("old", Read(L"Docs\\a.txt"));
    EXPECT_EQ("old", Read(L"Docs\\z.txt"));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(Target(L"Docs\\added.txt").c_str()));
    EXPECT_EQ("new", Read(L"Docs\\held.txt"));
    const std::vector<std::string> expected = {"Could not put back Docs\\held.txt",
                                               "The old files stay in " + Narrow(store)};
    EXPECT_EQ(expected, LogLines());
    held.reset();
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(store.c_str()));
}

// Names kept twice (in another case, or a file and then the folder around it) each come back as they
// were before the update, whichever copy was made first.
TEST_F(InstallBackupTest, OverlappingNamesComeBackAsTheyWereBeforeTheUpdate)
{
    ASSERT_TRUE(Write(L"readme.txt", "old"));
    ASSERT_TRUE(Write(L"Docs\\x.txt", "old"));
    ASSERT_TRUE(Write(L"Docs\\y.txt", "old"));
    InstallBackup backup(folder.File(L"target"), update, log);
    ASSERT_TRUE(backup.Keep(L"readme.txt", false));
    ASSERT_TRUE(Write(L"readme.txt", "new"));
    ASSERT_TRUE(backup.Keep(L"README.TXT", false));
    ASSERT_TRUE(Write(L"README.TXT", "newer"));
    ASSERT_TRUE(backup.Keep(L"Docs\\x.txt", false));
    ASSERT_TRUE(Write(L"Docs\\x.txt", "new"));
    ASSERT_TRUE(backup.Keep(L"Docs", true));
    ASSERT_TRUE(DeleteDirectoryTree(Target(L"Docs")));
    ASSERT_TRUE(Write(L"Docs\\x.txt", "newer"));

    EXPECT_TRUE(backup.PutBack());
    EXPECT_EQ("old", Read(L"readme.txt"));
    EXPECT_EQ("old", Read(L"Docs\\x.txt"));
    EXPECT_EQ("old", Read(L"Docs\\y.txt"));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(store.c_str()));
}

// A backup that cannot be written is named with its own path and the error, and nothing in the program
// folder is touched.
TEST_F(InstallBackupTest, FailedBackupWriteNamesTheBackupsPathAndTheError)
{
    ASSERT_TRUE(Write(L"readme.txt", "old"));
    ASSERT_TRUE(folder.Write(L"blocked", "a file where the update's folder would go"));
    InstallBackup backup(folder.File(L"target"), folder.File(L"blocked"), log);
    const std::wstring unwritable = backup.Store();
    EXPECT_FALSE(backup.Keep(L"readme.txt", false));
    const DWORD error = GetLastError();
    EXPECT_NE(0u, error);
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(1u, lines.size());
    const std::string expected = "Could not back up readme.txt: CreateDirectory(" + Narrow(unwritable) +
                                 ") failed: " + std::to_string(error) + " ";
    EXPECT_EQ(expected, lines[0].substr(0, expected.size())) << lines[0];
    EXPECT_EQ("old", Read(L"readme.txt"));
}

TEST(InstallLogTest, EntriesAreStampedAndOnlyWrittenWhenEnabled)
{
    ProgramFolder folder(L"log");
    InstallLog(folder.File(L"InstallLog.txt"), true).Write("Copy %s failed", "a.dll");
    InstallLog(folder.File(L"InstallLog.txt"), true).Write("");
    InstallLog(folder.File(L"off.txt"), false).Write("nothing");

    const std::string text = ReadWholeFile(folder.File(L"InstallLog.txt"));
    EXPECT_TRUE(std::regex_match(text, std::regex("\r\n\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  Copy a\\.dll failed"
                                                  "\r\n\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  ")))
        << text;
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(folder.File(L"off.txt").c_str()));

    // A caller's failure is still its last error after its line is written.
    SetLastError(ERROR_SHARING_VIOLATION);
    InstallLog(folder.File(L"InstallLog.txt"), true).Write("Copy %s failed", "b.dll");
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
}

}  // namespace
