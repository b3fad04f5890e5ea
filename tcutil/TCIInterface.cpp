// The test-command interface: the instance map and the plain functions over it.
#include "tcutil/TCIInterface.h"

#include "phonelib/sessions/QTKSession.h"
#include "tcutil/TCIInstance.h"
#include "tcutil/VersionInfo.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {
using InstancePtr = std::shared_ptr<C_TCIInstance>;

// Commands hold their instance by a shared pointer: a release while one runs deletes it after.
struct InstanceMap {
    // Guards the map and not the instances in it: it is held for lookups, insertions and removals,
    // while instance calls such as Init and SendCommand run after it is dropped.
    std::mutex lock;
    std::map<QTKDeviceId, InstancePtr> instances;
};

InstanceMap& Map()
{
    static InstanceMap map;
    return map;
}

// Copies the shared pointer while the lock is held, so the caller's instance stays alive even if
// another thread erases the map entry right afterwards. Null means the device has no instance, and
// each caller tests for it.
InstancePtr Find(QTKDeviceId deviceId)
{
    InstanceMap& m = Map();
    std::lock_guard<std::mutex> g(m.lock);
    auto it = m.instances.find(deviceId);
    return it == m.instances.end() ? nullptr : it->second;
}

// Success always gives an empty text, even when the status carries a text of its own; callers test
// for emptiness, not for a code.
CString ResultText(const C_TCIStatus& s)
{
    return s.Succeeded() ? CString() : s.Format();
}

C_TCIStatus NoInstance()
{
    return C_TCIStatus(TCI_INSTANCE_NOT_FOUND, "TCI instance not found");
}

// Class-library failures at the interface become status 10000, shown to the user as well.
template <typename Op>
CString Guarded(Op op)
{
    try {
        // Op returns the result text itself, so an early return inside the lambda ends only the
        // lambda and its text still passes through here.
        return op();
    } catch (const std::exception& e) {
        // FromException raises a message box, so the call does not return until the user closes
        // it. The branch below gives the same code without a box.
        return C_TCIStatus::FromException(e).Format();
    } catch (...) {
        return C_TCIStatus(TCI_EXCEPTION, "Unknown exception").Format();
    }
}

// Hands the reply bytes of a command back: reply[0] is the reply kind, the rest one text per byte.
void HandBack(const C_TCIStringArray& reply, BYTE* response, int* responseLength, C_TCIStatus& status)
{
    // A reply counts as one on success without a text, and also for codes 3006 and 3018, which are
    // failures that still carry reply bytes. Any other status leaves the caller's buffer and
    // length untouched.
    const bool answered = (status.Succeeded() && status.GetText().IsEmpty()) ||
                          status.CodeNumber() == TCI_GENERIC_RESPONSE ||
                          status.CodeNumber() == TCI_ERROR_STRING_RESPONSE;
    if (!answered) return;
    if (reply.IsEmpty()) {
        // A reply without entries has no bytes: the caller must not read its buffer as a reply.
        if (status.Succeeded() && responseLength) *responseLength = 0;
        return;
    }
    // The kind at index 0 is not a reply byte: "ACK", "7F", "01" gives n = 2 and the bytes 7F 01.
    const int n = reply.GetSize() - 1;
    int copy = n;
    C_TCIInstance::CheckResponseCapacity(responseLength, copy, status);
    // Without a positive capacity nothing may be written, whatever the check above left in copy.
    // This reads the length as capacity, so it has to come before the line that overwrites it.
    if (!responseLength || *responseLength <= 0) copy = 0;
    for (int i = 0; response && i < copy; ++i) response[i] = HexPairToByte(reply[i + 1].GetString());
    // Reports the full reply length, not the number of bytes copied, so a caller with a short
    // buffer learns the size it needs.
    if (responseLength) *responseLength = n;
}
}  // namespace

CString TCIInitEx(CQTKSession* session, const CString& tableName, int external)
{
    if (!session) return "Invalid session pointer";
    return Guarded([&] {
        const QTKDeviceId deviceId = session->GetDeviceId();
        InstancePtr instance;
        {
            InstanceMap& m = Map();
            std::lock_guard<std::mutex> g(m.lock);
            if (static_cast<int>(m.instances.size()) >= TCI_INSTANCE_LIMIT)
                return C_TCIStatus(TCI_MAX_INSTANCES, "The max number of TCI instances has been reached").Format();
            // Indexing inserts a null pointer for a new device; a known device keeps its object
            // and has it initialised again, so commands already holding it see the same instance.
            InstancePtr& slot = m.instances[deviceId];
            if (!slot) slot = std::make_shared<C_TCIInstance>();
            instance = slot;
        }
        // Runs after the map lock is dropped, so a slow table load does not hold up other devices.
        // A failed Init leaves the instance in the map until it is released.
        return ResultText(instance->Init(session, tableName, external));
    });
}

