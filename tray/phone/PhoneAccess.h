// What the phone classes share beyond one phone object: the pauses of the AT exchange and the
// accessory identification (settings with the protocol's defaults), the per-arrival removal mark that
// every thread working on a phone sees, and the one answer to an exception inside phone I/O.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>

#include "platform/afx/AfxString.h"
#include "platform/win/UniqueHandle.h"
#include "tray/AppLog.h"

class CConfigXmlHelper;

struct PhoneAccessSettings {
    static constexpr int kAccessoryIdLength = 44;

    DWORD writeWaitMs = 300;      // after an AT command is written, before its first read
    DWORD readWaitMs = 1000;      // after each read of an AT reply
    DWORD handshakeWaitMs = 250;  // before the reply to the last packet of the accessory handshake
    // Sent in the handshake's third packet: exactly kAccessoryIdLength ASCII characters.
    CString accessoryId = "Halvane PC companion accessory, release 1.00";
};

// Process-wide; set at start-up (Halvane.ini, section "Phone Access"), read by every phone object.
PhoneAccessSettings GetPhoneAccessSettings();
void SetPhoneAccessSettings(const PhoneAccessSettings& settings);
// Keys WriteWaitMs, ReadWaitMs, HandshakeWaitMs (decimal) and AccessoryId; a missing or malformed key
// keeps its default, an identification of another length too.
PhoneAccessSettings ReadPhoneAccessSettings(CConfigXmlHelper& config);

// One arrival of one phone. The main dialog marks it when the phone's interface goes; each phone
// object made for that arrival stops at its next check, whatever thread it runs on and whatever that
// thread's message pump took off its queue.
class CPhonePresence {
public:
    CPhonePresence() : m_removedEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    void MarkRemoved()
    {
        m_removed.store(true);
        if (m_removedEvent) SetEvent(m_removedEvent.get());
    }
    bool IsRemoved() const { return m_removed.load(); }
    // A pause of the phone's work that ends early when the mark is set: true when it was.
    bool WaitForRemoval(DWORD ms) const
    {
        if (!m_removedEvent)
            Sleep(ms);
        else
            WaitForSingleObject(m_removedEvent.get(), ms);
        return IsRemoved();
    }

private:
    std::atomic<bool> m_removed{false};
    UniqueHandle m_removedEvent;
};
using PhonePresencePtr = std::shared_ptr<CPhonePresence>;

// The program's exit code after an exception inside a phone read, write or command.
constexpr UINT kPhoneExceptionExitCode = 3;

// Logs "Exception was captured" (always written) and ends the process with kPhoneExceptionExitCode.
[[noreturn]] void EndAfterPhoneException(CAppLog* log);

// Runs one library call of phone I/O; an exception that escapes it ends the program.
template <typename Call>
auto GuardPhoneIo(CAppLog* log, Call call) -> decltype(call())
{
    try {
        return call();
    } catch (...) {
        EndAfterPhoneException(log);
    }
}
