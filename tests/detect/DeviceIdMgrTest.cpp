// CQTKDeviceIdMgr over the simulated tree: TIDs, id modes 0x20 (a table of held ids), 0x10 and 2, hub removal.
#include "tests/detect/DetectFixture.h"

#include "phonelib/detect/QTKDeviceIdMgr.h"
#include "phonelib/detect/QTKUSBUtilities.h"
#include "phonelib/detect/QTKUSBUtilitiesInternal.h"

#include <shlobj.h>

#include <map>
#include <vector>

using namespace detecttest;

namespace {

// Session directory backed by a plain map, which the tests fill directly to decide which places
// hold which ids.
class FakeSessions : public IQTKSessionDirectory {
public:
    // One call serves both outcomes. On a hit the id is set and inUse stays untouched; on a miss
    // inUse receives each held id, so the manager can pick a free one without asking again.
    bool FindDeviceIdByTID(const CString& tid, QTKDeviceId& id, std::vector<bool>& inUse) override
    {
        for (const auto& [t, i] : sessions)
            if (tid.CompareNoCase(t.c_str()) == 0) {
                id = i;
                return true;
            }
        MarkDeviceIdsInUse(inUse);
        return false;
    }
    // Only sets flags and clears none, so marks already present survive. The vector must be long
    // enough to be indexed by the highest id in the map.
    void MarkDeviceIdsInUse(std::vector<bool>& inUse) override
    {
        for (const auto& [t, i] : sessions) inUse[i] = true;
    }
    // Keyed by TID, so a place has at most one session, while nothing stops two places from
    // holding the same id.
    std::map<std::string, QTKDeviceId> sessions;
};

// Fixture for the manager, whose state is static and would otherwise leak from one test into the
// next.
class DeviceIds : public DetectTest {
protected:
    // The manager is shut down and its directory pointer cleared while m_sessions still exists.
    // The base TearDown comes last because it takes away the device backend and the settings.
    void TearDown() override
    {
        CQTKDeviceIdMgr::UnInitialize();
        CQTKDeviceIdMgr::SetSessionDirectory(nullptr);
        CString config = CQTKDeviceIdMgr::ConfigurationFilePath();
        // A file left behind would be read by the next test in configured mode. Tests that wrote
        // none make this fail, which does not matter.
        DeleteFileA(config);
        DetectTest::TearDown();
    }

    // Writes where the manager itself looks. The folder is the path up to its last backslash, so
    // "C:\a\b.ini" gives "C:\a", and it is created with its missing parents before the file is
    // written.
    static void WriteConfig(const std::string& text)
    {
        CString path = CQTKDeviceIdMgr::ConfigurationFilePath();
        ASSERT_FALSE(path.IsEmpty());
        SHCreateDirectoryExA(nullptr, path.Left(path.ReverseFind('\\')), nullptr);
        ASSERT_TRUE(testsupport::WriteFileText(path, text));
    }
    // Fills in only the link and the carried id. The default stands for a record without an id;
    // only the carried-mode test passes one.
    QTKDeviceId Alloc(const std::string& link, QTKDeviceId carried = QTK_NO_DEVICE_ID)
    {
        CQTKDeviceNotification record;
        record.m_name = link.c_str();
        record.m_deviceId = carried;
        return CQTKDeviceIdMgr::GetInstance()->AllocUSBDeviceID(record);
    }
    // The call's result is dropped: an empty string is how the tests see that a link has no
    // position.
    std::string Tid(const std::string& link)
    {
        CString tid;
        CQTKDeviceIdMgr::GetInstance()->GetTIDForDevice(link.c_str(), tid);
        return tid.str();
    }

    // Plugged hubs share the class with the root hubs, so the link text tells them apart. The list
    // order is kept, because the numbering test depends on it.
    std::vector<std::string> RootHubs()
    {
        CStringArray links;
        qtk::usb::ListPresentInterfaces(CQTKUSBUtilities::kUsbHubClass, nullptr, links);
        std::vector<std::string> roots;
        for (const CString& link : links)
            if (link.Find("root_hub") >= 0) roots.push_back(link.str());
        return roots;
    }

