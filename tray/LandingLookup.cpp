// The landing-page lookup: carrier, flex, software version and model, each step narrowing the path.
#include "tray/RoutingTable.h"

namespace {
constexpr int kUrlCapacity = 261;
}

BOOL CRoutingTable::MatchPhoneInfo(CStringArray& matchCopy, int index, const CStringArray& candidates)
{
    CString phone = matchCopy[index];
    phone.MakeLower();
    Log(m_pLog, LOG_LANDING_ZONE, "PhoneInfo: %s", phone.GetString());
    // An empty candidate occurs in every value, so a node without the attribute matches anything.
    for (const CString& candidate : candidates) {
        CString lower = candidate;
        lower.MakeLower();
        if (phone.Find(lower) >= 0) {
            matchCopy[index] = candidate;
            return TRUE;
        }
    }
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
    if (!IsLoaded() || !Xml().GetAttributeList(xpath, attribute, candidates))
        return FALSE;
    return MatchPhoneInfo(matchCopy, index, candidates);
}

BOOL CRoutingTable::FindLandingPage(CStringArray& matchCopy, LandingPage& page)
{
    if (matchCopy.GetSize() < PHONEINFO_COUNT)
        matchCopy.SetSize(PHONEINFO_COUNT);
    Log(m_pLog, LOG_LANDING_ZONE, "start parse routing table");
    if (!IsLoaded())
        LogAlways(m_pLog, LOG_LANDING_ZONE,
                  "InitializeXMLDocument() return false, it is a exception.As usual,should return true!");

    // A step without a match ends the lookup: the paths after it could select nothing.
    CString carriers = "/CONFIG/config/carrier";
    Log(m_pLog, LOG_LANDING_ZONE, "strXPath for find carrier: %s", carriers.GetString());
    bool found = MatchStep(carriers, "id", matchCopy, PHONEINFO_CARRIER);
    CString url;
    if (found) {
        Log(m_pLog, LOG_LANDING_ZONE, "find matched Carrier,then proceed to find phone flex");
        CString phones = CString::FormatS("%s[@id='%s']/phone", carriers.GetString(), matchCopy[PHONEINFO_CARRIER].GetString());
        Log(m_pLog, LOG_LANDING_ZONE, "strXPath2 for find phone flex: %s", phones.GetString());
        found = MatchStep(phones, "flex", matchCopy, PHONEINFO_FLEX);
        CString flexPhones;
        if (found) {
            Log(m_pLog, LOG_LANDING_ZONE, "find matched phone flex,then proceed to find software version");
            flexPhones = CString::FormatS("%s[@flex='%s']", phones.GetString(), matchCopy[PHONEINFO_FLEX].GetString());
            Log(m_pLog, LOG_LANDING_ZONE, "strXPath3 for find software version: %s", flexPhones.GetString());
            found = MatchStep(flexPhones, "sw", matchCopy, PHONEINFO_SW_VERSION);
        }
        CString models;
        if (found) {
            models = CString::FormatS("%s and @sw='%s']/model", flexPhones.Left(flexPhones.GetLength() - 1).GetString(),
                                      matchCopy[PHONEINFO_SW_VERSION].GetString());
            Log(m_pLog, LOG_LANDING_ZONE, "strXPath4 for find phone model name: %s", models.GetString());
            found = MatchStep(models, "name", matchCopy, PHONEINFO_MODEL);
        }
        if (found) {
            page.appendData.Empty();
            CString model = CString::FormatS("%s[@name='%s']", models.GetString(), matchCopy[PHONEINFO_MODEL].GetString());
            Log(m_pLog, LOG_LANDING_ZONE, "strXPath5 for find matched url: %s", model.GetString());
            char text[kUrlCapacity] = {};
            found = Xml().GetValue(model, nullptr, text, kUrlCapacity);
            if (found) {
                page.url = text;
                Log(m_pLog, LOG_LANDING_ZONE, "find matched url %s", text);
                Xml().GetAttribute(model, "appendData", page.appendData);
            }
        }
    }
    if (!found)
        Log(m_pLog, LOG_LANDING_ZONE, "can not find matched phone info from routing table");
    return found;
}