CString TCISendCommand(QTKDeviceId deviceId, QTKHandle handle, const char* command, const BYTE* data, int length,
                       BYTE* response, int* responseLength, int tcmdIndex, std::uint32_t timeoutSeconds)
{
    return Guarded([&] {
        InstancePtr instance = Find(deviceId);
        C_TCIStatus status;
        C_TCIStringArray reply;
        // Both refusals set the status instead of returning, so they go through the same hand-back
        // and error log as a command that was sent.
        if (!instance)
            status = NoInstance();
        else if (handle == QTK_INVALID_HANDLE || handle == 0)
            status = C_TCIStatus(TCI_HANDLE_NOT_FOUND, "Phone interface handle not found");
        else
            status = instance->SendCommand(deviceId, handle, command, data, length, reply, tcmdIndex, timeoutSeconds);
        // Takes the status by reference and comes first, so the log and the returned text show the
        // status as the capacity check left it.
        HandBack(reply, response, responseLength, status);
        // Codes 3006 and 3018 are logged and returned as failures too, although their bytes have
        // already been handed back.
        if (!status.Succeeded()) TCIWriteErrorLog(status);
        return ResultText(status);
    });
}

CString TCISendRawCommand(QTKDeviceId deviceId, QTKHandle handle, const BYTE* packet, int length, BYTE* response,
                          int* responseLength, int tcmdIndex, std::uint32_t timeoutMs)
{
    return Guarded([&] {
        InstancePtr instance = Find(deviceId);
        if (!instance) return NoInstance().Format();
        // The instance gets the caller's buffer and length directly, so HandBack has no part here,
        // and this function does not write a failure to the error log.
        return ResultText(
            instance->SendRawCommand(deviceId, handle, packet, length, response, responseLength, tcmdIndex, timeoutMs));
    });
}

const char* TCIGetTableName(QTKDeviceId deviceId, char* buffer, int bufferSize)
{
    static std::mutex lock;
    static CString result;
    std::lock_guard<std::mutex> g(lock);
    result = Guarded([&] {
        InstancePtr instance = Find(deviceId);
        if (!instance) return NoInstance().Format();
        const CString name = instance->GetTableName();
        // The terminator needs a byte as well: a name of 5 characters needs a bufferSize of at
        // least 6, hence >= here and the + 1 in the copy.
        if (!buffer || name.GetLength() >= bufferSize)
            return C_TCIStatus(TCI_HISTORY_BUFFER_EXCEEDED, "Cmd History Buffer Size Exceeded").Format();
        std::memcpy(buffer, name.GetString(), static_cast<size_t>(name.GetLength()) + 1);
        return CString();
    });
    return result.GetString();
}

const char* TCIGetVersion()
{
    static std::mutex lock;
    static CString version;
    std::lock_guard<std::mutex> g(lock);
    // The program file itself: a name without its folder would be looked for in the current one.
    std::vector<char> path(32768, '\0');
    const DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    C_VersionInfo info;
    // GetModuleFileNameA returns 0 on failure and the full buffer size when the path was cut off;
    // in both cases no file is read.
    if (n > 0 && n < path.size()) info.Read(path.data(), "040904b0", "FileVersion");
    version = info.m_value;
    return version.GetString();
}

int TCIRelease(QTKDeviceId deviceId)
{
    // A null session switches off the owner check, so the instance goes whoever initialised it
    // last.
    return TCIReleaseFor(deviceId, nullptr);
}

int TCIReleaseFor(QTKDeviceId deviceId, const CQTKSession* session)
{
    // Declared before the guard and therefore destroyed after it: if this is the last reference,
    // the instance is deleted with the map lock already free.
    InstancePtr released;
    InstanceMap& m = Map();
    std::lock_guard<std::mutex> g(m.lock);
    auto it = m.instances.find(deviceId);
    if (it == m.instances.end()) return 0;
    if (session && it->second->GetOwner() != session) return 0;
    released = std::move(it->second);
    m.instances.erase(it);
    return 1;
}

void TCIReleaseAll()
{
    try {
        std::map<QTKDeviceId, InstancePtr> all;
        {
            InstanceMap& m = Map();
            std::lock_guard<std::mutex> g(m.lock);
            // Emptying the map by a swap keeps the lock short; the instances are dropped outside
            // it, and one still used by a running command lives until that command ends.
            all.swap(m.instances);
        }
        all.clear();
        // Comes after the instances are dropped, because Destroy keeps the cache as long as a slot
        // still has users.
        C_TCTableCache::Destroy();
    } catch (...) {
    }
}
