// The tray program's tables: language DLLs and learn-more pages by language, the About box's version
// text, the tray popup's shape, the device-action prompt's titles and the landing query's check value.
#include "resources/tray/HalvaneResources.h"
#include "tray/AboutDlg.h"
#include "tray/DeviceActionPrompt.h"
#include "tray/program/KvqServiceApp.h"
#include "tray/LandingQuery.h"
#include "tray/SystemTray.h"
#include "tray/TrayUtil.h"

#include <gtest/gtest.h>

namespace {

// Rows of inputs and expected results are run through the tray program's lookup and text-building
// functions. The popup test works on the program's real menu resource and reads the shaped menu
// back as text. The landing test takes the finished query apart again and recomputes its check
// value over the part it has to cover. A row that fails is named by the inputs streamed after the
// check.
TEST(LanguageTables, DllAndPageOfEachLanguage)
{
    // The whole id decides, not just the language in its low ten bits: 0x043E and 0x083E share
    // those and still differ. DLL and page are chosen separately: 0x0C0C has a DLL of its own but
    // the page of 0x040C, and 0x0813 has a DLL but the EN page.
    const struct {
        LANGID language;
        const char* dll;  // nullptr: the program's own resources
        const char* page;
    } cases[] = {
        {0x0407, "LangDe.dll", "De"},     {0x0804, "LangChn.dll", "Chn"},   {0x1004, "LangChn.dll", "Chn"},
        {0x0404, "LangChtw.dll", "Chtw"}, {0x0C04, "LangChtw.dll", "Chtw"}, {0x043E, "LangChn.dll", "Chn"},
        {0x083E, nullptr, "EN"},          {0x0C0C, "LangFrca.dll", "Fr"},   {0x040C, "LangFr.dll", "Fr"},
        {0x0813, "LangDutBel.dll", "EN"}, {0x0413, "LangDutNe.dll", "EN"},  {0x0416, "LangPtbr.dll", "EN"},
        {0x0816, "LangPt.dll", "EN"},     {0x0409, nullptr, "EN"},          {0x0C0A, "LangEs.dll", "Es"},
        {0x0410, "LangIt.dll", "It"},     {0x0401, "LangAra.dll", "EN"},    {0x0419, "LangRus.dll", "EN"},
        {0x0415, "LangPol.dll", "EN"},    {0x0408, "LangGre.dll", "EN"},    {0x0411, nullptr, "EN"},
    };
    for (const auto& c : cases) {
        const char* dll = CKvqServiceApp::LanguageDllFor(c.language);
        // EXPECT_STREQ tells a null pointer from an empty text, so null becomes empty on both
        // sides.
        EXPECT_STREQ(dll ? dll : "", c.dll ? c.dll : "") << std::hex << c.language;
        EXPECT_EQ(CAboutDlg::LearnMorePage("C:\\P", c.language),
                  CString("C:\\P\\kvqslang\\Halvane_LearnMoreScreen_") + c.page + ".htm")
            << std::hex << c.language;
    }
}

TEST(LanguageTables, VersionTextKeepsTheLastEightCharacters)
{
    // Eight characters fit whole. Of the eleven in the next row the first three are dropped;
    // shorter texts are kept, and an empty one leaves the bare "v".
    EXPECT_EQ(CAboutDlg::VersionText("Halvane", "12345678"), "Halvane v12345678");
    EXPECT_EQ(CAboutDlg::VersionText("Halvane", "abc12345678"), "Halvane v12345678");
    EXPECT_EQ(CAboutDlg::VersionText("Halvane", "1.0"), "Halvane v1.0");
    EXPECT_EQ(CAboutDlg::VersionText("Halvane", ""), "Halvane v");
}

TEST(TrayPopup, ItemsFollowTheLaunchChoiceAndTheBits)
{
    // In items, parentheses hold the submenu, "*" marks the launch choice and "-" is a separator.
    // Availability bit 1 offers 32776, bit 2 offers 32779, and 4 and 8 the other two. Update bits
    // 1, 2 and 4 add 32783, 32784 and 32785, so 5 adds the first and the last.
    const struct {
        int launch;
        UINT availability;
        UINT updateBits;
        const char* items;
    } cases[] = {
        {1, 3, 2, "(32776* 32779) 32772 32784 - 32780"},
        {0, 3, 5, "(32776 32779*) 32772 32783 32785 - 32780"},
        {3, 14, 0, "(32782* 32781 32779) 32772 - 32780"},
        {2, 15, 4, "(32782 32781* 32776 32779) 32772 32785 - 32780"},
        {3, 3, 7, "(32776 32779) 32772 32783 32784 32785 - 32780"},  // the choice is not offered now
    };
    for (const auto& c : cases) {
        // Loaded anew for each row, because shaping changes the menu in place. The popup belongs
        // to this menu and goes with it in DestroyMenu.
        HMENU menu = LoadMenuA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_TRAY_MENU));
        ASSERT_NE(menu, nullptr);
        HMENU popup = GetSubMenu(menu, 0);
        ShapeTrayPopup(popup, c.launch, c.availability, c.updateBits);
        EXPECT_EQ(DescribeMenu(popup), c.items) << c.launch << " " << c.availability << " " << c.updateBits;
        DestroyMenu(menu);
    }
}

