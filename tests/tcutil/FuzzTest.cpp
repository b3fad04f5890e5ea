// Seeded, bounded fuzzing of every decoder, the ETM frame finder, the USB packets and the encoders:
// random and mutated replies must always end in a status, and the helpers that take raw buffers
// work on bytes placed against an inaccessible page, so a read or write past them faults.
#include "tcutil/ETMProtocol.h"
#include "tcutil/SCIProtocol.h"
#include "tcutil/TAVXProtocol.h"
#include "tcutil/USBPackets.h"
#include "tests/tcutil/TcTestBytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

using namespace tctest;

namespace {

// Three tests each run their own generator with a fixed seed, so a failing round comes back on the
// next run of the same build. NextReply supplies noise or edited seeds to the decoding side, while
// the encoder test draws its own data and capacities. Codecs keeps one instance of six protocols
// alive for a whole test, so state left by one round carries into the next. GuardedBytes sets a
// buffer flush against a no-access page, and its handler turns an overrun into exit code 3.
constexpr int kRounds = 30000;

// A touch of the guard page ends the program at once with a failure, rather than in Wine's crash
// dialog, which would hold the test until its time-out.
LONG CALLBACK OnAccessViolation(EXCEPTION_POINTERS* info)
{
    // A vectored handler sees exceptions before ordinary handlers do, including C++ ones that are
    // caught later, so anything but an access violation must be passed on.
    if (info->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) return EXCEPTION_CONTINUE_SEARCH;
    std::fprintf(stderr, "access outside the buffer under test\n");
    std::fflush(stderr);
    ExitProcess(3);
}

// size bytes that end exactly where an inaccessible page begins.
class GuardedBytes {
public:
    // Two pages are reserved together and only the second loses access. Protection works on whole
    // pages, so the boundary sits exactly m_page bytes after the base.
    GuardedBytes()
    {
        m_handler = AddVectoredExceptionHandler(1, &OnAccessViolation);
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        m_page = info.dwPageSize;
        m_base = static_cast<BYTE*>(VirtualAlloc(nullptr, 2 * m_page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        DWORD old = 0;
        VirtualProtect(m_base + m_page, m_page, PAGE_NOACCESS, &old);
    }
    ~GuardedBytes()
    {
        // MEM_RELEASE needs the original base address and a size of 0.
        VirtualFree(m_base, 0, MEM_RELEASE);
        RemoveVectoredExceptionHandler(m_handler);
    }
    // The bytes are aligned by their end: with a 4096-byte page, a 12-byte reply starts at offset
    // 4084 and offset 4096 faults. Only running past the end is caught, as bytes before the start
    // lie in the same writable page. An empty reply yields the start of the guard page. The size
    // must not exceed one page.
    BYTE* Place(const Bytes& bytes)
    {
        BYTE* at = m_base + m_page - bytes.size();
        if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
        return at;
    }
    // Gives space for writing without clearing it, so earlier contents remain. A size of 0 returns
    // the guard page itself, where even one written byte faults.
    BYTE* Room(size_t size) { return m_base + m_page - size; }

private:
    DWORD m_page = 4096;
    BYTE* m_base = nullptr;
    void* m_handler = nullptr;
};

// The vector owns the codecs; etm only borrows one of them and is valid as long as the vector
// holds it.
struct Codecs {
    std::vector<std::unique_ptr<C_Protocol>> all;
    C_ETM_Protocol* etm = nullptr;
    Codecs()
    {
        for (const char* name : {"C_R9V_Protocol", "C_TAVX_Protocol", "C_SCIProtocol", "C_CDMA_SCIProtocol",
                                 "C_R9V_SCIProtocol", "C_ETM_Protocol"}) {
            all.push_back(CreateProtocolByName(name));
            BYTE out[64];
            int n = 0;
            all.back()->Encode(1, 1, 0x20, nullptr, 0, out, sizeof(out), &n);  // a last command to match
        }
        // The cast is unchecked and takes the last codec created, so C_ETM_Protocol must stay at
        // the end of the name list.
        etm = static_cast<C_ETM_Protocol*>(all.back().get());
    }
};

// Replies of every family that decode to data, the seeds of the mutations.
std::vector<Bytes> Seeds()
{
    // The last seed is a queued-response block for the USB classes: a count of 2, then replies of
    // 3 bytes and 1 byte, with their lengths in front.
    return {
        {0x80, 0x00, 0x80, 0x20, 0x00, 0x02, 0x00, 0x00, 0x01, 0x02},
        {0x84, 0x00, 0x00, 0x20, 0x00, 0x81, 0, 0, 0x00, 0x00, 0x00, 0x03, 'e', 'r', 'r'},
        {0xAA, 0xB2, 0x00, 0x00, 0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x06},
        {0xAA, 0xB1, 0x00, 0x00, 0x00, 0x02, 0x0A, 0x0B},
        {0x02, 0x14, 0x01, 0x00, 0x20, 0x10, 0x02, 0x10, 0x10, 0x33, 0x02},
        {0x02, 0x00, 0x00, 0x00, 0x00, 0x03, 0xAA, 0xBB, 0xCC, 0x00, 0x01, 0xDD},
    };
}

// About one reply in three is 0 to 47 random bytes; the others are a seed with one to four edits.
// An added or removed draw shifts all the rounds after it.
Bytes NextReply(std::mt19937& rng, const std::vector<Bytes>& seeds)
{
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes r;
    if (rng() % 3 == 0) {
        r.resize(rng() % 48);
        for (BYTE& b : r) b = static_cast<BYTE>(byte(rng));
        return r;
    }
    r = seeds[rng() % seeds.size()];
    for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits) {
        switch (rng() % 4) {
            case 0:
                // An earlier edit may have cut the reply to nothing, and a modulo by zero would
                // follow without this test.
                if (!r.empty()) r[rng() % r.size()] = static_cast<BYTE>(byte(rng));
                break;
            case 1:
                // The added 1 lets the cut leave anything from no bytes to the full length.
                r.resize(rng() % (r.size() + 1));
                break;
            case 2:
                r.insert(r.begin() + static_cast<long>(rng() % (r.size() + 1)), static_cast<BYTE>(byte(rng)));
                break;
            default:
                if (r.size() > 5) r[4 + rng() % 2] = 0xFF;  // a length field that lies
                break;
        }
    }
    return r;
}

}  // namespace

TEST(Fuzz, DecodersAlwaysEndInAStatusAndNeverInventBytes)
{
    std::mt19937 rng(0x7C0DEu);
    Codecs codecs;
    const std::vector<Bytes> seeds = Seeds();
    for (int round = 0; round < kRounds; ++round) {
        const Bytes reply = NextReply(rng, seeds);
        for (auto& codec : codecs.all) {
            C_TCIStringArray texts;
            C_TCIStatus s = codec->Decode(ToArray(reply), texts);
            ASSERT_FALSE(s.GetCode().IsEmpty()) << codec->GetClassName();
            // Success and an empty severity must go together: a failure without a severity, or a
            // success with one, is an error in the codec.
            ASSERT_EQ(s.Succeeded(), s.GetSeverity().IsEmpty()) << codec->GetClassName();
            // Entry 0 is the acknowledgement and the rest are one two-digit text per data byte, so
            // their number cannot exceed the bytes received.
            if (texts.GetSize() > 1) {
                ASSERT_STREQ(texts[0].GetString(), "RESP_ACK") << codec->GetClassName();
                ASSERT_LE(static_cast<size_t>(texts.GetSize() - 1), reply.size()) << codec->GetClassName();
                for (int i = 1; i < texts.GetSize(); ++i) ASSERT_EQ(texts[i].GetLength(), 2);
            }
        }
    }
}

TEST(Fuzz, RawBufferHelpersStayInsideTheirBytes)
{
    std::mt19937 rng(0xF1A3u);
    Codecs codecs;
    GuardedBytes guard;
    const std::vector<Bytes> seeds = Seeds();
    for (int round = 0; round < kRounds; ++round) {
        const Bytes reply = NextReply(rng, seeds);
        int length = static_cast<int>(reply.size());
        BYTE* at = guard.Place(reply);
        if (codecs.etm->Packet().FindFrame(at, length)) {
            ASSERT_LE(static_cast<size_t>(length), reply.size());
            ASSERT_EQ(at[0], 0x02);
            ASSERT_EQ(at[length - 1], 0x02);
        }
        // A fresh copy gives the USB classes the original bytes, whatever the frame search did to
        // the buffer or the pointer.
        at = guard.Place(reply);
        C_USBPollStatusPacket poll;
        poll.Parse(at, static_cast<int>(reply.size()));
        // At most three 16-bit sizes are added, which gives a ceiling of 196605.
        ASSERT_LE(poll.GetTotal(), 3 * 0xFFFF);
        C_USBResponsePacket block;
        block.Keep(at, static_cast<int>(reply.size()));
        // Replies are numbered from 1, so 0 must give no data, and the higher numbers often lie
        // beyond what the block holds.
        for (int n = 0; n <= 4; ++n) {
            const int size = block.GetResponseLength(n);
            const BYTE* data = block.GetResponseData(n);
            ASSERT_GE(size, 0);
            if (n == 0) {
                ASSERT_EQ(data, nullptr);
            }
            if (data) {
                BYTE sum = 0;
                for (int i = 0; i < size; ++i) sum ^= data[i];  // every byte readable
                (void)sum;
            }
        }
    }
}

TEST(Fuzz, EncodersWriteOnlyTheCapacityTheyAreGiven)
{
    std::mt19937 rng(0x5EEDu);
    Codecs codecs;
    GuardedBytes guard;
    for (int round = 0; round < kRounds; ++round) {
        Bytes data(rng() % 40);
        // About one byte in four becomes 0x10, far above the one in 256 that chance alone would
        // give.
        for (BYTE& b : data) b = static_cast<BYTE>(rng() % 4 == 0 ? 0x10 : rng());
        // Capacity is drawn independently of the data size, so many calls have too little room. A
        // failed status is then accepted; a write past the capacity is not.
        const int capacity = static_cast<int>(rng() % 64);
        for (auto& codec : codecs.all) {
            BYTE* out = guard.Room(static_cast<size_t>(capacity));
            int length = -1;
            C_TCIStatus s = codec->Encode(static_cast<int>(rng() % 4), 1, static_cast<int>(rng() % 0x1000), data.data(),
                                          static_cast<int>(data.size()), out, capacity, &length);
            if (s.Succeeded()) {
                ASSERT_LE(length, capacity) << codec->GetClassName();
            }
        }
    }
}
