// Entry points of the command family, routed through the supervisor.
#include "phonelib/core/QTKApiForward.h"
#include "phonelib/core/QTKSupervisor.h"

#include <cstdio>

namespace {
// Hands test commands and table queries to the supervisor. Commands come by name, by opcode or as
// raw bytes, each in a plain form that passes kNotify and an Ex form that passes kNoNotify. An
// opcode is first written out as a command name, so it shares Send with the named form; raw bytes
// take their own path through SendRaw. Every call runs inside QTKForwardEntry, which checks for
// the session manager only, so the supervisor is looked up and tested separately.
constexpr std::uint8_t kNotify = 1;
constexpr std::uint8_t kNoNotify = 0;

// The supervisor is fetched inside the lambda, while QTKForwardEntry holds the gate, so shutdown
// cannot free it during the call. Buffers, lengths and timeout go on as given; checking them is
// left to SendCommand.
QTKResultCode Send(const char* name, std::uint32_t deviceId, QTKHandle handle, const char* command, const BYTE* data,
                   int dataLength, BYTE* response, int* responseLength, std::uint32_t timeout, std::uint8_t notify)
{
    const QTKDeviceId id = static_cast<QTKDeviceId>(deviceId);
    return QTKForwardEntry(name, id, [&] {
        CQTKSupervisor* sup = CQTKSupervisor::GetInstance();
        return sup ? sup->SendCommand(id, handle, command, data, dataLength, response, responseLength, timeout, notify)
                   : QTK_ERR_SUPERVISOR_NOT_INITIALIZED;
    });
}

// Opcode 12 becomes the prefix followed by "12". The text lives in this frame, which stays in
// place until Send has returned.
QTKResultCode SendByOpcode(const char* name, std::uint32_t deviceId, QTKHandle handle, int opcode, const BYTE* data,
                           int dataLength, BYTE* response, int* responseLength, std::uint32_t timeout,
                           std::uint8_t notify)
{
    char command[128];
    // Bounded by the buffer size: a longer prefix would be cut off but still end with a null.
    std::snprintf(command, sizeof(command), "%s%d", QTK_OPCODE_COMMAND_PREFIX, opcode);
    return Send(name, deviceId, handle, command, data, dataLength, response, responseLength, timeout, notify);
}

// Same shape as Send without a command name. The timeout is in milliseconds here, where the named
// and opcode entries take seconds; neither is converted on the way.
QTKResultCode SendRaw(const char* name, std::uint32_t deviceId, QTKHandle handle, const BYTE* data, int dataLength,
                      BYTE* response, int* responseLength, std::uint32_t timeoutMs, std::uint8_t notify)
{
    const QTKDeviceId id = static_cast<QTKDeviceId>(deviceId);
    return QTKForwardEntry(name, id, [&] {
        CQTKSupervisor* sup = CQTKSupervisor::GetInstance();
        return sup ? sup->SendRawCommand(id, handle, data, dataLength, response, responseLength, timeoutMs, notify)
                   : QTK_ERR_SUPERVISOR_NOT_INITIALIZED;
    });
}
}  // namespace

// The unnamed argument before the timeout is accepted for the signature and ignored, as in the
// other send entries.
extern "C" QTKResultCode QTKSendCommand(std::uint32_t deviceId, QTKHandle handle, const char* command, const BYTE* data,
                                        int dataLength, BYTE* response, int* responseLength, std::uint32_t,
                                        std::uint32_t timeoutSeconds)
{
    return Send("QTKSendCommand", deviceId, handle, command, data, dataLength, response, responseLength, timeoutSeconds,
                kNotify);
}

// Differs from QTKSendCommand only in the logged name and in passing kNoNotify.
extern "C" QTKResultCode QTKSendCommandEx(std::uint32_t deviceId, QTKHandle handle, const char* command,
                                          const BYTE* data, int dataLength, BYTE* response, int* responseLength,
                                          std::uint32_t, std::uint32_t timeoutSeconds)
{
    return Send("QTKSendCommandEx", deviceId, handle, command, data, dataLength, response, responseLength,
                timeoutSeconds, kNoNotify);
}

