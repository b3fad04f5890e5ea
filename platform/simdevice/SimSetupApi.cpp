// Simulated backend: the SetupAPI and configuration-manager slots over the simulated tree.
#include "platform/simdevice/SimDeviceApi.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace platform::device::sim {
namespace {

// Answers SetupAPI and configuration-manager calls from the simulated tree in place of Windows. A
// device information set is a list of members, each a node with an interface index or -1, kept in
// m_sets under a handle from NewToken. Creating a set takes a snapshot of which members match,
// while their details are read from the tree at the time of the later call. Entry points that can
// be made to fail ask Fault or FaultCr first, then take m_lock, which guards both the sets and the
// tree. SetupDi calls report errors through SetLastError, CM calls through their return value.
bool MatchesEnumerator(const std::string& instanceId, PCSTR enumerator)
{
    if (!enumerator || !*enumerator) return true;
    // An instance id selects that device; a bare name ("USB", "PCI") selects its enumerator.
    if (std::strchr(enumerator, '\\')) return lstrcmpiA(instanceId.c_str(), enumerator) == 0;
    // Takes the part before the first backslash: "USB\ROOT_HUB20\4&1" gives "USB". Both
    // comparisons ignore case.
    std::string head = instanceId.substr(0, instanceId.find('\\'));
    return lstrcmpiA(head.c_str(), enumerator) == 0;
}

// Compares without regard to case because GuidText writes lower case and the node's text may not.
// A null guid matches nothing.
bool SameGuidText(const std::string& text, const GUID* guid)
{
    return guid && lstrcmpiA(text.c_str(), GuidText(*guid).c_str()) == 0;
}

// Gives an all-zero GUID when the text cannot be read, because InterfaceClassByName then leaves g
// as it was.
GUID GuidFromText(const std::string& text)
{
    GUID g{};
    InterfaceClassByName(text, g);
    return g;
}

}  // namespace

// A node with several interfaces is in the set once for each of them, but counts as one device.
// Members (5, 0), (5, 1), (7, 2) give 5, 7. The order of first appearance is kept, so an index
// stays valid between enumeration calls while the set is unchanged.
std::vector<DEVINST> SimDeviceApi::DevInfoSet::Devices() const
{
    std::vector<DEVINST> nodes;
    for (const SetMember& m : members)
        if (std::find(nodes.begin(), nodes.end(), m.node) == nodes.end()) nodes.push_back(m.node);
    return nodes;
}

