// The test-command interface: the plain functions through which the phone library reaches a phone's
// test-command instance. Status texts are empty on success, else "code,text,severity".
#pragma once

#include "phonelib/api/QTKTypes.h"
#include "platform/afx/AfxString.h"

#include <cstdint>

class CQTKSession;
class C_TCIStatus;

// A command's timeout that asks for the command table's own value.
constexpr std::uint32_t TCI_TABLE_TIMEOUT = 0x0FFFFFFF;
// Instances the library keeps at most.
constexpr int TCI_INSTANCE_LIMIT = 20;

// Creates (or rebuilds) the session's instance with the table: a resource name such as "#2011", or
// with external set an external table's path without its ".tdb" extension.
CString TCIInitEx(CQTKSession* session, const CString& tableName, int external);
// response may be null; responseLength (in: capacity, out: the reply's full length) may be null.
// timeoutSeconds: seconds, or TCI_TABLE_TIMEOUT.
CString TCISendCommand(QTKDeviceId deviceId, QTKHandle handle, const char* command, const BYTE* data, int length,
                       BYTE* response, int* responseLength, int tcmdIndex, std::uint32_t timeoutSeconds);
// timeoutMs: milliseconds, or TCI_TABLE_TIMEOUT.
CString TCISendRawCommand(QTKDeviceId deviceId, QTKHandle handle, const BYTE* packet, int length, BYTE* response,
                          int* responseLength, int tcmdIndex, std::uint32_t timeoutMs);
// The table name goes to buffer; the result text is the library's, valid until the next call.
const char* TCIGetTableName(QTKDeviceId deviceId, char* buffer, int bufferSize);
// The library's version text (the program file's version), valid until the next call.
const char* TCIGetVersion();
// 1 when the device's instance was deleted, 0 when it had none.
int TCIRelease(QTKDeviceId deviceId);
// As TCIRelease, but only when the instance was last initialised for that session: a session that
// ends late (parked in the trash) leaves a newer phone of the same device id its instance.
int TCIReleaseFor(QTKDeviceId deviceId, const CQTKSession* session);
// Deletes every instance and the command-table cache.
void TCIReleaseAll();
// Appends the status to the test-command error log; false when nothing was written.
bool TCIWriteErrorLog(const C_TCIStatus& status);
