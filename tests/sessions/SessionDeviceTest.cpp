// Session operations that read the phone's USB device: the device descriptor with its strings and a
// modem interface's COM port name, over the simulated device tree.
#include "phonelib/core/QTKSettings.h"
#include "platform/device/DeviceApi.h"
#include "platform/simdevice/SimDeviceApi.h"
#include "tests/sessions/TestSessions.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <setupapi.h>

#include <cstring>
#include <memory>

using namespace testsessions;
namespace sim = platform::device::sim;

namespace {

// Builds a one-phone USB tree in the simulated device API and checks what a session reads from it.
// SetUp writes the settings, plugs the phone in and installs the simulated API; only then can
// LinkOf look up the interface links, because it goes through the installed API. The tests put
// those links into session records whose handles are invalid, so the link is all that leads a
// session to the device. TearDown takes the API and the settings path out again before the
// fixture's members are destroyed.
class SimulatedPhone : public ::testing::Test {
protected:
    // The controller must exist and the phone must be defined before Plug, which names both:
    // "ehci0:2" refers to the controller added as "ehci0". A failed ASSERT here ends SetUp, and
    // gtest then skips the test body but still runs TearDown.
    void SetUp() override
    {
        // The hub reads accept only the maker's vendor ids.
        ASSERT_TRUE(testsupport::WriteFileText(ini.File("QTK.ini"), "[QTK_VIDS]\r\nVID_0=vid_22b8\r\n"));
        CQTKSettings::SetIniFilePath(ini.Path());
        sim::SimControllerSpec controller;
        controller.name = "ehci0";
        ASSERT_TRUE(api->AddController(controller));
        sim::SimDeviceSpec phone;
        phone.name = "phone";
        phone.vid = 0x22B8;
        phone.pid = 0x4902;
        phone.revision = 0x0100;
        phone.serial = "SER123";
        phone.manufacturer = "Corvalin";
        phone.product = "Phone X";
        // The three interfaces cover the three port name cases: number 0 has COM5, number 1 has a
        // PortName value that is empty, and number 8 has none.
        phone.interfaces.push_back(Interface(0, "modem", "COM5", {}));
        phone.interfaces.push_back(Interface(1, "phonemodem1", "", {sim::SimRegValue::Text("PortName", "")}));
        phone.interfaces.push_back(Interface(8, "r9v", "", {}));
        std::string error;
        ASSERT_TRUE(api->DefineDevice(phone, &error)) << error;
        ASSERT_TRUE(api->Plug("phone", "ehci0:2", &error)) << error;
        // SetApi gets a raw pointer while the fixture keeps ownership, so the pointer must be
        // taken back before `api` is destroyed.
        platform::device::SetApi(api.get());
        modemLink = LinkOf("modem");
        emptyPortLink = LinkOf("phonemodem1");
        tcLink = LinkOf("r9v");
        // An empty link would let the failure checks of the COM port test pass for the wrong
        // reason, so setup stops here instead.
        ASSERT_FALSE(modemLink.IsEmpty());
        ASSERT_FALSE(emptyPortLink.IsEmpty());
        ASSERT_FALSE(tcLink.IsEmpty());
    }
    void TearDown() override
    {
        platform::device::SetApi(nullptr);
        CQTKSettings::SetIniFilePath("");
    }

    static sim::SimInterfaceSpec Interface(int number, const char* cls, const char* port,
                                           std::vector<sim::SimRegValue> values)
    {
        sim::SimInterfaceSpec i;
        i.number = number;
        GUID g{};
        sim::InterfaceClassByName(cls, g);
        i.classes.push_back(g);
        i.comPort = port;
        i.values = std::move(values);
        return i;
    }
    // Returns the link of the first present interface of the class, or an empty string when the
    // enumeration or the detail call fails. Index 0 is enough because the phone has one interface
    // of each class used here.
    CString LinkOf(const char* cls)
    {
        GUID g{};
        sim::InterfaceClassByName(cls, g);
        auto& dev = platform::device::Api();
        HDEVINFO set = dev.SetupDiGetClassDevsA(&g, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof(data);
        CString link;
        if (dev.SetupDiEnumDeviceInterfaces(set, nullptr, &g, 0, &data)) {
            // The detail structure ends in a path of variable length, so it is laid over a larger
            // buffer. Its cbSize must be the size of the fixed structure, while the room for the
            // path is told by the separate buffer size argument.
            BYTE buffer[1024] = {};
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer);
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            if (dev.SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof(buffer), nullptr, nullptr))
                link = detail->DevicePath;
        }
        dev.SetupDiDestroyDeviceInfoList(set);
        return link;
    }

    testsupport::ScratchDir ini{"simphone"};
    std::unique_ptr<sim::SimDeviceApi> api = std::make_unique<sim::SimDeviceApi>();
    CString modemLink, emptyPortLink, tcLink;
};

TEST_F(SimulatedPhone, DeviceDescriptorCarriesTheThreeStrings)
{
    TestSession s(1);
    s.AddRecord(CQTKInterfaceInfo(tcLink, "Corvalin Test Command", QTK_INVALID_HANDLE, QTK_INTF_TEST_COMMAND));
    QTKUSBDeviceDescriptor d;
    // The fill makes any byte the call leaves unwritten visible. "Phone X" and its terminator take
    // eight characters, so a copy that stopped there would leave 0x5A at the end of a longer array
    // and fail the last check.
    std::memset(&d, 0x5A, sizeof(d));
    ASSERT_EQ(s.GetUSBDeviceDescriptor(d), 0);
    EXPECT_EQ(d.idVendor, 0x22B8);
    EXPECT_EQ(d.idProduct, 0x4902);
    EXPECT_EQ(d.bcdDevice, 0x0100);
    EXPECT_EQ(d.bNumConfigurations, 1);
    EXPECT_STREQ(d.manufacturer, "Corvalin");
    EXPECT_STREQ(d.product, "Phone X");
    EXPECT_STREQ(d.serialNumber, "SER123");
    EXPECT_EQ(d.product[QTK_USB_STRING_CHARS - 1], 0);  // zero-filled
}

// The description picks the record, and that record's link leads to the port name. For the two
// failing cases only a nonzero result is required, not a particular code.
TEST_F(SimulatedPhone, ComPortNameIsTheInterfacesPortName)
{
    TestSession s(2, QTK_SESSION_MODEM);
    s.AddRecord(
        CQTKInterfaceInfo(modemLink, "Corvalin Communication Interface", QTK_INVALID_HANDLE, QTK_INTF_COMMUNICATION));
    s.AddRecord(CQTKInterfaceInfo(emptyPortLink, "Corvalin AT Comm Interface", QTK_INVALID_HANDLE, QTK_INTF_AT_COMM));
    s.AddRecord(CQTKInterfaceInfo(tcLink, "Corvalin Test Command", QTK_INVALID_HANDLE, QTK_INTF_TEST_COMMAND));
    CString name;
    EXPECT_EQ(s.GetComPortName(name, "Corvalin Communication Interface"), 0);
    EXPECT_EQ(name, "COM5");

    // A marker value, so that a failing call that clears or overwrites the caller's string is
    // noticed.
    name = "unchanged";
    EXPECT_NE(s.GetComPortName(name, "Corvalin AT Comm Interface"), 0);  // a PortName that is empty
    EXPECT_EQ(name, "unchanged");
    EXPECT_NE(s.GetComPortName(name, "Corvalin Test Command"), 0);  // no PortName at all
    EXPECT_EQ(name, "unchanged");
}

}  // namespace
