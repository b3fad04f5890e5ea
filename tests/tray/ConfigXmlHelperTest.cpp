// CConfigXmlHelper: Halvane.ini first-run values and keys, the MSXML document and its queries, the machine id.
#include "tests/tray/TrayTestEnv.h"
#include "tray/ConfigXmlHelper.h"
#include "tray/RoutingTable.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace {

using traytest::FixturePath;
using traytest::TrayTestEnv;

// The expected key and first-run value of each option, shared by the two tests that loop over it.
// An option missing here is not covered by them.
const struct {
    GeneralOption index;
    const char* key;
    DWORD firstRun;
} kOptions[] = {
    {GeneralOption::LaunchFlag, "LaunchFlag", 1},
    {GeneralOption::LastUpdateTime, "LastUpdateTime", 0},
    {GeneralOption::RoutingTableLastUpdateTime, "RoutingTableLastUpdateTime", 0},
    {GeneralOption::NeedUpdate, "NeedUpdate", 0},
    {GeneralOption::NeedDownloadRoutingTable, "NeedDownloadRoutingTable", 0},
    {GeneralOption::LogLevel, "LogLevel", 0},
    {GeneralOption::FirstTimeStartup, "FirstTimeStartup", 1},
    {GeneralOption::KzumHaveNewSW, "KzumHaveNewSW", 0},
    {GeneralOption::KzumRemindFlag, "KzumRemindFlag", 1},
    {GeneralOption::KzumDeviceRegistered, "KzumDeviceRegistered", 0},
};

TEST(Settings, FreshFolderGetsTheTenFirstRunValues)
{
    TrayTestEnv t;
    EXPECT_FALSE(t.Exists("Halvane.ini"));
    // Constructing the helper is enough to create the file; no setter is called before it is read.
    CConfigXmlHelper helper(nullptr, t.Env());
    EXPECT_EQ(helper.GetIniPath(), t.File("Halvane.ini"));
    std::string text = t.Read("Halvane.ini");
    EXPECT_NE(text.find("[General Option]"), std::string::npos);
    for (const auto& o : kOptions) {
        // This search alone is loose, since "LastUpdateTime=0" is also part of
        // "RoutingTableLastUpdateTime=0". The read through GetOption below tells the two keys
        // apart.
        EXPECT_NE(text.find(std::string(o.key) + "=" + std::to_string(o.firstRun)), std::string::npos) << o.key;
        // No option starts with 12345, so a call that left the output alone would show.
        DWORD value = 12345;
        EXPECT_TRUE(helper.GetOption(o.index, value));
        EXPECT_EQ(value, o.firstRun) << o.key;
    }
}

TEST(Settings, EachGeneralOptionKeyIsWrittenInDecimalAndSeenByTheNextInstance)
{
    TrayTestEnv t;
    for (const auto& o : kOptions) {
        // The index makes each value different, so a write that went to another option's key is
        // noticed.
        DWORD written = 1000 + static_cast<DWORD>(o.index);
        // The temporary helper is gone at the end of this statement, so the next one can get the
        // value only from the file.
        EXPECT_TRUE(CConfigXmlHelper(nullptr, t.Env()).SetOption(o.index, written)) << o.key;
        DWORD read = 0;
        CConfigXmlHelper(nullptr, t.Env()).GetOption(o.index, read);
        EXPECT_EQ(read, written) << o.key;
        EXPECT_NE(t.Read("Halvane.ini").find(std::string(o.key) + "=" + std::to_string(written)), std::string::npos);
    }
    // Times in seconds since 1970 and the largest unsigned value keep their unsigned decimal form.
    CConfigXmlHelper(nullptr, t.Env()).SetOption(GeneralOption::LastUpdateTime, 1700000000u);
    EXPECT_NE(t.Read("Halvane.ini").find("LastUpdateTime=1700000000"), std::string::npos);
    DWORD value = 0;
    CConfigXmlHelper(nullptr, t.Env()).GetOption(GeneralOption::LastUpdateTime, value);
    EXPECT_EQ(value, 1700000000u);
}

