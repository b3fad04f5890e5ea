// QTK.ini access: presence, comments, trimming, tokens, numbers, defaults, the INI path and snapshots.
#include "phonelib/core/QTKSettings.h"
#include "phonelib/detect/QTKModuleFolder.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using testsupport::ScratchDir;

// Runs first: before any path is set, reads and writes go to QTK.ini in the module folder.
TEST(SettingsPath, WithoutAPathTheModuleFoldersFileIsUsed)
{
    // The name is appended with no separator, so the folder text has to end in a backslash
    // already.
    CString moduleIni = GetModuleFolder() + "QTK.ini";
    // The [Lazy] section exists only in this file, so reading 41 shows which file answered without
    // any SetIniFilePath call before it.
    ASSERT_TRUE(testsupport::WriteFileText(moduleIni, "[Lazy]\r\nKey=41\r\n"));
    int value = 0;
    EXPECT_EQ(CQTKSettings::GetInt("Lazy", "Key", value), QTK_OK);
    EXPECT_EQ(value, 41);
    EXPECT_EQ(CQTKSettings::GetIniFilePath(), moduleIni);
    // Removed so that later reads which fall back to the module folder do not find this file.
    DeleteFileA(moduleIni);
}

// The folder is turned into a path as text: at most one trailing backslash is dropped, then
// "\QTK.ini" is added. The folder need not exist, so a wrong one shows up only in later reads and
// writes.
TEST(SettingsPath, FolderFormsGiveTheExpectedPath)
{
    struct Case {
        const char* folder;
        const char* path;
    } cases[] = {
        {"C:\\data\\qtk", "C:\\data\\qtk\\QTK.ini"},
        {"C:\\data\\qtk\\", "C:\\data\\qtk\\QTK.ini"},
        {"C:\\data\\qtk\\\\", "C:\\data\\qtk\\\\QTK.ini"},  // only one backslash is dropped
        {"Z:\\does\\not\\exist", "Z:\\does\\not\\exist\\QTK.ini"},
    };
    // The path is shared by the whole process, and each round replaces the one before.
    for (const Case& c : cases) {
        EXPECT_EQ(CQTKSettings::SetIniFilePath(c.folder), QTK_OK) << c.folder;
        EXPECT_EQ(CQTKSettings::GetIniFilePath(), c.path) << c.folder;
    }
    // An empty folder text goes back to the module folder's file, which also leaves no made-up
    // path behind for the tests that follow.
    EXPECT_EQ(CQTKSettings::SetIniFilePath(""), QTK_OK);
    EXPECT_EQ(CQTKSettings::GetIniFilePath(), GetModuleFolder() + "QTK.ini");
}

// Gives each test its own scratch folder with a fresh QTK.ini and points the process-wide path at
// it. The path is not put back afterwards, so a test outside this fixture has to set its own.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Longer than the 255 characters GetString hands back, so the "Long" case shows the cut.
        const std::string longValue(300, 'x');
        const std::string ini =
            "[S]\r\n"
            "Plain=15\r\n"
            "Commented=15 ; the usual value\r\n"
            "OnlyComment=;nothing here\r\n"
            "Padded=   42   \r\n"
            "Tabbed=\t7\t\r\n"
            "Empty=\r\n"
            "Blanks=    \r\n"
            "Letters=abc\r\n"
            "DigitsThenLetters=12ab\r\n"
            "Negative=-3\r\n"
            "Hex=0x10\r\n"
            "Quoted=\"quoted text\"\r\n"
            "SingleQuoted='single'\r\n"
            "QuotedBlanks=\"  in  \"\r\n"
            "HalfQuoted=\"open\r\n"
            "Long=" +
            longValue +
            "\r\n"
            "Two=a,b\r\n"
            "Four=a,,b c,d\r\n"
            "LeadingComma=,first,second\r\n"
            "TokensWithComment=1,2 ;3,4\r\n"
            "Fallback=9\r\n";
        // A fatal failure here keeps the test body from running, so no test reads an absent file
        // and takes every key for missing.
        ASSERT_TRUE(testsupport::WriteFileText(m_dir.File("QTK.ini"), ini));
        CQTKSettings::SetIniFilePath(m_dir.Path());
    }

    ScratchDir m_dir{"settings"};
};

