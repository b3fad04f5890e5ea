// CQTKUSBUtilities over the simulated tree: link rules, hub walks, descriptors, properties, faults.
#include "tests/detect/DetectFixture.h"

#include "phonelib/detect/QTKUSBUtilities.h"

#include <cstring>

using namespace detecttest;
using platform::device::sim::SimDeviceSpec;
using platform::device::sim::SimRegValue;

namespace {

using USBUtilities = DetectTest;

// The 18 bytes that both ways of reading phone1's device descriptor must return. The fault sweep
// compares its successful reads with it too, so a change to phone1's descriptor in the scenario
// tree has to be made here as well.
const BYTE kPhone1Device[18] = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x1e, 0x3c, 0x02, 0x4a, 0x01, 0x00, 1, 2, 3, 1};

// Works on link text alone: nothing is plugged in. Each row is checked by several functions
// independently, so a link that fails validation may still give an interface number, as the row
// with mi_00 and no pid does.
TEST_F(USBUtilities, NameRulesAsTables)
{
    // The prefix up to the last # is 26 characters, so the link is 526 long and breaks the limit
    // of 512, although its vendor and pid are well formed.
    const std::string longLink = "\\\\?\\usb#vid_3c1e&pid_4a02#" + std::string(500, 'x');
    const struct {
        std::string link;
        QTKResultCode valid;
        QTKResultCode vendor;
        // Lower case also for the row whose link is in upper case, since the pid comes back
        // lowered. A null pid means that the pid lookup isn't tried for that row.
        const char* pid;
        // 255 stands for a link without an mi_ part. The digits are read as decimal: mi_11 gives
        // 11, not 17.
        int interfaceNumber;
    } cases[] = {
        {"\\\\?\\usb#vid_3c1e&pid_4a02&mi_02#6&1&0&0002#{4e1e1e15-52d7-11d4-852d-00105aa6f80b}", 0, 0, "pid_4a02", 2},
        {"\\\\?\\USB#VID_3C1E&PID_4A10#5&1a&0&2#{4e1e1e15-52d7-11d4-852d-00105aa6f80b}", 0, 0, "pid_4a10", 255},
        {"\\\\?\\usb#vid_1234&pid_5678&mi_11#x#{4e1e1e15-52d7-11d4-852d-00105aa6f80b}", 0, 4, "pid_5678", 11},
        {"\\\\?\\root#modem#0000#{2c7089aa-2e0e-11d1-b114-00c04fc2aae4}", 0, 4, nullptr, 255},
        {"\\\\?\\abcd#def#{1}", 4, 4, nullptr, 255},                 // 16 characters: too short
        {"\\\\?\\usb#vid_3c1e#mi_00#{12345678}", 4, 4, nullptr, 0},  // no known enumerator and no pid
        {longLink, 4, 4, nullptr, 255},                              // longer than 512
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CQTKUSBUtilities::ValidateSymbolicName(c.link.c_str()), c.valid) << c.link;
        EXPECT_EQ(CQTKUSBUtilities::ValidateVendor(c.link.c_str()), c.vendor) << c.link;
        EXPECT_EQ(CQTKUSBUtilities::GetInterfaceNumber(c.link.c_str()), c.interfaceNumber) << c.link;
        if (c.pid) {
            CString pid;
            EXPECT_EQ(CQTKUSBUtilities::GetPIDFromSymbolicName(c.link.c_str(), pid), QTK_OK);
            EXPECT_EQ(pid, c.pid);
        }
    }
    // The part after the second # decides. A device's own serial number passes; an instance part
    // with ampersands is the kind Windows makes up when the device reports no serial number.
    EXPECT_TRUE(CQTKUSBUtilities::CheckSymbolicNameForSerialNum("\\\\?\\usb#vid_3c1e&pid_4a02#TA92000417#{x}"));
    EXPECT_FALSE(CQTKUSBUtilities::CheckSymbolicNameForSerialNum("\\\\?\\usb#vid_3c1e&pid_4a02#5&1a&0&2#{x}"));
    CString id;
    EXPECT_EQ(CQTKUSBUtilities::GetDeviceInstanceID("\\\\?\\usb#vid_3c1e&pid_4a02&mi_02#6&1&0&0002#{4e1e}", id), 0);
    EXPECT_EQ(id, "usb\\vid_3c1e&pid_4a02&mi_02\\6&1&0&0002");
}

