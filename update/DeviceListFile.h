// CDeviceListFile, the store of RegisteredDevcieList.txt (one scrambled line of 24 ';'-ended values per
// registered phone), and CLineScrambler, the keyless byte exchange of each line.
#pragma once

#include "platform/afx/AfxColl.h"
#include "platform/afx/AfxString.h"
#include "update/RegisteredDevice.h"

#include <windows.h>

class CLineScrambler {
public:
    virtual ~CLineScrambler() = default;
    // Exchanges bytes i and n-1-i for every even i < n/2; its own inverse.
    static CString Scramble(const CString& line);
    static CString Unscramble(const CString& line) { return Scramble(line); }
};

// A short-lived store per use. Every operation runs under one process-wide lock, and every rewrite goes
// to a temporary file that then replaces the list, so a reader never sees half a list and two writers
// never lose each other's lines.
class CDeviceListFile {
public:
    // folder: where the list lives (the program's folder); the file is created empty when missing.
    CDeviceListFile(BOOL scramble, const CString& folder);
    virtual ~CDeviceListFile() = default;

    const CString& Path() const { return m_path; }

    // Valid records only: a line that does not parse is neither counted, read nor found.
    BOOL CountRecords(int& count);
    BOOL ReadAllRecords(CArray<RegisteredDevice>& records);
    BOOL GetRegRecord(const CString& key, RegisteredDevice& record);
    // Appends the record, or updates the line of its serial number. FALSE for a serial number that is
    // empty or holds ';' or a line break, and when the file cannot be written.
    BOOL AddRecord(const RegisteredDevice& record);
    BOOL UpdateRecord(const CString& key, const RegisteredDevice& record);

    // One line without its "\r\n"; ';' and line breaks inside values become blanks. FALSE when the
    // serial number cannot be a key.
    static BOOL FormatRecord(const RegisteredDevice& record, CString& line);
    // Exactly 24 ';' or FALSE (the record untouched).
    static BOOL ParseRecord(const CString& line, RegisteredDevice& record);
    static BOOL IsValidKey(const CString& key);

private:
    BOOL ReadFileText(CString& text);
    BOOL WriteFileText(const CString& text);
    BOOL LoadLines(CStringArray& lines);
    BOOL SaveLines(const CStringArray& lines);
    int FindLine(const CStringArray& lines, const CString& key, RegisteredDevice* record);
    BOOL WriteRecord(const CString& key, const RegisteredDevice& record, bool append);

    BOOL m_scramble;
    CString m_path;
};
