// CConfigXmlHelper: the tray program's one way to Halvane.ini and to XML documents (MSXML DOM).
#pragma once

#include "platform/afx/AfxColl.h"
#include "platform/afx/AfxString.h"
#include "platform/win/ComPtr.h"
#include "tray/AppLog.h"
#include "tray/TrayEnvironment.h"

#include <windows.h>
#include <msxml2.h>

// Index of the ten keys of section "General Option" (unsigned decimal values).
enum class GeneralOption : int {
    LaunchFlag = 0,
    LastUpdateTime = 1,
    RoutingTableLastUpdateTime = 2,
    NeedUpdate = 3,
    NeedDownloadRoutingTable = 4,
    LogLevel = 5,
    FirstTimeStartup = 6,
    KzumHaveNewSW = 7,
    KzumRemindFlag = 8,
    KzumDeviceRegistered = 9,
};
constexpr int kGeneralOptionCount = 10;

// Key name of a General Option index; nullptr out of range.
const char* GeneralOptionKey(GeneralOption index);

// A short-lived helper per use, made and used on one thread and never shared.
class CConfigXmlHelper {
public:
    explicit CConfigXmlHelper(CAppLog* log, const TrayEnvironment& env = TrayEnvironment::ForRunningProgram());
    virtual ~CConfigXmlHelper();
    CConfigXmlHelper(const CConfigXmlHelper&) = delete;
    CConfigXmlHelper& operator=(const CConfigXmlHelper&) = delete;

    // Halvane.ini. Missing keys read -1 (General Option), "" or 0; writes return the profile call's result.
    void WriteDefaults();
    BOOL GetOption(GeneralOption index, DWORD& value);
    BOOL SetOption(GeneralOption index, DWORD value);
    BOOL GetProfileString(const char* section, const char* key, CString& value);
    BOOL GetProfileInt(const char* section, const char* key, int& value);
    const CString& GetIniPath() const { return m_iniPath; }

    // XML. At most one document per instance; XPath selection.
    BOOL InitializeXMLDocument(const char* path);
    BOOL GetValue(const char* xpath, int* value, char* text, int capacity);
    BOOL GetAttribute(const char* xpath, const char* name, CString& value);
    BOOL GetAttributeList(const char* xpath, const char* name, CStringArray& values);
    BOOL GetNodeTextList(const char* xpath, CStringArray& values);
    long SelectNodes(const char* xpath);
    BOOL GetListAttribute(long index, const char* name, CString& value);
    void ReleaseNodes();

    // The machine id under the product key, created on first use.
    CString GetMachineGuid();

private:
    bool LoadFromFile(IXMLDOMDocument* doc, const char* path);
    BOOL HaveDocument();
    BOOL SelectSingle(const char* xpath, platform::ComPtr<IXMLDOMNode>& node);
    BOOL SelectList(const char* xpath, platform::ComPtr<IXMLDOMNodeList>& list);
    BOOL ForEachListText(const char* xpath, const char* attribute, CStringArray& values);

    CString m_iniPath;
    platform::ComPtr<IXMLDOMDocument> m_pXMLDoc;
    platform::ComPtr<IXMLDOMNodeList> m_pNodeList;
    CAppLog* m_pLog;
    TrayEnvironment m_env;
    bool m_comEntered = false;
};
