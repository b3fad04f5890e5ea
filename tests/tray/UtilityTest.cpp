// The shared routines: CRC-32, the scrambler, URL escaping, computer descriptions and registry reads.
#include "platform/win/OsVersion.h"
#include "tests/tray/TrayTestEnv.h"
#include "tray/MD5Checksum.h"
#include "tray/TrayUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using traytest::TrayTestEnv;

const BYTE* Bytes(const char* s)
{
    return reinterpret_cast<const BYTE*>(s);
}

TEST(Crc32, CheckValueEmptyInputAndResidue)
{
    EXPECT_EQ(Crc32(Bytes("123456789"), 9), 0xCBF43926u);
    EXPECT_EQ(Crc32(nullptr, 0), 0u);
    EXPECT_EQ(Crc32(Bytes("a"), 0), 0u);
    EXPECT_EQ(Crc32(Bytes("The quick brown fox jumps over the lazy dog"), 43), 0x414FA339u);

    for (const char* text : {"", "1", "123456789", "landing page query text"}) {
        std::vector<BYTE> block(Bytes(text), Bytes(text) + strlen(text));
        DWORD crc = Crc32(block.data(), block.size());
        for (int i = 0; i < 4; ++i) block.push_back(static_cast<BYTE>(crc >> (8 * i)));  // low byte first
        EXPECT_TRUE(IsCrc32Residue(block.data(), block.size())) << text;
        block[block.size() / 2] ^= 0x10;
        EXPECT_FALSE(IsCrc32Residue(block.data(), block.size())) << text;
    }
    std::vector<BYTE> bigEndian = {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0xCB, 0xF4, 0x39, 0x26};
    EXPECT_FALSE(IsCrc32Residue(bigEndian.data(), bigEndian.size()));
}

TEST(Scramble, KnownTextsAndShortOnes)
{
    const struct {
        const char* plain;
        const char* scrambled;
    } cases[] = {
        {"abc", "bca"}, {"abcdefgh", "bhdfecga"}, {"", ""}, {"a", "a"}, {"ab", "ab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScrambleText(c.plain), c.scrambled) << c.plain;
        EXPECT_EQ(UnscrambleText(c.scrambled), c.plain) << c.plain;
    }
}

TEST(Scramble, RoundTripsAndKeepsTheLengthAndCharacters)
{
    std::string text;
    for (int n = 0; n <= 41; ++n) {
        CString scrambled = ScrambleText(text.c_str());
        EXPECT_EQ(scrambled.GetLength(), n);
        std::string a = scrambled.str(), b = text;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b);
        EXPECT_EQ(UnscrambleText(scrambled), text.c_str()) << n;
        text += static_cast<char>('A' + n);
    }
    CString guid = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    EXPECT_NE(ScrambleText(guid), guid);
    EXPECT_EQ(UnscrambleText(ScrambleText(guid)), guid);
}

TEST(EscapeUrl, EverythingOutsideTheUnreservedSet)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a&b=c d%/?#+;\"<>", "a%26b%3Dc%20d%25%2F%3F%23%2B%3B%22%3C%3E"},
        {"V3+", "V3%2B"},
        {"R1.0+b", "R1.0%2Bb"},
        {"Az09-._~", "Az09-._~"},
        {"[x]!*'(),:@$", "%5Bx%5D%21%2A%27%28%29%2C%3A%40%24"},
        {"\xE9\x7F\x01", "%E9%7F%01"},
        {"100% done/now", "100%25%20done%2Fnow"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeUrl(c.in), c.out) << c.in;
    CString long_(' ', 500);  // every character grows to three
    EXPECT_EQ(EscapeUrl(long_).GetLength(), 1500);
}

TEST(WindowsName, ByVersion)
{
    const struct {
        DWORD major, minor;
        const char* name;
    } cases[] = {
        {4, 0, "Windows NT [Version 4.0]"},    {5, 0, "Windows 2000 [Version 5.0]"},
        {5, 1, "Windows XP [Version 5.1]"},    {5, 2, "Windows Server 2003 [Version 5.2]"},
        {6, 0, "Windows Vista [Version 6.0]"}, {6, 1, "Microsoft Windows Unknown Edition [Version 6.1]"},
    };
    for (const auto& c : cases) {
        platform::SetOsVersionOverride(c.major, c.minor);
        EXPECT_EQ(GetWindowsName(), c.name);
    }
    platform::SetOsVersionOverride(0, 0);
}

