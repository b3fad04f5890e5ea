// Descriptions of the computer for the landing-page query and the first-start report.
#define SECURITY_WIN32
#include "tray/TrayUtil.h"

#include "platform/win/OsVersion.h"

#include <security.h>
#include <secext.h>

namespace {

// Turns the Windows version, the logon name and the user's regional registry settings into short
// texts. GetWindowsName takes the name from WindowsNameOf and appends the version numbers;
// GetCountryCode reads a number from the registry and has CountryLettersOf look it up in
// kCountryCodeTable. The functions returning text fall back to an "unknown" or empty text, while
// the two registry readers report failure as FALSE. Nothing is kept between calls.
struct CountryRow {
    int code;  // as Windows keeps it in iCountry, mostly the dialling code
    const char* letters;
};

// Searched from the top; the first matching row wins. Some letters are not current ISO codes.
const CountryRow kCountryCodeTable[] = {
    {376, "AD"},  {971, "AE"}, {93, "AF"},   {1268, "AG"}, {1264, "AI"}, {355, "AL"},  {374, "AM"},  {247, "AC"},
    {244, "AO"},  {54, "AR"},  {43, "AT"},   {61, "AU"},   {994, "AZ"},  {1246, "BB"}, {880, "BD"},  {32, "BE"},
    {226, "BF"},  {359, "BG"}, {973, "BH"},  {257, "BI"},  {229, "BJ"},  {970, "BL"},  {1441, "BM"}, {673, "BN"},
    {591, "BO"},  {55, "BR"},  {1242, "BS"}, {267, "BW"},  {375, "BY"},  {501, "BZ"},  {2, "CA"},    {1345, "KY"},
    {236, "CF"},  {242, "CG"}, {41, "CH"},   {682, "CK"},  {56, "CL"},   {237, "CM"},  {86, "CN"},   {57, "CO"},
    {506, "CR"},  {53, "CU"},  {357, "CY"},  {420, "CZ"},  {49, "DE"},   {253, "DJ"},  {45, "DK"},   {1890, "DO"},
    {213, "DZ"},  {593, "EC"}, {372, "EE"},  {20, "EG"},   {34, "ES"},   {251, "ET"},  {358, "FI"},  {679, "FJ"},
    {33, "FR"},   {241, "GA"}, {44, "GB"},   {1473, "GD"}, {995, "GE"},  {594, "GF"},  {233, "GH"},  {350, "GI"},
    {220, "GM"},  {224, "GN"}, {30, "GR"},   {502, "GT"},  {1671, "GU"}, {592, "GY"},  {852, "HK"},  {504, "HN"},
    {509, "HT"},  {36, "HU"},  {62, "ID"},   {353, "IE"},  {972, "IL"},  {91, "IN"},   {964, "IQ"},  {98, "IR"},
    {354, "IS"},  {39, "IT"},  {1876, "JM"}, {962, "JO"},  {81, "JP"},   {254, "KE"},  {331, "KG"},  {855, "KH"},
    {850, "KP"},  {82, "KR"},  {225, "KT"},  {965, "KW"},  {327, "KZ"},  {856, "LA"},  {961, "LB"},  {1758, "LC"},
    {423, "LI"},  {94, "LK"},  {231, "LR"},  {266, "LS"},  {370, "LT"},  {352, "LU"},  {371, "LV"},  {218, "LY"},
    {212, "MA"},  {377, "MC"}, {373, "MD"},  {261, "MG"},  {223, "ML"},  {95, "MM"},   {976, "MN"},  {853, "MO"},
    {1664, "MS"}, {356, "MT"}, {1670, "MP"}, {596, "MQ"},  {230, "MU"},  {960, "MV"},  {265, "MW"},  {52, "MX"},
    {60, "MY"},   {258, "MZ"}, {264, "NA"},  {227, "NE"},  {234, "NG"},  {505, "NI"},  {31, "NL"},   {47, "NO"},
    {977, "NP"},  {599, "AN"}, {674, "NR"},  {64, "NZ"},   {968, "OM"},  {507, "PA"},  {51, "PE"},   {689, "PF"},
    {675, "PG"},  {63, "PH"},  {92, "PK"},   {48, "PL"},   {1787, "PR"}, {351, "PT"},  {595, "PY"},  {974, "QA"},
    {262, "RE"},  {40, "RO"},  {7, "RU"},    {966, "SA"},  {677, "SB"},  {248, "SC"},  {249, "SD"},  {46, "SE"},
    {65, "SG"},   {386, "SI"}, {421, "SK"},  {232, "SL"},  {378, "SM"},  {684, "AS"},  {685, "WS"},  {221, "SN"},
    {252, "SO"},  {597, "SR"}, {239, "ST"},  {503, "SV"},  {963, "SY"},  {268, "SZ"},  {235, "TD"},  {228, "TG"},
    {66, "TH"},   {992, "TJ"}, {993, "TM"},  {216, "TN"},  {676, "TO"},  {90, "TR"},   {1868, "TT"}, {886, "TW"},
    {255, "TZ"},  {380, "UA"}, {256, "UG"},  {1, "US"},    {598, "UY"},  {998, "UZ"},  {1784, "VC"}, {58, "VE"},
    {84, "VN"},   {967, "YE"}, {381, "YU"},  {27, "ZA"},   {260, "ZM"},  {243, "ZR"},  {263, "ZW"},
};

const char* WindowsNameOf(const platform::OsVersion& v)
{
    // The platform is tested first because version numbers overlap between families: 4.0 is
    // Windows 95 on one and Windows NT on the other.
    switch (v.platformId) {
        case VER_PLATFORM_WIN32s:
            return "Windows 3.1";
        case VER_PLATFORM_WIN32_WINDOWS:
            if (v.major != 4) break;
            // All names in this family share major version 4, so the minor decides: 10 is 98, 90
            // is Millennium, 0 to 9 is 95. Another minor, such as 20, falls through to the unknown
            // name.
            if (v.minor == 10) return "Windows 98";
            if (v.minor == 90) return "Windows Millennium Edition";
            if (v.minor <= 9) return "Windows 95";
            break;
        case VER_PLATFORM_WIN32_NT:
            // Takes in all versions up to 4, so 3.51 and 4.0 get the same name.
            if (v.major <= 4) return "Windows NT";
            if (v.major == 5 && v.minor == 0) return "Windows 2000";
            if (v.major == 5 && v.minor == 1) return "Windows XP";
            if (v.major == 5 && v.minor == 2) return "Windows Server 2003";
            if (v.major == 6 && v.minor == 0) return "Windows Vista";
            // Versions after 6.0, such as 6.1 or 10.0, leave the switch here and get the unknown
            // name; the suffix added by GetWindowsName still tells them apart.
            break;
        default:
            break;
    }
    return "Microsoft Windows Unknown Edition";
}

}  // namespace

