// A phone's DIAG service as a byte stream of request and reply frames.
#include "platform/simphone/SimDiag.h"

#include <algorithm>

namespace platform::device::sim {

namespace {

// Turns a stream of request bytes into timed reply pieces. Feed collects bytes up to a flag,
// undoes the escaping, checks the CRC and passes the bare request to Answer, which uses the
// longest matching script or else DefaultBody. Frame then adds the CRC, escapes the bytes and cuts
// them up. The unfinished frame stays in m_frame between calls, so a request may arrive in several
// parts. Nothing here waits: delays are only returned with the pieces.
constexpr BYTE kFlag = 0x7E;
constexpr BYTE kEscape = 0x7D;
constexpr BYTE kBadCommand = 0x13;
constexpr BYTE kBadLength = 0x15;
constexpr BYTE kSubsystemDispatch = 0x4B;
constexpr BYTE kStatus = 0x0C;
constexpr BYTE kNvRead = 0x26;
constexpr WORD kNvDone = 0;
constexpr WORD kNvInactive = 5;

// Empty parts are kept, so n separators give n + 1 parts and an empty text gives one empty part,
// which ParseScript refuses as an unknown word.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

void PushLe16(Bytes& out, WORD value)
{
    out.push_back(static_cast<BYTE>(value & 0xFF));
    out.push_back(static_cast<BYTE>(value >> 8));
}

}  // namespace

SimDiag::SimDiag(const SimEndpointConfig& config)
{
    const std::string mode = config.Get("diag");
    m_active = mode == "on";
    m_onQcdmg = mode == "qcdmg";
    for (const auto& [key, value] : config.settings) {
        if (key.compare(0, 5, "diag.") == 0) {
            SetScript(key.substr(5), value);
        } else if (key.compare(0, 3, "nv.") == 0) {
            DWORD item = 0;
            Bytes bytes;
            // The range check comes before the cast to WORD, which would otherwise turn item 65537
            // into item 1. Entries that do not parse are skipped.
            if (ParseNumber(key.substr(3), &item) && item <= 0xFFFF && ParseHex(value, &bytes))
                SetNvItem(static_cast<WORD>(item), bytes);
        }
    }
}

// Works from the lowest bit up, so 0x8408 is the polynomial 0x1021 with its bits reversed. The
// ASCII text 123456789 gives 0x906E, and empty input gives 0.
WORD SimDiag::Crc(const Bytes& bytes)
{
    unsigned crc = 0xFFFF;
    for (BYTE b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
    }
    return static_cast<WORD>(~crc & 0xFFFF);
}

// Fills a local Script and moves it out only at the end, so a failure leaves *out as it was. For
// example reply:01,split:4,pause:10 gives kind Reply, one byte, split 4 and pauseMs 10.
bool SimDiag::ParseScript(const std::string& text, Script* out)
{
    Script s;
    const std::vector<std::string> words = Split(text, ',');
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::size_t colon = words[i].find(':');
        const std::string name = words[i].substr(0, colon);
        const std::string arg = colon == std::string::npos ? std::string() : words[i].substr(colon + 1);
        DWORD number = 0;
        bool ok = true;
        // The position decides which words count: a kind is taken only as the first word and an
        // option only after it, so a second kind or a leading option fails.
        if (i == 0 && (name == "reply" || name == "body" || name == "reject")) {
            s.kind = name == "reply" ? Script::Kind::Reply : name == "body" ? Script::Kind::Body : Script::Kind::Reject;
            ok = ParseHex(arg, &s.bytes) && (s.kind != Script::Kind::Reject || s.bytes.size() == 1);
        } else if (i == 0 && name == "silent") {
            s.kind = Script::Kind::Silent;
        } else if (i != 0 && name == "badcrc") {
            s.badCrc = true;
        } else if (i != 0 && name == "noflag") {
            s.noFlag = true;
        } else if (i != 0 && (name == "split" || name == "pause" || name == "delay")) {
            ok = ParseNumber(arg, &number);
            if (name == "split")
                s.split = number;
            else
                (name == "pause" ? s.pauseMs : s.delayMs) = number;
        } else {
            ok = false;
        }
        if (!ok) return false;
    }
    *out = std::move(s);
    return true;
}

bool SimDiag::SetScript(const std::string& prefixHex, const std::string& script)
{
    Bytes prefix;
    Script parsed;
    // An empty prefix is refused because FindScript needs a match longer than 0 and would never
    // pick it.
    if (!ParseHex(prefixHex, &prefix) || prefix.empty() || !ParseScript(script, &parsed)) return false;
    m_scripts[prefix] = std::move(parsed);
    return true;
}

void SimDiag::SetNvItem(WORD item, const Bytes& value)
{
    m_nvItems[item] = value;
}

