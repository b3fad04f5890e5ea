// The landing-page lookup: carrier, flex, software version and model, each step narrowing the path.
#include "tray/RoutingTable.h"

#include "platform/log/LogText.h"

namespace {
constexpr int kUrlCapacity = 261;
}

// On a match the phone's value is replaced by the candidate as the table spells it. The next path
// compares attributes exactly, so with phone "AB12-x" and candidate "ab12" only the stored "ab12"
// selects the node.
BOOL CRoutingTable::MatchPhoneInfo(CStringArray& matchCopy, int index, const CStringArray& candidates)
{
    CString phone = matchCopy[index];
    phone.MakeLower();
    Log(m_pLog, LOG_LANDING_ZONE, "PhoneInfo: %s", platform::LogText(phone).GetString());
    // An empty candidate occurs in every value, so a node without the attribute matches anything.
    for (const CString& candidate : candidates) {
        CString lower = candidate;
        lower.MakeLower();
        // The candidate must occur inside the phone's value, not the other way round. The first
        // hit in list order wins, not the longest: for phone "ab12", "AB" listed before "AB12" is
        // taken.
        if (phone.Find(lower) >= 0) {
            matchCopy[index] = candidate;
            return TRUE;
        }
    }
    // The wildcard gets a second pass, so a "*" listed early does not hide a real match further
    // down.
    for (const CString& candidate : candidates) {
        if (candidate == "*") {
            matchCopy[index] = "*";
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CRoutingTable::MatchStep(const CString& xpath, const char* attribute, CStringArray& matchCopy, int index)
{
    CStringArray candidates;
    if (!IsLoaded() || !Xml().GetAttributeList(xpath, attribute, candidates)) return FALSE;
    return MatchPhoneInfo(matchCopy, index, candidates);
}

BOOL CRoutingTable::FindLandingPage(CStringArray& matchCopy, LandingPage& page)
{
    // The steps below index the array by the PHONEINFO_ values, so a shorter one from the caller
    // is grown first.
    if (matchCopy.GetSize() < PHONEINFO_COUNT) matchCopy.SetSize(PHONEINFO_COUNT);
    Log(m_pLog, LOG_LANDING_ZONE, "start parse routing table");
    // A table that is not loaded is only logged here; the first MatchStep then answers FALSE and
    // the lookup ends as not found.
    if (!IsLoaded())
        LogAlways(m_pLog, LOG_LANDING_ZONE,
                  "InitializeXMLDocument() return false, it is a exception.As usual,should return true!");
    if (FollowLandingPath(matchCopy, page)) return TRUE;
    Log(m_pLog, LOG_LANDING_ZONE, "can not find matched phone info from routing table");
    return FALSE;
}

// No step goes back: once a carrier is taken, a missing flex below it ends the lookup, even if
// another carrier would also have matched. Entries replaced by earlier steps stay replaced in
// match when a later one fails.
BOOL CRoutingTable::FollowLandingPath(CStringArray& match, LandingPage& page)
{
    // A step without a match ends the lookup: the paths after it could select nothing.
    CString carriers = "/CONFIG/config/carrier";
    Log(m_pLog, LOG_LANDING_ZONE, "strXPath for find carrier: %s", carriers.GetString());
    if (!MatchStep(carriers, "id", match, PHONEINFO_CARRIER)) return FALSE;

    Log(m_pLog, LOG_LANDING_ZONE, "find matched Carrier,then proceed to find phone flex");
    // The predicate takes the entry MatchStep has just rewritten, so the match must come first.
    // Carrier "abc" gives /CONFIG/config/carrier[@id='abc']/phone.
    CString phones = CString::FormatS("%s[@id='%s']/phone", carriers.GetString(), match[PHONEINFO_CARRIER].GetString());
    Log(m_pLog, LOG_LANDING_ZONE, "strXPath2 for find phone flex: %s", phones.GetString());
    if (!MatchStep(phones, "flex", match, PHONEINFO_FLEX)) return FALSE;

    Log(m_pLog, LOG_LANDING_ZONE, "find matched phone flex,then proceed to find software version");
    CString flexPhones = CString::FormatS("%s[@flex='%s']", phones.GetString(), match[PHONEINFO_FLEX].GetString());
    Log(m_pLog, LOG_LANDING_ZONE, "strXPath3 for find software version: %s", flexPhones.GetString());
    if (!MatchStep(flexPhones, "sw", match, PHONEINFO_SW_VERSION)) return FALSE;

    // The version joins the flex inside one predicate: drop the closing ']' and continue it.
    CString openPredicate = flexPhones.Left(flexPhones.GetLength() - 1);
    // With flex F and version V, "phone[@flex='F']" becomes "phone[@flex='F' and @sw='V']/model".
    CString models =
        CString::FormatS("%s and @sw='%s']/model", openPredicate.GetString(), match[PHONEINFO_SW_VERSION].GetString());
    Log(m_pLog, LOG_LANDING_ZONE, "strXPath4 for find phone model name: %s", models.GetString());
    if (!MatchStep(models, "name", match, PHONEINFO_MODEL)) return FALSE;

    CString model = CString::FormatS("%s[@name='%s']", models.GetString(), match[PHONEINFO_MODEL].GetString());
    Log(m_pLog, LOG_LANDING_ZONE, "strXPath5 for find matched url: %s", model.GetString());
    char text[kUrlCapacity] = {};
    // The page is not touched before this read succeeds, so a failed lookup leaves the caller's
    // page as it was.
    if (!Xml().GetValue(model, nullptr, text, kUrlCapacity)) return FALSE;
    page.url = text;
    Log(m_pLog, LOG_LANDING_ZONE, "find matched url %s", text);
    // Emptied first because the result of GetAttribute is not checked: a model without appendData
    // still counts as found and must not keep an older text.
    page.appendData.Empty();
    Xml().GetAttribute(model, "appendData", page.appendData);
    return TRUE;
}
