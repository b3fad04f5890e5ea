// The serial transport of SCI-family and ETM phones.
#include "phonelib/api/QTKApi.h"
#include "tcutil/ETMProtocol.h"
#include "tcutil/Transport.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr DWORD kSendTimeoutMs = 1000;
constexpr int kAckFrame = 8;  // the acknowledgement that precedes an SCI data frame
constexpr int kMinCdmaPiece = 8;
constexpr BYTE kSciStart = 0xAA;

// Reads up to capacity bytes on the control channel; the count read, or -1 with the library result
// stored in status.
int Read(QTKDeviceId deviceId, QTKHandle handle, BYTE* at, int capacity, DWORD timeoutMs, C_TCIStatus& status)
{
    // The length passed to the library goes in as the room available and comes back as the count
    // read.
    DWORD length = static_cast<DWORD>(capacity);
    const QTKResultCode r = QTKReadData(deviceId, handle, tcutil::kControlChannel, at, &length, timeoutMs);
    if (r != QTK_OK) {
        status.SetLibraryResult(r);
        return -1;
    }
    // The count is capped at capacity, so callers can add it to an offset in m_buffer or use it as
    // a loop bound without passing the end.
    return static_cast<int>(std::min<DWORD>(length, static_cast<DWORD>(capacity)));
}
}  // namespace

C_TCIStatus CQTKSerialTransport::SendPacket(QTKDeviceId deviceId, QTKHandle handle, int channel, const BYTE* packet,
                                            DWORD* length, int)
{
    C_TCIStatus status;
    // QTKWriteData gets the same pointer and reports the written count through it, so the intended
    // count is kept here for the comparison below. A short write that the library calls successful
    // still becomes TCI_WRITE_MISMATCH.
    const DWORD asked = *length;
    CSingleLock lock(m_lock);
    if (QTKResultCode r = QTKWriteData(deviceId, handle, channel, packet, length, kSendTimeoutMs); r != QTK_OK)
        status.SetLibraryResult(r);
    else if (*length != asked)
        status.Set(TCI_WRITE_MISMATCH, "Number of bytes written doesn't equal the intended number of bytes", "1");
    return status;
}

C_TCIStatus CQTKSerialTransport::PollRequest(QTKDeviceId deviceId, QTKHandle handle, int, int* count, int,
                                             DWORD timeoutMs)
{
    // The technology fixes the shape of a reply: 0 and 1 send an acknowledgement and then a data
    // frame, 2 sends an ETM frame, and 3 sends a CDMA frame that may sit behind other bytes.
    switch (m_technology) {
        case 0:
        case 1:
            return PollSci(deviceId, handle, count, timeoutMs);
        case 2:
            return PollEtm(deviceId, handle, count, timeoutMs);
        case 3:
            return PollCdma(deviceId, handle, count, timeoutMs);
        default: {
            C_TCIStatus status;
            status.SetLibraryResult(tcutil::kResultUnknownTechnology);
            return status;
        }
    }
}

C_TCIStatus CQTKSerialTransport::PollSci(QTKDeviceId deviceId, QTKHandle handle, int* count, DWORD timeoutMs)
{
    C_TCIStatus status;
    CSingleLock lock(m_lock);
    // Cleared before reading, so after a failed read QueuedDataRequest finds no bytes and
    // announces a reply of length 0.
    m_received = 0;
    const int first = Read(deviceId, handle, m_buffer, kAckFrame, timeoutMs, status);
    if (first < 0) return status;
    int second = 0;
    // The data frame is read straight behind the acknowledgement, at offset 8. That is why
    // QueuedDataRequest looks for its length field at 12, which is byte 4 of the second frame. A
    // short first read skips the second one.
    if (first == kAckFrame) {
        second = Read(deviceId, handle, m_buffer + kAckFrame, kBufferSize - kAckFrame, timeoutMs, status);
        if (second < 0) return status;
    }
    m_received = first + second;
    if (first < kAckFrame || second < kAckFrame) {
        *count = 0;
        return status;
    }
    CByteArray ack;
    // Just the acknowledgement is decoded here, to learn whether the phone accepted the command.
    // The data frame stays in m_buffer for the instance to fetch and decode.
    for (int i = 0; i < kAckFrame; ++i) ack.Add(m_buffer[i]);
    C_TCIStringArray texts;
    if (m_sci.Decode(ack, texts).Succeeded() && !texts.IsEmpty()) *count = texts[0] == tcikind::kAck ? 1 : 0;
    return status;
}