// The Windows private-profile reading the settings rely on (checked to hold under Wine too).
TEST_F(SettingsFile, StringsAsTheOperatingSystemReturnsThem)
{
    // The text is checked on failure too: a key that is not found must leave the out string empty.
    struct Case {
        const char* key;
        QTKResultCode result;
        std::string text;
    } cases[] = {
        {"Plain", QTK_OK, "15"},
        {"Commented", QTK_OK, "15"},
        {"OnlyComment", QTK_OK, ""},  // characters came back, so it is present
        {"Padded", QTK_OK, "42"},
        {"Tabbed", QTK_OK, "7"},
        {"Empty", QTK_ERR_INI_KEY, ""},
        {"Blanks", QTK_ERR_INI_KEY, ""},
        {"Missing", QTK_ERR_INI_KEY, ""},
        {"Quoted", QTK_OK, "quoted text"},
        {"SingleQuoted", QTK_OK, "single"},
        {"QuotedBlanks", QTK_OK, "  in"},  // quotes removed by the system, trailing blanks by the settings
        {"HalfQuoted", QTK_OK, "\"open"},
        {"Long", QTK_OK, std::string(255, 'x')},
        {"Four", QTK_OK, "a,,b c,d"},
    };
    // The same table runs first with direct reads and then inside a snapshot, as both ways must
    // give equal answers.
    for (bool snapshot : {false, true}) {
        std::optional<CQTKSettings::Snapshot> once;
        // The optional keeps the snapshot alive to the end of this pass; in the first pass it
        // stays empty and no snapshot exists.
        if (snapshot) once.emplace();
        for (const Case& c : cases) {
            // Starts non-empty so that a read which fails without clearing the string is noticed.
            CString out = "stale";
            EXPECT_EQ(CQTKSettings::GetString("S", c.key, out), c.result) << c.key << " " << snapshot;
            EXPECT_EQ(out.str(), c.text) << c.key << " " << snapshot;
        }
        // A missing section gives the same code as a missing key.
        CString out;
        EXPECT_EQ(CQTKSettings::GetString("NoSection", "Plain", out), QTK_ERR_INI_KEY);
    }
}

// A present value without leading digits is a successful 0, not an error: "12ab" gives 12, "0x10"
// stops at the x and gives 0, "abc" gives 0. Only an absent or blank value fails, and then the
// caller's number is untouched.
TEST_F(SettingsFile, IntegersStopAtTheFirstNonDigitAndAbsentLeavesTheValue)
{
    struct Case {
        const char* key;
        QTKResultCode result;
        int value;  // 1234 is the untouched out value
    } cases[] = {
        {"Plain", QTK_OK, 15},
        {"Commented", QTK_OK, 15},
        {"OnlyComment", QTK_OK, 0},
        {"Padded", QTK_OK, 42},
        {"Letters", QTK_OK, 0},
        {"DigitsThenLetters", QTK_OK, 12},
        {"Negative", QTK_OK, -3},
        {"Hex", QTK_OK, 0},
        {"Empty", QTK_ERR_INI_KEY, 1234},
        {"Missing", QTK_ERR_INI_KEY, 1234},
    };
    for (bool snapshot : {false, true}) {
        std::optional<CQTKSettings::Snapshot> once;
        if (snapshot) once.emplace();
        for (const Case& c : cases) {
            // Set anew for each case, otherwise a number left by the previous key could pass for
            // an untouched one.
            int value = 1234;
            EXPECT_EQ(CQTKSettings::GetInt("S", c.key, value), c.result) << c.key << " " << snapshot;
            EXPECT_EQ(value, c.value) << c.key << " " << snapshot;
        }
    }
}

