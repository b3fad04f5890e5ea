// Simulated device backend: scenarios, the timeline, notification registrations and broadcasts.
#include "platform/simdevice/SimDeviceApi.h"

#include "platform/simphone/SimPhones.h"
#include "platform/win/UniqueHandle.h"
#include "platform/win/UniqueName.h"

#include <dbt.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace platform::device::sim {
namespace {

// How often a gate of the timeline looks for its file.
constexpr DWORD kGatePollMs = 50;

// HALVANE_SIM_EVENT_LOG: a file each timeline event is appended to as it starts, stamped with the
// performance counter in milliseconds (one clock for every process of the machine), for benchmarks.
void LogEvent(const SimEvent& e)
{
    char path[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableA("HALVANE_SIM_EVENT_LOG", path, sizeof(path));
    if (n == 0 || n >= sizeof(path)) return;
    LARGE_INTEGER frequency{}, now{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    if (FILE* f = std::fopen(path, "ab")) {
        std::fprintf(f, "%.1f %s %s\n",
                     static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart),
                     e.plug ? "plug" : "unplug", e.device.c_str());
        std::fclose(f);
    }
}

void Report(std::string* out, const std::string& error)
{
    if (out) *out = error;
}

}  // namespace

SimDeviceApi::SimDeviceApi()
    : m_registryRoot(platform::MakeUniqueKey(HKEY_CURRENT_USER, "Software\\Halvane\\SimDevices")),
      m_tree(m_registryRoot),
      m_adapters(m_registryRoot)
{
    // Every simulated tree can hold the simulated phones' interfaces.
    RegisterSimPhones();
    m_tree.SetHost(this);
}

SimDeviceApi::~SimDeviceApi()
{
    std::vector<std::unique_ptr<platform::WorkerThread>> switches;
    {
        std::lock_guard<std::mutex> g(m_switchLock);
        m_stopping = true;
        switches.swap(m_switches);
    }
    for (auto& t : switches) {
        t->RequestStop();
        t->Join(WorkerThread::kJoinOnDestroyMs);
    }
    for (auto& t : m_timelines) {
        t->RequestStop();
        t->Join(WorkerThread::kJoinOnDestroyMs);
    }
    m_timelines.clear();
    std::lock_guard<CCriticalSection> g(m_lock);
    for (auto& [h, file] : m_files) {
        CancelFileIo(file, ERROR_OPERATION_ABORTED);
        ::CloseHandle(h);
    }
    for (auto& [h, set] : m_sets) ::CloseHandle(h);
    for (auto& [h, reg] : m_registrations) ::CloseHandle(h);
}

SimDeviceApi* SimDeviceApi::CreateProcessWide(const char* scenarioPath)
{
    auto* api = new SimDeviceApi();  // lives with the process: late callers may still use it
    if (!api->LoadScenario(scenarioPath))
        std::fprintf(stderr, "simulated devices: cannot read scenario %s; the tree is empty\n", scenarioPath);
    return api;
}

bool SimDeviceApi::LoadScenario(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    if (!LoadScenarioText(text.str(), &error)) {
        std::fprintf(stderr, "simulated devices: %s: %s\n", path, error.c_str());
        return false;
    }
    return true;
}

bool SimDeviceApi::LoadScenarioText(const std::string& text, std::string* error)
{
    SimScenario scenario;
    std::string why;
    if (!ParseScenario(text, scenario, why)) {
        Report(error, why);
        return false;
    }
    return Load(scenario, error);
}

bool SimDeviceApi::Load(const SimScenario& scenario, std::string* error)
{
    for (const auto& c : scenario.controllers)
        if (!AddController(c, error)) return false;
    for (const auto& a : scenario.adapters)
        if (!DefineAdapter(a, error)) return false;
    for (const auto& k : scenario.registryKeys)
        if (!WriteRegistryKey(k, error)) return false;
    for (const auto& d : scenario.devices)
        if (!DefineDevice(d, error)) return false;
    std::vector<SimEvent> later;
    for (const auto& e : scenario.events) {
        if (e.atMs > 0 || !e.waitFor.empty()) {
            later.push_back(e);
            continue;
        }
        if (!(e.plug ? Plug(e.device, e.where, error) : Unplug(e.device, error))) return false;
    }
    if (later.empty()) return true;
    std::stable_sort(later.begin(), later.end(), [](const SimEvent& a, const SimEvent& b) { return a.atMs < b.atMs; });
    auto thread = std::make_unique<platform::WorkerThread>();
    bool started = thread->Start([this, later](HANDLE stop) {
        RunTimeline(stop, later);
        return DWORD{0};
    });
    if (!started) {
        Report(error, "cannot start the scenario timeline");
        return false;
    }
    m_timelines.push_back(std::move(thread));
    return true;
}

void SimDeviceApi::RunTimeline(HANDLE stopEvent, std::vector<SimEvent> events)
{
    DWORD start = GetTickCount();
    for (const SimEvent& e : events) {
        DWORD elapsed = GetTickCount() - start;
        DWORD wait = e.atMs > elapsed ? e.atMs - elapsed : 0;
        if (WaitForSingleObject(stopEvent, wait) == WAIT_OBJECT_0) return;
        if (!e.waitFor.empty()) {
            // Until the file exists, or the backend goes.
            while (GetFileAttributesA(e.waitFor.c_str()) == INVALID_FILE_ATTRIBUTES)
                if (WaitForSingleObject(stopEvent, kGatePollMs) == WAIT_OBJECT_0) return;
            continue;
        }
        std::string error;
        LogEvent(e);
        if (!(e.plug ? Plug(e.device, e.where, &error) : Unplug(e.device, &error)))
            std::fprintf(stderr, "simulated devices: event at %lu ms: %s\n", static_cast<unsigned long>(e.atMs),
                         error.c_str());
    }
}

void SimDeviceApi::ScheduleSwitch(const std::string& device, const std::string& next, DWORD leaveMs, DWORD returnMs)
{
    std::lock_guard<std::mutex> g(m_switchLock);
    if (m_stopping) return;
    m_switches.erase(std::remove_if(m_switches.begin(), m_switches.end(),
                                    [](const auto& t) { return !t->IsRunning() && t->Join(0); }),
                     m_switches.end());
    auto thread = std::make_unique<platform::WorkerThread>();
    bool started = thread->Start([=, this](HANDLE stop) {
        RunSwitch(stop, device, next, leaveMs, returnMs);
        return DWORD{0};
    });
    if (started)
        m_switches.push_back(std::move(thread));
    else
        std::fprintf(stderr, "simulated devices: cannot start the switch of %s\n", device.c_str());
}

bool SimDeviceApi::WaitForSwitches(DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        std::vector<UniqueHandle> running;
        {
            std::lock_guard<std::mutex> g(m_switchLock);
            for (const auto& t : m_switches) {
                HANDLE copy = nullptr;
                if (t->IsRunning() && DuplicateHandle(GetCurrentProcess(), t->Handle(), GetCurrentProcess(), &copy,
                                                      SYNCHRONIZE, FALSE, 0))
                    running.emplace_back(copy);
            }
        }
        if (running.empty()) return true;
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeoutMs) return false;
        // The copies stay valid when ScheduleSwitch reaps the threads meanwhile; a switch's request
        // may have scheduled another by then, so the list is read again.
        if (WaitForSingleObject(running.front().get(), timeoutMs - elapsed) != WAIT_OBJECT_0) return false;
    }
}

