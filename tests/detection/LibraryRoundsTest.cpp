// The library started and stopped hundreds of times in one process, each round over a simulated tree
// of its own with a phone plugged and unplugged: the process's handle count comes back to where it
// began, after rounds that ran and after rounds whose start-up failed.
#include "tests/detection/LibraryFixture.h"

#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKMsgDispatcher.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/core/QTKSupervisor.h"
#include "tests/detect/DetectFixture.h"

#include <winternl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace detectiontest {
namespace {

// The system's handle list (SystemHandleInformation), as Windows and Wine lay it out.
constexpr auto kSystemHandleInformation = static_cast<SYSTEM_INFORMATION_CLASS>(16);
constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004);
struct SystemHandleEntry {
    ULONG ownerPid;
    BYTE objectType;
    BYTE flags;
    USHORT handle;
    PVOID object;
    ACCESS_MASK access;
};
struct SystemHandleList {
    ULONG count;
    SystemHandleEntry entries[1];
};

DWORD CountFromSystemList()
{
    std::vector<BYTE> room(1 << 20);
    ULONG needed = 0;
    NTSTATUS status = 0;
    while ((status = NtQuerySystemInformation(kSystemHandleInformation, room.data(), static_cast<ULONG>(room.size()),
                                              &needed)) == kInfoLengthMismatch &&
           room.size() < (1u << 28))
        room.resize(room.size() * 2);
    if (status != 0) return 0;
    const auto* list = reinterpret_cast<const SystemHandleList*>(room.data());
    DWORD count = 0;
    for (ULONG i = 0; i < list->count; ++i)
        if (list->entries[i].ownerPid == GetCurrentProcessId()) ++count;
    return count;
}

// GetProcessHandleCount; Wine 8 leaves it a stub that answers 0 (a running process always holds
// handles), and then the process's entries of the system's handle list are counted.
DWORD ProcessHandleCount()
{
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return count;
    return CountFromSystemList();
}

enum class Round { FoundByScan, PluggedLater, StartFails };

class LibraryRounds : public LibraryTest {
protected:
    // A tree of its own for the round, as a program that sets up its devices anew each time.
    void NewTree()
    {
        platform::device::SetApi(nullptr);
        m_api = std::make_unique<CountingSimApi>();
        std::string error;
        ASSERT_TRUE(m_api->LoadScenarioText(detecttest::kTreeText, &error)) << error;
        platform::device::SetApi(m_api.get());
    }

    // What QTKInitializeAndRegisterEx does, without its one-second pause: on a failed start-up the
    // library is stopped again. False then.
    bool Start()
    {
        CQTKMsgDispatcher::GetOrCreate()->Register(m_app->Handle(), CQTKMsgDispatcher::ApplicationGroup);
        m_started = CQTKSupervisor::Create() == QTK_OK;
        if (m_started && CQTKSessionMgr::Initialize(13, 0, QTK_DEVICEID_BY_TID) == QTK_OK) return true;
        StopLibrary();
        return false;
    }

    bool WaitForMore(UINT message, size_t than)
    {
        return testsupport::PumpUntil([&] { return m_app->Received(message).size() > than; },
                                      testsupport::kEventBoundMs);
    }

    void RunRound(Round kind)
    {
        NewTree();
        const size_t arrivals = m_app->Received(WM_QTK_DEVICE_ARRIVAL).size();
        const size_t removals = m_app->Received(WM_QTK_DEVICE_REMOVAL).size();
        if (kind != Round::PluggedLater) Plug("phone2", "ehci0:3");
        if (kind == Round::StartFails) {
            // The device-ID manager's list of hubs: the start-up fails with it.
            m_api->Faults().FailNth("SetupDiGetClassDevsA", 1, ERROR_GEN_FAILURE);
            ASSERT_FALSE(Start());
            Unplug("phone2");
            return;
        }
        ASSERT_TRUE(Start());
        if (kind == Round::PluggedLater) Plug("phone2", "ehci0:3");
        ASSERT_TRUE(WaitForMore(WM_QTK_DEVICE_ARRIVAL, arrivals));
        Unplug("phone2");
        ASSERT_TRUE(WaitForMore(WM_QTK_DEVICE_REMOVAL, removals));
        StopLibrary();
    }

    void RunRounds(int count, const std::vector<Round>& kinds)
    {
        for (int i = 0; i < count && !HasFatalFailure(); ++i) {
            SCOPED_TRACE("round " + std::to_string(i));
            RunRound(kinds[i % kinds.size()]);
        }
    }
};

TEST_F(LibraryRounds, HandleCountComesBackAfterRoundsThatRanAndRoundsWhoseStartFailed)
{
    // What lives as long as the process is made by the first round.
    RunRound(Round::FoundByScan);
    ASSERT_FALSE(HasFatalFailure());
    const DWORD begun = ProcessHandleCount();
    ASSERT_GT(begun, 0u);
    constexpr DWORD kFew = 4;

    RunRounds(200, {Round::FoundByScan, Round::PluggedLater});
    ASSERT_FALSE(HasFatalFailure());
    const DWORD afterRan = ProcessHandleCount();
    RunRounds(50, {Round::StartFails});
    ASSERT_FALSE(HasFatalFailure());
    const DWORD afterFailed = ProcessHandleCount();
    std::printf("handles: %lu at the start, %lu after 200 rounds that ran, %lu after 50 that failed\n",
                static_cast<unsigned long>(begun), static_cast<unsigned long>(afterRan),
                static_cast<unsigned long>(afterFailed));
    EXPECT_LE(afterRan, begun + kFew);
    EXPECT_LE(afterFailed, afterRan + kFew);
}

}  // namespace
}  // namespace detectiontest
