// SCI, CDMA SCI, R9V-in-SCI and ETM replies of the simulated phone: frames the phone writes back on
// its serial line.
#include "platform/simphone/SimTcResponder.h"

#include <memory>

namespace platform::device::sim {

namespace {
constexpr BYTE kSciStart = 0xAA;
constexpr BYTE kEtmDelimiter = 0x02;
constexpr BYTE kDle = 0x10;

// 0xAA, type, word, length, payload, 16-bit sum of everything after the type byte.
Bytes SciFrame(BYTE type, WORD word, const Bytes& payload)
{
    Bytes f = {kSciStart, type};
    PutBe16(&f, word);
    PutBe16(&f, payload.size());
    f.insert(f.end(), payload.begin(), payload.end());
    unsigned sum = 0;
    for (size_t i = 2; i < f.size(); ++i) sum += f[i];
    PutBe16(&f, sum & 0xFFFF);
    return f;
}

// The payload of a command frame; false for anything else.
bool SciPayload(const Bytes& p, Bytes* payload)
{
    if (p.size() < 8 || p[0] != kSciStart || p[1] != 0xB0) return false;
    const size_t length = (p[4] << 8) | p[5];
    if (p.size() < 8 + length) return false;
    payload->assign(p.begin() + 6, p.begin() + 6 + static_cast<long>(length));
    return true;
}

// SCI: an acknowledgement frame, then a data frame; an error is a status frame alone.
class SciResponder : public SimTcResponder {
public:
    bool Parse(const Bytes& p, SimTcCommand* out) override
    {
        out->opcode = -1;
        return SciPayload(p, &out->data);
    }
    std::vector<Bytes> Reply(const SimTcAnswer& a) const override
    {
        switch (a.kind) {
            case SimTcAnswer::Kind::Silent:
                return {};
            case SimTcAnswer::Kind::Error:
                return {SciFrame(0xB1, static_cast<WORD>(a.status), {})};
            case SimTcAnswer::Kind::Ack:
                return {SciFrame(0xB1, 0, {}), SciFrame(0xB2, 0, {})};
            default:
                return {SciFrame(0xB1, 0, {}), SciFrame(0xB2, 0, a.data)};
        }
    }
    int UnknownStatus() const override { return 4; }
    bool Serial() const override { return true; }
};

// CDMA SCI: one status frame, with the data as its payload.
class CdmaResponder : public SciResponder {
public:
    std::vector<Bytes> Reply(const SimTcAnswer& a) const override
    {
        switch (a.kind) {
            case SimTcAnswer::Kind::Silent:
                return {};
            case SimTcAnswer::Kind::Error:
                return {SciFrame(0xB1, static_cast<WORD>(a.status), {})};
            case SimTcAnswer::Kind::Ack:
                return {SciFrame(0xB1, 0, {})};
            default:
                return {SciFrame(0xB1, 0, a.data)};
        }
    }
    int UnknownStatus() const override { return 1; }
};

// R9V packets inside SCI frames: the acknowledgement, then the R9V reply in a data frame.
class R9VSciResponder : public SimTcResponder {
public:
    R9VSciResponder() : m_r9v(SimTcResponder::Create("r9v")) {}
    bool Parse(const Bytes& p, SimTcCommand* out) override
    {
        Bytes inner;
        return SciPayload(p, &inner) && m_r9v->Parse(inner, out);
    }
    std::vector<Bytes> Reply(const SimTcAnswer& a) const override
    {
        std::vector<Bytes> inner = m_r9v->Reply(a);
        if (inner.empty()) return {};
        return {SciFrame(0xB1, 0, {}), SciFrame(0xB2, 0, inner[0])};
    }
    int UnknownStatus() const override { return m_r9v->UnknownStatus(); }
    bool Serial() const override { return true; }

private:
    std::unique_ptr<SimTcResponder> m_r9v;
};

// ETM: 0x02 0x14 module, status then opcode, data, XOR checksum, 0x02, stuffed after the module.
class EtmResponder : public SimTcResponder {
public:
    bool Parse(const Bytes& p, SimTcCommand* out) override
    {
        if (p.size() < 6 || p[0] != kEtmDelimiter || p[1] != 0x14 || p.back() != kEtmDelimiter) return false;
        Bytes body;  // opcode, data, checksum, unstuffed
        for (size_t i = 3; i + 1 < p.size(); ++i) {
            if (p[i] == kDle && i + 2 < p.size()) ++i;
            body.push_back(p[i]);
        }
        if (body.size() < 2) return false;
        m_module = p[2];
        m_opcode = body[0];
        out->opcode = m_opcode;
        out->data.assign(body.begin() + 1, body.end() - 1);
        return true;
    }
    std::vector<Bytes> Reply(const SimTcAnswer& a) const override
    {
        if (a.kind == SimTcAnswer::Kind::Silent) return {};
        const BYTE status = a.kind == SimTcAnswer::Kind::Error ? static_cast<BYTE>(a.status) : 0;
        Bytes unstuffed = {status, static_cast<BYTE>(m_opcode)};
        if (a.kind == SimTcAnswer::Kind::Data) unstuffed.insert(unstuffed.end(), a.data.begin(), a.data.end());
        BYTE checksum = m_module;
        for (BYTE b : unstuffed) checksum ^= b;
        unstuffed.push_back(checksum);
        Bytes f = {kEtmDelimiter, 0x14, m_module, unstuffed[0]};
        for (size_t i = 1; i < unstuffed.size(); ++i) {
            if (unstuffed[i] == kEtmDelimiter || unstuffed[i] == kDle) f.push_back(kDle);
            f.push_back(unstuffed[i]);
        }
        f.push_back(kEtmDelimiter);
        return {f};
    }
    int UnknownStatus() const override { return 61; }
    bool Serial() const override { return true; }

private:
    BYTE m_module = 1;
    int m_opcode = 0;
};
}  // namespace

std::unique_ptr<SimTcResponder> CreateSerialResponder(const std::string& family)
{
    if (family == "sci") return std::make_unique<SciResponder>();
    if (family == "cdma") return std::make_unique<CdmaResponder>();
    if (family == "r9vsci") return std::make_unique<R9VSciResponder>();
    if (family == "etm") return std::make_unique<EtmResponder>();
    return nullptr;
}

}  // namespace platform::device::sim