void SimDeviceApi::RunSwitch(HANDLE stopEvent, const std::string& device, const std::string& next, DWORD leaveMs,
                             DWORD returnMs)
{
    if (WaitForSingleObject(stopEvent, leaveMs) == WAIT_OBJECT_0) return;
    std::string where;
    {
        std::lock_guard<CCriticalSection> g(m_lock);
        where = m_tree.PlaceOf(device);
    }
    std::string error;
    if (where.empty() || !Unplug(device, &error)) {
        std::fprintf(stderr, "simulated devices: switch of %s: not plugged %s\n", device.c_str(), error.c_str());
        return;
    }
    if (next.empty() || WaitForSingleObject(stopEvent, returnMs) == WAIT_OBJECT_0) return;
    if (!Plug(next, where, &error))
        std::fprintf(stderr, "simulated devices: switch of %s to %s: %s\n", device.c_str(), next.c_str(),
                     error.c_str());
}

std::string SimDeviceApi::PlaceOf(const std::string& device)
{
    std::lock_guard<CCriticalSection> g(m_lock);
    return m_tree.PlaceOf(device);
}

std::shared_ptr<ISimInterfaceEndpoint> SimDeviceApi::EndpointOf(const std::string& link)
{
    std::lock_guard<CCriticalSection> g(m_lock);
    long index = m_tree.FindInterface(link);
    if (index < 0 || !m_tree.Interface(static_cast<size_t>(index)).present) return nullptr;
    return m_tree.Interface(static_cast<size_t>(index)).endpoint;
}