C_TCIStatus CQTKSerialTransport::PollEtm(QTKDeviceId deviceId, QTKHandle handle, int* count, DWORD timeoutMs)
{
    C_TCIStatus status;
    m_received = 0;
    const int got = Read(deviceId, handle, m_buffer, kBufferSize, timeoutMs, status);
    if (got < 0) return status;
    *count = 0;
    int length = got;
    // FindFrame takes the received count in length and leaves the frame's length there. Without an
    // ETM codec no reply is ever counted.
    if (got > 0 && m_etm && m_etm->Packet().FindFrame(m_buffer, length)) {
        m_received = length;
        // Set here because QueuedDataRequest leaves the reply length alone for technology 2.
        m_replyLength = length;
        *count = 1;
    }
    return status;
}

C_TCIStatus CQTKSerialTransport::PollCdma(QTKDeviceId deviceId, QTKHandle handle, int* count, DWORD timeoutMs)
{
    C_TCIStatus status;
    CSingleLock lock(m_lock);
    m_received = 0;
    const int got = Read(deviceId, handle, m_buffer, kBufferSize, timeoutMs, status);
    if (got < 0) return status;
    *count = 0;
    // Tries pieces of the read until one decodes as an acknowledgement or a reply. With 20 bytes
    // and the first 0xAA at index 3, the piece 0-2 is too short and is skipped, then bytes 3-19
    // are decoded. If that fails, the search resumes at the next 0xAA.
    for (int start = 0; start < got;) {
        const BYTE* next = std::find(m_buffer + start + 1, m_buffer + got, kSciStart);
        // A piece that begins with 0xAA runs to the end of the read, not to the next 0xAA, because
        // that value may also occur inside the frame.
        const int end = m_buffer[start] == kSciStart ? got : static_cast<int>(next - m_buffer);
        if (end - start >= kMinCdmaPiece) {
            CByteArray piece;
            for (int i = start; i < end; ++i) piece.Add(m_buffer[i]);
            C_TCIStringArray texts;
            if (m_cdma.Decode(piece, texts).Succeeded() && !texts.IsEmpty() &&
                (texts[0] == tcikind::kAck || texts[0] == tcikind::kRespAck)) {
                // The accepted frame moves to the front, where QueuedDataRequest expects its
                // length field at offset 4. Source and target can overlap, hence memmove.
                std::memmove(m_buffer, m_buffer + start, static_cast<size_t>(end - start));
                m_received = end - start;
                *count = 1;
                return status;
            }
        }
        start = static_cast<int>(next - m_buffer);
    }
    return status;
}

C_TCIStatus CQTKSerialTransport::QueuedDataRequest(QTKDeviceId, QTKHandle, int, int, DWORD)
{
    // The frame's own length field, never beyond what arrived.
    const int offset = ReplyOffset();
    const int field = m_technology == 3 ? 4 : 12;
    if (m_technology != 2) {
        // The 6 covers the four bytes before the length field and the field's own two, so a field
        // of 10 announces 16 bytes. If 12 bytes remain after the offset, the reply length is 12.
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // requires.
        const int announced = m_received >= field + 2 ? tcutil::GetBe16(m_buffer + field) + 6 : 0;
        m_replyLength = std::clamp(announced, 0, std::max(m_received - offset, 0));
    }
    return C_TCIStatus();
}

int CQTKSerialTransport::GetControlResponseLength(int)
{
    return m_replyLength;
}

const BYTE* CQTKSerialTransport::GetControlResponseData(int)
{
    // Points into m_buffer, so the bytes last until the next poll overwrites them.
    return m_buffer + ReplyOffset();
}