extern "C" QTKResultCode QTKSendCommandByOpcode(std::uint32_t deviceId, QTKHandle handle, int opcode, const BYTE* data,
                                                int dataLength, BYTE* response, int* responseLength, std::uint32_t,
                                                std::uint32_t timeoutSeconds)
{
    return SendByOpcode("QTKSendCommandByOpcode", deviceId, handle, opcode, data, dataLength, response, responseLength,
                        timeoutSeconds, kNotify);
}

extern "C" QTKResultCode QTKSendCommandByOpcodeEx(std::uint32_t deviceId, QTKHandle handle, int opcode,
                                                  const BYTE* data, int dataLength, BYTE* response, int* responseLength,
                                                  std::uint32_t, std::uint32_t timeoutSeconds)
{
    return SendByOpcode("QTKSendCommandByOpcodeEx", deviceId, handle, opcode, data, dataLength, response,
                        responseLength, timeoutSeconds, kNoNotify);
}

// Callers switching from QTKSendCommand must rescale the last argument: 5 means five seconds there
// and five milliseconds here.
extern "C" QTKResultCode QTKSendRawCommand(std::uint32_t deviceId, QTKHandle handle, const BYTE* data, int dataLength,
                                           BYTE* response, int* responseLength, std::uint32_t, std::uint32_t timeoutMs)
{
    return SendRaw("QTKSendRawCommand", deviceId, handle, data, dataLength, response, responseLength, timeoutMs,
                   kNotify);
}

extern "C" QTKResultCode QTKSendRawCommandEx(std::uint32_t deviceId, QTKHandle handle, const BYTE* data, int dataLength,
                                             BYTE* response, int* responseLength, std::uint32_t,
                                             std::uint32_t timeoutMs)
{
    return SendRaw("QTKSendRawCommandEx", deviceId, handle, data, dataLength, response, responseLength, timeoutMs,
                   kNoNotify);
}

extern "C" QTKResultCode QTKGetTCITableName(std::uint32_t deviceId, CString* name)
{
    const QTKDeviceId id = static_cast<QTKDeviceId>(deviceId);
    // The written return type is needed because a deduced one requires all returns to have exactly
    // the same type.
    return QTKForwardEntry("QTKGetTCITableName", id, [&]() -> QTKResultCode {
        CQTKSupervisor* sup = CQTKSupervisor::GetInstance();
        // Tested before the supervisor, so a null name is reported as such even when there is no
        // supervisor. Before initialisation the lambda does not run and the caller gets
        // QTK_ERR_NOT_INITIALIZED instead.
        if (!name) return QTK_ERR_INVALID_PARAMETER;
        return sup ? sup->GetTCITableName(id, *name) : QTK_ERR_NO_TCI_LAUNCHER;
    });
}

extern "C" QTKResultCode QTKGetTCIProtocol(std::uint32_t deviceId, int* protocol)
{
    const QTKDeviceId id = static_cast<QTKDeviceId>(deviceId);
    return QTKForwardEntry("QTKGetTCIProtocol", id, [&] {
        CQTKSupervisor* sup = CQTKSupervisor::GetInstance();
        // The two queries report a missing supervisor as QTK_ERR_NO_TCI_LAUNCHER, unlike the
        // sends. The protocol pointer is handed on as it came, so a null one reaches the
        // supervisor.
        return sup ? sup->GetTCIProtocol(id, protocol) : QTK_ERR_NO_TCI_LAUNCHER;
    });
}

extern "C" QTKResultCode QTKRefreshConnections()
{
    return QTKForwardEntry("QTKRefreshConnections", QTK_NO_DEVICE_ID, [] {
        CQTKSupervisor* sup = CQTKSupervisor::GetInstance();
        return sup ? sup->RefreshConnections() : QTK_ERR_SUPERVISOR_NOT_INITIALIZED;
    });
}
