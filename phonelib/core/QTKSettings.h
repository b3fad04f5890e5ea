// Access to QTK.ini: one process-wide path and static private-profile reads and writes.
#pragma once

#include "phonelib/api/QTKResultCodes.h"
#include "platform/afx/AfxString.h"

#include <map>
#include <vector>

class CQTKSettings {
public:
    CQTKSettings() = delete;

    // Folder of QTK.ini, or the module folder when empty; one trailing '\' is dropped. Always 0.
    static QTKResultCode SetIniFilePath(const CString& folder);
    static CString GetIniFilePath();
    static QTKResultCode UnInitialize() { return QTK_OK; }

    // 0 and the value, or 119 (absent: out unchanged for ints, empty for strings).
    static QTKResultCode GetInt(const CString& section, const CString& key, int& out);
    static QTKResultCode GetString(const CString& section, const CString& key, CString& out);
    // 0 and the 0-based token (empty pieces skipped), or 118.
    static QTKResultCode GetToken(const CString& section, const CString& key, int index, CString& out);
    static QTKResultCode GetTokenWithFallback(const CString& section, const CString& key, const CString& key2,
                                              int index, CString& out);
    // Always 0: the value when present, else *defaultValue.
    static QTKResultCode GetIntWithDefault(const CString& section, const CString& key, const int* defaultValue,
                                           int& out);
    static QTKResultCode GetIntWithFallback(const CString& section, const CString& key, const CString& key2, int& out);
    // 0 or 121.
    static QTKResultCode SetInt(const CString& section, const CString& key, int value);
    static QTKResultCode SetString(const CString& section, const CString& key, const CString& value);

    // Every key of the section with its value, read in one pass over QTK.ini and cleaned as the reads
    // above clean values; keys compare without case, and the first of two equal keys wins.
    struct KeyLess {
        bool operator()(const CString& a, const CString& b) const { return a.CompareNoCase(b) < 0; }
    };
    using SectionValues = std::map<CString, CString, KeyLess>;
    static SectionValues GetSection(const CString& section);
    // The lines of a section of any INI file ("key=value"; nullptr: the section names), read whole.
    static std::vector<CString> ReadProfileLines(const CString& path, const char* section);

    // While a snapshot lives on a thread, that thread's reads of QTK.ini read each section from the
    // file once and answer from memory after (the device-change thread takes one per record it
    // handles, so that one arrival reads the file once); a write through SetString drops it.
    class Snapshot {
    public:
        struct State;  // what the thread's snapshot has read
        Snapshot();
        ~Snapshot();
        Snapshot(const Snapshot&) = delete;
        Snapshot& operator=(const Snapshot&) = delete;

    private:
        State* m_owned;  // snapshots nest: the outermost one owns what was read
    };

    // The token rules on a value already read (shared with other INI readers of the library).
    static bool TokenOf(const CString& value, int index, CString& out);
    // Decimal conversion that stops at the first non-digit; letters alone give 0.
    static int ToInt(const CString& text);

private:
    static bool ReadValue(const CString& section, const CString& key, CString& out);
    // The section's raw values (trimmed, quotes dropped, not yet cleaned), read from the file.
    static SectionValues ReadRawSection(const CString& section);
    // The snapshot's raw values of the section; null without a snapshot on this thread.
    static const SectionValues* SnapshotSection(const CString& section);
    // A raw value as the private-profile read gives it, then cut at ';' and trimmed on the right.
    static CString CleanValue(const CString& raw);
};