TEST(Settings, ExistingFileIsNeverCompletedAndMissingKeysReadMinusOne)
{
    TrayTestEnv t;
    const std::string original = "[General Option]\r\nLaunchFlag=3\r\n";
    ASSERT_TRUE(t.Write("Halvane.ini", original));
    CConfigXmlHelper helper(nullptr, t.Env());
    // The constructor fills in defaults only when there is no file. An existing one stays byte for
    // byte the same, even with nine keys missing.
    EXPECT_EQ(t.Read("Halvane.ini"), original);
    DWORD value = 0;
    helper.GetOption(GeneralOption::LaunchFlag, value);
    EXPECT_EQ(value, 3u);
    helper.GetOption(GeneralOption::LogLevel, value);
    // A missing key does not keep the 3 read before: the output is overwritten with -1, which is
    // 0xFFFFFFFF as a DWORD.
    EXPECT_EQ(value, 0xFFFFFFFFu);
}

TEST(Settings, FileThatCannotBeOpenedNowKeepsTheUsersValues)
{
    TrayTestEnv t;
    const std::string original = "[General Option]\r\nLaunchFlag=2\r\nLogLevel=2\r\n";
    ASSERT_TRUE(t.Write("Halvane.ini", original));
    {
        // Another program holds the file without sharing: the helper must not take it for a first run.
        HANDLE held = CreateFileA(t.File("Halvane.ini"), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        // Share mode 0 makes other opens fail while the handle is held, so this constructor sees a
        // file it cannot open. The handle is closed before the helper is destroyed at the end of
        // the block, so a late write by its destructor would be caught as well.
        CConfigXmlHelper helper(nullptr, t.Env());
        CloseHandle(held);
    }
    CConfigXmlHelper helper(nullptr, t.Env());
    EXPECT_EQ(t.Read("Halvane.ini"), original);
    DWORD value = 0;
    helper.GetOption(GeneralOption::LaunchFlag, value);
    EXPECT_EQ(value, 2u);
}

TEST(Settings, ProtocolAndDataCardSectionsReadAsTextWithEmptyDefaults)
{
    TrayTestEnv t;
    ASSERT_TRUE(t.Write("Halvane.ini",
                        "[Cmd_Protocol]\r\npid_2d31=AT\r\npid_41e2=DIAG\r\n"
                        "[AndroidDataCard]\r\nPID=pid_2D45 pid_41e5\r\n[Other]\r\nNumber=42\r\n"));
    CConfigXmlHelper helper(nullptr, t.Env());
    // The old text proves that the output is replaced. The missing key further down likewise turns
    // "DIAG" into an empty text.
    CString text = "stale";
    helper.GetProfileString("Cmd_Protocol", "pid_2d31", text);
    EXPECT_EQ(text, "AT");
    helper.GetProfileString("Cmd_Protocol", "pid_41e2", text);
    EXPECT_EQ(text, "DIAG");
    helper.GetProfileString("Cmd_Protocol", "pid_1234", text);
    EXPECT_EQ(text, "");
    helper.GetProfileString("AndroidDataCard", "PID", text);
    EXPECT_EQ(text, "pid_2D45 pid_41e5");
    int number = -5;
    helper.GetProfileInt("Other", "Number", number);
    EXPECT_EQ(number, 42);
    helper.GetProfileInt("Other", "Missing", number);
    // A missing number reads as 0, unlike the -1 of a missing general option, and replaces the 42
    // from the call before.
    EXPECT_EQ(number, 0);
    // 259 characters at most.
    ASSERT_TRUE(t.Write("Halvane.ini", "[AndroidDataCard]\r\nPID=" + std::string(400, 'p') + "\r\n"));
    // The helper was built before the file was rewritten, so this also shows that values are read
    // from the file at each call and not kept from construction.
    helper.GetProfileString("AndroidDataCard", "PID", text);
    EXPECT_EQ(text.GetLength(), 259);
}

class XmlHelper : public ::testing::Test {
protected:
    XmlHelper() : log(t.Env().programFolder), helper(&log, t.Env()) {}
    // Matches the beginning of a message behind its prefix. The log grows during a test, so true
    // means the message was written at some point so far, not by the last call.
    bool Logged(const char* text)
    {
        return t.Read("HalvaneLog.txt").find(std::string("[UTILITY] ") + text) != std::string::npos;
    }

    // The order of these members matters: the log and the helper are built from t, and the helper
    // from the log. Destruction runs in reverse, so the folder outlives both.
    TrayTestEnv t;
    CAppLog log;
    CConfigXmlHelper helper;
};

TEST_F(XmlHelper, LoadsOnceAndKeepsTheFirstDocument)
{
    ASSERT_TRUE(helper.InitializeXMLDocument(FixturePath("RoutingTable.xml")));
    // A valid table with another version, so the refusal below can only come from the document
    // already loaded. The version still reading 12 and not 99 shows that the first one stayed.
    ASSERT_TRUE(t.Write("other.xml",
                        "<CONFIG><SETTING><ROUTING_TABLE_VERSION>99</ROUTING_TABLE_VERSION>"
                        "</SETTING></CONFIG>"));
    EXPECT_FALSE(helper.InitializeXMLDocument(t.File("other.xml")));
    EXPECT_TRUE(Logged("XML Document already initialized!"));
    int version = 0;
    EXPECT_TRUE(helper.GetValue("/CONFIG/SETTING/ROUTING_TABLE_VERSION", &version, nullptr, 0));
    EXPECT_EQ(version, 12);
}

TEST_F(XmlHelper, MissingOrBrokenDocumentsDoNotLoad)
{
    ASSERT_TRUE(t.Write("broken.xml", "<CONFIG><SETTING>"));
    ASSERT_TRUE(t.Write("html.xml", "<html><body>404</html>"));
    ASSERT_TRUE(t.Write("empty.xml", ""));
    // The explicit length of 12 is needed because the first byte is zero; without it the string
    // would be empty.
    ASSERT_TRUE(t.Write("binary.xml", std::string("\x00\xff\xfe<CONFIG>\x01", 12)));
    // Two root elements are not well-formed XML, just like the unclosed body element in html.xml.
    ASSERT_TRUE(t.Write("twice.xml", "<CONFIG/><CONFIG/>"));
    for (const char* name : {"absent.xml", "broken.xml", "html.xml", "empty.xml", "binary.xml", "twice.xml"}) {
        // A helper keeps its first document and refuses another, so each file needs one of its
        // own.
        CConfigXmlHelper h(&log, t.Env());
        EXPECT_FALSE(h.InitializeXMLDocument(t.File(name))) << name;
    }
    EXPECT_TRUE(Logged("XML document loading failed!"));
    int value = 0;
    CString text;
    CStringArray list;
    // The fixture's helper never loaded anything. Each query then has to report failure, which for
    // SelectNodes is a count of 0.
    EXPECT_FALSE(helper.GetValue("/CONFIG", &value, nullptr, 0));
    EXPECT_FALSE(helper.GetAttribute("/CONFIG", "id", text));
    EXPECT_FALSE(helper.GetNodeTextList("/CONFIG", list));
    EXPECT_EQ(helper.SelectNodes("/CONFIG"), 0);
    EXPECT_TRUE(Logged("m_pXMLDoc is NULL!"));
}

TEST_F(XmlHelper, GetValueReadsNumbersAndTextAndLeavesOutputsOnFailure)
{
    ASSERT_TRUE(t.Write("v.xml", "<R><N> 42abc</N><E/><T>hello world</T><M>-7</M></R>"));
    ASSERT_TRUE(helper.InitializeXMLDocument(t.File("v.xml")));
    int n = -1;
    // The number is read from the leading digits after blanks, so " 42abc" gives 42. An empty
    // element is a success with the value 0, not a failure.
    EXPECT_TRUE(helper.GetValue("/R/N", &n, nullptr, 0));
    EXPECT_EQ(n, 42);
    EXPECT_TRUE(helper.GetValue("/R/E", &n, nullptr, 0));
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(helper.GetValue("/R/M", &n, nullptr, 0));
    EXPECT_EQ(n, -7);
    char text[6] = "xxxxx";
    EXPECT_TRUE(helper.GetValue("/R/T", nullptr, text, sizeof(text)));
    EXPECT_STREQ(text, "hello");  // cut to the capacity with its terminating zero
    // Both outputs get known values first, because a path without a match must leave them
    // untouched.
    n = 5;
    strcpy(text, "keep");
    EXPECT_FALSE(helper.GetValue("/R/Nothing", &n, text, sizeof(text)));
    EXPECT_EQ(n, 5);
    EXPECT_STREQ(text, "keep");
    EXPECT_TRUE(Logged("XML node selecting failed!"));
    // The node exists, but with no output to fill the call fails. One of the two pointers may be
    // null, not both.
    EXPECT_FALSE(helper.GetValue("/R/N", nullptr, nullptr, 0));
    EXPECT_TRUE(Logged("NULL passed in for both integer value and string value!"));
    EXPECT_FALSE(helper.GetValue("/R/[", &n, nullptr, 0));  // not an XPath
}

TEST_F(XmlHelper, AttributesOneAndAllInDocumentOrder)
{
    ASSERT_TRUE(helper.InitializeXMLDocument(FixturePath("RoutingTable.xml")));
    CString value;
    EXPECT_TRUE(helper.GetAttribute("/CONFIG/config/carrier", "id", value));
    EXPECT_EQ(value, "nordtel");
    EXPECT_FALSE(helper.GetAttribute("/CONFIG/config/carrier", "nope", value));
    EXPECT_TRUE(Logged("XML node get attribute failed!"));
    // A text node has no attribute collection at all, which is logged with a different message
    // than an element that lacks the asked attribute.
    EXPECT_FALSE(helper.GetAttribute("/CONFIG/SETTING/DEFAULT_URL/text()", "id", value));
    EXPECT_TRUE(Logged("XML node get attributes failed!"));
    EXPECT_FALSE(helper.GetAttribute("/CONFIG/none", "id", value));

    CStringArray list;
    // Four old entries are more than the three results below, so an entry that was not cleared
    // would change the size.
    list.Add("stale");
    list.Add("stale");
    list.Add("stale");
    list.Add("stale");
    EXPECT_TRUE(helper.GetAttributeList("/CONFIG/ANDROID/device", "pdesc", list));
    ASSERT_EQ(list.GetSize(), 3);
    EXPECT_EQ(list[0], "corvalin tornel");
    EXPECT_EQ(list[1], "");  // a node without the attribute keeps its index
    EXPECT_EQ(list[2], "quorla");
    // A path that matches nothing is a success with an empty list, while GetAttribute fails for
    // the same path. Only a malformed path makes the list calls fail.
    EXPECT_TRUE(helper.GetAttributeList("/CONFIG/none", "pid", list));
    EXPECT_EQ(list.GetSize(), 0);
    EXPECT_TRUE(helper.GetNodeTextList("CONFIG/CORVA_APP/corvaapp", list));
    ASSERT_EQ(list.GetSize(), 2);
    EXPECT_EQ(list[0], "Dlxm.exe");
    EXPECT_EQ(list[1], "ZupdTool.exe");
    EXPECT_FALSE(helper.GetNodeTextList("/CONFIG/[", list));
    EXPECT_TRUE(Logged("XML node list selecting failed!"));
}

TEST_F(XmlHelper, SelectedListIsKeptUntilTheNextSelection)
{
    ASSERT_TRUE(helper.InitializeXMLDocument(FixturePath("RoutingTable.xml")));
    CString value;
    EXPECT_FALSE(helper.GetListAttribute(0, "pid", value));  // nothing kept yet
    ASSERT_EQ(helper.SelectNodes("CONFIG/ANDROID/device"), 3);
    EXPECT_TRUE(helper.GetListAttribute(0, "pid", value));
    EXPECT_EQ(value, "0x2d66");
    EXPECT_TRUE(helper.GetListAttribute(1, "pid", value));
    EXPECT_EQ(value, "0x41e2");
    // The third device has no pid. Here that is a failure, unlike in GetAttributeList, where a
    // missing attribute becomes an empty text.
    EXPECT_FALSE(helper.GetListAttribute(2, "pid", value));
    EXPECT_FALSE(helper.GetListAttribute(3, "pid", value));
    EXPECT_FALSE(helper.GetListAttribute(-1, "pid", value));
    // The new selection replaces the old list of three, so index 2, valid before, is now out of
    // range.
    ASSERT_EQ(helper.SelectNodes("CONFIG/KZUM/device"), 2);
    EXPECT_TRUE(helper.GetListAttribute(1, "pdesc", value));
    EXPECT_EQ(value, "quorla x");
    EXPECT_FALSE(helper.GetListAttribute(2, "pdesc", value));
    helper.ReleaseNodes();
    EXPECT_FALSE(helper.GetListAttribute(0, "pdesc", value));
    // A malformed path gives 0 and leaves no list behind, so the reading after it fails.
    EXPECT_EQ(helper.SelectNodes("CONFIG/[bad"), 0);
    EXPECT_FALSE(helper.GetListAttribute(0, "pdesc", value));
}

TEST_F(XmlHelper, HelpersNestOnOneThreadAndOnWorkerThreads)
{
    ASSERT_TRUE(helper.InitializeXMLDocument(FixturePath("RoutingTable.xml")));
    {
        // The inner helper is destroyed before the outer one is asked again. MSXML runs on COM, so
        // if the inner one ended COM for the whole thread, the outer document would no longer
        // answer.
        CConfigXmlHelper inner(nullptr, t.Env());
        EXPECT_TRUE(inner.InitializeXMLDocument(FixturePath("RoutingTable.xml")));
    }
    int version = 0;
    EXPECT_TRUE(helper.GetValue("/CONFIG/SETTING/ROUTING_TABLE_VERSION", &version, nullptr, 0));
    EXPECT_EQ(version, 12);
    int workerVersion = 0;
    // COM is set up per thread, so the worker creates its own helper and does not borrow the
    // fixture's. The join comes before workerVersion is read.
    std::thread worker([&] {
        CConfigXmlHelper h(nullptr, t.Env());
        if (h.InitializeXMLDocument(FixturePath("RoutingTable.xml")))
            h.GetValue("/CONFIG/SETTING/ROUTING_TABLE_VERSION", &workerVersion, nullptr, 0);
    });
    worker.join();
    EXPECT_EQ(workerVersion, 12);
}

TEST_F(XmlHelper, DocumentTypeDeclarationsAreRefusedInEveryForm)
{
    // 2000 characters used 200 times would expand to 400,000 from a file of a few thousand bytes.
    const std::string entity(2000, 'x');
    std::string uses;
    for (int i = 0; i < 200; ++i) uses += "&big;";
    std::string le16 = "\xFF\xFE";
    // Builds little-endian UTF-16 by hand: the mark FF FE, then each ASCII character followed by a
    // zero byte. A search for the declaration in single bytes would not find it in this form.
    for (char c : std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?><!DOCTYPE CONFIG><CONFIG/>")) {
        le16 += c;
        le16 += '\0';
    }
    // The last case must load: the words stand in a comment inside the root element and in escaped
    // text, and neither of these is a declaration.
    const struct {
        const char* name;
        std::string content;
        bool loads;
    } cases[] = {
        {"internal entity used many times",
         "<?xml version=\"1.0\"?><!DOCTYPE CONFIG [<!ENTITY big \"" + entity +
             "\">]>"
             "<CONFIG><SETTING><DEFAULT_URL>" +
             uses + "</DEFAULT_URL></SETTING></CONFIG>",
         false},
        {"declaration without a subset", "<!DOCTYPE CONFIG><CONFIG/>", false},
        {"after a comment and an instruction",
         "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<!-- maker -->\r\n"
         "<?tool x?><!DOCTYPE CONFIG SYSTEM \"t.dtd\"><CONFIG/>",
         false},
        {"UTF-16 with its byte-order mark", le16, false},
        {"the words inside the document", "<CONFIG><!-- <!DOCTYPE x> --><SETTING>&lt;!ENTITY&gt;</SETTING></CONFIG>",
         true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(t.Write("table.xml", c.content));
        CConfigXmlHelper h(&log, t.Env());
        ULONGLONG start = GetTickCount64();
        // The result is compared with FALSE to get a plain bool, since the expected value is one.
        EXPECT_EQ(h.InitializeXMLDocument(t.File("table.xml")) != FALSE, c.loads) << c.name;
        EXPECT_LT(GetTickCount64() - start, 5000u) << c.name;
    }
    EXPECT_TRUE(Logged("XML document with a document type declaration refused!"));
}

TEST_F(XmlHelper, PathsAreFilesNeverAddresses)
{
    // The DOM's own load undid "%20" and stopped at "#": these folders' tables did not load.
    for (const char* folder : {"Mine%20Yours", "Mine%41", "a#b", "100%"}) {
        CString dir = t.File(folder);
        ASSERT_TRUE(CreateDirectoryA(dir, nullptr)) << folder;
        ASSERT_TRUE(testsupport::WriteFileText(
            dir + "\\RoutingTable.xml",
            "<CONFIG><SETTING><ROUTING_TABLE_CYCLE>4</ROUTING_TABLE_CYCLE></SETTING></CONFIG>"));
        // Only the folder is changed in the copy; the registry locations stay those of the test
        // environment.
        TrayEnvironment env = t.Env();
        env.programFolder = dir;
        CRoutingTable table(&log, env);
        EXPECT_TRUE(table.IsLoaded()) << folder;
        EXPECT_EQ(table.ReadSettings().routingTableCycle, 4) << folder;
        // RemoveDirectory takes only an empty folder, so both files have to go first.
        DeleteFileA(dir + "\\RoutingTable.xml");
        DeleteFileA(dir + "\\Halvane.ini");
        RemoveDirectoryA(dir);
    }
}

// The third group is accepted in lower case only and the others in upper case only. regex_match
// covers the whole text, so 8 + 4 + 4 + 4 + 12 digits and four hyphens make exactly 36 characters.
bool IsGuidText(const CString& id)
{
    static const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-[0-9a-f]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    return std::regex_match(id.str(), form);
}

// Reads the registry without the helper, so the tests do not check the helper against itself. A
// missing key, a missing value or another type gives an empty text.
CString ReadValue(const RegLocation& where)
{
    char buf[100] = {};
    DWORD size = sizeof(buf);
    if (RegGetValueA(where.root, where.subkey, "GUID", RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
        return CString();
    return buf;
}

TEST(MachineGuid, CreatedOnceStoredUnderTheProductKeyAndReturnedAgain)
{
    TrayTestEnv t;
    CAppLog log(t.Env().programFolder);
    CString first = CConfigXmlHelper(&log, t.Env()).GetMachineGuid();
    EXPECT_EQ(first.GetLength(), 36);
    EXPECT_TRUE(IsGuidText(first)) << first.GetString();
    EXPECT_EQ(ReadValue(t.Env().productKey), first);
    // A new helper must return the stored id and not create another. The log then holds both
    // messages, the write from the first call and the read from this one.
    EXPECT_EQ(CConfigXmlHelper(&log, t.Env()).GetMachineGuid(), first);
    std::string text = t.Read("HalvaneLog.txt");
    EXPECT_NE(text.find("[UTILITY] Write registry key GUID successfully."), std::string::npos);
    EXPECT_NE(text.find("[UTILITY] Read registry key GUID successfully."), std::string::npos);
}

TEST(MachineGuid, StaysStableWhenTheMachineKeyCannotBeWritten)
{
    TrayTestEnv t(/*machineKeyExists=*/false);  // as for a standard user: the key cannot be opened for writing
    CString first = CConfigXmlHelper(nullptr, t.Env()).GetMachineGuid();
    ASSERT_TRUE(IsGuidText(first)) << first.GetString();
    // With the machine key closed to writing, the id is stored under the user's key, and the later
    // helpers find it there.
    EXPECT_EQ(ReadValue(t.Env().userProductKey), first);
    EXPECT_EQ(CConfigXmlHelper(nullptr, t.Env()).GetMachineGuid(), first);
    EXPECT_EQ(CConfigXmlHelper(nullptr, t.Env()).GetMachineGuid(), first);
    // Nothing may have been written under the product key; ReadValue gives an empty text for it.
    EXPECT_EQ(ReadValue(t.Env().productKey), "");
}

TEST(MachineGuid, ExistingMachineValueWins)
{
    TrayTestEnv t;
    t.SetString("Machine", "GUID", "11111111-2222-3333-4444-555555555555");
    // Both places hold a valid id that differs in its first group, so the result shows which one
    // was used.
    t.SetString("User", "GUID", "AAAAAAAA-2222-3333-4444-555555555555");
    EXPECT_EQ(CConfigXmlHelper(nullptr, t.Env()).GetMachineGuid(), "11111111-2222-3333-4444-555555555555");
}

}  // namespace

namespace {

TEST(Settings, RunningProgramsFolderHoldsTheIni)
{
    TrayEnvironment env = TrayEnvironment::ForRunningProgram();
    // The appended text starts with a backslash, so the folder must come without one at its end.
    // Only the locations are compared here; no helper is built, so the real registry and ini file
    // are not touched.
    EXPECT_EQ(env.programFolder + "\\fixtures\\RoutingTable.xml", traytest::FixturePath("RoutingTable.xml"));
    EXPECT_EQ(env.productKey.subkey, "SOFTWARE\\Corvalin\\Halvane");
    EXPECT_EQ(env.productKey.root, HKEY_LOCAL_MACHINE);
}

}  // namespace
