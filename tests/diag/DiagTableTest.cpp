// The DIAG command table: the built-in rows, DiagCmd.ddb beside the library, the choice between them,
// the row rules, the reference count that decides when a table is read again, and the tokenizer.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "phonelib/commands/QTKDiagCmdDatabase.h"
#include "phonelib/commands/QTKStringTokenizer.h"
#include "phonelib/commands/QTKTCILauncher.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/core/QTKSupervisor.h"
#include "phonelib/detect/QTKModuleFolder.h"
#include "tests/diag/DiagTestSupport.h"

namespace {

using Source = CQTKDiagCmdDatabase::Source;

// Checks the DIAG command table through its one shared instance, which a test fills with Acquire
// or a direct load and then questions with Lookup and GetRowCount. SetOption changes the launcher
// option that GetSource reads, so it has to come before Acquire, and a DiagCmd.ddb meant to be
// read must be written before that too. Users that Acquire counts are not always released by the
// test itself, so TearDown matters. The token test at the end needs no fixture and only splits
// text.
class DiagTable : public diagtest::IniTest {
protected:
    void SetUp() override
    {
        IniTest::SetUp();
        ASSERT_EQ(CQTKSupervisor::Create(), QTK_OK);
        m_table = CQTKDiagCmdDatabase::GetInstance();
    }
    void TearDown() override
    {
        // A user still counted from this test would keep the next test's Acquire from reading a
        // table, so the instance itself has to go.
        CQTKDiagCmdDatabase::Destroy();
        CQTKSupervisor::UnInitialize();
        // The file lies beside the library, outside the scratch folder that the base class drops,
        // so it is removed by name.
        DeleteFileA(DdbPath());
        IniTest::TearDown();
    }
    static CString DdbPath() { return GetModuleFolder() + "DiagCmd.ddb"; }
    static void SetOption(int option) { CQTKSupervisor::GetInstance()->GetTCILauncher()->SetTCMDOption(option); }
    CQTKDiagCmdDatabase* m_table = nullptr;
};

TEST_F(DiagTable, BuiltInTableHoldsEveryRow)
{
    SetOption(0x28);
    ASSERT_EQ(m_table->Acquire(0), QTK_OK);
    // 79 plain commands, one row of empty columns (the second is a duplicate), 27 + 26 subsystem ones.
    EXPECT_EQ(m_table->GetRowCount(0), 133);
    struct Row {
        const char* name;
        int code, subsystem, command, timeout, isSubsystem;
    };
    // Three spellings of one name must give the same row, as Lookup ignores case. Plain commands
    // have 0 in both subsystem columns, while the 0x4B rows carry their own pair and the flag:
    // Master Reset is 0x4B, 0x00, 0x34 with a timeout of 60.
    const Row rows[] = {
        {"Version Number", 0x00, 0, 0, 8, 0},
        {"version number", 0x00, 0, 0, 8, 0},
        {"VERSION NUMBER", 0x00, 0, 0, 8, 0},
        {"Memory Peek BYTE ", 0x02, 0, 0, 8, 0},
        {"Bad Command", 0x13, 0, 0, 0, 0},
        {"Bad SPC Mode", 0x42, 0, 0, 8, 0},
        {"Symbol Error Rate Counter Reset", 0x2C, 0, 0, 8, 0},
        {"Nonvolatile Item Read", 0x26, 0, 0, 8, 0},
        {"Event Set Mask", 0x82, 0, 0, 8, 0},
        {"Master Reset", 0x4B, 0x00, 0x34, 60, 1},
        {"Master Clear", 0x4B, 0x00, 0x0E, 60, 1},
        {"WFOTA", 0x4B, 0x00, 0x1011, 8, 1},
        {"EFS2_DIAG_OPEN", 0x4B, 0x13, 0x02, 8, 1},
        {"EFS2_DIAG_PREP_FACT_IMAGE", 0x4B, 0x13, 0x19, 8, 1},
    };
    for (const Row& r : rows) {
        const CQTKDiagCmdInfo* row = m_table->Lookup(0, r.name);
        ASSERT_NE(row, nullptr) << r.name;
        EXPECT_EQ(row->m_commandCode, r.code) << r.name;
        EXPECT_EQ(row->m_subsystemId, r.subsystem) << r.name;
        EXPECT_EQ(row->m_subsystemCommand, r.command) << r.name;
        EXPECT_EQ(row->m_timeout, r.timeout) << r.name;
        EXPECT_EQ(row->m_isSubsystem, r.isSubsystem) << r.name;
    }
    // The built-in name ends in a blank and Lookup does not trim, so the name without it finds
    // nothing. The row of empty columns is counted among the 133, but an empty name does not find
    // it.
    EXPECT_EQ(m_table->Lookup(0, "Memory Peek BYTE"), nullptr);
    EXPECT_EQ(m_table->Lookup(0, ""), nullptr);
    EXPECT_EQ(m_table->Lookup(1, "Version Number"), nullptr);
}

TEST_F(DiagTable, SourceFollowsTheOptionsHighNibble)
{
    struct Case {
        int option;
        const char* ini;
        Source source;
    };
    // High nibble 2 means built-in and 4 the file; 8 leaves the choice to External in [DIAG_CMD],
    // where a missing key counts as 0.
    const Case cases[] = {
        {0x28, "", Source::Resource},
        {0x48, "", Source::File},
        {0x88, "", Source::Resource},
        {0x88, "[DIAG_CMD]\r\nExternal=1\r\n", Source::File},
        {0x88, "[DIAG_CMD]\r\nExternal=0\r\n", Source::Resource},
        {0x08, "[DIAG_CMD]\r\nExternal=1\r\n", Source::Resource},  // unknown: logged, built-in
    };
    for (const Case& c : cases) {
        WriteIni(c.ini);
        SetOption(c.option);
        EXPECT_EQ(CQTKDiagCmdDatabase::GetSource(), c.source) << std::hex << c.option << " " << c.ini;
    }
    EXPECT_NE(Log().find("DIAG - Unknown DIAG ddb option (0)"), std::string::npos);
    // Without a launcher the option reads as 0x80.
    CQTKSupervisor::UnInitialize();
    // External=1 makes the answer telling: 0x80 follows it to File, while an option of 0 would end
    // in Resource.
    WriteIni("[DIAG_CMD]\r\nExternal=1\r\n");
    EXPECT_EQ(CQTKDiagCmdDatabase::GetSource(), Source::File);
}

TEST_F(DiagTable, MissingFileAnswers120AndLogsThePath)
{
    SetOption(0x48);
    DeleteFileA(DdbPath());
    EXPECT_EQ(m_table->Acquire(0), QTK_ERR_DIAG_TABLE);
    EXPECT_EQ(m_table->GetRowCount(0), 0);
    const std::string log = Log();
    EXPECT_NE(log.find("Diag - GetDiagCmdSetCfg - FAILS to open confg file ("), std::string::npos);
    EXPECT_NE(log.find(std::string(DdbPath().GetString()) + ")."), std::string::npos) << log;
    // Still counted as a user: the table is not read again until every user has gone.
    ASSERT_TRUE(testsupport::WriteFileText(DdbPath(), "[legacy]\n\"Version Number\"|00|||8||||\n"));
    // Success here means only that a user was added: the count goes from 1 to 2, and the file that
    // now exists is not read.
    EXPECT_EQ(m_table->Acquire(0), QTK_OK);
    EXPECT_EQ(m_table->GetRowCount(0), 0);
    // Two releases pair with two acquires, the failed one included; the next Acquire then starts
    // from 0 and reads the file.
    m_table->Release(0);
    m_table->Release(0);
    EXPECT_EQ(m_table->Acquire(0), QTK_OK);
    EXPECT_EQ(m_table->GetRowCount(0), 1);
}

TEST_F(DiagTable, FileRows)
{
    SetOption(0x48);
    ASSERT_TRUE(testsupport::WriteFileText(DdbPath(),
                                           "; rows before the section are ignored\r\n"
                                           "\"Ignored\"|01|||8||||\r\n"
                                           "  [LEGACY]  \r\n"
                                           "\r\n"
                                           "\"Version Number\"|0x10|||8||||\r\n"
                                           "\"VERSION number\"|20|||9||||\r\n"  // same name: dropped
                                           "Short|1|||\r\n"
                                           "\"Sub\"|4B|13|0002|12|1|2|3|\r\n"
                                           "\"Odd \"\"quotes\"\"\"|zz|-1||x||||\r\n"
                                           "||||||||\r\n"
                                           "||||||||\r\n"
                                           "[other]\r\n"
                                           "\"After\"|05|||8||||\r\n"));
    // Five rows remain: Version Number, Short, Sub, Odd quotes and the first row of empty columns.
    // The first row of a name wins, so code 0x10 with timeout 8 stands and 20 with 9 is gone.
    ASSERT_EQ(m_table->Acquire(0), QTK_OK);
    EXPECT_EQ(m_table->GetRowCount(0), 5);
    EXPECT_EQ(m_table->Lookup(0, "Ignored"), nullptr);
    EXPECT_EQ(m_table->Lookup(0, "After"), nullptr);
    const CQTKDiagCmdInfo* version = m_table->Lookup(0, "version number");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->m_commandCode, 0x10);
    EXPECT_EQ(version->m_timeout, 8);
    const CQTKDiagCmdInfo* shortRow = m_table->Lookup(0, "short");
    ASSERT_NE(shortRow, nullptr);
    EXPECT_EQ(shortRow->m_commandCode, 1);
    EXPECT_EQ(shortRow->m_timeout, 0);
    EXPECT_EQ(shortRow->m_isSubsystem, 0);
    // Code, subsystem and command are hexadecimal, with or without 0x, but the timeout is decimal:
    // 13 gives 0x13 and 12 gives 12. No column holds the subsystem flag, so it is worked out from
    // the others.
    const CQTKDiagCmdInfo* sub = m_table->Lookup(0, "Sub");
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->m_subsystemId, 0x13);
    EXPECT_EQ(sub->m_subsystemCommand, 2);
    EXPECT_EQ(sub->m_isSubsystem, 1);
    EXPECT_EQ(sub->m_timeout, 12);
    EXPECT_EQ(sub->m_reserved[0], 1);
    EXPECT_EQ(sub->m_reserved[2], 3);
    // All quotes go, doubled ones too. Text that is no number gives 0, as zz and x do, and -1 is
    // kept as 0xFFFF.
    const CQTKDiagCmdInfo* odd = m_table->Lookup(0, "Odd quotes");
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->m_commandCode, 0);
    EXPECT_EQ(odd->m_subsystemId, 0xFFFF);
    EXPECT_EQ(odd->m_timeout, 0);
}

