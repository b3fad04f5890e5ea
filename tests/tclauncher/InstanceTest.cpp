// The test-command interface and its instances: answers without an instance, the instance limit,
// table names, the protocol and transport chosen for a phone, re-initialisation, the release of a
// phone's instance by the session that set it up, response capacities and the version text.
#include "phonelib/sessions/QTKUSBSession.h"
#include "tcutil/TCIInstance.h"
#include "tcutil/VersionInfo.h"
#include "tests/tclauncher/TcLauncherFixture.h"
#include "tests/tclauncher/TcTestSessions.h"

#include <vector>

namespace tctest {
namespace {

// Drives the test-command calls by device id, and C_TCIInstance directly where protocol, transport
// and table cache matter. This helper makes one string of a table-name query, prefixing a failing
// status with "status " so that an error cannot pass for a name. TCIInitEx ties an instance to the
// session's device id, and later calls find it by that id. Instances outlive the call that made
// them; the fixture's TearDown releases what a test leaves.
std::string TableName(QTKDeviceId id)
{
    char name[256] = {};
    const std::string status = TCIGetTableName(id, name, sizeof(name));
    return status.empty() ? name : "status " + status;
}

TEST_F(TcLibrary, InterfaceAnswersWithoutAnInstanceOrAnInitialisedOne)
{
    EXPECT_EQ(Text(TCIInitEx(nullptr, "#2011", 0)), "Invalid session pointer");
    BYTE response[8];
    int length = sizeof(response);
    EXPECT_EQ(Text(TCISendCommand(9, 5, "RDELEM", nullptr, 0, response, &length, 8, 5)),
              "13001,TCI instance not found,1");
    EXPECT_EQ(Text(TCISendRawCommand(9, 5, response, 1, response, &length, 8, 5)), "13001,TCI instance not found,1");
    EXPECT_EQ(TableName(9), "status 13001,TCI instance not found,1");
    EXPECT_EQ(TCIRelease(9), 0);

    // A phone without the test-command interface keeps an instance that answers 6014.
    TcSession bare(9, 0, QTK_INVALID_HANDLE);
    // Init fails, yet the instance stays registered: the call that answered 13001 above now
    // answers 6014, and the final TCIRelease returns 1 where it returned 0 before.
    EXPECT_EQ(Text(TCIInitEx(&bare, "#2011", 0)), "6020,TCI not found,1");
    EXPECT_EQ(Text(TCISendCommand(9, 5, "RDELEM", nullptr, 0, response, &length, 8, 5)),
              "6014,Interface not initialized,1");
    EXPECT_EQ(Text(TCISendRawCommand(9, 5, response, 1, response, &length, 8, 5)), "6014,Interface not initialized,1");
    // Handle 5 got as far as 6014; 0 and the invalid handle are refused with 13005 first, so the
    // handle is checked before the state of the interface.
    for (QTKHandle handle : {QTKHandle{0}, QTK_INVALID_HANDLE})
        EXPECT_EQ(Text(TCISendCommand(9, handle, "RDELEM", nullptr, 0, response, &length, 8, 5)),
                  "13005,Phone interface handle not found,1");
    EXPECT_EQ(TCIRelease(9), 1);
}

TEST_F(TcLibrary, TwentyInstancesAtMost)
{
    std::vector<std::unique_ptr<TcSession>> phones;
    // Ids 100 to 119 make exactly twenty. Each Init fails for want of an interface, but a failed
    // instance takes up a place like a working one.
    for (QTKDeviceId id = 100; id < 120; ++id) {
        phones.push_back(std::make_unique<TcSession>(id, 0, QTK_INVALID_HANDLE));
        EXPECT_EQ(Text(TCIInitEx(phones.back().get(), "#2011", 0)), "6020,TCI not found,1");
    }
    TcSession another(200, 0, QTK_INVALID_HANDLE);
    const std::string full = "13002,The max number of TCI instances has been reached,1";
    EXPECT_EQ(Text(TCIInitEx(&another, "#2011", 0)), full);
    EXPECT_EQ(Text(TCIInitEx(phones[0].get(), "#2011", 0)), full);  // also for a phone that has one
    EXPECT_EQ(TCIRelease(100), 1);
    EXPECT_EQ(Text(TCIInitEx(&another, "#2011", 0)), "6020,TCI not found,1");
}

TEST_F(TcLibrary, TableNameFitsTheCallersBufferWithItsZero)
{
    TcSession phone(7, 0);
    ASSERT_EQ(Text(TCIInitEx(&phone, "#2011", 0)), "");
    char name[6];
    EXPECT_EQ(Text(TCIGetTableName(7, name, 6)), "");
    EXPECT_STREQ(name, "#2011");
    // One byte short for the terminating zero, which is an error and not a success with a
    // shortened name.
    EXPECT_EQ(Text(TCIGetTableName(7, name, 5)), "13000,Cmd History Buffer Size Exceeded,1");
}

TEST_F(TcLibrary, ProtocolTechnologyAndTransportOfAPhone)
{
    // tci is the phone's protocol number and kind its connection kind; the last three fields are
    // expected values. Numbers 0 and 1 share table #2011 but expect protocols 3 and 0, so the
    // number decides, not the table.
    const struct {
        int tci;
        const char* table;
        int kind;
        int protocol, technology;
        const char* transport;
    } cases[] = {
        {0, "#2011", 1, 3, 0, "CQTKUSBTransport"},    {5, "#2011", 1, 3, 0, "CQTKUSBTransport"},
        {1, "#2011", 1, 0, 0, "CQTKSerialTransport"}, {2, "#2015", 1, 0, 3, "CQTKSerialTransport"},
        {3, "#2017", 1, 0, 1, "CQTKSerialTransport"}, {4, "#2013", 1, 5, 0, "CQTKTAVXTransport"},
        {9, "#2021", 1, 5, 0, "CQTKTAVXTransport"},   {6, "#2025", 1, 6, 2, "CQTKSerialTransport"},
        {8, "#2019", 1, 3, 0, "CQTKUSBTransport"},   // no descriptor, no endpoints
        {0, "#2011", 4, 3, 0, "CQTKTAVXTransport"},  // a network socket: Tavx whatever the protocol
    };
    for (const auto& c : cases) {
        TcSession phone(7, c.tci, 5, c.kind);
        C_TCIInstance instance;
        ASSERT_TRUE(instance.Init(&phone, c.table, 0).Succeeded()) << c.tci;
        EXPECT_EQ(instance.GetProtocol(), c.protocol) << c.tci;
        EXPECT_EQ(instance.GetTechnology(), c.technology) << c.tci;
        ASSERT_NE(instance.GetTransport(), nullptr);
        EXPECT_STREQ(instance.GetTransport()->GetClassName(), c.transport) << c.tci;
        if (c.kind == 4) {
            EXPECT_EQ(instance.GetTransport()->GetMode(), 4);
        }
    }
    for (int tci : {7, 10, 255}) {
        TcSession phone(7, tci);
        C_TCIInstance instance;
        EXPECT_EQ(instance.Init(&phone, "#2011", 0).Format(), "6020,Phone protocol is invalid,1") << tci;
    }
    // QTK.ini's format of the product decides before anything else.
    WriteIni("[TCMD_FORMAT]\r\npid_4a02=1\r\n");
    TcSession tavx(7, 0);
    C_TCIInstance instance;
    ASSERT_TRUE(instance.Init(&tavx, "#2011", 0).Succeeded());
    EXPECT_EQ(instance.GetProtocol(), 5);
}

TEST_F(TcLibrary, ReinitialisationStartsFromNothing)
{
    C_TCTableCache* cache = C_TCTableCache::Get();
    TcSession phone(7, 0);
    C_TCIInstance instance;
    const CString missing = m_dir->File("missing");
    // The same instance is initialised three times; a table kept from an earlier round would raise
    // the use count to 2 and then 3.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(instance.Init(&phone, missing, 1).CodeNumber(), 7005);
        EXPECT_EQ(cache->GetUseCount(0), 1u) << i;  // the failed table of the earlier Init is gone
    }
    ASSERT_TRUE(instance.Init(&phone, "#2011", 0).Succeeded());
    EXPECT_EQ(cache->GetUseCount(0), 1u);
    TcSession bare(7, 0, QTK_INVALID_HANDLE);
    EXPECT_EQ(instance.Init(&bare, "#2011", 0).CodeNumber(), 6020);
    // The failed Init has already let go of #2011, so the instance ends up uninitialised rather
    // than on its old table.
    EXPECT_EQ(cache->GetUseCount(0), 0u);
    C_TCIStringArray reply;
    EXPECT_EQ(instance.SendCommand(7, 5, "RDELEM", nullptr, 0, reply, 8, 5).Format(),
              "6014,Interface not initialized,1");
}

TEST_F(TcLibrary, ASessionReleasesOnlyTheInstanceItSetUpEvenFromTheTrash)
{
    // A real USB session is needed because the release under test happens when it is destroyed. It
    // gets an id but no interface, hence the 6020 below.
    auto usbSession = [](QTKDeviceId id) {
        auto s = std::make_unique<CQTKUSBSession>();
        QTKDeviceSessionInfo info;
        info.deviceId = id;
        s->Initialize(info);
        return s;
    };
    // Phones that end in the trash, one after another: the map never fills.
    for (QTKDeviceId id = 300; id < 325; ++id) {
        auto s = usbSession(id);
        ASSERT_EQ(Text(TCIInitEx(s.get(), "#2011", 0)), "6020,TCI not found,1") << id;
        s->SetInTrash();
        s.reset();
        EXPECT_EQ(TableName(id), "status 13001,TCI instance not found,1");
    }
    // A newer phone took the device id: the late deletion of the old session leaves its instance.
    auto old = usbSession(400);
    TCIInitEx(old.get(), "#2011", 0);
    auto newer = usbSession(400);
    // Both sessions carry id 400, and this second Init makes the newer one the owner, so the
    // device id alone cannot decide who may release.
    TCIInitEx(newer.get(), "#2011", 0);
    old->SetInTrash();
    old.reset();
    // Empty means the instance exists but has no table name, since its Init failed; a released one
    // would read as a 13001 status.
    EXPECT_EQ(TableName(400), "");
    newer.reset();
    EXPECT_EQ(TableName(400), "status 13001,TCI instance not found,1");
    // A session that never got its device id releases nothing.
    TcSession other(0, 0);
    ASSERT_EQ(Text(TCIInitEx(&other, "#2011", 0)), "");
    {
        CQTKUSBSession never;
    }
    EXPECT_EQ(TableName(0), "#2011");
}

TEST_F(TcLibrary, ResponseCapacityCheck)
{
    // No pointer or a capacity of 0 means no limit, and 10 into 10 fits. Ten into 4 cuts the count
    // to 4 and sets 6021, even over an earlier 3006; an earlier 3018 becomes 6023.
    const struct {
        bool pointer;
        int capacity, count, code;
        int countAfter, codeAfter;
    } cases[] = {
        {false, 0, 10, 0, 10, 0},  {true, 0, 10, 0, 10, 0},      {true, 10, 10, 0, 10, 0},
        {true, 4, 10, 0, 4, 6021}, {true, 4, 10, 3018, 4, 6023}, {true, 4, 10, 3006, 4, 6021},
    };
    for (const auto& c : cases) {
        C_TCIStatus status;
        if (c.code) status.Set(c.code, "x", "1");
        int count = c.count;
        C_TCIInstance::CheckResponseCapacity(c.pointer ? &c.capacity : nullptr, count, status);
        EXPECT_EQ(count, c.countAfter) << c.capacity << "/" << c.code;
        EXPECT_EQ(status.CodeNumber(), c.codeAfter) << c.capacity << "/" << c.code;
    }
}

TEST_F(TcLibrary, VersionTextsOfAFile)
{
    C_VersionInfo none;
    none.Read(m_dir->File("QTK.ini"), "040904b0", "FileVersion");
    EXPECT_TRUE(none.m_value.IsEmpty());
    EXPECT_TRUE(none.m_fileVersion.IsEmpty());
    EXPECT_TRUE(none.m_productVersion.IsEmpty());
    C_VersionInfo system;
    char path[MAX_PATH];
    GetSystemDirectoryA(path, MAX_PATH);
    // The version of kernel32.dll differs between systems, so only its shape is checked: dots in
    // the file version, and four comma-separated parts, thus three commas, in the product version.
    system.Read(CString(path) + "\\kernel32.dll", "040904b0", "FileVersion");
    EXPECT_NE(system.m_fileVersion.Find('.'), -1);
    EXPECT_EQ(std::count(system.m_productVersion.str().begin(), system.m_productVersion.str().end(), ','), 3);
    EXPECT_FALSE(system.m_value.IsEmpty());
    EXPECT_EQ(Text(TCIGetVersion()), "");  // this test program carries no version resource
}

}  // namespace
}  // namespace tctest