// The call answers QTK_OK even when the key is missing and no default is given, so a caller has to
// preset the out value to notice that case.
TEST_F(SettingsFile, DefaultsApplyOnlyWhenNothingWasRead)
{
    // No key in the file holds this number, so it can only come from the default. It is passed by
    // pointer, with null meaning no default.
    const int fallback = 90000;
    struct Case {
        const char* key;
        const int* defaultValue;
        int value;
    } cases[] = {
        {"Plain", &fallback, 15},    {"Missing", &fallback, 90000},
        {"Empty", &fallback, 90000}, {"OnlyComment", &fallback, 0},
        {"Letters", &fallback, 0},   {"Missing", nullptr, -7},  // no default: the out value stays
    };
    for (const Case& c : cases) {
        int value = -7;
        EXPECT_EQ(CQTKSettings::GetIntWithDefault("S", c.key, c.defaultValue, value), QTK_OK) << c.key;
        EXPECT_EQ(value, c.value) << c.key;
    }
}

// Indexes count from 0 over the non-empty pieces: "a,,b c,d" gives a, "b c" and d, and index 3
// fails. The comment is cut before splitting, so "1,2 ;3,4" has two tokens. A missing key answers
// QTK_ERR_INI_VALUE here, where GetString answers QTK_ERR_INI_KEY.
TEST_F(SettingsFile, TokensSkipEmptyPiecesAndKeepInnerBlanks)
{
    // A null token marks a failing case, whose out text is not checked.
    struct Case {
        const char* key;
        int index;
        QTKResultCode result;
        const char* token;
    } cases[] = {
        {"Two", 0, QTK_OK, "a"},
        {"Two", 1, QTK_OK, "b"},
        {"Two", 2, QTK_ERR_INI_VALUE, nullptr},
        {"Four", 1, QTK_OK, "b c"},
        {"Four", 2, QTK_OK, "d"},
        {"Four", 3, QTK_ERR_INI_VALUE, nullptr},
        {"LeadingComma", 0, QTK_OK, "first"},
        {"TokensWithComment", 1, QTK_OK, "2"},
        {"TokensWithComment", 2, QTK_ERR_INI_VALUE, nullptr},
        {"OnlyComment", 0, QTK_ERR_INI_VALUE, nullptr},
        {"Missing", 0, QTK_ERR_INI_VALUE, nullptr},
        {"Plain", -1, QTK_ERR_INI_VALUE, nullptr},
    };
    for (bool snapshot : {false, true}) {
        std::optional<CQTKSettings::Snapshot> once;
        if (snapshot) once.emplace();
        for (const Case& c : cases) {
            CString token;
            EXPECT_EQ(CQTKSettings::GetToken("S", c.key, c.index, token), c.result) << c.key << " " << c.index;
            if (c.token) {
                EXPECT_EQ(token, c.token) << c.key << " " << c.index;
            }
        }
    }
}

TEST_F(SettingsFile, FallbackKeysAreTriedWhenTheFirstIsAbsent)
{
    int value = 0;
    EXPECT_EQ(CQTKSettings::GetIntWithFallback("S", "Missing", "Fallback", value), QTK_OK);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(CQTKSettings::GetIntWithFallback("S", "Plain", "Fallback", value), QTK_OK);
    EXPECT_EQ(value, 15);
    // "Empty" has no value and so counts as absent; with both keys absent the error comes through.
    EXPECT_EQ(CQTKSettings::GetIntWithFallback("S", "Missing", "Empty", value), QTK_ERR_INI_KEY);

    CString token;
    EXPECT_EQ(CQTKSettings::GetTokenWithFallback("S", "Missing", "Four", 2, token), QTK_OK);
    EXPECT_EQ(token, "d");
    // The first key is present but lacks the token: the second key answers.
    EXPECT_EQ(CQTKSettings::GetTokenWithFallback("S", "Two", "Four", 2, token), QTK_OK);
    EXPECT_EQ(token, "d");
    // "Two" has tokens 0 and 1 and "Plain" only token 0, so neither key has index 2.
    EXPECT_EQ(CQTKSettings::GetTokenWithFallback("S", "Two", "Plain", 2, token), QTK_ERR_INI_VALUE);
}

