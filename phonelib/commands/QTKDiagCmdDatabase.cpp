// The DIAG command table: loading, row parsing and lookups.
#include "phonelib/commands/QTKDiagCmdDatabase.h"

#include <cstdlib>
#include <memory>
#include <new>

#include "phonelib/commands/QTKStringTokenizer.h"
#include "phonelib/commands/QTKTCILauncher.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/core/QTKSupervisor.h"
#include "phonelib/detect/QTKFileUtil.h"
#include "phonelib/detect/QTKModuleFolder.h"

namespace {

// Guards only the creation and deletion of the shared instance; the user count and the loading of
// rows go under the object's own m_lock.
CQTKCriticalSection g_instanceLock;
CQTKDiagCmdDatabase* g_instance = nullptr;

// In order: name, command code, subsystem id, subsystem command, timeout and three reserved
// numbers.
constexpr int kColumns = 8;

void TableLog(std::int32_t level, const char* format, const char* text)
{
    QTKLog(QTK_NO_DEVICE_ID, level, QTK_LOGCAT_DIAG, format, text);
}

// The run-time's signed long conversion, as the table's columns were always read.
std::uint16_t ColumnValue(const CString& column, int base)
{
    // Text that is no number gives 0, and only the low 16 bits are kept: "12345" read as hex
    // becomes 0x2345, and "-1" becomes 0xFFFF.
    return static_cast<std::uint16_t>(std::strtol(column.GetString(), nullptr, base));
}

bool IsSectionLine(const CString& line, const CString& section)
{
    return line.CompareNoCase(section) == 0;
}

bool EndsSection(const CString& line)
{
    return !line.IsEmpty() && line[0] == '[';
}

}  // namespace

CQTKDiagCmdDatabase* CQTKDiagCmdDatabase::GetInstance()
{
    CQTKSingleLock lock(g_instanceLock);
    if (!g_instance) g_instance = new (std::nothrow) CQTKDiagCmdDatabase();
    return g_instance;
}

// A later GetInstance builds a fresh, empty instance: the user count starts again at 0, and row
// pointers handed out by Lookup before this call are dead.
void CQTKDiagCmdDatabase::Destroy()
{
    CQTKSingleLock lock(g_instanceLock);
    delete g_instance;
    g_instance = nullptr;
}

QTKResultCode CQTKDiagCmdDatabase::Acquire(int table)
{
    if (table != kLegacyTable) return QTK_OK;
    CQTKSingleLock lock(m_lock);
    // The count rises before the load and stays up when the load fails, so a failed Acquire still
    // needs its Release. The lock is held through the load, which makes a second user wait until
    // the first has finished reading the rows.
    if (++m_users != 1) return QTK_OK;
    const CString section = GetSectionName(table);
    if (section.IsEmpty()) return QTK_OK;
    const Source source = GetSource();
    const CString name = GetTableName(source);
    return source == Source::File ? LoadFromFile(table, name) : LoadFromResource(table, name);
}

QTKResultCode CQTKDiagCmdDatabase::Release(int table)
{
    if (table != kLegacyTable) return QTK_OK;
    CQTKSingleLock lock(m_lock);
    // Keeps the count from going below zero, for instance when a launcher gives back its hold on
    // an instance created anew after Destroy. From -1 the next Acquire would reach 0, not 1, and
    // would skip the load.
    if (m_users > 0) --m_users;
    if (m_users == 0) m_rows.clear();
    return QTK_OK;
}

const CQTKDiagCmdInfo* CQTKDiagCmdDatabase::Lookup(int table, const CString& name) const
{
    if (table != kLegacyTable || name.IsEmpty()) return nullptr;
    // MakeLower changes the string in place, so a copy is folded. ParseLine stores its keys in
    // lower case too; both sides must keep doing so for a name to be found.
    CString key = name;
    auto it = m_rows.find(key.MakeLower());
    return it == m_rows.end() ? nullptr : &it->second;
}

int CQTKDiagCmdDatabase::GetRowCount(int table) const
{
    return table == kLegacyTable ? static_cast<int>(m_rows.size()) : 0;
}

CString CQTKDiagCmdDatabase::GetSectionName(int table)
{
    return table == kLegacyTable ? CString("[legacy]") : CString();
}

CQTKDiagCmdDatabase::Source CQTKDiagCmdDatabase::GetSource()
{
    int option = 0x80;
    if (CQTKSupervisor* sup = CQTKSupervisor::GetInstance())
        if (CQTKTCILauncher* launcher = sup->GetTCILauncher()) option = launcher->GetTCMDOption();
    // Only the high nibble decides: 0x45 masks to 0x40 and picks the file, while 0x00 matches no
    // case, is logged and falls back to the built-in table.
    switch (option & 0xF0) {
        case 0x20:
            return Source::Resource;
        case 0x40:
            return Source::File;
        case 0x80: {
            int external = 0;
            const int none = 0;
            CQTKSettings::GetIntWithDefault("DIAG_CMD", "External", &none, external);
            return external != 0 ? Source::File : Source::Resource;
        }
        default:
            QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_TCI, "DIAG - Unknown DIAG ddb option (%d)",
                   option & 0xF0);
            return Source::Resource;
    }
}