// The tree here is two levels deep: phone2 on port 2 of hub1, and hub1 on port 4 of the root hub
// ehci0. Each lookup climbs one level, so the phone's parent must be hub1 and not the root hub.
TEST_F(USBUtilities, HubWalkFindsParentHubAndPort)
{
    // The hub goes in first because phone2's place is given in terms of it.
    Plug("hub1", "ehci0:4");
    Plug("phone2", "hub1:2");
    std::string phone = LinkOf("r9v", "pid_4a10");
    std::string hub = LinkOf("hub", "pid_0608");
    std::string root = LinkOf("hub", "root_hub20");
    CString parent;
    ASSERT_EQ(CQTKUSBUtilities::GetParentHubSymbolicName(phone.c_str(), parent), QTK_OK);
    EXPECT_EQ(parent, hub.c_str());
    // Starts at a value that is no port, so the 2 expected below can only come from the call.
    int port = -1;
    EXPECT_EQ(CQTKUSBUtilities::GetDeviceConnectionIndex(phone.c_str(), parent, port), QTK_OK);
    EXPECT_EQ(port, 2);
    // A hub's vendor is not accepted, but its port is found with the check skipped.
    CString rootOfHub;
    ASSERT_EQ(CQTKUSBUtilities::GetParentHubSymbolicName(hub.c_str(), rootOfHub), QTK_OK);
    EXPECT_EQ(CQTKUSBUtilities::GetDeviceConnectionIndex(hub.c_str(), rootOfHub, port), 4);
    EXPECT_EQ(CQTKUSBUtilities::GetDeviceConnectionIndex(hub.c_str(), rootOfHub, port, true), QTK_OK);
    EXPECT_EQ(port, 4);
    // No pid in a root hub's link, and no device below a hub above it.
    CString pid;
    EXPECT_EQ(CQTKUSBUtilities::GetPIDFromSymbolicName(root.c_str(), pid), QTK_ERR_FAILED);
    CString service;
    EXPECT_EQ(CQTKUSBUtilities::GetServiceString(phone.c_str(), service), QTK_OK);
    EXPECT_EQ(service, "cvlusb");
}

// Reads phone1 through the hub's stored device descriptor and through a request of its own, then
// the interface, configuration and string descriptors. Phone2 is there for the case of a missing
// string.
TEST_F(USBUtilities, DescriptorReadsReturnTheSimulatedBytes)
{
    Plug("phone1", "ehci0:3");
    Plug("phone2", "ehci0:5");
    std::string link = LinkOf("r9v", "pid_4a02");
    BYTE device[18] = {};
    ASSERT_EQ(CQTKUSBUtilities::GetDeviceDescriptor(link.c_str(), device), QTK_OK);
    EXPECT_EQ(std::memcmp(device, kPhone1Device, sizeof(device)), 0);
    BYTE byRequest[18] = {};
    ASSERT_EQ(CQTKUSBUtilities::GetDeviceDescriptorByRequest(link.c_str(), byRequest), QTK_OK);
    EXPECT_EQ(std::memcmp(byRequest, kPhone1Device, sizeof(byRequest)), 0);
    BYTE interfaceDescriptor[9] = {};
    ASSERT_EQ(CQTKUSBUtilities::GetInterfaceDescriptor(link.c_str(), interfaceDescriptor), QTK_OK);
    // The third byte is the interface number. The configuration holds three interfaces, so this
    // shows that number 2 is picked out rather than the first one found.
    const BYTE expected[9] = {9, 4, 2, 0, 2, 0xff, 0x03, 0xff, 6};
    EXPECT_EQ(std::memcmp(interfaceDescriptor, expected, sizeof(expected)), 0);
    BYTE configuration[9] = {};
    ASSERT_EQ(CQTKUSBUtilities::GetConfigurationDescriptor(link.c_str(), configuration), QTK_OK);
    // The third and fourth bytes are the total length, low byte first. It adds up to 71: 9 for the
    // configuration itself, then three interfaces of 9 bytes each with one, two and two endpoints
    // of 7 bytes. Only the first 9 bytes are read here.
    const BYTE expectedConfiguration[9] = {9, 2, 9 + 9 + 7 + 9 + 14 + 9 + 14, 0, 3, 1, 4, 0x80, 250};
    EXPECT_EQ(std::memcmp(configuration, expectedConfiguration, sizeof(configuration)), 0);

    // The selectors 0, 1 and 2 ask for the manufacturer, product and serial number; 0x100 and
    // 0x200 ask for the configuration and interface strings. An unknown selector such as 3 gives
    // result 4 and an empty text.
    const struct {
        int which;
        QTKResultCode result;
        const char* text;
    } strings[] = {
        {0, 0, "Corvalin"},
        {1, 0, "Corvalin Phone"},
        {2, 0, "TA92000417"},
        {0x100, 0, "Corvalin Config"},
        {0x200, 0, "Corvalin Test Command"},
        {3, 4, ""},
    };
    for (const auto& s : strings) {
        CString text;
        EXPECT_EQ(CQTKUSBUtilities::GetStringDescriptor(link.c_str(), s.which, text), s.result) << s.which;
        EXPECT_EQ(text, s.text) << s.which;
    }
    // Filled beforehand to show that the call clears the text. A string the device doesn't have
    // counts as success with an empty result and a log line, not as an error.
    CString text = "stale";
    EXPECT_EQ(CQTKUSBUtilities::GetStringDescriptor(LinkOf("r9v", "pid_4a10").c_str(), 0, text), QTK_OK);
    EXPECT_TRUE(text.IsEmpty());  // phone2 names no manufacturer
    EXPECT_NE(LogText().find("No String descriptor string present."), std::string::npos);
}

