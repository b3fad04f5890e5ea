// A phone's modem as a byte stream of AT commands and replies.
#include "platform/simphone/SimModem.h"

#include "platform/simphone/SimBytes.h"

#include <algorithm>
#include <cctype>

namespace platform::device::sim {

namespace {
const char* const kOk = "\r\nOK\r\n";
const char* const kError = "\r\nERROR\r\n";

std::string Upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// An answer given as "hex:<digits>" is those bytes: a phone may answer with any byte, which a setting
// on a command line cannot hold.
std::string AnswerText(const std::string& value)
{
    Bytes bytes;
    if (value.rfind("hex:", 0) == 0 && ParseHex(value.substr(4), &bytes))
        return std::string(bytes.begin(), bytes.end());
    return value;
}

std::string Reply(const std::string& text)
{
    if (text == "OK") return kOk;
    if (text == "ERROR") return kError;
    return "\r\n" + text + "\r\n" + kOk;
}
}  // namespace

SimModem::SimModem(const SimEndpointConfig& config) : m_diag(config), m_accessory(config)
{
    m_answers["AT"] = "OK";
    m_answers["AT+CGSN"] = AnswerText(config.Get("imei", "351234567890123"));
    m_answers["AT+CGMR"] = "+CGMR: \"" + AnswerText(config.Get("version", "SIM_R1.0.0")) + "\"";
    m_answers["AT+GMM"] = "+GMM: \"MODEL=" + AnswerText(config.Get("model", "SIMPHONE")) + "\"";
    m_answers["AT+CNUM"] = "+CNUM: \"\",\"" + AnswerText(config.Get("number", "5551234567")) + "\",129";
    m_answers["AT+CPAS"] = "+CPAS: 0";
    m_answers["AT+MFLEX"] = "+MFLEX: \"" + AnswerText(config.Get("flex", "SIM_FLEX_01")) + "\",\"" +
                            AnswerText(config.Get("carrier", "sim")) + "\"";
    m_answers["AT$QCDMG"] = "OK";
    m_answers["AT+MODE="] = "OK";  // any mode number
    m_answers["AT+MFLAG"] = "OK";  // flash mode, then the reset that leaves for it
    m_answers["AT+MRES"] = "OK";
    for (const auto& [key, value] : config.settings) {
        if (key.size() > 3 && key.compare(0, 3, "at.") == 0) m_answers[Upper(key.substr(3))] = AnswerText(value);
        // "mode.<n>": the answer to one configuration number (a key cannot hold the '=' itself); a
        // modem given any knows no other number.
        if (key.size() > 5 && key.compare(0, 5, "mode.") == 0) {
            m_answers["AT+MODE=" + key.substr(5)] = value;
            m_answers["AT+MODE="] = "ERROR";
        }
    }
    m_silent = config.Get("silent") == "1";
    m_delayMs = ParseNumberOr(config.Get("delay"), 0);
}

std::string SimModem::Announcement() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_accessory.Hello();
}

void SimModem::SetSilent(bool silent)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_silent = silent;
}

void SimModem::SetAnswer(const std::string& command, const std::string& text)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_answers[Upper(command)] = text;
}

std::size_t SimModem::CommandsAnswered() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_answered;
}

// A line answers from the first "AT" in it, so stray bytes before a command (a DIAG probe sent
// to a port that speaks AT) do not spoil it.
std::string SimModem::Answer(const std::string& line) const
{
    const std::string upper = Upper(line);
    const std::size_t at = upper.find("AT");
    if (at == std::string::npos) return std::string();
    const std::string command = upper.substr(at);
    if (!m_accessory.Answers(command)) return kError;
    auto it = m_answers.find(command);
    if (it == m_answers.end()) {
        const std::size_t eq = command.find('=');
        if (eq != std::string::npos) it = m_answers.find(command.substr(0, eq + 1));
    }
    return it == m_answers.end() ? kError : Reply(it->second);
}

bool SimModem::SetDiagScript(const std::string& prefixHex, const std::string& script)
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_diag.SetScript(prefixHex, script);
}

std::string SimModem::Feed(const void* bytes, std::size_t count)
{
    std::string out;
    for (const SimReplyPiece& piece : FeedPieces(bytes, count)) out += piece.bytes;
    return out;
}

std::vector<SimReplyPiece> SimModem::FeedPieces(const void* bytes, std::size_t count)
{
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<SimReplyPiece> pieces;
    const char* p = static_cast<const char*>(bytes);
    const bool diagBefore = m_diag.IsActive();
    if (count != 0) m_accessory.HostSpoke();
    std::size_t i = 0;
    for (; i < count && !m_diag.IsActive(); ++i) {
        const char c = p[i];
        if (m_accessory.Take(c, m_line.empty(), pieces)) continue;
        if (c == '\n' || c == '\0') continue;
        if (c != '\r') {
            if (m_line.size() < kMaxLine)
                m_line += c;
            else
                m_overflow = true;
            continue;
        }
        std::string reply = m_overflow ? std::string(kError) : Answer(m_line);
        if (m_diag.ActivatesOnQcdmg() && reply == kOk && Upper(m_line).find("AT$QCDMG") != std::string::npos)
            m_diag.Activate();
        m_line.clear();
        m_overflow = false;
        if (reply.empty() || m_silent) continue;
        ++m_answered;
        pieces.push_back({m_delayMs, reply});
    }
    // The rest of the AT$QCDMG line still belongs to the AT parser.
    while (!diagBefore && i < count && (p[i] == '\n' || p[i] == '\0')) ++i;
    if (i < count) {
        std::vector<SimReplyPiece> diag = m_diag.Feed(p + i, count - i);
        pieces.insert(pieces.end(), diag.begin(), diag.end());
    }
    return pieces;
}

}  // namespace platform::device::sim
