// The test-command launcher on its own: status texts mapped to result codes, and the table a phone's
// instance is created with by the test-command option, QTK.ini and the .tdb files found.
#include "phonelib/commands/QTKTCILauncher.h"
#include "phonelib/detect/QTKModuleFolder.h"
#include "tests/tclauncher/TcLauncherFixture.h"
#include "tests/tclauncher/TcTestSessions.h"

namespace tctest {
namespace {

// Checks how CQTKTCILauncher turns a status text into a result code and how it picks a command
// table. The table tests go mostly through Create, which runs CreateTCIInterface on a fresh
// launcher and session and then asks the instance for its table name. Log lines are checked beside
// the results, because they tell apart routes that end in the same code or table.
TEST_F(TcLibrary, StatusTextsMapToResultCodes)
{
    const struct {
        const char* text;
        QTKResultCode result;
        // Expected log text after the function's name; null for the codes whose status text is
        // logged as it came.
        const char* line;
    } cases[] = {
        {"2,CHECKSUM ERROR,1", 21, "SCI Checksum Failure"},
        {"3005,UNSUPPORTED/INVALID PARAMETER FOR OPCODE,1", 32, "Unsupported parameter for opcode Failure"},
        {"3013,x,1", 38, "Incorrect TCI mode Failure"},
        {"3018,TCMD error string is returned,1", 41, "TCI Error String Response is returned"},
        {"6016,Poll unsuccessful,1", 45, "Poll device unsuccessful error"},
        {"6021,x,1", 133, "returned data exceed the capacity of response array"},
        {"6022,Poll timeout,1", 134, "Poll device timeout error"},
        {"7002,x,1", 48, "Test command not found in the TC table"},
        {"13002,x,1", 53, "TCI Maximum number of instances reached"},
        {"14001,Previously started operation has finished.,1", 136, nullptr},
        {"14055,Function received unknown message,1", 145, nullptr},
        {"14062,Packet error,1", 138, nullptr},
        {"9000,BAD PACKET RECEIVED,1", 15, "Default error case unknown error"},
        {"no number", 15, "Default error case unknown error"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CQTKTCILauncher::TCICmdErrorStatus(c.text), c.result) << c.text;
        const std::string line = std::string("CQTKTCILauncher::TCICmdErrorStatus() ") + (c.line ? c.line : c.text);
        EXPECT_NE(Log().find(line), std::string::npos) << line;
    }
}

class Launcher : public TcLibrary {
protected:
    void TearDown() override
    {
        // besides.tdb is written beside the module, outside the scratch folder, so it has to be
        // deleted here.
        for (const CString& f : m_files) DeleteFileA(f);
        TcLibrary::TearDown();
    }
    // The table the phone's instance was made with, or a status.
    std::string Create(int option, int tci, QTKResultCode expected)
    {
        CQTKTCILauncher launcher;
        launcher.SetTCMDOption(option);
        TcSession phone(21, tci);
        EXPECT_EQ(launcher.CreateTCIInterface(&phone), expected) << option << "/" << tci;
        char name[512] = {};
        const std::string status = TCIGetTableName(21, name, sizeof(name));
        // Create uses id 21 on every call, so this instance must go before the next call asks for
        // a table name.
        TCIRelease(21);
        return status.empty() ? name : "none";
    }
    void Table(const CString& path)
    {
        ASSERT_TRUE(testsupport::WriteFileText(path, "\"RDELEM\"|\"020\"|\"1\"|\"8\"|||\"\"|\"\"|\"\"|\"\"\r\n"));
        m_files.push_back(path);
    }
    std::vector<CString> m_files;
};

TEST_F(Launcher, OptionAndSettingsChooseTheTable)
{
    EXPECT_EQ(Create(3, 0, 38), "none");
    EXPECT_NE(Log().find("CQTKTCILauncher::CreateTCIInterface - Unknown TCMD option (3)"), std::string::npos);
    EXPECT_EQ(Create(8, 0, 38), "none");  // external by default, but no table named
    EXPECT_EQ(Create(2, 0, 0), "#2011");
    EXPECT_EQ(Create(0x32, 4, 0), "#2013");  // the high nibble is the DIAG table's
    EXPECT_EQ(Create(2, 7, 38), "none");
    WriteIni("[TEST COMMAND]\r\nTCIExternal=0\r\n");
    // Option 8 follows TCIExternal: set to 0 it takes the built-in table, where the same option
    // without the setting failed above.
    EXPECT_EQ(Create(8, 6, 0), "#2025");
    EXPECT_EQ(Create(8, 9, 0), "#2021");
    EXPECT_NE(Log().find("Unable to read TCICommandTimeout from INI file, use default (8000)"), std::string::npos);
}

TEST_F(Launcher, ExternalTablesAreFoundBesideTheModuleOrUnderTestCmdPath)
{
    // GetModuleFolder already ends in a separator, while the scratch path needs one added below.
    // The names expected later are full paths without .tdb.
    Table(GetModuleFolder() + "besides.tdb");
    Table(m_dir->File("under.tdb"));
    WriteIni(
        "[TEST COMMAND]\r\nTCIExternal=1\r\nTCICommandTimeout=1234\r\nTCIR9VCommandSets=besides\r\n"
        "TCITAVXCommandSets=under\r\nTCIR9V3GCommandSets=nowhere\r\nTestCmdPath=" +
        std::string(m_dir->Path().GetString()) + "\r\n");
    EXPECT_EQ(Create(8, 0, 0), std::string(GetModuleFolder().GetString()) + "besides");
    EXPECT_EQ(Create(4, 4, 0), std::string(m_dir->Path().GetString()) + "\\under");
    // Not found anywhere: the built-in table, really loaded.
    EXPECT_EQ(Create(4, 8, 0), "#2019");
    const std::string log = Log();
    EXPECT_NE(log.find("CQTKTCILauncher::CreateTCIInterface - Use internal Database(nowhere)"), std::string::npos);
    EXPECT_NE(log.find("CQTKTCILauncher::FindValidTDBFile - besides.tdb exists"), std::string::npos);
    EXPECT_NE(log.find("CQTKTCILauncher::FindValidTDBFile - Find tdb, Path = ("), std::string::npos);
    // This launcher keeps its default option. Its timeout of 1234 comes from QTK.ini, in place of
    // the 8000 used when the entry is missing.
    CQTKTCILauncher launcher;
    TcSession phone(22, 0);
    ASSERT_EQ(launcher.CreateTCIInterface(&phone), 0);
    EXPECT_EQ(launcher.GetCommandTimeout(), 1234u);
    CString name;
    // Id 23 has no instance: the result is the general error 15 and the name stays empty.
    EXPECT_EQ(launcher.GetTCITableName(23, name), 15);
    EXPECT_TRUE(name.IsEmpty());
}

}  // namespace
}  // namespace tctest
