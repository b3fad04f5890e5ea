// The packets of the USB vendor-request scheme: the poll status (count and sizes of the queued
// replies) and the queued-response block (the replies themselves).
#pragma once

#include "phonelib/api/QTKTypes.h"

#include <cstdint>

namespace tcutil {
constexpr int kControlChannel = 4;  // vendor control requests on the maker's driver
constexpr int kDataChannel = 2;
constexpr int kSetupSize = 8;
constexpr BYTE kRequestTypeOut = 0x41;  // vendor, interface, host to device
constexpr BYTE kRequestTypeIn = 0xC1;   // vendor, interface, device to host
constexpr BYTE kRequestPoll = 0;
constexpr BYTE kRequestFetch = 1;
constexpr BYTE kRequestSend = 2;

// The 8-byte USB setup packet, its 16-bit fields little-endian.
void BuildSetup(BYTE* out, BYTE requestType, BYTE request, std::uint16_t value, std::uint16_t index,
                std::uint16_t length);
}  // namespace tcutil

class C_USBPollStatusPacket {
public:
    static constexpr int kReplySize = 8;
    static constexpr int kReadSize = 16;

    virtual ~C_USBPollStatusPacket() = default;
    // Sends the poll (channel 4: one control read; else a setup written on channel 2, then a read
    // there) and parses the reply; false when the exchange fails, the last values kept.
    bool Request(QTKDeviceId deviceId, QTKHandle handle, int channel, DWORD timeoutMs, int tcmdIndex);
    // Takes the count and the sizes of the first three queued replies from a poll reply.
    void Parse(const BYTE* reply, int size);
    int GetCount() const { return m_count; }
    int GetTotal() const { return m_total; }

private:
    int m_total = 0;
    int m_flags = 0;
    std::uint16_t m_sizes[3] = {};
    std::uint8_t m_count = 0;
    BYTE m_flag0 = 0;
    BYTE m_flag1 = 0;
    BYTE m_reply[kReplySize] = {};
    int m_setupLength = kReplySize;
};

class C_USBResponsePacket {
public:
    static constexpr int kBlockSize = 4000;

    C_USBResponsePacket();
    virtual ~C_USBResponsePacket() = default;
    // Expected length := total + 2 x count + 4.
    void Prepare(int count, int total);
    // Fetches the queued replies (channel 4: one control read; else a setup written on channel 2
    // first); false when the exchange fails. The Tavx variant reads the first length at bytes 4-5.
    bool Request(QTKDeviceId deviceId, QTKHandle handle, int channel, DWORD timeoutMs, int tcmdIndex,
                 bool tavxVariant = false);
    // Keeps a fetched block, at most kBlockSize bytes of it.
    void Keep(const BYTE* block, int size, bool tavxVariant = false);
    // The n-th reply of the block (from 1); 0 and null when the block has no such reply, or when the
    // reply runs past the bytes received.
    int GetResponseLength(int n) const;
    const BYTE* GetResponseData(int n) const;
    int GetExpectedLength() const { return m_expected; }

private:
    // Offset of the n-th reply's length field, or -1.
    int FindReply(int n) const;

    BYTE m_reserved = 0;
    BYTE m_block[kBlockSize];
    int m_blockSize = 0;
    int m_expected = 4;
    int m_count = 0;
    std::uint16_t m_firstLength = 0;
    BYTE m_replies = 0;
    BYTE m_byte1 = 0;
};