TEST_F(DiagTable, ReadAgainOnlyAfterTheLastUserHasGone)
{
    SetOption(0x48);
    ASSERT_TRUE(testsupport::WriteFileText(DdbPath(), "[legacy]\n\"First\"|01|||8||||\n"));
    ASSERT_EQ(m_table->Acquire(0), QTK_OK);
    ASSERT_EQ(m_table->Acquire(0), QTK_OK);
    ASSERT_TRUE(testsupport::WriteFileText(DdbPath(), "[legacy]\n\"Second\"|02|||8||||\n"));
    m_table->Release(0);
    EXPECT_NE(m_table->Lookup(0, "First"), nullptr);  // one user left: rows kept
    m_table->Release(0);
    EXPECT_EQ(m_table->GetRowCount(0), 0);
    EXPECT_EQ(m_table->Release(0), QTK_OK);  // no user left: nothing to count down
    ASSERT_EQ(m_table->Acquire(0), QTK_OK);
    EXPECT_EQ(m_table->Lookup(0, "First"), nullptr);
    EXPECT_NE(m_table->Lookup(0, "Second"), nullptr);
    // Only table 0 exists.
    EXPECT_EQ(m_table->Acquire(1), QTK_OK);
    EXPECT_EQ(m_table->GetRowCount(1), 0);
    EXPECT_TRUE(CQTKDiagCmdDatabase::GetSectionName(1).IsEmpty());
}