TEST(DeviceActionPromptTitles, EachWindowsHasItsOwn)
{
    // Each title is tried with the flag both ways, so a title of one Windows must be refused for
    // the other. Case is ignored, but the whole title has to match: "Autoplay settings" fits
    // neither.
    const struct {
        const char* title;
        bool vista;
        bool xp;
    } cases[] = {
        {"Autoplay", true, false},
        {"AUTOPLAY", true, false},
        {"\xD7\xD4\xB6\xAF\xB2\xA5\xB7\xC5", true, false},
        {"\xD7\xD4\x84\xD3\xB2\xA5\xB7\xC5", true, false},
        {"Portable Device", false, true},
        {"portable device", false, true},
        {"\xB1\xE3\xD0\xAF\xCA\xBD\xC9\xE8\xB1\xB8", false, true},
        {"\xB1\xE3\x93\xFB\xCA\xBD\xD4\x4F\x82\xE4", false, true},
        {"Autoplay settings", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsDeviceActionPromptTitle(c.title, true), c.vista) << c.title;
        EXPECT_EQ(IsDeviceActionPromptTitle(c.title, false), c.xp) << c.title;
    }
    // The device path is kept up to its closing GUID, which is replaced by another; "H:" goes in
    // front and the event name behind.
    EXPECT_EQ(
        DeviceActionHandlerValueName("\\\\?\\usb#vid_3c1e&pid_2d66&mi_03#7&1#{f33fdc04-d1ac-4e8e-9a30-19bbd4b108ae}"),
        "H:\\\\?\\usb#vid_3c1e&pid_2d66&mi_03#7&1#{14480d3f-7a47-4a75-aaef-b14f56397153}+MTPMediaPlayerArrival");
}

TEST(LandingQuery, CheckValueCoversTheTextFromTheOpeningQuote)
{
    LandingQueryValues v;
    // Indexes start at 0 and parameter names at 1: a[0] is sent as a1, a[6] as a7.
    v.a[0] = "3c1e";
    v.a[3] = "ERROR";  // a failed read is sent empty
    v.a[6] = "Nord Tel";
    v.c[0] = "0";
    for (bool quoted : {true, false}) {
        CString text = BuildLandingQuery("http://l.example.test/p", v, quoted);
        // The closing quote follows the check value and would otherwise be compared as part of it.
        CString body = quoted ? text.Mid(0, text.GetLength() - 1) : text;
        int check = body.Find("&c4=");
        ASSERT_GT(check, 0);
        // Includes the opening quote when there is one, so the quoted and the plain form of a
        // query carry different check values.
        CString covered = body.Left(check);
        EXPECT_EQ(
            covered,
            CString(quoted ? "\"" : "") +
                "http://l.example.test/p/?a1=3c1e&a2=&a3=&a4=&a5=&a6=&a7=Nord%20Tel&a8=&b1=&b2=&b3=&c1=0&c2=&c3=");
        // Skips the four characters of "&c4=". The value is lower-case hex without leading zeros.
        EXPECT_EQ(body.Mid(check + 4),
                  CString::FormatS("%x", static_cast<unsigned>(Crc32(reinterpret_cast<const BYTE*>(covered.GetString()),
                                                                     static_cast<size_t>(covered.GetLength())))));
        EXPECT_EQ(text[text.GetLength() - 1] == '"', quoted);
    }
    // A base that ends with "/" gets no second one.
    EXPECT_EQ(BuildLandingQuery("http://h/", v, false).Find("http://h/?a1="), 0);
    // Values escaped whole: a form decoder reads "+" as a blank, ";" and "=" as separators.
    v.a[2] = "V3+";
    // v still holds the earlier values; a[3] is still "ERROR", which is why a4 is expected empty
    // below.
    v.a[4] = "R1.0+b";
    v.a[5] = "f;x=y";
    CString text = BuildLandingQuery("http://h/", v, false);
    EXPECT_NE(text.Find("&a3=V3%2B&a4=&a5=R1.0%2Bb&a6=f%3Bx%3Dy&"), -1) << text.GetString();
    // The check value is taken over the escaped text as sent, not over the raw values. Without
    // quotes the covered part starts at the first character.
    int check = text.Find("&c4=");
    EXPECT_EQ(text.Mid(check + 4),
              CString::FormatS("%x", static_cast<unsigned>(Crc32(reinterpret_cast<const BYTE*>(text.GetString()),
                                                                 static_cast<size_t>(check)))));
}

}  // namespace
