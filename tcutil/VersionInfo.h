// C_VersionInfo: the version resource of a file: one string value, the file and the product version.
#pragma once

#include "platform/afx/AfxString.h"

class C_VersionInfo {
public:
    // Reads the file's version resource; a file without one leaves the three strings as they were.
    // The value is "\StringFileInfo\<language block>\<name>", or the file version when that string
    // is missing.
    void Read(const CString& fileName, const CString& languageBlock, const CString& valueName);

    CString m_value;
    CString m_fileVersion;     // "%u.%u" of the most significant half
    CString m_productVersion;  // "%u,%u,%u,%u"
};