TEST(Country, TableRowsAndRegistryRead)
{
    const struct {
        int code;
        const char* letters;
    } rows[] = {{1, "US"},   {2, "CA"}, {44, "GB"}, {377, "MC"}, {376, "AD"},
                {263, "ZW"}, {7, "RU"}, {9999, ""}, {0, ""}};
    for (const auto& r : rows) EXPECT_STREQ(CountryLettersOf(r.code), r.letters) << r.code;

    TrayTestEnv t;
    CString base = t.Env().productKey.subkey.Left(t.Env().productKey.subkey.ReverseFind('\\'));
    RegLocation intl{HKEY_CURRENT_USER, base + "\\International"};
    CString code = "unchanged", language = "unchanged";
    EXPECT_FALSE(GetCountryCode(code, intl));
    EXPECT_FALSE(GetLanguageName(language, intl));
    EXPECT_EQ(code, "unchanged");
    const struct {
        const char* iCountry;
        const char* letters;
    } reads[] = {{"1", "US"}, {"2", "CA"}, {"49", "DE"}, {"12345", ""}};
    for (const auto& r : reads) {
        t.SetString("International", "iCountry", r.iCountry);
        EXPECT_TRUE(GetCountryCode(code, intl));
        EXPECT_EQ(code, r.letters) << r.iCountry;
    }
    t.SetString("International", "sLanguage", "ENU");
    EXPECT_TRUE(GetLanguageName(language, intl));
    EXPECT_EQ(language, "ENU");
}

TEST(DefaultBrowser, ProgramPartOfTheOpenCommand)
{
    const struct {
        const char* command;
        const char* program;
    } cases[] = {
        {"\"C:\\Program Files\\Web\\Browse.EXE\" -nohome \"%1\"", "c:\\program files\\web\\browse.exe"},
        {"C:\\WEB\\B.exe %1", "c:\\web\\b.exe"},
        {"\"C:\\Web\\b.exe\"", "c:\\web\\b.exe"},
        {"rundll32 url.dll,FileProtocolHandler %1", "rundll32 url.dll,fileprotocolhandler %1"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(BrowserFromOpenCommand(c.command), c.program) << c.command;
}

TEST(DefaultBrowser, ReadsTheSystemsAssociationOnEitherPath)
{
    for (DWORD major : {5u, 6u}) {
        platform::SetOsVersionOverride(major, 1);
        CString browser = GetDefaultBrowser();
        CString lower = browser;
        lower.MakeLower();
        EXPECT_EQ(browser, lower);
        EXPECT_EQ(browser.Find('"'), -1) << browser.GetString();
    }
    platform::SetOsVersionOverride(0, 0);
    CString sid = GetUserSidString();
    EXPECT_EQ(sid.Left(4), "S-1-") << sid.GetString();
    CString user = GetLogonUserName();
    EXPECT_GT(user.Find('\\'), 0) << user.GetString();
}

TEST(Registry, ValuesAndProductVersion)
{
    TrayTestEnv t;
    CString version = "unchanged";
    EXPECT_TRUE(GetProductVersion(version, t.Env()));
    EXPECT_EQ(version, "unchanged");
    t.SetString("Machine", "Version", "2.1.0.17");
    EXPECT_TRUE(GetProductVersion(version, t.Env()));
    EXPECT_EQ(version, "2.1.0.17");

    char buf[64] = {};
    DWORD type = 0, size = sizeof(buf);
    const RegLocation& key = t.Env().productKey;
    EXPECT_TRUE(ReadRegistryValue(key.root, key.subkey, "Version", &type, reinterpret_cast<BYTE*>(buf), &size));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_STREQ(buf, "2.1.0.17");
    size = 4;  // too small: the query fails
    EXPECT_FALSE(ReadRegistryValue(key.root, key.subkey, "Version", &type, reinterpret_cast<BYTE*>(buf), &size));
    size = sizeof(buf);
    EXPECT_FALSE(ReadRegistryValue(key.root, key.subkey, "Missing", &type, reinterpret_cast<BYTE*>(buf), &size));
    EXPECT_FALSE(
        ReadRegistryValue(key.root, key.subkey + "\\Nope", "Version", &type, reinterpret_cast<BYTE*>(buf), &size));
}

}  // namespace

namespace {

TEST(MD5Checksum, BufferOpenFileAndPath)
{
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CMD5Checksum::GetMD5(Bytes(c.text), static_cast<UINT>(strlen(c.text))), c.digest) << c.text;

    traytest::TrayTestEnv t;
    std::string big(5000, 'z');  // several 1024-byte pieces and a short one
    big += "The quick brown fox jumps over the lazy dog";
    ASSERT_TRUE(t.Write("data.bin", big));
    CString whole = CMD5Checksum::GetMD5(Bytes(big.c_str()), static_cast<UINT>(big.size()));
    EXPECT_EQ(CMD5Checksum::GetMD5(t.File("data.bin")), whole);
    HANDLE file = CreateFileA(t.File("data.bin"), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    SetFilePointer(file, 5000, nullptr, FILE_BEGIN);  // from the current position on
    EXPECT_EQ(CMD5Checksum::GetMD5(file), "9e107d9d372bb6826bd81d3542a419d6");
    CloseHandle(file);
    EXPECT_EQ(CMD5Checksum::GetMD5(t.File("absent.bin")), "");
}

}  // namespace
