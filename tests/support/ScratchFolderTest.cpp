// Scratch folders and names of the tests: each one new, never one that an earlier run left.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using testsupport::ScratchDir;

namespace {

bool Exists(const CString& path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

// Folders that a run ended from outside leaves, under names of this process's id: Wine gives the same
// ids again from one session to the next.
class LeftByAnEarlierRun {
public:
    explicit LeftByAnEarlierRun(const char* tag)
    {
        char temp[MAX_PATH] = {};
        GetTempPathA(MAX_PATH, temp);
        for (int n = 0; n <= 20; ++n) {
            CString folder;
            folder.Format("%shalvane_%s_%lu_%d", temp, tag, GetCurrentProcessId(), n);
            CreateDirectoryA(folder, nullptr);
            testsupport::WriteFileText(folder + "\\HalvaneLog.txt", "a line of the earlier run\r\n");
            m_folders.push_back(folder);
        }
    }
    ~LeftByAnEarlierRun()
    {
        for (const CString& folder : m_folders) testsupport::RemoveTree(folder);
    }
    LeftByAnEarlierRun(const LeftByAnEarlierRun&) = delete;
    LeftByAnEarlierRun& operator=(const LeftByAnEarlierRun&) = delete;
    const std::vector<CString>& Folders() const { return m_folders; }

private:
    std::vector<CString> m_folders;
};

}  // namespace

TEST(ScratchFolders, AreNewAndEmptyBesideFoldersAnEarlierRunLeft)
{
    LeftByAnEarlierRun left("t");
    std::set<std::string> paths;
    for (int i = 0; i < 5; ++i) {
        ScratchDir dir;
        ASSERT_FALSE(dir.Path().IsEmpty());
        EXPECT_TRUE(Exists(dir.Path()));
        EXPECT_FALSE(Exists(dir.File("HalvaneLog.txt"))) << dir.Path().GetString();
        for (const CString& earlier : left.Folders()) EXPECT_NE(earlier, dir.Path());
        paths.insert(dir.Path().GetString());
    }
    EXPECT_EQ(paths.size(), 5u);
    for (const CString& earlier : left.Folders())
        EXPECT_TRUE(Exists(earlier + "\\HalvaneLog.txt")) << "an earlier run's folder was touched";
}

TEST(ScratchFolders, GoWithTheirContents)
{
    CString path;
    {
        ScratchDir dir("gone");
        path = dir.Path();
        CreateDirectoryA(dir.File("sub"), nullptr);
        ASSERT_TRUE(testsupport::WriteFileText(dir.File("sub\\file.txt"), "x"));
    }
    EXPECT_FALSE(Exists(path));
}

TEST(UniqueNames, DifferFromCallToCall)
{
    std::set<std::string> names;
    for (int i = 0; i < 100; ++i) names.insert(testsupport::UniqueName("key").GetString());
    EXPECT_EQ(names.size(), 100u);
    for (const std::string& name : names) EXPECT_EQ(name.rfind("key_", 0), 0u) << name;
}