CString CQTKDiagCmdDatabase::GetTableName(Source source)
{
    // In a resource name, '#' followed by digits stands for the integer resource id, so
    // FindResourceA looks for id 2055.
    return source == Source::File ? CString("DiagCmd") + ".ddb" : CString("#2055");
}

QTKResultCode CQTKDiagCmdDatabase::LoadFromFile(int table, const CString& fileName)
{
    const CString section = GetSectionName(table);
    if (section.IsEmpty() || fileName.IsEmpty()) {
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_DIAG,
               "Diag - CmdCfg.LoadFromFile, file/section name is empty.");
        return QTK_ERR_INVALID_PARAMETER;
    }
    const CString path = CQTKFileUtil::MakeLongPath(GetModuleFolder() + fileName);
    // Whatever is thrown while opening or reading ends as the table error code instead of leaving
    // the library; rows parsed before that point stay in the map.
    try {
        CQTKLongPathFile file;
        if (path.IsEmpty() ||
            !file.Open(AnsiToWide(path).c_str(), CFile::modeRead | CFile::shareDenyNone | CFile::typeText)) {
            TableLog(QTK_LOG_ERROR, "Diag - GetDiagCmdSetCfg - FAILS to open confg file (%s).", path);
            return QTK_ERR_DIAG_TABLE;
        }
        CString line;
        bool inSection = false;
        while (file.ReadString(line)) {
            line.Trim();
            // Everything up to and including the section line is skipped; the continue keeps the
            // section line itself from being parsed as a row.
            if (!inSection) {
                inSection = IsSectionLine(line, section);
                continue;
            }
            if (EndsSection(line)) break;
            ParseLine(line, table);
        }
        file.Close();
        return QTK_OK;
    } catch (...) {
        TableLog(QTK_LOG_ERROR, "Diag - load from files fails (%s).", path);
        return QTK_ERR_DIAG_TABLE;
    }
}

QTKResultCode CQTKDiagCmdDatabase::LoadFromResource(int table, const CString& resourceName)
{
    HMODULE module = GetLibraryModule();
    HRSRC found = module ? FindResourceA(module, resourceName.GetString(), kResourceType) : nullptr;
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const char* text = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    const DWORD size = text ? SizeofResource(module, found) : 0;
    if (!text || size == 0) {
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_DIAG, "Unable to load Resource Data ");
        return QTK_ERR_DIAG_TABLE;
    }
    ParseSectionText(text, size, table);
    return QTK_OK;
}

void CQTKDiagCmdDatabase::ParseSectionText(const char* text, std::size_t size, int table)
{
    const CString section = GetSectionName(table);
    bool inSection = false;
    CString line;
    // Resource data has no guaranteed terminator, so the size bounds the walk and a null byte
    // merely ends it sooner. A line is gathered character by character and handled at its '\n';
    // Trim then takes off a '\r' left before it.
    for (std::size_t i = 0; i < size && text[i] != '\0'; ++i) {
        if (text[i] != '\n') {
            line += text[i];
            continue;
        }
        line.Trim();
        if (inSection) {
            if (EndsSection(line)) return;
            ParseLine(line, table);
        } else {
            inSection = IsSectionLine(line, section);
        }
        line.Empty();
    }
}

CString CQTKDiagCmdDatabase::NextField(CString& line)
{
    CQTKStringTokenizer tokens(line);
    CString column = tokens.NextToken("|");
    // Handing the rest back through the caller's line lets repeated calls walk the columns from
    // left to right.
    line = tokens.GetText();
    column.Remove('"');
    return column;
}

void CQTKDiagCmdDatabase::ParseLine(const CString& text, int table)
{
    if (table != kLegacyTable || text.IsEmpty()) return;
    CString line = text;
    CString columns[kColumns];
    // For example, Foo|4B|0B|0012|5| gives the key "foo", command code 0x4B, subsystem id 0x0B,
    // subsystem command 0x12 and a timeout of 5 seconds. The three columns that are absent come
    // back empty and read as 0.
    for (CString& column : columns) column = NextField(line);
    CQTKDiagCmdInfo row;
    row.m_name = columns[0].MakeLower();
    row.m_commandCode = ColumnValue(columns[1], 16);
    row.m_subsystemId = ColumnValue(columns[2], 16);
    row.m_subsystemCommand = ColumnValue(columns[3], 16);
    // The subsystem command column decides this, not the subsystem id: a "0" there still makes a
    // subsystem command, and only an empty column makes a plain one.
    row.m_isSubsystem = columns[3].IsEmpty() ? 0 : 1;
    row.m_timeout = ColumnValue(columns[4], 10);
    for (int i = 0; i < 3; ++i) row.m_reserved[i] = ColumnValue(columns[5 + i], 10);
    // The first row of a name stays.
    m_rows.emplace(row.m_name, row);
}
