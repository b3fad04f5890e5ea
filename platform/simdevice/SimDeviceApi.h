// The simulated backend of the device seam: an in-process device tree that answers the SetupAPI,
// configuration-manager, hub/device I/O and notification slots as Windows would.
#pragma once

#include "platform/afx/AfxSync.h"
#include "platform/afx/WorkerThread.h"
#include "platform/device/DeviceApi.h"
#include "platform/simdevice/SimAdapters.h"
#include "platform/simdevice/SimFaults.h"
#include "platform/simdevice/SimTree.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::device::sim {

struct SimPendingIo;

class SimDeviceApi : public IDeviceApi, public ISimDeviceHost {
public:
    SimDeviceApi();
    ~SimDeviceApi() override;  // stops the timeline; open handles and sets are released

    // The process-wide instance for HALVANE_DEVICE_SCENARIO; it lives until the process ends.
    // A scenario that cannot be read leaves an empty tree and says so on stderr.
    static SimDeviceApi* CreateProcessWide(const char* scenarioPath);

    // Loads a scenario file or text: builds its tree, applies its events at 0 ms at once and starts
    // a timeline thread for the later ones. False (with the reason) when it is malformed.
    bool LoadScenario(const char* path);
    bool LoadScenarioText(const std::string& text, std::string* error = nullptr);
    bool Load(const SimScenario& scenario, std::string* error = nullptr);

    // Building and changing the tree from code. Plug and Unplug send the arrival or removal
    // broadcasts synchronously before they return.
    bool AddController(const SimControllerSpec& spec, std::string* error = nullptr);
    // A device's ndis interface that names an adapter needs the adapter defined first.
    bool DefineDevice(const SimDeviceSpec& spec, std::string* error = nullptr);
    bool DefineAdapter(const SimAdapterSpec& spec, std::string* error = nullptr);
    bool WriteRegistryKey(const SimRegistryKeySpec& key, std::string* error = nullptr);
    bool Plug(const std::string& device, const std::string& where, std::string* error = nullptr);
    bool Unplug(const std::string& device, std::string* error = nullptr);
    // Where the device is plugged ("ehci0:3"), or empty while it is not.
    std::string PlaceOf(const std::string& device);

    // A phone's switch: see ISimDeviceHost. Runs on a thread of its own, joined with the backend.
    void ScheduleSwitch(const std::string& device, const std::string& next, DWORD leaveMs, DWORD returnMs) override;
    // True once every switch scheduled so far has left and come back (or given up); false after the wait.
    bool WaitForSwitches(DWORD timeoutMs);
    // The behaviour behind the present interface with this link (case-insensitive), or none; tests
    // read what a phone was sent through it.
    std::shared_ptr<ISimInterfaceEndpoint> EndpointOf(const std::string& link);

    // Sends WM_DEVICECHANGE (wParam = event) with the record to every window registered for it,
    // synchronously, as Windows delivers device broadcasts. Port records go to every registered window.
    void Broadcast(WPARAM event, const DEV_BROADCAST_HDR* record);

    SimFaults& Faults() { return m_faults; }
    // Simulated handles and device-information sets still open (leak checks).
    size_t OpenHandleCount();
    size_t OpenSetCount();
    // Upper bound of a synchronous (non-overlapped) request and of GetOverlappedResult's wait.
    void SetSyncIoTimeout(DWORD ms) { m_syncTimeoutMs = ms; }
    // The per-process key under HKEY_CURRENT_USER that holds the devices' hardware keys.
    const std::string& RegistryRoot() const { return m_registryRoot; }