// Three devices whose raw configuration bytes contradict themselves. A descriptor that is merely
// too short is skipped, while lengths that reach past the data make the read fail.
TEST_F(USBUtilities, MalformedConfigurationsAreBoundedAndLogged)
{
    // The three devices need different names for plugging and different product IDs so that LinkOf
    // can tell them apart. The total of 33 in the first is correct: 9 + 8 + 9 + 7.
    SimDeviceSpec bad = OneInterfaceDevice("bad", 0x3c1e, 0x4a20);
    // An interface descriptor 8 bytes long before the real one.
    bad.rawConfigurationDescriptor = {9, 2, 33, 0, 1, 1,    0,    0x80, 250, 8, 4, 0,    0, 1, 0xff, 0, 0,
                                      9, 4, 0,  0, 1, 0xff, 0x42, 0,    0,   7, 5, 0x81, 2, 0, 2,    0};
    SimDeviceSpec shortTotal = bad;
    shortTotal.name = "short";
    shortTotal.pid = 0x4a21;
    // Claims 200 bytes in total where only 18 are there.
    shortTotal.rawConfigurationDescriptor = {9, 2, 200, 0, 1, 1, 0, 0x80, 250, 9, 4, 0, 0, 0, 0xff, 0, 0, 0};
    SimDeviceSpec overrun = bad;
    overrun.name = "overrun";
    overrun.pid = 0x4a22;
    // The total of 18 is right, but the interface descriptor claims 0x30, that is 48 bytes, with
    // only 9 left.
    overrun.rawConfigurationDescriptor = {9, 2, 18, 0, 1, 1, 0, 0x80, 250, 0x30, 4, 0, 0, 0, 0xff, 0, 0, 0};
    for (const auto* spec : {&bad, &shortTotal, &overrun}) ASSERT_TRUE(m_api->DefineDevice(*spec));
    Plug("bad", "ehci0:1");
    Plug("short", "ehci0:2");
    Plug("overrun", "ehci0:3");

    BYTE found[9] = {};
    ASSERT_EQ(CQTKUSBUtilities::GetInterfaceDescriptor(LinkOf("r9v", "pid_4a20").c_str(), found), QTK_OK);
    EXPECT_EQ(found[0], 9);
    // 0x42 occurs only in the well-formed descriptor; the 8-byte one has 0 at this place. It
    // proves which of the two was returned.
    EXPECT_EQ(found[6], 0x42);
    std::string log = LogText();
    const char* line = "Invalid interface descriptor length encountered for interface number(0)";
    size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos);
    // Searching on from just behind the first hit finds nothing, so the bad descriptor is reported
    // exactly once.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos);

    EXPECT_EQ(CQTKUSBUtilities::GetInterfaceDescriptor(LinkOf("r9v", "pid_4a21").c_str(), found), QTK_ERR_FAILED);
    EXPECT_EQ(CQTKUSBUtilities::GetInterfaceDescriptor(LinkOf("r9v", "pid_4a22").c_str(), found), QTK_ERR_FAILED);
}

