// The TI boot-ROM session against the simulated boot ROM: configuration, the ASIC ID message, the
// boot command and the published-ID line; and the blank-device marks of the product string.
#include "phonelib/detect/QTKModuleFolder.h"
#include "phonelib/sessions/QTKTIUSBSession.h"
#include "tests/usbdriver/UsbDriverFixture.h"

#include <regex>

namespace {

using namespace usbtest;

// Describes one boot-ROM device on port 2 that is plugged in by the first event. The extra text
// lands inside the [interface rom.0] section, so it can set options of that interface. It must end
// with a newline, as "set.secure = 1\n" does, or it would run into the [events] heading.
std::string Tree(const char* product, const char* interfaceText, const char* extra)
{
    return std::string("[controller ehci0]\nports = 6\n[device rom]\nvid = 0451\npid = d00e\nproduct = ") + product +
           "\n[interface rom.0]\nstring = " + interfaceText + "\nclasses = r9v\nkind = probe-bootrom\n" + extra +
           "[events]\n0 = plug rom ehci0:2\n";
}

// Adds the public-ID file to the driver fixture. The file lies beside the test module rather than
// in a folder of the test's own, so it is removed both before and after each test.
class TISession : public UsbDriverTest {
protected:
    void SetUp() override
    {
        UsbDriverTest::SetUp();
        // Where a reader looks for it: beside the module (whose folder ends in '\\').
        m_idFile = std::string(GetModuleFolder().GetString()) + "TIPublicID.txt";
        // A file left by an interrupted run would upset the tests that compare its whole text or
        // expect it to be absent. It is no error if there is none.
        DeleteFileA(m_idFile.c_str());
    }
    void TearDown() override
    {
        DeleteFileA(m_idFile.c_str());
        UsbDriverTest::TearDown();
    }
    std::string m_idFile;
};

TEST_F(TISession, ConfiguresTheRomSendsTheBootCommandAndRecordsThePublicId)
{
    // The chip must be listed with a value of 1 under the product name that the device reports,
    // here OMAP3430, or the session sends it nothing.
    WriteIni("[TI_OMAP_CHIPSETS]\r\nOMAP3430=1\r\n");
    Load(Tree("OMAP3430", "pbi", ""));
    ASSERT_NE(m_bootRom, nullptr);
    CQTKTIUSBSession session;
    EXPECT_TRUE(session.SetConfigurationForTIROM(Link("vid_0451")));
    EXPECT_EQ(m_bootRom->BootCommands(), 1u);
    // Looks at the last write on channel 2, so the boot command must be the final thing sent.
    EXPECT_EQ(m_bootRom->Written(2).back(), (Bytes{0x02, 0x00, 0x03, 0xF0}));
    const std::string text = testsupport::ReadFileText(m_idFile.c_str());
    // regex_match has to cover the whole file, so this demands exactly one record: time, two
    // blanks, the ID and an empty line. The ID goes into the pattern unescaped, which works as
    // long as it holds no special characters.
    const std::regex line("^\\d\\d:\\d\\d:\\d\\d  PublicID: " + m_bootRom->PublicIdText() +
                          "\r?\n\r?\n$");  // a text-mode file
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    EXPECT_NE(Log().find("TI Public ID: " + m_bootRom->PublicIdText()), std::string::npos);
    // The session must have closed the device by the time it returns.
    EXPECT_EQ(m_api->OpenHandleCount(), 0u);
}

TEST_F(TISession, UnlistedChipIsLeftAloneAndAnotherInterfaceFails)
{
    WriteIni("[TI_OMAP_CHIPSETS]\r\nOMAP9999=0\r\nOMAP3430=1\r\n");
    Load(Tree("OMAP9999", "pbi", ""));
    CQTKTIUSBSession session;
    // A chip listed with 0 counts as success although nothing is sent; the checks below show that
    // the ROM was left untouched.
    EXPECT_TRUE(session.SetConfigurationForTIROM(Link("vid_0451")));
    EXPECT_EQ(m_bootRom->BootCommands(), 0u);
    EXPECT_TRUE(m_bootRom->Written(2).empty());
    EXPECT_EQ(GetFileAttributesA(m_idFile.c_str()), INVALID_FILE_ATTRIBUTES);

    ASSERT_TRUE(m_api->Unplug("rom"));
    m_api.reset(new platform::device::sim::SimDeviceApi());
    // Must follow the reset at once, since until then the global pointer refers to the simulator
    // that was just destroyed. Load then plugs a new device into the new one.
    platform::device::SetApi(m_api.get());
    // The product is enabled this time, so the failure comes from the interface text, which is not
    // "pbi".
    Load(Tree("OMAP3430", "not pbi", ""));
    EXPECT_FALSE(session.SetConfigurationForTIROM(Link("vid_0451")));
    EXPECT_NE(Log().find("CQTKUSBUtilities::SendTIOMAPCommands - Failed"), std::string::npos);
}

TEST_F(TISession, ConfigurationThatNeverCompletesTimesOutAndIsCancelled)
{
    WriteIni("[TI_OMAP_CHIPSETS]\r\nOMAP3430=1\r\n");
    // The option makes the configuration request stay pending for ever.
    Load(Tree("OMAP3430", "pbi", "set.tirom = hang\n"));
    CQTKTIUSBSession session;
    const DWORD start = GetTickCount();
    EXPECT_FALSE(session.SetConfigurationForTIROM(Link("vid_0451")));
    EXPECT_LT(GetTickCount() - start, 2000u);
    EXPECT_NE(Log().find("CQTKTIUSBSession::SetConfigurationForTIROM failed for timeout"), std::string::npos);
    // The request has to be cancelled, not merely abandoned: a pending one could still write into
    // memory the caller has given up.
    EXPECT_EQ(m_bootRom->WaitingReads(), 0u);
    EXPECT_EQ(m_api->OpenHandleCount(), 0u);
}

TEST(TIPublicId, FormatsLowercaseHexOrRefusesASmallBuffer)
{
    const BYTE id[] = {0x01, 0xAB, 0xFF};
    // Three bytes make six digits, and the seventh place is for the terminating null.
    char text[7];
    EXPECT_TRUE(CQTKTIUSBSession::FormatPublicId(id, 3, text, sizeof(text)));
    EXPECT_STREQ(text, "01abff");
    // Six places would hold the digits but not the null, so the call refuses and leaves the buffer
    // as it was.
    char small[6] = "xxxxx";
    EXPECT_FALSE(CQTKTIUSBSession::FormatPublicId(id, 3, small, sizeof(small)));
    EXPECT_STREQ(small, "xxxxx");
    EXPECT_FALSE(CQTKTIUSBSession::FormatPublicId(nullptr, 3, text, sizeof(text)));
}

// UpdateProductString on a boot interface: the "<i" exchange tells secure from non-secure chips.
TEST_F(TISession, BootInterfaceProductStringMarks)
{
    // LOCOSTO gets "S" or "NS" by the secure setting of the ROM, other known chips get plain
    // "Blank". A string that already has the mark does not get a second one, and an unknown
    // product stays as it is but is still logged.
    const struct {
        const char* product;
        const char* rom;
        const char* expected;
    } cases[] = {
        {"LOCOSTO", "set.secure = 1\n", "S Blank LOCOSTO"},
        {"LOCOSTO", "", "NS Blank LOCOSTO"},
        {"MONAHANS", "", "Blank MONAHANS"},
        {"Blank MONAHANS", "", "Blank MONAHANS"},
        {"OMAP2420", "", "Blank OMAP2420"},
        {"OTHER", "", "OTHER"},
    };
    for (const auto& c : cases) {
        m_api.reset(new platform::device::sim::SimDeviceApi());
        platform::device::SetApi(m_api.get());
        Load(Tree("x", "pbi", c.rom));
        // Lives for one round, so it is destroyed before the next round replaces the simulator its
        // interface was opened on.
        CQTKUSBSession session;
        // The session's own string decides the mark; the product "x" in the simulated device plays
        // no part.
        session.SetProductString(c.product);
        ASSERT_EQ(session.AddInterface(Link("vid_0451"), "Corvalin Boot"), QTK_INTF_BOOT);
        session.UpdateProductString();
        EXPECT_EQ(session.GetProductString(), c.expected);
        EXPECT_NE(Log().find(std::string("Updated product string - ") + c.expected), std::string::npos);
    }
}

}  // namespace