bool SimDeviceApi::AddController(const SimControllerSpec& spec, std::string* error)
{
    std::lock_guard<CCriticalSection> g(m_lock);
    std::string why;
    bool ok = m_tree.AddController(spec, why);
    Report(error, why);
    return ok;
}

bool SimDeviceApi::DefineDevice(const SimDeviceSpec& spec, std::string* error)
{
    std::lock_guard<CCriticalSection> g(m_lock);
    SimDeviceSpec resolved = spec;
    for (SimInterfaceSpec& i : resolved.interfaces) {
        if (i.adapter.empty()) continue;
        i.adapterGuid = m_adapters.GuidOf(i.adapter);
        if (i.adapterGuid.empty()) {
            Report(error, "unknown adapter " + i.adapter + " of device " + spec.name);
            return false;
        }
    }
    std::string why;
    bool ok = m_tree.DefineDevice(resolved, why);
    Report(error, why);
    return ok;
}

bool SimDeviceApi::DefineAdapter(const SimAdapterSpec& spec, std::string* error)
{
    std::lock_guard<CCriticalSection> g(m_lock);
    std::string why;
    bool ok = m_adapters.Define(spec, why);
    Report(error, why);
    return ok;
}

bool SimDeviceApi::WriteRegistryKey(const SimRegistryKeySpec& key, std::string* error)
{
    std::lock_guard<CCriticalSection> g(m_lock);
    std::string why;
    bool ok = m_adapters.WriteKey(key, why);
    Report(error, why);
    return ok;
}

bool SimDeviceApi::Plug(const std::string& device, const std::string& where, std::string* error)
{
    std::vector<SimBroadcast> broadcasts;
    std::string why;
    {
        std::lock_guard<CCriticalSection> g(m_lock);
        if (!m_tree.Plug(device, where, broadcasts, why)) {
            Report(error, why);
            return false;
        }
    }
    Deliver(broadcasts);
    return true;
}

bool SimDeviceApi::Unplug(const std::string& device, std::string* error)
{
    std::vector<SimBroadcast> broadcasts;
    std::vector<std::shared_ptr<ISimInterfaceEndpoint>> gone;
    std::string why;
    {
        std::lock_guard<CCriticalSection> g(m_lock);
        if (!m_tree.Unplug(device, broadcasts, gone, why)) {
            Report(error, why);
            return false;
        }
    }
    AbortInterfaceIo(gone);
    Deliver(broadcasts);
    return true;
}

void SimDeviceApi::Deliver(const std::vector<SimBroadcast>& broadcasts)
{
    for (const SimBroadcast& b : broadcasts) {
        WPARAM event = b.arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
        if (b.port) {
            std::vector<BYTE> room(sizeof(DEV_BROADCAST_PORT_A) + b.name.size() + 1, 0);
            auto* record = reinterpret_cast<DEV_BROADCAST_PORT_A*>(room.data());
            record->dbcp_size = static_cast<DWORD>(offsetof(DEV_BROADCAST_PORT_A, dbcp_name) + b.name.size() + 1);
            record->dbcp_devicetype = DBT_DEVTYP_PORT;
            std::memcpy(record->dbcp_name, b.name.c_str(), b.name.size() + 1);
            Broadcast(event, reinterpret_cast<DEV_BROADCAST_HDR*>(record));
        } else {
            std::vector<BYTE> room(sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) + b.name.size() + 1, 0);
            auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(room.data());
            record->dbcc_size =
                static_cast<DWORD>(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + b.name.size() + 1);
            record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            record->dbcc_classguid = b.interfaceClass;
            std::memcpy(record->dbcc_name, b.name.c_str(), b.name.size() + 1);
            Broadcast(event, reinterpret_cast<DEV_BROADCAST_HDR*>(record));
        }
    }
}

