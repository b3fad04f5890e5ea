// The simulated phone's test-command script table.
#include "platform/simphone/SimTcScript.h"

#include <algorithm>

namespace platform::device::sim {

namespace {
constexpr BYTE kOversizeFill = 0x5A;

bool StartsWith(const std::string& text, const char* prefix, std::string* rest)
{
    const std::string p = prefix;
    if (text.compare(0, p.size(), p) != 0) return false;
    *rest = text.substr(p.size());
    return true;
}

WORD Be16(const Bytes& b, size_t at)
{
    return static_cast<WORD>((b[at] << 8) | b[at + 1]);
}
}  // namespace

bool SimTcAnswer::Parse(const std::string& text, SimTcAnswer* out)
{
    std::string rest;
    SimTcAnswer a;
    if (text == "ack") {
        a.kind = Kind::Ack;
    } else if (text == "silent") {
        a.kind = Kind::Silent;
    } else if (StartsWith(text, "error:", &rest)) {
        DWORD n = 0;
        if (!ParseNumber(rest, &n)) return false;
        a.kind = Kind::Error;
        a.status = static_cast<int>(n);
    } else if (StartsWith(text, "errortext:", &rest)) {
        a.kind = Kind::ErrorText;
        if (!ParseHex(rest, &a.data)) return false;
    } else if (StartsWith(text, "oversize:", &rest)) {
        DWORD n = 0;
        if (!ParseNumber(rest, &n) || n > 0x10000) return false;
        a.data.assign(n, kOversizeFill);
    } else if (StartsWith(text, "late:", &rest)) {
        const size_t colon = rest.find(':');
        DWORD ms = 0;
        if (colon == std::string::npos || !ParseNumber(rest.substr(0, colon), &ms) ||
            !Parse(rest.substr(colon + 1), &a))
            return false;
        a.delayMs = ms;
    } else if (!ParseHex(text, &a.data)) {
        return false;
    }
    *out = a;
    return true;
}

SimTcScript::SimTcScript(const SimEndpointConfig& config)
{
    for (const auto& [key, value] : config.settings) {
        std::string rest;
        if (StartsWith(key, "tc.", &rest)) Set(rest, value);
    }
}

bool SimTcScript::Set(const std::string& key, const std::string& value)
{
    std::string rest;
    if (StartsWith(key, "element.", &rest)) {
        DWORD id = 0;
        Bytes bytes;
        if (!ParseNumber(rest, &id) || !ParseHex(value, &bytes)) return false;
        SetElement(static_cast<int>(id), bytes);
        return true;
    }
    Entry e;
    const size_t dot = key.find('.');
    const std::string op = key.substr(0, dot);
    DWORD opcode = 0;
    if (op == "*")
        e.opcode = -1;
    else if (ParseNumber("0x" + op, &opcode))
        e.opcode = static_cast<int>(opcode);
    else
        return false;
    if (dot != std::string::npos && !ParseHex(key.substr(dot + 1), &e.prefix)) return false;
    if (!SimTcAnswer::Parse(value, &e.answer)) return false;
    std::lock_guard<std::mutex> g(m_lock);
    auto same = std::find_if(m_entries.begin(), m_entries.end(),
                             [&](const Entry& x) { return x.opcode == e.opcode && x.prefix == e.prefix; });
    if (same != m_entries.end())
        *same = e;
    else
        m_entries.push_back(e);
    return true;
}

void SimTcScript::SetElement(int id, const Bytes& bytes)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_elements[id] = bytes;
}

bool SimTcScript::ElementRead(const SimTcCommand& command, SimTcAnswer* out) const
{
    if (command.opcode != kElementRead || command.data.size() < 8) return false;
    auto it = m_elements.find(Be16(command.data, 0));
    if (it == m_elements.end()) return false;
    const Bytes& element = it->second;
    const size_t offset = std::min<size_t>(Be16(command.data, 4), element.size());
    const size_t length = std::min<size_t>(Be16(command.data, 6), element.size() - offset);
    out->kind = SimTcAnswer::Kind::Data;
    out->data.assign(1, 0x00);  // the phone's status byte: read
    out->data.insert(out->data.end(), element.begin() + static_cast<long>(offset),
                     element.begin() + static_cast<long>(offset + length));
    return true;
}

SimTcAnswer SimTcScript::Answer(const SimTcCommand& command, int unknownStatus) const
{
    std::lock_guard<std::mutex> g(m_lock);
    m_received.push_back(command);
    const Entry* best = nullptr;
    for (int pass = 0; pass < 2 && !best; ++pass) {
        const int wanted = pass == 0 ? command.opcode : -1;
        for (const Entry& e : m_entries) {
            const bool matches = e.opcode == wanted && e.prefix.size() <= command.data.size() &&
                                 std::equal(e.prefix.begin(), e.prefix.end(), command.data.begin());
            if (matches && (!best || e.prefix.size() > best->prefix.size())) best = &e;
        }
        if (pass == 0 && !best) {
            SimTcAnswer element;
            if (ElementRead(command, &element)) return element;
        }
    }
    if (best) return best->answer;
    SimTcAnswer unknown;
    unknown.kind = SimTcAnswer::Kind::Error;
    unknown.status = unknownStatus;
    return unknown;
}

std::vector<SimTcCommand> SimTcScript::Received() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_received;
}

}  // namespace platform::device::sim
