// The session over a phone's Android debug bridge interface: besides the interface's own handle it
// holds the ADB driver's two bulk pipes, and reads and writes through the driver's bulk-transfer
// requests on the data channel.
#pragma once

#include "phonelib/sessions/QTKUSBSession.h"

class CQTKADBSession : public CQTKUSBSession {
public:
    static constexpr DWORD IOCTL_ADB_BULK_READ = 0x22003A;
    static constexpr DWORD IOCTL_ADB_BULK_WRITE = 0x22003C;
    static constexpr int kDataChannel = 2;
    // What the bulk requests take, in this build's pointer width: time-out, size and the address of
    // the data to write (the driver reads the data from there).
    struct AdbTransferRecord {
        ULONG timeoutMs;
        ULONG size;
        const void* address;
    };

    CQTKADBSession() = default;
    ~CQTKADBSession() override;

    // 23, or 0 when the descriptor cannot be read or one of the three opens fails (nothing kept).
    QTKInterfaceType AddInterface(const CString& link, const CString& description) override;
    bool RemoveAllInterfaces() override;
    // Closes every record's handle and the bulk pipes; the records stay.
    void CloseAllInterfaces() override;
    // Channel 2 only; 64 otherwise or when the driver fails.
    QTKResultCode ReadData(QTKHandle handle, int channel, BYTE* buffer, DWORD& length, DWORD timeoutMs,
                           int extra) override;
    bool WriteData(QTKHandle handle, int channel, const BYTE* buffer, DWORD& length, DWORD timeoutMs) override;
    QTKInterfaceType RemoveInterfaceByName(CString link, QTKInterfaceType& type) override;
    // Closes every interface of the session, as the bulk pipes are the session's, not the record's.
    void CloseInterfaceHandle(const CQTKInterfaceInfo& info) override;

private:
    // With the interface lock held.
    void CloseBulkPipes();

    // Shared by each read and write for its whole transfer, exclusive to replace or close the pipes:
    // a removal never closes a pipe handle that a transfer is about to use (or whose value a new
    // open could be given meanwhile). Taken after the interface lock.
    SRWLOCK m_pipeLock = SRWLOCK_INIT;
    HANDLE m_bulkRead = INVALID_HANDLE_VALUE;
    HANDLE m_bulkWrite = INVALID_HANDLE_VALUE;
};