    FakeSessions m_sessions;
};

TEST_F(DeviceIds, SessionModeNamesPositionsAndKeepsIdsOfLiveSessions)
{
    // With root number N these places give phone1 N.3, hub1 N.4 and phone2 N.4.2: each hub on the
    // way adds its port number.
    Plug("phone1", "ehci0:3");
    Plug("hub1", "ehci0:4");
    Plug("phone2", "hub1:2");
    Plug("foreign", "ehci1:2");
    ASSERT_EQ(CQTKDeviceIdMgr::Initialize(QTK_DEVICEID_MODE_SESSION), QTK_OK);
    EXPECT_EQ(CQTKDeviceIdMgr::Initialize(QTK_DEVICEID_MODE_CARRIED), QTK_OK);  // the first one stays
    EXPECT_EQ(CQTKDeviceIdMgr::GetInstance()->GetMode(), QTK_DEVICEID_MODE_SESSION);

    // Root hubs are numbered in the order they are placed, for the life of the process.
    std::vector<std::string> roots = RootHubs();
    ASSERT_EQ(roots.size(), 2u);
    std::string root0 = Tid(roots[0]);
    std::string root1 = Tid(roots[1]);
    ASSERT_FALSE(root0.empty());
    // The first number is read rather than taken to be 0, since earlier tests in the same process
    // may have used numbers up.
    int first = std::atoi(root0.c_str());
    EXPECT_EQ(root1, std::to_string(first + 1));
    std::string phone1 = LinkOf("r9v", "pid_4a02");
    EXPECT_EQ(Tid(phone1), root0 + ".3");
    EXPECT_EQ(Tid(LinkOf("hub", "pid_0608")), root0 + ".4");
    EXPECT_EQ(Tid(LinkOf("r9v", "pid_4a10")), root0 + ".4.2");
    EXPECT_EQ(Tid(LinkOf("r9v", "pid_5678")), "");  // vendor not accepted: no position
    EXPECT_EQ(Alloc(LinkOf("r9v", "pid_5678")), QTK_NO_DEVICE_ID);

    EXPECT_EQ(Alloc(phone1), 0);  // no sessions yet
    CQTKDeviceIdMgr::SetSessionDirectory(&m_sessions);
    // The session at 9.1 holds 0, so a choice by lowest free id would give 1. Getting 7 shows that
    // the match was made by place.
    m_sessions.sessions = {{"9.1", 0}, {root0 + ".3", 7}};
    Unplug("phone1");
    Plug("phone1", "ehci0:3");
    // Asks through the modem interface instead of the r9v one: all interfaces of a phone share its
    // position and therefore its id.
    EXPECT_EQ(Alloc(LinkOf("modem", "pid_4a02")), 7);  // re-enumerated at the same place

    // A root hub that goes and comes back takes the next number.
    std::string rootLink = roots[1];
    // True reports a removal and false an arrival. The number first + 1 is not reused after the
    // removal, so the hub returns as first + 2.
    EXPECT_EQ(CQTKDeviceIdMgr::GetInstance()->AddRemoveUSBHub(rootLink.c_str(), true), 0);
    EXPECT_EQ(Tid(rootLink), "");
    EXPECT_EQ(CQTKDeviceIdMgr::GetInstance()->AddRemoveUSBHub(rootLink.c_str(), false), 1);
    EXPECT_EQ(Tid(rootLink), std::to_string(first + 2));
}

// The ids that sessions at other places hold, and the id of a session at the phone's own place (none:
// QTK_NO_DEVICE_ID).
struct SessionIdCase {
    const char* what;
    std::vector<QTKDeviceId> elsewhere;
    QTKDeviceId atThePlace;
    QTKDeviceId expected;
};

// Both ends are included, so Ids(0, 2) gives 0, 1 and 2. The counter is a plain unsigned, so it
// cannot wrap within the narrower id type before the loop ends.
std::vector<QTKDeviceId> Ids(unsigned from, unsigned to)
{
    std::vector<QTKDeviceId> ids;
    for (unsigned id = from; id <= to; ++id) ids.push_back(static_cast<QTKDeviceId>(id));
    return ids;
}

TEST_F(DeviceIds, SessionModeGivesTheIdAtThePlaceElseTheLowestThatNoSessionHolds)
{
    Plug("phone1", "ehci0:3");
    ASSERT_EQ(CQTKDeviceIdMgr::Initialize(QTK_DEVICEID_MODE_SESSION), QTK_OK);
    CQTKDeviceIdMgr::SetSessionDirectory(&m_sessions);
    const std::string phone = LinkOf("r9v", "pid_4a02");
    const std::string place = Tid(phone);
    ASSERT_FALSE(place.empty());
    constexpr QTKDeviceId kNone = QTK_NO_DEVICE_ID;
    constexpr QTKDeviceId kLast = QTK_MAX_ALLOCATED_DEVICE_ID;
    const SessionIdCase cases[] = {
        {"no session", {}, kNone, 0},
        {"ids 0, 1 and 3 held", {0, 1, 3}, kNone, 2},
        // The id of a phone that has just left goes to the next phone, wherever it is plugged.
        {"0 freed, 1 and 2 held", {1, 2}, kNone, 0},
        {"the place's own session", {0, 1}, 7, 7},
        {"the place's own session holds 0", {1}, 0, 0},
        {"all but the last held", Ids(0, kLast - 1), kNone, kLast},
        {"all held", Ids(0, kLast), kNone, kNone},
    };
    // The same phone is asked again for each case and the answers follow the map, so session mode
    // does not hold on to an earlier answer. For ids 0, 1 and 3 the map gets 9.0, 9.1 and 9.3; the
    // phone's place is not found, those three are marked, and 2 is the lowest left.
    for (const SessionIdCase& c : cases) {
        m_sessions.sessions.clear();
        for (QTKDeviceId id : c.elsewhere) m_sessions.sessions["9." + std::to_string(id)] = id;
        if (c.atThePlace != kNone) m_sessions.sessions[place] = c.atThePlace;
        EXPECT_EQ(Alloc(phone), c.expected) << c.what;
    }
}

// With no sessions the session mode would answer 0, so 42 can only come from the record.
TEST_F(DeviceIds, CarriedModeTakesTheRecordsId)
{
    Plug("phone1", "ehci0:3");
    ASSERT_EQ(CQTKDeviceIdMgr::Initialize(QTK_DEVICEID_MODE_CARRIED), QTK_OK);
    EXPECT_EQ(Alloc(LinkOf("r9v", "pid_4a02"), 42), 42);
}

// The option in QTK.ini wins over the mode passed to Initialize, which is why the calls here ask
// for session mode and still meet the errors of configured mode.
TEST_F(DeviceIds, ConfiguredModeNeedsADatedFile)
{
    WriteIni("[QTK_INITIALIZATION]\r\nQTK_DEVICEID_OPTION=2\r\n");
    CString config = CQTKDeviceIdMgr::ConfigurationFilePath();
    DeleteFileA(config);
    EXPECT_EQ(CQTKDeviceIdMgr::Initialize(QTK_DEVICEID_MODE_SESSION), QTK_ERR_CONFIG_FILE);
    // An instance that exists is kept by later Initialize calls, so it is dropped before the new
    // file is tried.
    CQTKDeviceIdMgr::UnInitialize();
    // The HISTORY section is there but has no "when" key, and that is what makes the file undated.
    WriteConfig("[HISTORY]\r\nwho=me\r\n");
    EXPECT_EQ(CQTKDeviceIdMgr::Initialize(QTK_DEVICEID_MODE_SESSION), QTK_ERR_CONFIG_NOT_DATED);
    EXPECT_NE(LogText().find("CQTKDeviceIdMgr::Initialize - NOT DAT2!"), std::string::npos);
}

TEST_F(DeviceIds, ConfiguredModeReadsWholeSectionsAndDropsOnlyIdsBelowARemovedHub)
{
    WriteIni("[QTK_INITIALIZATION]\r\nQTK_DEVICEID_OPTION=2\r\n");
    std::string config =
        "[HISTORY]\r\nwhen=2009-05-04\r\n0.5=9,not an id\r\n"
        "[ROOT_TID]\r\npci\\ven_8086&dev_293a&subsys_20f017aa&rev_03\\3&21436425&0&3a=0\r\n"
        "[PORTS]\r\n0.3=17,Phone A\r\n0.10.2=5,kept\r\n[LONG]\r\n";
    // The forty lines take 1110 bytes, so a reader that stops at 512 would never reach the 0.4
    // line after them.
    for (int i = 0; i < 40; ++i)  // far beyond 512 bytes before the line that matters
        config += "0.9." + std::to_string(i) + "=" + std::to_string(100 + i) + ",padding padding\r\n";
    config += "0.4=21,last line\r\n";
    WriteConfig(config);

    ASSERT_TRUE(m_api->DefineDevice(OneInterfaceDevice("phone3", 0x3c1e, 0x4a30)));
    Plug("phone1", "ehci0:3");
    Plug("phone3", "ehci0:4");
    Plug("hub1", "ehci0:1");
    Plug("phone2", "hub1:2");
    Plug("hub2", "ehci0:10");
    // The second controller has no ROOT_TID line: its root hub has no TID, which places nothing below it.
    ASSERT_EQ(CQTKDeviceIdMgr::Initialize(QTK_DEVICEID_MODE_SESSION), QTK_OK);
    EXPECT_EQ(CQTKDeviceIdMgr::GetInstance()->GetMode(), QTK_DEVICEID_MODE_CONFIGURED);

    EXPECT_EQ(Tid(LinkOf("r9v", "pid_4a02")), "0.3");
    EXPECT_EQ(Alloc(LinkOf("r9v", "pid_4a02")), 17);
    EXPECT_EQ(Alloc(LinkOf("r9v", "pid_4a30")), 21);  // the long section was read to its end
    EXPECT_EQ(Tid(LinkOf("r9v", "pid_4a10")), "0.1.2");
    EXPECT_EQ(Alloc(LinkOf("r9v", "pid_4a10")), 0);  // behind an outside hub: lowest free
    EXPECT_EQ(Alloc(LinkOf("r9v", "pid_4a10")), 0);  // and kept

    // The removed hub is at 0.1. The entry 0.10.2 starts with the same characters but lies below
    // 0.10, so a bare text prefix test would wrongly drop its id 5.
    std::string hub1 = LinkOf("hub", "pid_0608");
    EXPECT_EQ(CQTKDeviceIdMgr::GetInstance()->AddRemoveUSBHub(hub1.c_str(), true), 0);
    std::string log = LogText();
    EXPECT_NE(log.find("CQTKDeviceIdMgr::AddRemoveUSBHub - (0.1.2, 0) removed"), std::string::npos);
    EXPECT_EQ(log.find("(0.10.2, 5) removed"), std::string::npos);
    Unplug("phone1");
    Plug("phone1", "hub2:2");
    EXPECT_EQ(Tid(LinkOf("r9v", "pid_4a02")), "0.10.2");
    EXPECT_EQ(Alloc(LinkOf("r9v", "pid_4a02")), 5);

    Unplug("phone2");
    Plug("phone2", "ehci0:5");
    EXPECT_EQ(Alloc(LinkOf("r9v", "pid_4a10")), QTK_NO_DEVICE_ID);  // root port without a configured id
}

// Cut to sixteen bits, 65537 would become 1 and -2 would become 65534, both plausible ids. The
// limits are tested side by side: 65534 is accepted, while 65535 is the value that means no
// device.
TEST_F(DeviceIds, ConfiguredIdsBeyondSixteenBitsAreRefusedNotWrapped)
{
    WriteIni("[QTK_INITIALIZATION]\r\nQTK_DEVICEID_OPTION=2\r\n");
    WriteConfig(
        "[HISTORY]\r\nwhen=2009-05-04\r\n"
        "[ROOT_TID]\r\npci\\ven_8086&dev_293a&subsys_20f017aa&rev_03\\3&21436425&0&3a=0\r\n"
        "[PORTS]\r\n0.3=65537,wraps to 1\r\n0.4=-2,negative\r\n0.5=0x10,hex\r\n0.6=65535,no device\r\n"
        "0.7=65534,last id\r\n");
    ASSERT_TRUE(m_api->DefineDevice(OneInterfaceDevice("phone3", 0x3c1e, 0x4a30)));
    ASSERT_TRUE(m_api->DefineDevice(OneInterfaceDevice("phone4", 0x3c1e, 0x4a40)));
    Plug("phone3", "ehci0:3");
    Plug("phone4", "ehci0:7");
    ASSERT_EQ(CQTKDeviceIdMgr::Initialize(QTK_DEVICEID_MODE_SESSION), QTK_OK);
    // A root port without a usable configured id gets none.
    EXPECT_EQ(Alloc(LinkOf("r9v", "pid_4a30")), QTK_NO_DEVICE_ID);
    EXPECT_EQ(Alloc(LinkOf("r9v", "pid_4a40")), 65534);
    // Ports 4, 5 and 6 have no phone plugged, so their entries are judged while the file is read
    // and not when an id is asked for.
    const std::string log = LogText();
    for (const char* line : {"(0.3) invalid device id (65537,wraps to 1)", "(0.4) invalid device id (-2,negative)",
                             "(0.5) invalid device id (0x10,hex)", "(0.6) invalid device id (65535,no device)"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// Uses no fixture, so no tree is loaded and the hub list is empty. The failed Initialize still
// leaves an instance that has to be released, and a second UnInitialize gives the same answer as
// the first.
TEST(DeviceIdsWithoutHubs, InitializeAnswersOneWhenNoHubIsPresent)
{
    platform::device::sim::SimDeviceApi empty;
    platform::device::SetApi(&empty);
    EXPECT_EQ(CQTKDeviceIdMgr::Initialize(QTK_DEVICEID_MODE_SESSION), QTK_ERR_FAILED);
    EXPECT_NE(CQTKDeviceIdMgr::GetInstance(), nullptr);
    EXPECT_EQ(CQTKDeviceIdMgr::UnInitialize(), 1);
    EXPECT_EQ(CQTKDeviceIdMgr::UnInitialize(), 1);
    // The backend is a local object, so it must be withdrawn before the function returns.
    platform::device::SetApi(nullptr);
}

}  // namespace
