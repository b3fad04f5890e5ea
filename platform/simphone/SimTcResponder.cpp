// R9V and Tavx replies of the simulated phone, and the family choice.
#include "platform/simphone/SimTcResponder.h"

namespace platform::device::sim {

// Decodes test command packets and frames the scripted answers for the chosen family. Parse has to
// succeed before Reply, which echoes the sequence and opcode that Parse stored, so a responder
// holds one command at a time. Create handles two families here and passes other names to the
// serial one.
std::unique_ptr<SimTcResponder> CreateSerialResponder(const std::string& family);

// Keeps the low 16 bits, high byte first: 300 becomes 01 2C.
void PutBe16(Bytes* out, std::size_t v)
{
    out->push_back(static_cast<BYTE>(v >> 8));
    out->push_back(static_cast<BYTE>(v));
}

void PutBe32(Bytes* out, std::size_t v)
{
    PutBe16(out, (v >> 16) & 0xFFFF);
    PutBe16(out, v & 0xFFFF);
}

namespace {
constexpr int kUnsupportedOpcode = 4;

// 8-byte header: reply flag and 12-bit sequence, status nibble and 12-bit opcode, 16-bit length.
class R9VResponder : public SimTcResponder {
public:
    bool Parse(const Bytes& p, SimTcCommand* out) override
    {
        // A set top bit marks a reply, which is not accepted as a command. Rejected packets leave
        // the stored sequence and opcode alone.
        if (p.size() < 8 || (p[0] & 0x80)) return false;
        const size_t length = (p[4] << 8) | p[5];
        // Length bytes 01 2C mean 300, so at least 308 bytes are needed; extra bytes are ignored.
        if (p.size() < 8 + length) return false;
        m_sequence = ((p[0] & 0x0F) << 8) | p[1];
        m_opcode = ((p[2] & 0x0F) << 8) | p[3];
        out->opcode = m_opcode;
        out->data.assign(p.begin() + 8, p.begin() + 8 + static_cast<long>(length));
        return true;
    }
    std::vector<Bytes> Reply(const SimTcAnswer& a) const override
    {
        if (a.kind == SimTcAnswer::Kind::Silent) return {};
        int status = 8;
        if (a.kind == SimTcAnswer::Kind::Ack) status = 6;
        if (a.kind == SimTcAnswer::Kind::Error) status = a.status & 0x0F;
        // Acks and plain errors carry no data. Error text goes out with status 8, just like data.
        const bool data = a.kind == SimTcAnswer::Kind::Data || a.kind == SimTcAnswer::Kind::ErrorText;
        // An ack to sequence 0x123, opcode 0x456 is 81 23 64 56 followed by four zero bytes.
        Bytes r = {static_cast<BYTE>(0x80 | (m_sequence >> 8)), static_cast<BYTE>(m_sequence),
                   static_cast<BYTE>((status << 4) | (m_opcode >> 8)), static_cast<BYTE>(m_opcode)};
        PutBe16(&r, data ? a.data.size() : 0);
        r.insert(r.end(), {0, 0});
        if (data) r.insert(r.end(), a.data.begin(), a.data.end());
        return {r};
    }
    int UnknownStatus() const override { return kUnsupportedOpcode; }

private:
    int m_sequence = 0;
    int m_opcode = 0;
};

// 12-byte header: reply and error-text flags, 8-bit sequence, 16-bit opcode, status, 32-bit length.
class TavxResponder : public SimTcResponder {
public:
    bool Parse(const Bytes& p, SimTcCommand* out) override
    {
        if (p.size() < 12 || (p[0] & 0x80)) return false;
        const size_t length = (size_t{p[8]} << 24) | (size_t{p[9]} << 16) | (size_t{p[10]} << 8) | p[11];
        // Subtracting is sound because the size is at least 12 by now; adding 12 to a length near
        // 0xFFFFFFFF could wrap where size_t is 32 bits.
        if (p.size() - 12 < length) return false;
        m_sequence = p[1];
        m_opcode = (p[2] << 8) | p[3];
        out->opcode = m_opcode;
        out->data.assign(p.begin() + 12, p.begin() + 12 + static_cast<long>(length));
        return true;
    }
    std::vector<Bytes> Reply(const SimTcAnswer& a) const override
    {
        if (a.kind == SimTcAnswer::Kind::Silent) return {};
        BYTE flags = 0x80;
        int status = 8;
        if (a.kind == SimTcAnswer::Kind::Ack) status = 6;
        if (a.kind == SimTcAnswer::Kind::Error) status = a.status & 0xFF;
        // Unlike R9V, this family marks error text, with flags 0x84 and status 0x81, and still
        // sends the text as data.
        if (a.kind == SimTcAnswer::Kind::ErrorText) {
            flags |= 0x04;
            status = 0x81;
        }
        const bool data = a.kind == SimTcAnswer::Kind::Data || a.kind == SimTcAnswer::Kind::ErrorText;
        // Eight bytes here plus the four-byte length make the 12-byte header: an ack to sequence
        // 5, opcode 0x0012 is 80 05 00 12 00 06 and six zero bytes.
        Bytes r = {flags,
                   static_cast<BYTE>(m_sequence),
                   static_cast<BYTE>(m_opcode >> 8),
                   static_cast<BYTE>(m_opcode),
                   0,
                   static_cast<BYTE>(status),
                   0,
                   0};
        PutBe32(&r, data ? a.data.size() : 0);
        if (data) r.insert(r.end(), a.data.begin(), a.data.end());
        return {r};
    }
    int UnknownStatus() const override { return kUnsupportedOpcode; }

private:
    int m_sequence = 0;
    int m_opcode = 0;
};
}  // namespace

std::unique_ptr<SimTcResponder> SimTcResponder::Create(const std::string& family)
{
    if (family == "r9v") return std::make_unique<R9VResponder>();
    if (family == "tavx") return std::make_unique<TavxResponder>();
    return CreateSerialResponder(family);
}

}  // namespace platform::device::sim