std::vector<SimReplyPiece> SimDiag::Feed(const void* bytes, std::size_t count)
{
    std::vector<SimReplyPiece> out;
    const BYTE* p = static_cast<const BYTE*>(bytes);
    for (std::size_t i = 0; i < count; ++i) {
        if (p[i] != kFlag) {
            // The limit counts bytes as received, with their escapes still in.
            if (m_frame.size() < kMaxFrame) m_frame.push_back(p[i]);
            continue;
        }
        // Unescaping waits for the flag, so an escape pair split between two calls still decodes:
        // 7D 5E becomes 7E. An escape as the very last byte is kept as it is.
        Bytes frame;
        for (std::size_t k = 0; k < m_frame.size(); ++k)
            frame.push_back(m_frame[k] == kEscape && k + 1 < m_frame.size() ? static_cast<BYTE>(m_frame[++k] ^ 0x20)
                                                                            : m_frame[k]);
        m_frame.clear();
        if (frame.size() < 3) continue;  // a stray flag, or too short to be a request
        std::vector<SimReplyPiece> reply;
        // A CRC taken over a frame together with its own correct CRC, low byte first, always comes
        // to 0x0F47, so the two need not be separated to be compared.
        if (Crc(frame) != 0x0F47) {
            Bytes body{kBadCommand};
            body.insert(body.end(), frame.begin(), frame.end());
            reply = Frame(std::move(body), Script{});
        } else {
            frame.resize(frame.size() - 2);
            reply = Answer(frame);
        }
        // A silent script returns no pieces and is not counted; a bad-command reply is.
        if (!reply.empty()) ++m_answered;
        out.insert(out.end(), reply.begin(), reply.end());
    }
    return out;
}

// The longest matching prefix wins: with scripts for 4B and 4B 12, the request 4B 12 00 gets the
// second. The size test must precede std::equal, which would otherwise read past a short request.
const SimDiag::Script* SimDiag::FindScript(const Bytes& request) const
{
    const Script* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& [prefix, script] : m_scripts) {
        if (prefix.size() <= request.size() && prefix.size() > bestLength &&
            std::equal(prefix.begin(), prefix.end(), request.begin())) {
            best = &script;
            bestLength = prefix.size();
        }
    }
    return best;
}

// Needs at least one request byte, which Feed's minimum of three (a command and two CRC bytes)
// ensures.
Bytes SimDiag::DefaultBody(const Bytes& request) const
{
    if (request[0] == kStatus) return Bytes{kStatus, 0, 0, 0, 0, 0, 0, 0, 0};
    if (request[0] == kNvRead) {
        if (request.size() < 3) return Bytes{kBadLength, kNvRead};
        const WORD item = ReadLe16(&request[1]);
        Bytes body{kNvRead, request[1], request[2]};
        auto it = m_nvItems.find(item);
        Bytes data = it == m_nvItems.end() ? Bytes() : it->second;
        // Cuts a longer value as well as padding a shorter one, so the body is always 1 + 2 + 128
        // + 2 = 133 bytes.
        data.resize(kNvItemBytes, 0);
        body.insert(body.end(), data.begin(), data.end());
        PushLe16(body, it == m_nvItems.end() ? kNvInactive : kNvDone);
        return body;
    }
    Bytes body{kBadCommand};
    body.insert(body.end(), request.begin(), request.end());
    return body;
}

std::vector<SimReplyPiece> SimDiag::Answer(const Bytes& request) const
{
    const Script* script = FindScript(request);
    if (!script) return Frame(DefaultBody(request), Script{});
    Bytes body;
    switch (script->kind) {
        case Script::Kind::Silent:
            return {};
        case Script::Kind::Body:
            body = script->bytes;
            break;
        case Script::Kind::Reject:
            body = script->bytes;
            body.insert(body.end(), request.begin(), request.end());
            break;
        case Script::Kind::Reply: {
            // A request shorter than the 4-byte header is echoed only as far as it goes: 4B 12
            // gives two header bytes.
            const std::size_t header = request[0] == kSubsystemDispatch ? std::min<std::size_t>(4, request.size()) : 1;
            body.assign(request.begin(), request.begin() + header);
            body.insert(body.end(), script->bytes.begin(), script->bytes.end());
            break;
        }
    }
    return Frame(std::move(body), *script);
}

std::vector<SimReplyPiece> SimDiag::Frame(Bytes body, const Script& how)
{
    WORD crc = Crc(body);
    // Done before escaping, so the altered byte is still framed correctly and only the CRC check
    // fails.
    if (how.badCrc) crc ^= 0x0001;
    PushLe16(body, crc);
    std::string wire;
    for (BYTE b : body) {
        if (b == kFlag || b == kEscape) {
            wire += static_cast<char>(kEscape);
            b ^= 0x20;
        }
        wire += static_cast<char>(b);
    }
    if (!how.noFlag) wire += static_cast<char>(kFlag);
    // The wire text holds at least the two CRC bytes, so the step is never 0 and the loop ends.
    // Ten bytes with split 4 give pieces of 4, 4 and 2; the first waits delayMs, the others
    // pauseMs. A cut may fall inside an escape pair.
    const std::size_t piece = how.split != 0 ? how.split : wire.size();
    std::vector<SimReplyPiece> pieces;
    for (std::size_t at = 0; at < wire.size(); at += piece)
        pieces.push_back({at == 0 ? how.delayMs : how.pauseMs, wire.substr(at, piece)});
    return pieces;
}

}  // namespace platform::device::sim
