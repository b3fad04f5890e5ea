// The installer's parts: HlvnInstall.ini sections of any length, the edition chosen for each Windows
// version, the names that are refused, folder copies and deletions (links not followed) and the
// entries of InstallLog.txt.
#include "install/DirectoryTree.h"
#include "install/InstallLog.h"
#include "install/InstallerSettings.h"
#include "platform/win/ProcessList.h"
#include "tests/service/LauncherTestSupport.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace installer;
using launchertest::ProgramFolder;
using launchertest::ReadWholeFile;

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

// Wine makes no junctions, but shows a Unix symbolic link to a folder as a folder link; the test
// makes one with the system's own ln.
class LinkedTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Write(L"outside\\keep.txt", "keep"));
        ASSERT_TRUE(Write(L"tree\\own.txt", "own"));
        if (!MakeLink(At(L"outside"), At(L"tree\\link"))) GTEST_SKIP() << "no symbolic links in this prefix";
        ASSERT_TRUE(GetFileAttributesW(At(L"tree\\link").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
    }

    static std::string UnixPath(const std::wstring& path)
    {
        using ToUnix = char*(CDECL*)(const wchar_t*);
        auto toUnix = reinterpret_cast<ToUnix>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
        char* unix = toUnix ? toUnix(path.c_str()) : nullptr;
        std::string out = unix ? unix : "";
        if (unix) HeapFree(GetProcessHeap(), 0, unix);
        return out;
    }

    static bool MakeLink(const std::wstring& target, const std::wstring& link)
    {
        std::string to = UnixPath(target);
        std::string from = UnixPath(link);
        if (to.empty() || from.empty() || to.find(' ') != std::string::npos || from.find(' ') != std::string::npos)
            return false;
        std::string commandLine = "Z:\\bin\\ln -s " + to + " " + from;
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION started{};
        if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &started))
            return false;
        CloseHandle(started.hProcess);
        CloseHandle(started.hThread);
        // Wine does not follow a Unix program to its end: the link is waited for instead.
        return launchertest::WaitUntil([&] { return GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; },
                                       5000);
    }

    // The root has no blank in its path, so the Unix paths go to ln unquoted.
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
}

}  // namespace