// The caller must hold m_lock and keep it while it uses the pointer, since another thread could
// otherwise destroy the set. A null result has already set the last error.
SimDeviceApi::DevInfoSet* SimDeviceApi::FindSet(HDEVINFO set)
{
    auto it = m_sets.find(set);
    if (it == m_sets.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return &it->second;
}

// Accepts a node only if it belongs to this set, so the later tree lookup gets a number that came
// from the tree. It sets a different error for an unknown set, a wrong structure size and a device
// outside the set; node is written only on success.
bool SimDeviceApi::MemberNode(HDEVINFO set, PSP_DEVINFO_DATA info, DEVINST& node)
{
    DevInfoSet* s = FindSet(set);
    if (!s) return false;
    if (!info || info->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return false;
    }
    for (const SetMember& m : s->members)
        if (m.node == info->DevInst) {
            node = m.node;
            return true;
        }
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

// Returns 0 for a number that is not a node as well as for an unplugged one. IsNode has to come
// first, because Node may be asked only about valid numbers.
DEVINST SimDeviceApi::PresentNode(DEVINST node)
{
    return m_tree.IsNode(node) && m_tree.Node(node).present ? node : 0;
}

HDEVINFO SimDeviceApi::SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND, DWORD flags)
{
    if (Fault("SetupDiGetClassDevsA")) return INVALID_HANDLE_VALUE;
    std::lock_guard<CCriticalSection> g(m_lock);
    // Past this check classGuid can be null only together with DIGCF_ALLCLASSES. The filters below
    // test !all before they dereference it and depend on this.
    if (!classGuid && !(flags & DIGCF_ALLCLASSES)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    DevInfoSet set;
    bool present = (flags & DIGCF_PRESENT) != 0;
    bool all = (flags & DIGCF_ALLCLASSES) != 0;
    // With DIGCF_DEVICEINTERFACE the class is an interface class and there is one member per
    // matching interface. Without it the class is a setup class and there is one member per
    // matching node.
    if (flags & DIGCF_DEVICEINTERFACE) {
        for (size_t i = 0; i < m_tree.InterfaceCount(); ++i) {
            const SimInterface& itf = m_tree.Interface(i);
            if ((present && !itf.present) || (!all && !IsEqualGUID(itf.interfaceClass, *classGuid)) ||
                !MatchesEnumerator(m_tree.Node(itf.node).instanceId, enumerator))
                continue;
            set.members.push_back(SetMember{itf.node, static_cast<long>(i)});
        }
    } else {
        // Node numbers run up to and including NodeCount, and node 1 is left out of every list
        // made here.
        for (DEVINST n = 2; n <= m_tree.NodeCount(); ++n) {
            const SimNode& node = m_tree.Node(n);
            if ((present && !node.present) || (!all && !SameGuidText(node.setupClassGuid, classGuid)) ||
                !MatchesEnumerator(node.instanceId, enumerator))
                continue;
            // The -1 marks a member without an interface. SetupDiEnumDeviceInterfaces passes over
            // such members, so a set made this way has no interfaces to list until one is opened
            // into it.
            set.members.push_back(SetMember{n, -1});
        }
    }
    HANDLE h = NewToken();
    if (!h) return INVALID_HANDLE_VALUE;
    m_sets[h] = std::move(set);
    return h;
}

// Starts an empty set, which SetupDiOpenDeviceInterfaceA can then fill. The class argument is
// ignored and puts no limit on what may be added.
HDEVINFO SimDeviceApi::SetupDiCreateDeviceInfoList(const GUID*, HWND)
{
    if (Fault("SetupDiCreateDeviceInfoList")) return INVALID_HANDLE_VALUE;
    std::lock_guard<CCriticalSection> g(m_lock);
    HANDLE h = NewToken();
    if (!h) return INVALID_HANDLE_VALUE;
    m_sets[h] = DevInfoSet{};
    return h;
}

BOOL SimDeviceApi::SetupDiDestroyDeviceInfoList(HDEVINFO set)
{
    // Never faulted: a failing destroy would only teach callers to leak.
    std::lock_guard<CCriticalSection> g(m_lock);
    auto it = m_sets.find(set);
    if (it == m_sets.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ::CloseHandle(it->first);
    // Erased after the handle is closed, because the handle is read from this entry. A second
    // destroy of the same set then finds nothing and fails with ERROR_INVALID_HANDLE.
    m_sets.erase(it);
    return TRUE;
}

BOOL SimDeviceApi::SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA info)
{
    if (Fault("SetupDiEnumDeviceInfo")) return FALSE;
    std::lock_guard<CCriticalSection> g(m_lock);
    DevInfoSet* s = FindSet(set);
    if (!s) return FALSE;
    if (!info || info->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    // The distinct nodes are worked out again on each call, so an interface opened in between can
    // add a device at the end. Callers count index up from 0 until ERROR_NO_MORE_ITEMS.
    std::vector<DEVINST> nodes = s->Devices();
    if (index >= nodes.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    info->DevInst = nodes[index];
    info->ClassGuid = GuidFromText(m_tree.Node(nodes[index]).setupClassGuid);
    info->Reserved = 0;
    return TRUE;
}

BOOL SimDeviceApi::SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA info, const GUID* interfaceClass,
                                               DWORD index, PSP_DEVICE_INTERFACE_DATA data)
{
    if (Fault("SetupDiEnumDeviceInterfaces")) return FALSE;
    std::lock_guard<CCriticalSection> g(m_lock);
    DevInfoSet* s = FindSet(set);
    if (!s) return FALSE;
    if (!interfaceClass || !data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(!interfaceClass ? ERROR_INVALID_PARAMETER : ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    DWORD seen = 0;
    for (const SetMember& m : s->members) {
        // A given info narrows the list to that device's interfaces, and index then counts within
        // them.
        if (m.interfaceIndex < 0 || (info && info->DevInst != m.node)) continue;
        const SimInterface& itf = m_tree.Interface(static_cast<size_t>(m.interfaceIndex));
        // The order of the two tests matters: seen goes up only for members of the wanted class.
        // With matches at members 0 and 3 and index 1, member 0 raises seen to 1 and member 3 is
        // returned.
        if (!IsEqualGUID(itf.interfaceClass, *interfaceClass) || seen++ != index) continue;
        data->InterfaceClassGuid = itf.interfaceClass;
        // Presence is read now and not when the set was made, so an interface unplugged since then
        // is still listed but without SPINT_ACTIVE.
        data->Flags = itf.present ? SPINT_ACTIVE : 0;
        // Carries the tree's interface index plus one to SetupDiGetDeviceInterfaceDetailA, so that
        // 0 can mean a structure nobody filled in. Callers must pass it on unchanged.
        data->Reserved = static_cast<ULONG_PTR>(m.interfaceIndex + 1);
        return TRUE;
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
}

BOOL SimDeviceApi::SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                                    PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                                    PDWORD requiredSize, PSP_DEVINFO_DATA info)
{
    if (Fault("SetupDiGetDeviceInterfaceDetailA")) return FALSE;
    std::lock_guard<CCriticalSection> g(m_lock);
    // The handle only has to name an existing set; the interface itself is found through
    // data->Reserved.
    if (!FindSet(set)) return FALSE;
    if (!data || data->Reserved == 0 || data->Reserved > m_tree.InterfaceCount()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const SimInterface& itf = m_tree.Interface(static_cast<size_t>(data->Reserved - 1));
    // Counts the bytes before DevicePath, the link and its terminating zero. With the path at
    // offset 4, a link of 50 characters needs 55 bytes.
    DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + itf.link.size() + 1);
    // Written before the buffer is checked, so a first call with a null detail learns the size.
    // info is filled in by such a call too.
    if (requiredSize) *requiredSize = needed;
    if (info) {
        if (info->cbSize != sizeof(SP_DEVINFO_DATA)) {
            SetLastError(ERROR_INVALID_USER_BUFFER);
            return FALSE;
        }
        info->DevInst = itf.node;
        info->ClassGuid = GuidFromText(m_tree.Node(itf.node).setupClassGuid);
        info->Reserved = 0;
    }
    // cbSize must be the fixed size of the structure, not the size of the allocated buffer, which
    // comes in detailSize.
    if (detail && detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (!detail || detailSize < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(detail->DevicePath, itf.link.c_str(), itf.link.size() + 1);
    return TRUE;
}

BOOL SimDeviceApi::SetupDiOpenDeviceInterfaceA(HDEVINFO set, PCSTR devicePath, DWORD, PSP_DEVICE_INTERFACE_DATA data)
{
    if (Fault("SetupDiOpenDeviceInterfaceA")) return FALSE;
    std::lock_guard<CCriticalSection> g(m_lock);
    DevInfoSet* s = FindSet(set);
    if (!s) return FALSE;
    long index = devicePath ? m_tree.FindInterface(devicePath) : -1;
    if (index < 0) {
        SetLastError(ERROR_NO_SUCH_DEVICE_INTERFACE);
        return FALSE;
    }
    // Checked before the member is added, so that a call failing here leaves the set as it was.
    if (data && data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    const SimInterface& itf = m_tree.Interface(static_cast<size_t>(index));
    // From here on the interface is part of the set: its node passes MemberNode and both
    // enumeration calls can return it.
    s->members.push_back(SetMember{itf.node, index});
    if (data) {
        data->InterfaceClassGuid = itf.interfaceClass;
        data->Flags = itf.present ? SPINT_ACTIVE : 0;
        data->Reserved = static_cast<ULONG_PTR>(index + 1);
    }
    return TRUE;
}

BOOL SimDeviceApi::SetupDiGetDeviceInstanceIdA(HDEVINFO set, PSP_DEVINFO_DATA info, PSTR id, DWORD idSize,
                                               PDWORD requiredSize)
{
    if (Fault("SetupDiGetDeviceInstanceIdA")) return FALSE;
    std::lock_guard<CCriticalSection> g(m_lock);
    DEVINST node = 0;
    if (!MemberNode(set, info, node)) return FALSE;
    const std::string& text = m_tree.Node(node).instanceId;
    DWORD needed = static_cast<DWORD>(text.size() + 1);
    // Includes the terminating zero and is reported even when the call then fails, so a caller can
    // ask for the size with a null buffer.
    if (requiredSize) *requiredSize = needed;
    if (!id || idSize < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(id, text.c_str(), needed);
    return TRUE;
}

BOOL SimDeviceApi::SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA info, DWORD property,
                                                     PDWORD regType, PBYTE buffer, DWORD bufferSize,
                                                     PDWORD requiredSize)
{
    if (Fault("SetupDiGetDeviceRegistryPropertyA")) return FALSE;
    std::lock_guard<CCriticalSection> g(m_lock);
    DEVINST node = 0;
    if (!MemberNode(set, info, node)) return FALSE;
    DWORD type = 0;
    std::vector<BYTE> data;
    // A property that the tree has no value for ends in ERROR_INVALID_DATA, which callers can tell
    // apart from a buffer that is too small.
    if (!m_tree.Property(node, property, type, data)) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // Type and size are set before the buffer test so that a size query with a null buffer gets
    // both, along with ERROR_INSUFFICIENT_BUFFER.
    if (regType) *regType = type;
    if (requiredSize) *requiredSize = static_cast<DWORD>(data.size());
    if (!buffer || bufferSize < data.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, data.data(), data.size());
    return TRUE;
}

HKEY SimDeviceApi::SetupDiOpenDevRegKey(HDEVINFO set, PSP_DEVINFO_DATA info, DWORD, DWORD, DWORD keyType, REGSAM access)
{
    // This call reports failure as INVALID_HANDLE_VALUE and not as null, so callers must compare
    // with that.
    HKEY none = reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
    if (Fault("SetupDiOpenDevRegKey")) return none;
    std::lock_guard<CCriticalSection> g(m_lock);
    DEVINST node = 0;
    if (!MemberNode(set, info, node)) return none;
    if (keyType != DIREG_DEV) {
        SetLastError(ERROR_INVALID_FLAGS);
        return none;
    }
    HKEY key = nullptr;
    // Opens a real registry key, at the node's path under HKEY_CURRENT_USER, with the access the
    // caller asked for. The caller owns it and closes it with RegCloseKey. RegOpenKeyExA returns
    // its error instead of setting it, hence the SetLastError below.
    LONG status = RegOpenKeyExA(HKEY_CURRENT_USER, m_tree.Node(node).registryKey.c_str(), 0, access, &key);
    if (status != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(status));
        return none;
    }
    return key;
}

CONFIGRET SimDeviceApi::CM_Locate_DevNodeA(PDEVINST devInst, DEVINSTID_A deviceId, ULONG flags)
{
    bool failed = false;
    CONFIGRET cr = FaultCr("CM_Locate_DevNodeA", failed);
    if (failed) return cr;
    if (!devInst) return CR_INVALID_POINTER;
    std::lock_guard<CCriticalSection> g(m_lock);
    // No id or an empty one means the root of the tree, from which callers walk down with
    // CM_Get_Child and CM_Get_Sibling.
    if (!deviceId || !*deviceId) {
        *devInst = m_tree.Root();
        return CR_SUCCESS;
    }
    // The phantom flag asks for devices that are known but not plugged in. Locate gives 0 when it
    // finds nothing, and *devInst then stays unchanged.
    DEVINST node = m_tree.Locate(deviceId, (flags & CM_LOCATE_DEVNODE_PHANTOM) != 0);
    if (!node) return CR_NO_SUCH_DEVNODE;
    *devInst = node;
    return CR_SUCCESS;
}

CONFIGRET SimDeviceApi::CM_Get_Parent(PDEVINST parent, DEVINST devInst, ULONG)
{
    bool failed = false;
    CONFIGRET cr = FaultCr("CM_Get_Parent", failed);
    if (failed) return cr;
    if (!parent) return CR_INVALID_POINTER;
    std::lock_guard<CCriticalSection> g(m_lock);
    if (!m_tree.IsNode(devInst)) return CR_INVALID_DEVNODE;
    DEVINST up = m_tree.Node(devInst).parent;
    // An absent node and one without a parent give the same result, so a walk upwards ends here at
    // the top.
    if (!PresentNode(devInst) || !up) return CR_NO_SUCH_DEVNODE;
    *parent = up;
    return CR_SUCCESS;
}

CONFIGRET SimDeviceApi::CM_Get_Child(PDEVINST child, DEVINST devInst, ULONG)
{
    bool failed = false;
    CONFIGRET cr = FaultCr("CM_Get_Child", failed);
    if (failed) return cr;
    if (!child) return CR_INVALID_POINTER;
    std::lock_guard<CCriticalSection> g(m_lock);
    if (!m_tree.IsNode(devInst)) return CR_INVALID_DEVNODE;
    const SimNode& n = m_tree.Node(devInst);
    // Gives only the first child; the others follow through CM_Get_Sibling. An absent node reports
    // no children even if its list still has some.
    if (!n.present || n.children.empty()) return CR_NO_SUCH_DEVNODE;
    *child = n.children.front();
    return CR_SUCCESS;
}

CONFIGRET SimDeviceApi::CM_Get_Sibling(PDEVINST sibling, DEVINST devInst, ULONG)
{
    bool failed = false;
    CONFIGRET cr = FaultCr("CM_Get_Sibling", failed);
    if (failed) return cr;
    if (!sibling) return CR_INVALID_POINTER;
    std::lock_guard<CCriticalSection> g(m_lock);
    if (!m_tree.IsNode(devInst)) return CR_INVALID_DEVNODE;
    const SimNode& n = m_tree.Node(devInst);
    if (!n.present || !n.parent) return CR_NO_SUCH_DEVNODE;
    const auto& list = m_tree.Node(n.parent).children;
    auto it = std::find(list.begin(), list.end(), devInst);
    // The first test covers a node that is missing from its parent's list; only after it may the
    // iterator advance. With children 4, 6, 9 the sibling of 4 is 6, and 9 has none.
    if (it == list.end() || ++it == list.end()) return CR_NO_SUCH_DEVNODE;
    *sibling = *it;
    return CR_SUCCESS;
}

CONFIGRET SimDeviceApi::CM_Get_Device_IDA(DEVINST devInst, PSTR buffer, ULONG bufferLen, ULONG)
{
    bool failed = false;
    CONFIGRET cr = FaultCr("CM_Get_Device_IDA", failed);
    if (failed) return cr;
    if (!buffer) return CR_INVALID_POINTER;
    std::lock_guard<CCriticalSection> g(m_lock);
    if (!m_tree.IsNode(devInst)) return CR_INVALID_DEVNODE;
    const std::string& id = m_tree.Node(devInst).instanceId;
    if (bufferLen < id.size() + 1) {
        // A short buffer gets as much of the id as fits, without a terminating zero: 10 bytes
        // receive the first 10 characters. Callers must not use it as a string after
        // CR_BUFFER_SMALL.
        if (bufferLen > 0) std::memcpy(buffer, id.c_str(), bufferLen);
        return CR_BUFFER_SMALL;
    }
    std::memcpy(buffer, id.c_str(), id.size() + 1);
    return CR_SUCCESS;
}

CONFIGRET SimDeviceApi::CM_Get_DevNode_Status(PULONG status, PULONG problem, DEVINST devInst, ULONG)
{
    bool failed = false;
    CONFIGRET cr = FaultCr("CM_Get_DevNode_Status", failed);
    if (failed) return cr;
    if (!status || !problem) return CR_INVALID_POINTER;
    std::lock_guard<CCriticalSection> g(m_lock);
    if (!m_tree.IsNode(devInst)) return CR_INVALID_DEVNODE;
    // Absent nodes stop here, so a node that gets a status is reported as started and without a
    // problem.
    if (!PresentNode(devInst)) return CR_NO_SUCH_DEVINST;
    *status = DN_DRIVER_LOADED | DN_STARTED | DN_DISABLEABLE | DN_NT_ENUMERATOR | DN_NT_DRIVER;
    *problem = 0;
    return CR_SUCCESS;
}

CONFIGRET SimDeviceApi::CM_Get_DevNode_Registry_PropertyA(DEVINST devInst, ULONG property, PULONG regType, PVOID buffer,
                                                          PULONG length, ULONG)
{
    bool failed = false;
    CONFIGRET cr = FaultCr("CM_Get_DevNode_Registry_PropertyA", failed);
    if (failed) return cr;
    if (!length) return CR_INVALID_POINTER;
    std::lock_guard<CCriticalSection> g(m_lock);
    // The range check also keeps property - 1 below from wrapping around, as CM_DRP_MIN is 1.
    if (!m_tree.IsNode(devInst) || property < CM_DRP_MIN || property > CM_DRP_MAX) return CR_INVALID_DEVNODE;
    DWORD type = 0;
    std::vector<BYTE> data;
    // CM_DRP_* are the SetupAPI property numbers plus one.
    if (!m_tree.Property(devInst, property - 1, type, data)) return CR_NO_SUCH_VALUE;
    if (regType) *regType = type;
    // The caller's buffer size has to be saved before *length is overwritten with the size of the
    // data. With room for 10 bytes and 30 bytes of data, *length becomes 30 and the result is
    // CR_BUFFER_SMALL; comparing with *length itself would let the copy overrun the buffer.
    ULONG room = *length;
    *length = static_cast<ULONG>(data.size());
    if (!buffer || room < data.size()) return CR_BUFFER_SMALL;
    std::memcpy(buffer, data.data(), data.size());
    return CR_SUCCESS;
}

}  // namespace platform::device::sim