TEST_F(SettingsFile, WritesAreReadBackAndEditsOfOtherProgramsAreSeen)
{
    // The fixture's file has no [W] section; the write creates it.
    EXPECT_EQ(CQTKSettings::SetInt("W", "Number", -12), QTK_OK);
    EXPECT_EQ(CQTKSettings::SetString("W", "Text", "a,b"), QTK_OK);
    int number = 0;
    CString text;
    EXPECT_EQ(CQTKSettings::GetInt("W", "Number", number), QTK_OK);
    EXPECT_EQ(number, -12);
    EXPECT_EQ(CQTKSettings::GetString("W", "Text", text), QTK_OK);
    // GetString returns the comma as part of the text; only the token calls split at it.
    EXPECT_EQ(text, "a,b");

    // Replaces the whole file behind the library's back. With no snapshot open, the next read has
    // to go to the file again.
    ASSERT_TRUE(testsupport::WriteFileText(m_dir.File("QTK.ini"), "[W]\r\nNumber=77\r\n"));
    EXPECT_EQ(CQTKSettings::GetInt("W", "Number", number), QTK_OK);
    EXPECT_EQ(number, 77);
}

// One arrival reads QTK.ini once: inside a snapshot an edit by another program is seen only by the
// next snapshot, while a write of the library's own is read back at once.
TEST_F(SettingsFile, ASnapshotReadsEachSectionOnceAndSeesItsOwnWrites)
{
    int value = 0;
    {
        CQTKSettings::Snapshot once;
        // This read must come before the edit below, because it is what makes the snapshot hold
        // section S with Plain=15.
        EXPECT_EQ(CQTKSettings::GetInt("S", "Plain", value), QTK_OK);
        ASSERT_TRUE(testsupport::WriteFileText(m_dir.File("QTK.ini"), "[S]\r\nPlain=16\r\nAdded=1\r\n"));
        EXPECT_EQ(CQTKSettings::GetInt("S", "Plain", value), QTK_OK);
        EXPECT_EQ(value, 15);
        // Keys added by the edit are hidden as well, not only changed values.
        EXPECT_EQ(CQTKSettings::GetInt("S", "Added", value), QTK_ERR_INI_KEY);
        {
            CQTKSettings::Snapshot inner;  // nested: the outer one's sections still answer
            EXPECT_EQ(CQTKSettings::GetInt("S", "Plain", value), QTK_OK);
            EXPECT_EQ(value, 15);
        }
        // The write makes the snapshot give up more than the section written: S, untouched by this
        // call, is read anew afterwards and shows the edit made earlier, 16 instead of 15.
        EXPECT_EQ(CQTKSettings::SetInt("W", "Number", 5), QTK_OK);
        EXPECT_EQ(CQTKSettings::GetInt("W", "Number", value), QTK_OK);
        EXPECT_EQ(value, 5);
        EXPECT_EQ(CQTKSettings::GetInt("S", "Plain", value), QTK_OK);
        EXPECT_EQ(value, 16);
        // Plain and Added, the two entries of the edited file.
        EXPECT_EQ(CQTKSettings::GetSection("S").size(), 2u);
    }
    // The snapshot has ended with its block, so this edit is seen by the very next read.
    ASSERT_TRUE(testsupport::WriteFileText(m_dir.File("QTK.ini"), "[S]\r\nPlain=17\r\n"));
    EXPECT_EQ(CQTKSettings::GetInt("S", "Plain", value), QTK_OK);
    EXPECT_EQ(value, 17);
}

// Setting a path into a missing folder succeeds; the write is what fails, as it does not create
// folders.
TEST(SettingsWrite, AFolderThatDoesNotExistFailsWith121)
{
    ScratchDir dir("settingsw");
    CQTKSettings::SetIniFilePath(dir.Path() + "\\missing\\folder");
    EXPECT_EQ(CQTKSettings::SetString("W", "Text", "x"), QTK_ERR_INI_WRITE);
    EXPECT_EQ(CQTKSettings::SetInt("W", "Number", 1), QTK_ERR_INI_WRITE);
    CString text = "stale";
    EXPECT_EQ(CQTKSettings::GetString("W", "Text", text), QTK_ERR_INI_KEY);  // a missing file: all absent
    EXPECT_TRUE(text.IsEmpty());
}

}  // namespace
