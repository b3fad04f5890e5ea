// Command tables: loading, sharing through the cache, row parsing and command encoding.
#include "tcutil/TCUtil.h"

#include "phonelib/core/QTKRecords.h"
#include "phonelib/detect/QTKFileUtil.h"
#include "phonelib/detect/QTKModuleFolder.h"
#include "tcutil/ETMProtocol.h"

#include <windows.h>

#include <climits>
#include <cstdlib>
#include <cstring>

// Loads command tables into rows shared through the cache and turns a command with its support
// data into a packet. Init takes the cache slot of the TCI protocol number, fills it if no table
// is loaded there, and picks the codec from protocol and technology. Encode then finds the row,
// checks the data length and passes the opcode to the codec, while Decode goes straight to the
// codec. Without a successful Init both may answer with an error status. The destructor gives the
// slot back.
const char* const TCI_TABLE_RESOURCE_TYPE = "ID_TEST_DB_TABLES";

namespace {
constexpr int kFields = 10;
// Timeout in seconds for a command given by opcode that has no row in the table.
constexpr int kOpCodedTimeout = 8;

enum PacketProtocol { kSciFamily = 0, kR9V = 3, kTavx = 5, kEtm = 6 };

// Reads digits up to the first other character: "1F" in base 16 gives 31, "12x" in base 10 gives
// 12, and an empty text or one starting with a blank or a minus gives 0.
int LeadingNumber(const CString& text, int base)
{
    long long value = 0;
    for (int i = 0; i < text.GetLength(); ++i) {
        const char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        if (digit < 0) break;
        value = value * base + digit;
        // Testing after every digit keeps value small enough that the next multiplication cannot
        // overflow the long long; larger numbers end as INT_MAX.
        if (value > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(value);
}

// The technology matters only for protocol 0; there technology 2 leads to the same codec as
// protocol 3. Null makes Init report an error.
const char* CodecClassFor(int protocol, int technology)
{
    switch (protocol) {
        case kSciFamily:
            switch (technology) {
                case 0:
                    return "C_R9V_SCIProtocol";
                case 1:
                    return "C_SCIProtocol";
                case 2:
                    return "C_R9V_Protocol";
                case 3:
                    return "C_CDMA_SCIProtocol";
                default:
                    return nullptr;
            }
        case kR9V:
            return "C_R9V_Protocol";
        case kTavx:
            return "C_TAVX_Protocol";
        case kEtm:
            return "C_ETM_Protocol";
        default:
            return nullptr;
    }
}
}  // namespace

C_TC_UTIL::~C_TC_UTIL()
{
    // Only a slot that Init acquired is released, and only from the cache it came from.
    C_TCTableCache* current = C_TCTableCache::Current();
    if (!m_cache || current != m_cache || current->GetGeneration() != m_cacheGeneration) return;
    CSingleLock slot(m_cache->SlotLock(m_tciProtocol));
    m_cache->Release(m_tciProtocol);
    m_codec.reset();
    // The release may have cleared the rows, so the pointer must not outlive it.
    m_rows = nullptr;
}

// Cuts the text before the first bar off rest and drops its quotes: "STATUS"|1F| gives STATUS and
// leaves 1F|. Every field needs its closing bar; without one the result is empty and rest stays as
// it is.
CString C_TC_UTIL::NextField(CString& rest)
{
    const int bar = rest.Find('|');
    if (bar < 0) return CString();
    CString field = rest.Left(bar);
    field.Remove('"');
    rest = rest.Mid(bar + 1);
    return field;
}

C_UHCCmdInfo C_TC_UTIL::ParseRow(const CString& line)
{
    CString rest = line;
    CString f[kFields];
    // Fields missing from a short line come out empty, and their numbers become 0.
    for (CString& field : f) field = NextField(rest);
    C_UHCCmdInfo row;
    row.m_name = f[0];
    row.m_opcode = LeadingNumber(f[1], 16);
    row.m_noLengthCheck = LeadingNumber(f[2], 10);
    row.m_supportLength = LeadingNumber(f[3], 10);
    row.m_replyLength = LeadingNumber(f[4], 10);
    row.m_timeout = LeadingNumber(f[5], 10);
    row.m_text7 = f[6];
    row.m_module = f[7];
    row.m_text9 = f[8];
    row.m_text10 = f[9];
    return row;
}

void C_TC_UTIL::AddRow(const CString& line)
{
    C_UHCCmdInfo row = ParseRow(line);
    m_rows->emplace(row.m_name.str(), std::move(row));  // the first row of a name wins
}

C_TCIStatus C_TC_UTIL::Init(const CString& name, int tciProtocol, int protocol, int technology, const CString&,
                            const CString&, int external)
{
    // The number indexes the cache's slot array, so it is checked before any slot is touched.
    if (tciProtocol < 0 || tciProtocol >= C_TCTableCache::kSlots)
        return C_TCIStatus(TCI_INVALID_PHONE, "Phone protocol is invalid");
    m_technology = technology;
    m_protocol = protocol;
    m_tciProtocol = tciProtocol;
    C_TCTableCache* cache = C_TCTableCache::Get();
    // Held through the load, so a second phone of the same number waits instead of reading
    // half-filled rows. The cache methods called below lock the same critical section again, which
    // its owning thread may do.
    CSingleLock slot(cache->SlotLock(tciProtocol));
    // The use counts even if the load or the codec choice fails below; the destructor gives back
    // one use, which matches one Init per object.
    m_rows = cache->Acquire(tciProtocol);
    m_cache = cache;
    m_cacheGeneration = cache->GetGeneration();
    C_TCIStatus status;
    // A loaded slot is used as it stands, so name and external matter only to the user that fills
    // it.
    if (!cache->IsLoaded(tciProtocol)) {
        // An exception becomes a status here, so SetLoaded still runs and clears the rows of a
        // load that broke off.
        status = TCIGuarded([&] { return Load(name, external); });
        cache->SetLoaded(tciProtocol, status.Succeeded());
    }
    const char* codecClass = CodecClassFor(protocol, technology);
    if (!codecClass) {
        // These replace any load error: protocol 0 with technology 7 gives 7000, protocol 4 gives
        // 7001. The codec stays null, and Encode and Decode refuse.
        return protocol == kSciFamily
                   ? C_TCIStatus(TCI_TECHNOLOGY_NOT_SCI,
                                 "THE TECHNOLOGY SELECTED DOES NOT COMMUNICATE OVER THE SCI PROTOCOL.")
                   : C_TCIStatus(TCI_PROTOCOL_NOT_FOUND, "SELECTED PROTOCOL NOT FOUND OR DOESN'T EXIST.");
    }
    m_codecClass = codecClass;
    m_codec = CreateProtocolByName(codecClass);
    // A failed load is reported only now, with the codec already made, so commands given by opcode
    // can still be encoded.
    return status;
}

C_TCIStatus C_TC_UTIL::Load(const CString& name, int external)
{
    if (external) return LoadFile(name + ".tdb");
    // No name means no table: the slot counts as loaded with no rows added, and only commands
    // given by opcode can be encoded.
    if (name.IsEmpty()) return C_TCIStatus();
    return LoadResource(name);
}

C_TCIStatus C_TC_UTIL::LoadFile(const CString& path)
{
    const CString longPath = CQTKFileUtil::MakeLongPath(CQTKFileUtil::GetFullPath(path));
    CQTKLongPathFile file;
    // Sharing denies nothing, so the table can be read while another program has it open.
    if (longPath.IsEmpty() ||
        !file.Open(AnsiToWide(longPath).c_str(), CFile::modeRead | CFile::shareDenyNone | CFile::typeText))
        return C_TCIStatus(TCI_FILE_LOAD_FAILED, "Not able to Load " + path);
    CString line;
    while (file.ReadString(line)) AddRow(line);
    file.Close();
    return C_TCIStatus();
}

C_TCIStatus C_TC_UTIL::LoadResource(const CString& name)
{
    const C_TCIStatus missing(TCI_RESOURCE_LOAD_FAILED, "Unable to load Resource Data ");
    HMODULE module = GetLibraryModule();
    HRSRC found = module ? FindResourceA(module, name, TCI_TABLE_RESOURCE_TYPE) : nullptr;
    // The :: is needed because the member function of the same name hides the Windows one.
    HGLOBAL loaded = found ? ::LoadResource(module, found) : nullptr;
    const char* text = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    if (!text) return missing;
    const DWORD size = SizeofResource(module, found);
    // Every line after the first loses its first byte (the built-in rows open with a quote, which
    // the parser drops anyway); text after the last line end is not a row.
    CString line;
    // Bounded by the resource size as well as by a zero byte, since resource data need not end in
    // one.
    for (DWORD i = 0; i < size && text[i] != '\0'; ++i) {
        if (text[i] != '\n') {
            line += text[i];
            continue;
        }
        AddRow(line);
        line.Empty();
        // Steps onto the first byte of the next line, and the loop's own increment then passes it:
        // after a line end, "B| is read from B on.
        if (++i >= size || text[i] == '\0') break;
    }
    return C_TCIStatus();
}

const C_UHCCmdInfo* C_TC_UTIL::FindByOpcode(int opcode) const
{
    // Rows are visited in name order, so of several commands with one opcode the first by name is
    // returned.
    for (const auto& [name, row] : *m_rows)
        if (row.m_opcode == opcode) return &row;
    return nullptr;
}

C_TCIStatus C_TC_UTIL::Encode(const CString& command, const BYTE* data, int length, BYTE* out, int capacity,
                              int* outLength)
{
    return TCIGuarded([&] {
        // Cleared first so that a command that is not found does not keep the timeout of the one
        // before.
        m_timeout = 0;
        if (!m_rows || !m_codec)
            return C_TCIStatus(TCI_COMMAND_NOT_FOUND, "TEST COMMAND NOT FOUND IN THE SELECTED TABLE.");
        C_UHCCmdInfo temporary;
        const C_UHCCmdInfo* row = nullptr;
        const int prefix = command.Find(QTK_OPCODE_COMMAND_PREFIX);
        if (prefix >= 0) {
            // The number after the prefix is decimal while the table's opcodes are hexadecimal: 31
            // finds the row whose opcode field is 1F.
            const int opcode = std::atoi(command.GetString() + prefix + std::strlen(QTK_OPCODE_COMMAND_PREFIX));
            row = FindByOpcode(opcode);
            if (!row) {
                // An opcode without a row gets a stand-alone one with no length check and an empty
                // module. It is declared outside this block because row points to it until the
                // packet is built.
                temporary.m_name = command;
                temporary.m_opcode = opcode;
                temporary.m_noLengthCheck = 1;
                temporary.m_timeout = kOpCodedTimeout;
                row = &temporary;
            }
        } else {
            auto it = m_rows->find(command.str());
            if (it == m_rows->end())
                return C_TCIStatus(TCI_COMMAND_NOT_FOUND, "TEST COMMAND NOT FOUND IN THE SELECTED TABLE.");
            row = &it->second;
        }
        m_timeout = row->m_timeout;
        // Data must match the row's length exactly: with 4 required, 5 bytes give 7003 and 3 give
        // 7004. As unsigned, a negative length becomes huge and is refused as too much.
        if (!row->m_noLengthCheck) {
            const auto required = static_cast<unsigned>(row->m_supportLength);
            const auto given = static_cast<unsigned>(length);
            if (required < given)
                return C_TCIStatus(TCI_TOO_MUCH_DATA,
                                   "SUPPORT DATA EXCEEDS THE AMOUNT OF DATA REQUIRED BY THE TEST COMMAND");
            if (required > given) return C_TCIStatus(TCI_NOT_ENOUGH_DATA, "TEST COMMAND REQUIRES MORE SUPPORT DATA");
        }
        // Only the ETM codec takes the row's module, and it is passed before Encode so that it
        // applies to this command.
        if (auto* etm = dynamic_cast<C_ETM_Protocol*>(m_codec.get())) etm->SelectModule(row->m_module);
        return m_codec->Encode(m_technology, 1, row->m_opcode, data, length, out, capacity, outLength);
    });
}

C_TCIStatus C_TC_UTIL::Decode(const CByteArray& reply, C_TCIStringArray& out)
{
    if (!m_codec) return C_TCIStatus(TCI_PROTOCOL_NOT_FOUND, "SELECTED PROTOCOL NOT FOUND OR DOESN'T EXIST.");
    // Unlike Encode, this call is not wrapped in TCIGuarded, so an exception from the codec
    // reaches the caller.
    return m_codec->Decode(reply, out);
}