TEST_F(DiagTable, BadNamesAndMissingResource)
{
    EXPECT_EQ(m_table->LoadFromFile(0, ""), QTK_ERR_INVALID_PARAMETER);
    EXPECT_EQ(m_table->LoadFromFile(1, "DiagCmd.ddb"), QTK_ERR_INVALID_PARAMETER);
    EXPECT_EQ(m_table->LoadFromResource(0, "#2056"), QTK_ERR_DIAG_TABLE);
    const std::string log = Log();
    EXPECT_NE(log.find("Diag - CmdCfg.LoadFromFile, file/section name is empty."), std::string::npos);
    EXPECT_NE(log.find("Unable to load Resource Data "), std::string::npos);
    // The unused resource holds one zero byte: it loads and gives no row.
    EXPECT_EQ(m_table->LoadFromResource(0, "#2054"), QTK_OK);
    EXPECT_EQ(m_table->GetRowCount(0), 0);
}

TEST(DiagTokens, NextTokenAndNextField)
{
    CQTKStringTokenizer tokens("first|second");
    EXPECT_EQ(tokens.NextToken("|"), "first");
    EXPECT_EQ(tokens.GetText(), "second");
    EXPECT_EQ(tokens.NextToken("|"), "");
    EXPECT_EQ(tokens.GetText(), "second");
    tokens.SetText("a||b");
    EXPECT_EQ(tokens.NextToken("|"), "a");
    // Two separators in a row give an empty token yet still move on, so an empty answer alone does
    // not mean the end.
    EXPECT_EQ(tokens.NextToken("|"), "");
    EXPECT_EQ(tokens.GetText(), "b");

    CString line = "\"Name \"|4B|";
    // NextField cuts the column off the line it is given, drops the quotes and keeps the blank
    // inside them.
    EXPECT_EQ(CQTKDiagCmdDatabase::NextField(line), "Name ");
    EXPECT_EQ(CQTKDiagCmdDatabase::NextField(line), "4B");
    EXPECT_EQ(CQTKDiagCmdDatabase::NextField(line), "");
    line = "no closing bar";
    // A column without its closing bar is not returned and the line stays as it was, so a loop
    // that ran until the line is empty would not end.
    EXPECT_EQ(CQTKDiagCmdDatabase::NextField(line), "");
    EXPECT_EQ(line, "no closing bar");
}

}  // namespace
