// C_TC_UTIL: one phone's command table: loads (or shares) the table of its TCI protocol number,
// checks a command's support data against its row and hands packets to the phone's codec.
#pragma once

#include "tcutil/TCProtocol.h"
#include "tcutil/TCTableCache.h"

#include <memory>

// The type of the built-in tables' text resources.
extern const char* const TCI_TABLE_RESOURCE_TYPE;  // "ID_TEST_DB_TABLES"

class C_TC_UTIL {
public:
    C_TC_UTIL() = default;
    virtual ~C_TC_UTIL();
    C_TC_UTIL(const C_TC_UTIL&) = delete;
    C_TC_UTIL& operator=(const C_TC_UTIL&) = delete;

    // Loads the table into slot tciProtocol (0-9) unless it is loaded already, and creates the codec
    // of the protocol and technology. external: the name is a path without its ".tdb" extension;
    // else a resource name of this module ("#2011"). An empty built-in name gives an empty table.
    virtual C_TCIStatus Init(const CString& name, int tciProtocol, int protocol, int technology, const CString& text1,
                             const CString& text2, int external);
    // Encodes the named command (or "<op-coded prefix><decimal opcode>") with its support data.
    virtual C_TCIStatus Encode(const CString& command, const BYTE* data, int length, BYTE* out, int capacity,
                               int* outLength);
    virtual C_TCIStatus Decode(const CByteArray& reply, C_TCIStringArray& out);

    // Timeout column (seconds) of the last row encoded; 0 when none was found.
    int GetTimeout() const { return m_timeout; }
    C_Protocol* GetCodec() const { return m_codec.get(); }
    int GetTCIProtocolNumber() const { return m_tciProtocol; }

    // The row of one table line (its line end not included).
    static C_UHCCmdInfo ParseRow(const CString& line);
    // The text before the next '|' without its double quotes; rest continues after that '|'. Without
    // a '|' the field is empty and rest stays.
    static CString NextField(CString& rest);

private:
    C_TCIStatus Load(const CString& name, int external);
    C_TCIStatus LoadFile(const CString& path);
    C_TCIStatus LoadResource(const CString& name);
    // Adds a row unless one of that name exists.
    void AddRow(const CString& line);
    // The row with that opcode, or null.
    const C_UHCCmdInfo* FindByOpcode(int opcode) const;

    CString m_codecClass;
    std::unique_ptr<C_Protocol> m_codec;
    TCRowMap* m_rows = nullptr;
    int m_protocol = 0;
    int m_technology = 0;
    int m_tciProtocol = 255;
    int m_timeout = 0;
    C_TCTableCache* m_cache = nullptr;  // set once Init acquired the slot
    unsigned m_cacheGeneration = 0;
};
