// The DIAG command table: command names to their codes, loaded from the built-in resource or from
// DiagCmd.ddb beside the library while any DIAG phone uses it.
#pragma once

#include <cstdint>
#include <map>

#include "phonelib/api/QTKResultCodes.h"
#include "platform/afx/AfxString.h"
#include "phonelib/core/QTKLock.h"

// One row of the table.
struct CQTKDiagCmdInfo {
    CString m_name;                   // lower case: the key
    std::uint16_t m_commandCode = 0;  // its low byte is the DIAG command byte
    std::uint16_t m_subsystemId = 0;
    std::uint16_t m_subsystemCommand = 0;
    std::uint16_t m_timeout = 0;       // seconds
    std::uint16_t m_reserved[3] = {};  // read, not used
    std::int32_t m_isSubsystem = 0;
};

class CQTKDiagCmdDatabase {
public:
    enum class Source { File, Resource };

    static constexpr int kLegacyTable = 0;
    static constexpr const char* kResourceType = "ID_DIAG_DB_TABLES";

    // Created on first use; none only when memory runs out.
    static CQTKDiagCmdDatabase* GetInstance();
    // Deletes the instance and its rows.
    static void Destroy();

    // One more user of the table; the first one loads it (0, 4 or 120). Other tables: 0, nothing done.
    QTKResultCode Acquire(int table);
    // One user less; the last one frees the rows. Always 0.
    QTKResultCode Release(int table);
    // The row of the name in any letter case, or none. Valid while the caller holds the table.
    const CQTKDiagCmdInfo* Lookup(int table, const CString& name) const;

    // The steps of a load, each usable on its own.
    static CString GetSectionName(int table);
    // By the high nibble of the test-command option (0x80 without a launcher): 0x20 built-in,
    // 0x40 file, 0x80 the External key of DIAG_CMD.
    static Source GetSource();
    static CString GetTableName(Source source);
    QTKResultCode LoadFromFile(int table, const CString& fileName);
    QTKResultCode LoadFromResource(int table, const CString& resourceName);
    void ParseLine(const CString& line, int table);
    // The text up to the first '|' without its '"'; the line keeps what follows. Empty, with the
    // line unchanged, when no '|' is left.
    static CString NextField(CString& line);

    int GetRowCount(int table) const;

    virtual ~CQTKDiagCmdDatabase() = default;

private:
    CQTKDiagCmdDatabase() = default;
    // Walks the text's lines from its section line to the next line beginning with '['.
    void ParseSectionText(const char* text, std::size_t size, int table);

    std::map<CString, CQTKDiagCmdInfo> m_rows;
    CQTKCriticalSection m_lock;
    std::int32_t m_users = 0;
};