TEST_F(USBUtilities, InterfacePropertiesComeFromTheDeviceKey)
{
    SimDeviceSpec ti = OneInterfaceDevice("ti", 0x0451, 0xd00e);
    // The values are defined before the device is plugged in, on the interface whose link is
    // looked up below.
    ti.interfaces[0].values.push_back(SimRegValue::Dword("NoSetConfiguration", 1));
    ti.interfaces[0].values.push_back(SimRegValue::Text("Label", "abc"));
    ASSERT_TRUE(m_api->DefineDevice(ti));
    Plug("ti", "ehci1:1");
    Plug("phone1", "ehci0:3");
    std::string link = LinkOf("r9v", "vid_0451");
    EXPECT_TRUE(CQTKUSBUtilities::IsTIBootROMDevice(link.c_str()));
    EXPECT_FALSE(CQTKUSBUtilities::IsTIBootROMDevice(LinkOf("r9v", "pid_4a02").c_str()));
    std::vector<BYTE> value;
    DWORD size = 0;
    DWORD type = 0;
    // The last argument asks for that many extra bytes behind the stored value: 3 characters, the
    // NUL and 1 give the size of 5.
    ASSERT_EQ(CQTKUSBUtilities::GetCustomInterfaceProperty(link.c_str(), "Label", value, size, type, 1), QTK_OK);
    EXPECT_EQ(size, 5u);  // "abc", its NUL and one more
    EXPECT_EQ(CQTKUSBUtilities::GetCustomInterfaceProperty(link.c_str(), "Missing", value, size, type, 1), 1);
    // The vector still held the label from the read before, so a failed read must empty it.
    EXPECT_TRUE(value.empty());

    std::string modem = LinkOf("modem", "pid_4a02");
    EXPECT_TRUE(CQTKUSBUtilities::IsModemFilterEnabled("cvlmodem", modem.c_str()));
    EXPECT_FALSE(CQTKUSBUtilities::IsModemFilterEnabled("other", modem.c_str()));
    CString description;
    CString friendly;
    EXPECT_EQ(CQTKUSBUtilities::ValidateForHCModems(modem.c_str(), description, friendly), QTK_ERR_NOT_SUPPORTED);
    EXPECT_TRUE(CQTKUSBUtilities::IsDeviceConditionSatisfied(modem.c_str(), CM_DRP_FRIENDLYNAME, "(COM5)"));
}

// Makes each API call of one descriptor read fail in turn and checks that the read ends with a
// known result, hands out no wrong bytes and leaves nothing open.
TEST_F(USBUtilities, FaultSweepOverDeviceDescriptorRead)
{
    Plug("phone1", "ehci0:3");
    std::string link = LinkOf("r9v", "pid_4a02");
    BYTE device[18] = {};
    m_api->Faults().Reset();
    ASSERT_EQ(CQTKUSBUtilities::GetDeviceDescriptor(link.c_str(), device), QTK_OK);
    // A run without faults gives the number of calls, which is the range of the sweep. The check
    // for more than 10 keeps the test from passing with hardly anything swept.
    long calls = m_api->Faults().Calls("*");
    ASSERT_GT(calls, 10);
    for (long n = 1; n <= calls; ++n) {
        m_api->Faults().Reset();
        // Both a Win32 error and a configuration manager code are given, because the wildcard may
        // hit a call of either family.
        m_api->Faults().FailNth("*", n, ERROR_GEN_FAILURE, CR_FAILURE);
        // Cleared in each round, so bytes from an earlier success can't pass for this round's
        // result.
        std::memset(device, 0, sizeof(device));
        QTKResultCode result = CQTKUSBUtilities::GetDeviceDescriptor(link.c_str(), device);
        // Success is allowed as well, since a read may get past a failed call. The bytes must then
        // be complete and correct.
        EXPECT_TRUE(result == QTK_OK || result == 1 || result == 4 || result == 7) << n << ": " << result;
        if (result == QTK_OK) {
            EXPECT_EQ(std::memcmp(device, kPhone1Device, sizeof(device)), 0) << n;
        }
        // Handles and device information sets have to be released on each early exit too,
        // whichever call failed.
        EXPECT_EQ(m_api->OpenHandleCount(), 0u) << n;
        EXPECT_EQ(m_api->OpenSetCount(), 0u) << n;
    }
    m_api->Faults().Reset();
}

}  // namespace