    // IDeviceApi
    HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND parent, DWORD flags) override;
    HDEVINFO SetupDiCreateDeviceInfoList(const GUID* classGuid, HWND parent) override;
    BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) override;
    BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA info) override;
    BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA info, const GUID* interfaceClass, DWORD index,
                                     PSP_DEVICE_INTERFACE_DATA data) override;
    BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                          PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                          PDWORD requiredSize, PSP_DEVINFO_DATA info) override;
    BOOL SetupDiOpenDeviceInterfaceA(HDEVINFO set, PCSTR devicePath, DWORD openFlags,
                                     PSP_DEVICE_INTERFACE_DATA data) override;
    BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO set, PSP_DEVINFO_DATA info, PSTR id, DWORD idSize,
                                     PDWORD requiredSize) override;
    BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA info, DWORD property, PDWORD regType,
                                           PBYTE buffer, DWORD bufferSize, PDWORD requiredSize) override;
    HKEY SetupDiOpenDevRegKey(HDEVINFO set, PSP_DEVINFO_DATA info, DWORD scope, DWORD hwProfile, DWORD keyType,
                              REGSAM access) override;

    CONFIGRET CM_Locate_DevNodeA(PDEVINST devInst, DEVINSTID_A deviceId, ULONG flags) override;
    CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST devInst, ULONG flags) override;
    CONFIGRET CM_Get_Child(PDEVINST child, DEVINST devInst, ULONG flags) override;
    CONFIGRET CM_Get_Sibling(PDEVINST sibling, DEVINST devInst, ULONG flags) override;
    CONFIGRET CM_Get_Device_IDA(DEVINST devInst, PSTR buffer, ULONG bufferLen, ULONG flags) override;
    CONFIGRET CM_Get_DevNode_Status(PULONG status, PULONG problem, DEVINST devInst, ULONG flags) override;
    CONFIGRET CM_Get_DevNode_Registry_PropertyA(DEVINST devInst, ULONG property, PULONG regType, PVOID buffer,
                                                PULONG length, ULONG flags) override;

    HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition, DWORD flags,
                       HANDLE templ) override;
    BOOL DeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                         LPOVERLAPPED ov) override;
    BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED ov) override;
    BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED ov) override;
    BOOL GetOverlappedResult(HANDLE h, LPOVERLAPPED ov, LPDWORD transferred, BOOL wait) override;
    BOOL CancelIo(HANDLE h) override;
    BOOL CloseHandle(HANDLE h) override;

    HDEVNOTIFY RegisterDeviceNotificationA(HANDLE recipient, LPVOID filter, DWORD flags) override;
    BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) override;

    ULONG GetAdaptersInfo(PIP_ADAPTER_INFO info, PULONG size) override;
    LSTATUS RegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result) override;

private:
    struct Registration {
        HWND window = nullptr;
        DWORD deviceType = 0;   // DBT_DEVTYP_* of the filter
        GUID interfaceClass{};  // for DBT_DEVTYP_DEVICEINTERFACE filters
        bool allInterfaceClasses = false;
    };
    struct SetMember {
        DEVINST node = 0;
        long interfaceIndex = -1;  // -1: a device without a chosen interface
    };
    struct DevInfoSet {
        std::vector<SetMember> members;  // in enumeration order
        std::vector<DEVINST> Devices() const;
    };
    enum class FileKind { Hub, Controller, Interface };
    struct SimFile {
        FileKind kind = FileKind::Interface;
        DEVINST node = 0;
        size_t interfaceIndex = 0;
        unsigned generation = 0;
        bool overlapped = false;
        std::string pipe;  // what the path named after the interface's link
        std::shared_ptr<ISimInterfaceEndpoint> endpoint;
        std::vector<std::shared_ptr<SimPendingIo>> pending;  // not yet answered
        std::map<LPOVERLAPPED, std::shared_ptr<SimPendingIo>> byOverlapped;
    };

    // Real kernel objects stand for simulated handles, so every handle value is unique and valid.
    HANDLE NewToken();
    bool Fault(const char* op, DWORD* error = nullptr);
    CONFIGRET FaultCr(const char* op, bool& failed);
    void Deliver(const std::vector<SimBroadcast>& broadcasts);
    void AbortInterfaceIo(const std::vector<std::shared_ptr<ISimInterfaceEndpoint>>& gone);
    void RunTimeline(HANDLE stopEvent, std::vector<SimEvent> events);
    void RunSwitch(HANDLE stopEvent, const std::string& device, const std::string& next, DWORD leaveMs, DWORD returnMs);
    // The interface a device path opens: the link itself, or the link followed by '\' and a pipe name.
    long FindOpenable(LPCSTR path, std::string& pipe);
    // A present node of the tree, or 0.
    DEVINST PresentNode(DEVINST node);
    DevInfoSet* FindSet(HDEVINFO set);
    bool MemberNode(HDEVINFO set, PSP_DEVINFO_DATA info, DEVINST& node);
    BOOL SubmitIo(HANDLE h, SimRequest request, void* out, DWORD capacity, LPDWORD transferred, LPOVERLAPPED ov);
    BOOL HubIo(SimFile& file, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
               LPOVERLAPPED ov);
    void CancelFileIo(SimFile& file, DWORD error);
    // True for a simulated interface handle; simulated tells whether the handle is ours at all.
    bool IsInterfaceFile(HANDLE h, bool& simulated);

    // Taken again by the thread that holds it. A critical section, not std::recursive_mutex: under
    // winpthreads that one leaves an event handle behind once contended, one per backend made.
    CCriticalSection m_lock;
    std::string m_registryRoot;
    SimTree m_tree;
    SimAdapters m_adapters;
    SimFaults m_faults;
    DWORD m_syncTimeoutMs = 30000;
    std::map<HDEVINFO, DevInfoSet> m_sets;
    std::map<HDEVNOTIFY, Registration> m_registrations;
    std::map<HANDLE, SimFile> m_files;
    std::vector<std::unique_ptr<platform::WorkerThread>> m_timelines;
    std::mutex m_switchLock;  // guards m_switches and m_stopping; never held with m_lock
    std::vector<std::unique_ptr<platform::WorkerThread>> m_switches;
    bool m_stopping = false;
};

}  // namespace platform::device::sim