const char* CountryLettersOf(int windowsCountryCode)
{
    // A linear search by exact code: 1 gives "US", 2 gives "CA", 44 gives "GB". The result points
    // to a string literal, so the caller must not free it.
    for (const CountryRow& row : kCountryCodeTable) {
        if (row.code == windowsCountryCode) return row.letters;
    }
    // Empty rather than null, so GetCountryCode can assign the result without a check.
    return "";
}

CString GetWindowsName()
{
    platform::OsVersion v = platform::GetOsVersion();
    if (v.major == 0)  // no version information: the unknown name without a suffix
        return "Microsoft Windows Unknown Edition";
    CString name = WindowsNameOf(v);
    // Version 5.1 becomes "Windows XP [Version 5.1]". The casts give the variadic call the int
    // that %d expects.
    name.AppendFormat(" [Version %d.%d]", static_cast<int>(v.major), static_cast<int>(v.minor));
    return name;
}

CString GetLogonUserName()
{
    char buf[261] = {};
    // Goes in as the buffer's capacity in characters, which equals its bytes in this ANSI call,
    // and comes back changed by the call.
    ULONG size = sizeof(buf);
    if (!GetUserNameExA(NameSamCompatible, buf, &size)) return CString();
    // Guarantees a terminator inside the buffer before it is converted to CString on return.
    buf[sizeof(buf) - 1] = '\0';
    return buf;
}

BOOL GetCountryCode(CString& code, const RegLocation& international)
{
    CString value;
    // On failure code keeps the value the caller gave it.
    if (!ReadRegistryString(international.root, international.subkey, "iCountry", value)) return FALSE;
    // A stored 49 gives "DE". A number without a row gives "" and the function still returns TRUE,
    // so TRUE only says the registry value was read; callers that need letters must also test for
    // an empty code.
    code = CountryLettersOf(LeadingDecimal(value));
    return TRUE;
}

BOOL GetLanguageName(CString& name, const RegLocation& international)
{
    // Unlike the country, the stored text goes to the caller without a table lookup. Windows keeps
    // a short language abbreviation here, such as ENU.
    return ReadRegistryString(international.root, international.subkey, "sLanguage", name);
}
