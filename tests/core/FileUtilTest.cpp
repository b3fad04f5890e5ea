// File classes and long-path helpers: open flags, stream modes, failures, long paths, module-folder INIs.
#include "phonelib/detect/QTKFileUtil.h"
#include "tests/core/DeepFolder.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using coretest::DeepFolder;
using testsupport::ReadFileText;
using testsupport::ScratchDir;
using testsupport::WriteFileText;

// CQTKLongPathFile::Open is given a wide path, while these tests build theirs as CString. A call
// such as Wide(path).c_str() passes a pointer into a temporary, which lives only until the end of
// that full expression. A test that needs the wide path across several statements must keep the
// string in a variable.
std::wstring Wide(const CString& s)
{
    return AnsiToWide(s);
}

TEST(MakeLongPath, LocalNetworkRelativeAndPrefixedPaths)
{
    // Read at run time because the expected result for sub\f.txt depends on the folder the test is
    // started from.
    char cwd[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, cwd);
    struct Case {
        CString path;
        CString longPath;
    } cases[] = {
        {"\\\\server\\share\\x", "\\\\?\\UNC\\server\\share\\x"},  {"\\\\?\\C:\\x", "\\\\?\\C:\\x"},
        {"\\\\?\\UNC\\server\\x", "\\\\?\\UNC\\server\\x"},        {"C:\\a\\..\\b\\f.txt", "\\\\?\\C:\\b\\f.txt"},
        {"sub\\f.txt", CString("\\\\?\\") + cwd + "\\sub\\f.txt"}, {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CQTKFileUtil::MakeLongPath(c.path), c.longPath) << c.path.GetString();
    EXPECT_EQ(CQTKFileUtil::GetFullPath(""), "");
    EXPECT_EQ(CQTKFileUtil::GetCurrentDir(), cwd);
}

// One set of flags yields both the file-opening arguments and the stream mode, and the two have to
// agree. For example, modeCreate with modeNoTruncate gives OPEN_ALWAYS and an "a" mode, so neither
// half empties the file, while modeCreate alone gives CREATE_ALWAYS and a "w" mode.
TEST(OpenFlags, CreateArgumentsAndStreamModes)
{
    using F = CFile;
    struct Case {
        UINT flags;
        DWORD access;
        // The deny flags say the reverse of the Win32 bits: shareDenyWrite leaves FILE_SHARE_READ,
        // and shareDenyRead leaves FILE_SHARE_WRITE. With no share flag the value is 0, the same
        // as for shareExclusive.
        DWORD share;
        DWORD disposition;
        const char* mode;
    } cases[] = {
        {F::modeRead, GENERIC_READ, 0, OPEN_EXISTING, "rt"},
        {F::modeRead | F::typeBinary, GENERIC_READ, 0, OPEN_EXISTING, "rb"},
        {F::modeReadWrite | F::shareDenyWrite, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, "r+t"},
        {F::modeWrite | F::shareDenyRead, GENERIC_WRITE, FILE_SHARE_WRITE, OPEN_EXISTING, "at"},
        {F::modeWrite | F::modeCreate | F::shareExclusive, GENERIC_WRITE, 0, CREATE_ALWAYS, "wt"},
        {F::modeReadWrite | F::modeCreate, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, "w+t"},
        {F::modeReadWrite | F::modeCreate | F::modeNoTruncate | F::shareDenyNone, GENERIC_READ | GENERIC_WRITE,
         FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS, "a+t"},
        {F::modeWrite | F::modeCreate | F::modeNoTruncate | F::typeBinary, GENERIC_WRITE, 0, OPEN_ALWAYS, "ab"},
        {3, 0, 0, OPEN_EXISTING, "at"},  // no valid access mode: no access, the write bit picks "a"
    };
    for (const Case& c : cases) {
        CFile::CreateArgs args = CFile::CreateArgsFor(c.flags);
        EXPECT_EQ(args.access, c.access) << std::hex << c.flags;
        EXPECT_EQ(args.share, c.share) << std::hex << c.flags;
        EXPECT_EQ(args.disposition, c.disposition) << std::hex << c.flags;
        EXPECT_EQ(CStdioFile::StreamModeFor(c.flags), c.mode) << std::hex << c.flags;
    }
}

// What each way of opening does to a file that already holds "OLD\r\n".
TEST(OpenFlags, ExistingContentIsKeptTruncatedOrAppendedTo)
{
    using F = CFile;
    struct Case {
        UINT flags;
        // Text mode writes "new\n" as "new\r\n"; only the typeBinary row keeps the bare line feed.
        const char* after;
    } cases[] = {
        {F::modeReadWrite | F::modeCreate | F::modeNoTruncate | F::shareDenyNone, "OLD\r\nnew\r\n"},
        {F::modeWrite | F::modeCreate, "new\r\n"},
        {F::modeWrite, "OLD\r\nnew\r\n"},
        {F::modeWrite | F::modeCreate | F::modeNoTruncate | F::typeBinary, "OLD\r\nnew\n"},
    };
    ScratchDir dir("open");
    CString path = dir.File("f.txt");
    for (const Case& c : cases) {
        // Written afresh for each row, so that what one way of opening leaves behind does not
        // reach the next.
        ASSERT_TRUE(WriteFileText(path, "OLD\r\n"));
        CQTKLongPathFile file;
        ASSERT_TRUE(file.Open(Wide(path).c_str(), c.flags)) << std::hex << c.flags;
        EXPECT_TRUE(file.WriteString("new\n"));
        // Closed before the check because the stream may still buffer the text, and most rows open
        // the file without sharing, which would keep the reader out.
        EXPECT_TRUE(file.Close());
        EXPECT_EQ(ReadFileText(path), c.after) << std::hex << c.flags;
    }
}

TEST(OpenFailures, MissingFileFillsTheRecordWithTheErrorAndThePath)
{
    ScratchDir dir("missing");
    CString path = dir.File("absent.txt");
    // Neither set of flags has modeCreate, so opening for writing must fail as well and must not
    // create the file.
    for (UINT flags : {UINT(CFile::modeRead), UINT(CFile::modeWrite | CFile::shareDenyNone)}) {
        CQTKLongPathFile file;
        CFileException error;
        EXPECT_FALSE(file.Open(Wide(path).c_str(), flags, &error));
        EXPECT_EQ(error.m_lOsError, ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(error.m_cause, CFileException::fileNotFound);
        EXPECT_EQ(error.m_strFileName, path);
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(file.m_pStream, nullptr);
        EXPECT_FALSE(file.WriteString("x"));                 // a result, not a crash
        EXPECT_FALSE(file.Open(Wide(path).c_str(), flags));  // no record: just false
    }
    // A missing folder is reported differently from a missing file: ERROR_PATH_NOT_FOUND and
    // badPath.
    CStdioFile plain;
    CFileException error;
    EXPECT_FALSE(plain.Open(dir.File("no\\such\\folder\\f.txt"), CFile::modeRead, &error));
    EXPECT_EQ(error.m_lOsError, ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(error.m_cause, CFileException::badPath);
}

TEST(OpenFailures, SharingFlagsDecideWhetherASecondOpenSucceeds)
{
    ScratchDir dir("share");
    CString path = dir.File("shared.txt");
    const std::wstring wide = Wide(path);
    CQTKLongPathFile first;
    ASSERT_TRUE(first.Open(wide.c_str(), CFile::modeWrite | CFile::modeCreate | CFile::shareExclusive));
    CQTKLongPathFile second;
    CFileException error;
    // The second open denies nothing itself, yet it fails, because the sharing granted by the
    // handle already open counts too.
    EXPECT_FALSE(second.Open(wide.c_str(), CFile::modeRead | CFile::shareDenyNone, &error));
    EXPECT_EQ(error.m_lOsError, ERROR_SHARING_VIOLATION);
    EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
    // The exclusive handle has to go first, or both shared opens below would fail.
    first.Close();

    const UINT sharedAppend = CFile::modeReadWrite | CFile::modeCreate | CFile::modeNoTruncate | CFile::shareDenyNone;
    ASSERT_TRUE(first.Open(wide.c_str(), sharedAppend));
    ASSERT_TRUE(second.Open(wide.c_str(), sharedAppend));
    // Each flush sends its line out while both files are open, so "two" has to land behind "one"
    // and not over it. The file was left empty by the first open, so these two lines are its whole
    // content.
    EXPECT_TRUE(first.WriteString("one\n") && first.Flush());
    EXPECT_TRUE(second.WriteString("two\n") && second.Flush());
    first.Close();
    second.Close();
    EXPECT_EQ(ReadFileText(path), "one\r\ntwo\r\n");
}

TEST(LongPaths, FileBeyondTheClassicLimitIsCreatedOpenedAndFound)
{
    ScratchDir dir("long");
    // Declared after dir and therefore destroyed before it: the deep tree is removed while the
    // scratch folder is still in place.
    DeepFolder deep(dir);
    CString path = deep.Path() + "\\file.txt";
    // Five levels of 61 characters with their separators make 305, and \file.txt adds 9, so the
    // limit of 260 is passed however short the scratch folder's path is.
    ASSERT_GT(path.GetLength(), MAX_PATH);

    EXPECT_FALSE(CQTKFileUtil::FileExists(path));
    EXPECT_TRUE(CQTKFileUtil::CreateNewFile(path));  // makes the five missing folders too
    EXPECT_TRUE(CQTKFileUtil::FileExists(path));
    EXPECT_FALSE(CQTKFileUtil::CreateNewFile(path));  // already there

    CQTKLongPathFile file;
    ASSERT_TRUE(file.Open(Wide(path).c_str(), CFile::modeWrite | CFile::modeCreate | CFile::shareDenyWrite));
    EXPECT_EQ(file.GetFilePath(), path);  // the caller's path, not the prefixed one
    EXPECT_TRUE(file.WriteString("first\nsecond\n"));
    EXPECT_TRUE(file.Close());

    ASSERT_TRUE(file.Open(Wide(path).c_str(), CFile::modeRead));
    CString line;
    EXPECT_TRUE(file.ReadString(line));
    EXPECT_EQ(line, "first");
    EXPECT_TRUE(file.ReadString(line));
    EXPECT_EQ(line, "second");
    // The break after "second" ends that line and does not begin an empty third one.
    EXPECT_FALSE(file.ReadString(line));
}

TEST(FileExists, EmptyMissingAndPresent)
{
    ScratchDir dir("exists");
    EXPECT_FALSE(CQTKFileUtil::FileExists(""));
    EXPECT_FALSE(CQTKFileUtil::FileExists(dir.File("none.txt")));
    ASSERT_TRUE(WriteFileText(dir.File("here.txt"), "x"));
    EXPECT_TRUE(CQTKFileUtil::FileExists(dir.File("here.txt")));
    EXPECT_FALSE(CQTKFileUtil::CreateNewFile(""));
}

TEST(ModuleFolder, IsTheFolderOfTheModuleWithTheLibrary)
{
    CString folder = GetModuleFolder();
    ASSERT_FALSE(folder.IsEmpty());
    // Callers append a file name directly, as in GetModuleFolder() + name, and so rely on this
    // closing backslash.
    EXPECT_EQ(folder[folder.GetLength() - 1], '\\');
    // The library is linked into this program, so both folders agree here.
    EXPECT_EQ(folder, CQTKFileUtil::GetModuleDirectory());
    // Ties the test to the program's file name: renaming the executable makes this fail.
    EXPECT_TRUE(CQTKFileUtil::FileExists(folder + "test_core_files.exe"));
}

TEST(ModuleIni, VelmoModemAndValueReaders)
{
    // The readers below get only this bare name and look for it in the module folder, so the file
    // has to be written there and not in a ScratchDir.
    const CString name = "FileUtilTest_module.ini";
    const CString path = GetModuleFolder() + name;
    ASSERT_TRUE(WriteFileText(path, "[Velmo]\r\nModem=PID_1234,Pid_ABCD\r\n[Other]\r\nKey=MiXeD\r\nBlank=\r\n"));
    // The Modem value is a comma-separated list compared without regard to case: pid_abcd matches
    // the second entry, Pid_ABCD. An empty or absent file name answers false.
    struct Case {
        const char* text;
        const char* file;
        bool velmo;
    } cases[] = {
        {"pid_abcd", name, true}, {"PID_1234", name, true},          {"pid_9999", name, false},
        {"pid_1234", "", false},  {"pid_1234", "absent.ini", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsVelmoModem(c.text, c.file), c.velmo) << c.text << " in '" << c.file << "'";

    CString out;
    EXPECT_TRUE(ReadModuleIniValue("Other", "Key", out, name));
    // The value comes back in lower case, although the file holds MiXeD.
    EXPECT_EQ(out, "mixed");
    EXPECT_TRUE(ReadModuleIniValue("Other", "Blank", out, name));  // present, empty
    EXPECT_EQ(out, "");
    // A marker value: a failed read must leave the caller's string untouched.
    out = "kept";
    EXPECT_FALSE(ReadModuleIniValue("Other", "Missing", out, name));
    EXPECT_FALSE(ReadModuleIniValue("Other", "Key", out, ""));
    EXPECT_EQ(out, "kept");
    DeleteFileA(path);
}

}  // namespace