HANDLE SimDeviceApi::NewToken()
{
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

bool SimDeviceApi::Fault(const char* op, DWORD* error)
{
    DWORD e = 0;
    CONFIGRET cr = CR_SUCCESS;
    if (!m_faults.Hit(op, e, cr)) return false;
    SetLastError(e);
    if (error) *error = e;
    return true;
}

CONFIGRET SimDeviceApi::FaultCr(const char* op, bool& failed)
{
    DWORD e = 0;
    CONFIGRET cr = CR_SUCCESS;
    failed = m_faults.Hit(op, e, cr);
    return cr;
}

void SimDeviceApi::Broadcast(WPARAM event, const DEV_BROADCAST_HDR* record)
{
    std::vector<HWND> targets;
    {
        std::lock_guard<CCriticalSection> g(m_lock);
        for (auto& [h, reg] : m_registrations) {
            // Port broadcasts reach every top-level window; here: every window that registered at all.
            if (record->dbch_devicetype != DBT_DEVTYP_PORT) {
                if (reg.deviceType != record->dbch_devicetype) continue;
                if (record->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE && !reg.allInterfaceClasses) {
                    auto* di = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(record);
                    if (!IsEqualGUID(di->dbcc_classguid, reg.interfaceClass)) continue;
                }
            }
            if (std::find(targets.begin(), targets.end(), reg.window) == targets.end()) targets.push_back(reg.window);
        }
    }
    // Sent outside the lock: the receiving window may call back into the seam.
    for (HWND w : targets) {
        DWORD_PTR result = 0;
        SendMessageTimeoutA(w, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record), SMTO_BLOCK, 5000, &result);
    }
}

HDEVNOTIFY SimDeviceApi::RegisterDeviceNotificationA(HANDLE recipient, LPVOID filter, DWORD flags)
{
    if (Fault("RegisterDeviceNotificationA")) return nullptr;
    auto* hdr = static_cast<const DEV_BROADCAST_HDR*>(filter);
    if (!hdr || (flags & DEVICE_NOTIFY_SERVICE_HANDLE) || !IsWindow(static_cast<HWND>(recipient))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Registration reg;
    reg.window = static_cast<HWND>(recipient);
    reg.deviceType = hdr->dbch_devicetype;
    if (reg.deviceType == DBT_DEVTYP_DEVICEINTERFACE) {
        reg.interfaceClass = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(hdr)->dbcc_classguid;
        reg.allInterfaceClasses = (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0;
    }
    std::lock_guard<CCriticalSection> g(m_lock);
    HANDLE token = NewToken();
    if (!token) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    m_registrations[token] = reg;
    return token;
}

BOOL SimDeviceApi::UnregisterDeviceNotification(HDEVNOTIFY handle)
{
    if (Fault("UnregisterDeviceNotification")) return FALSE;
    std::lock_guard<CCriticalSection> g(m_lock);
    auto it = m_registrations.find(handle);
    if (it == m_registrations.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ::CloseHandle(it->first);
    m_registrations.erase(it);
    return TRUE;
}

ULONG SimDeviceApi::GetAdaptersInfo(PIP_ADAPTER_INFO info, PULONG size)
{
    DWORD error = 0;
    if (Fault("GetAdaptersInfo", &error)) return error;
    std::lock_guard<CCriticalSection> g(m_lock);
    return m_adapters.Answer(m_tree, info, size);
}

LSTATUS SimDeviceApi::RegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result)
{
    DWORD error = 0;
    if (Fault("RegOpenKeyExA", &error)) return static_cast<LSTATUS>(error);
    if (root != HKEY_LOCAL_MACHINE) return ::RegOpenKeyExA(root, subKey, options, access, result);
    std::lock_guard<CCriticalSection> g(m_lock);
    return m_adapters.OpenMachineKey(subKey, options, access, result);
}

size_t SimDeviceApi::OpenHandleCount()
{
    std::lock_guard<CCriticalSection> g(m_lock);
    return m_files.size();
}

size_t SimDeviceApi::OpenSetCount()
{
    std::lock_guard<CCriticalSection> g(m_lock);
    return m_sets.size();
}

}  // namespace platform::device::sim
