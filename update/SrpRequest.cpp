// CSrpClient: one SRP request (envelope, POST, reply document) and the reading of its reply by XPath.
// The steps keep the result codes of the service's client: 503 no connector (no usable endpoint), 504
// no envelope, 506 no reader, 507 any failure of the exchange itself.
#include "update/SrpClient.h"

#include "tray/HttpDownload.h"
#include "update/SoapMessage.h"

#include <cstdio>
#include <vector>

using platform::ComPtr;
using platform::UniqueBstr;

namespace {

// Carries one request to the service and reads the answer into members. SendRequest tests the
// connection and hands an Operation to Exchange, which posts the envelope and leaves the parsed
// reply in m_pReader. ParseResponse, called directly or through IsStatusOk, then copies the group,
// opcode, message, status and parameters out by XPath, and GetParameter looks them up.
// CheckServerAlarm reuses the same members for a second message in the reply, so it has to come
// last.
CString NodeText(IXMLDOMNode* node, bool& ok)
{
    UniqueBstr text;
    ok = SUCCEEDED(node->get_text(text.put()));
    return ok && text.get() ? WideToAnsiString(text.get()) : CString();
}

// A missing child and an empty one both give an empty string.
CString ChildText(IXMLDOMNode* parent, const wchar_t* xpath)
{
    ComPtr<IXMLDOMNode> node;
    UniqueBstr query(xpath);
    if (parent->selectSingleNode(query.get(), node.put()) != S_OK || !node) return CString();
    bool ok = false;
    return NodeText(node.get(), ok);
}

// The session header from SessionID.txt, as header lines WinINet takes: lines that are not
// "Name: value" are left out, so the file cannot smuggle anything else into the request.
CString HeaderLines(const CString& text)
{
    CString lines;
    int start = 0;
    for (CString line = text.Tokenize("\r\n", start); start >= 0; line = text.Tokenize("\r\n", start)) {
        int colon = line.Find(':');
        // Above zero, not just found: a line such as ": x" has no header name and is dropped.
        bool plain = colon > 0;
        // The cast matters where char is signed: bytes from 0x80 up would be negative and fail the
        // comparison.
        for (int i = 0; plain && i < line.GetLength(); ++i)
            plain = static_cast<unsigned char>(line[i]) >= 0x20 || line[i] == '\t';
        // A blank in the name drops the line: "Cookie: a=1" is kept, "My Cookie: a=1" is not.
        if (plain && line.Left(colon).FindOneOf(" \t") < 0) lines += line + "\r\n";
    }
    return lines;
}

}  // namespace

// Holds only pointers to the group and opcode, which must outlive the call to Exchange.
struct CSrpClient::Operation {
    const char* funGrp;
    const char* opcode;
    std::vector<std::pair<CString, CString>> parameters;
};

void CSrpClient::ComError(const CString& text, bool toStandardOutput)
{
    if (toStandardOutput) {
        std::printf("%s\n", "COM Error");
        std::printf("\n%s\n", text.GetString());
        return;
    }
    LogAlways(m_pLog, LOG_SRP, "COM Error");
    LogAlways(m_pLog, LOG_SRP, "%s", text.GetString());
}

// Returns SRP_SUCCESS only with a loaded document in m_pReader. The members of the previous reply
// are emptied first, so a failed exchange cannot be read as the old answer through them.
int CSrpClient::Exchange(const Operation& op, bool toStandardOutput)
{
    m_Parameters.RemoveAll();
    m_strFunGrp.Empty();
    m_strOpcode.Empty();
    m_strOperationStatus.Empty();
    m_strMessage.Empty();

    // The connector: an http(s) endpoint, the user's proxy settings, the session header.
    std::string headers = "Content-Type: text/xml; charset=utf-8\r\nSOAPAction: \"\"\r\n";
    if (!m_strSessionHeader.IsEmpty()) headers += HeaderLines(m_strSessionHeader).str();
    // Also catches the empty endpoint of standalone mode, before anything is written or sent.
    if (m_strEndPointURL.Left(7).CompareNoCase("http://") != 0 &&
        m_strEndPointURL.Left(8).CompareNoCase("https://") != 0) {
        GetResultText(SRP_CONNECTOR_FAILED);
        return SRP_CONNECTOR_FAILED;
    }
    std::string envelope;
    if (!WriteSrpEnvelope(op.funGrp, op.opcode, op.parameters, envelope)) {
        GetResultText(SRP_SERIALIZER_FAILED);
        return SRP_SERIALIZER_FAILED;
    }
    tray::DownloadOptions options;
    // "Timeout" and "ConnectTimeout" of the connector bound each step; the warranty query, which sets
    // neither, is bounded by the same values.
    options.timeoutMs = m_env.soapTimeoutMs;
    // The whole exchange may take twice the time of one step: with a step of 30000 ms, 60000 ms in
    // all.
    options.deadlineMs = m_env.soapTimeoutMs * 2;
    // 4 shifted left by 20 is 4194304 bytes, the limit set for a reply.
    options.maxBytes = 4ull << 20;
    // The event the destructor sets, so that closing the client ends a running POST.
    options.cancelEvent = m_stop.get();
    std::string reply;
    tray::DownloadOutcome sent = tray::PostForReply(m_strEndPointURL, headers, envelope, options, reply);

    m_pReader = CreateReplyDocument();
    if (!m_pReader) {
        GetResultText(SRP_READER_FAILED);
        return SRP_READER_FAILED;
    }
    CString why;
    // Transport, HTTP status and XML are tested in this order, as each means something only if the
    // one before it held. A SOAP fault sent with HTTP status 500 is therefore reported by its
    // status and its body is not parsed.
    if (!sent.ok()) {
        why.Format("Connector: %s (error %lu)", tray::DownloadErrorName(sent.error),
                   static_cast<unsigned long>(sent.systemError));
    } else if (sent.httpStatus != 200) {
        why.Format("Connector: HTTP status %lu", static_cast<unsigned long>(sent.httpStatus));
    } else if (!LoadReply(m_pReader.get(), reply, why)) {
        why = "Reader: " + why;
    } else {
        return SRP_SUCCESS;
    }
    // Drops the empty or refused document, so that later GetNodeText calls find no reader and
    // return empty texts.
    m_pReader.reset();
    ComError(why, toStandardOutput);
    return SRP_SERVER_OPERATION_FAILED;
}

// Uses m_strSessionHeader as it stands and reports errors to the log.
int CSrpClient::SendRequest(const char* funGrp, const char* opcode, const char* name1, const CString& value1,
                            const char* name2, const CString& value2, const char* name3, const CString& value3)
{
    if (!TestConnection(m_env.connectionTestUrl)) {
        GetResultText(SRP_NO_INTERNET);
        return SRP_NO_INTERNET;
    }
    // Taken only after TestConnection has returned, which uses the same lock for its probe.
    CSingleLock hold(m_csRequest);
    Operation op{funGrp, opcode, {{name1, value1}, {name2, value2}, {name3, value3}}};
    return Exchange(op, false);
}

int CSrpClient::SendRequest(const char* funGrp, const char* opcode, const char* name1, const CString& value1,
                            const char* name2, const CString& value2)
{
    if (!TestConnection(m_env.connectionTestUrl)) return SRP_NO_INTERNET;
    // Read anew for each request, so a changed SessionID.txt takes effect on the next one. This
    // overload also sends the exchange's errors to standard output.
    m_strSessionHeader = ReadSessionId();
    Operation op{funGrp, opcode, {{name1, value1}, {name2, value2}}};
    return Exchange(op, true);
}

CString CSrpClient::GetNodeText(const char* xpath)
{
    // A negative index asks for the first match in document order.
    return GetNodeTextAt(xpath, -1);
}

CString CSrpClient::GetNodeTextAt(const char* xpath, long index)
{
    if (!m_pReader) return CString();
    UniqueBstr query(AnsiToWide(xpath));
    ComPtr<IXMLDOMNode> node;
    if (index < 0) {
        if (m_pReader->selectSingleNode(query.get(), node.put()) != S_OK || !node) {
            LogAlways(m_pLog, LOG_SRP, "No node found");
            return CString();
        }
    } else {
        ComPtr<IXMLDOMNodeList> list;
        if (m_pReader->selectNodes(query.get(), list.put()) != S_OK || !list) {
            LogAlways(m_pLog, LOG_SRP, "Failed to read document from XML response");
            return CString();
        }
        // The index counts from 0. Past the end, get_item returns S_FALSE and no node, which a
        // test with FAILED would let through.
        if (list->get_item(index, node.put()) != S_OK || !node) {
            Log(m_pLog, LOG_SRP, "WARNNING: No <%s> node", xpath);
            return CString();
        }
    }
    bool ok = false;
    CString text = NodeText(node.get(), ok);
    if (!ok) LogAlways(m_pLog, LOG_SRP, "Failed to read value of node");
    return text;
}

// Names match without regard to case and the first of several wins. An empty result can mean a
// missing parameter or an empty value.
CString CSrpClient::GetParameter(const char* name) const
{
    for (const SrpParameter& p : m_Parameters)
        if (p.name.CompareNoCase(name) == 0) return p.value;
    return CString();
}

// Adds to m_Parameters without clearing it, so call it once for each exchange: parsing a reply
// with two parameters twice would leave four and fail the driver check's count of exactly two.
void CSrpClient::ParseResponse()
{
    m_strFunGrp = GetNodeText("/descendant::fungrp");
    m_strOpcode = GetNodeText("/descendant::opcode");
    m_strMessage = GetNodeText("/descendant::message");
    m_strOperationStatus = GetNodeText("/descendant::operationstatus");
    Log(m_pLog, LOG_SRP, "INFO: SRP response with -- OperationStatus<%s> Message<%s> FunctionGroup<%s> Opcode<%s>",
        m_strOperationStatus.GetString(), m_strMessage.GetString(), m_strFunGrp.GetString(), m_strOpcode.GetString());
    if (!m_pReader) {
        LogAlways(m_pLog, LOG_SRP, "Reader is not initilaized");
        return;
    }
    ComPtr<IXMLDOMElement> root;
    if (m_pReader->get_documentElement(root.put()) != S_OK || !root) {
        LogAlways(m_pLog, LOG_SRP, "Failed to retrieve XML document");
        return;
    }
    UniqueBstr query(L"/descendant::parameterlist");
    ComPtr<IXMLDOMNodeList> lists;
    if (m_pReader->selectNodes(query.get(), lists.put()) != S_OK || !lists) {
        LogAlways(m_pLog, LOG_SRP, "<parametelist> root not found");
        return;
    }
    ComPtr<IXMLDOMNode> list;
    // Only the first parameterlist is read; parameters of a second message in the same reply are
    // not added.
    if (lists->get_item(0, list.put()) != S_OK || !list) {
        LogAlways(m_pLog, LOG_SRP, "<parameterlist> not found");
        return;
    }
    ComPtr<IXMLDOMNodeList> children;
    long count = 0;
    if (list->get_childNodes(children.put()) != S_OK || !children || FAILED(children->get_length(&count))) return;
    for (long i = 0; i < count; ++i) {
        ComPtr<IXMLDOMNode> child;
        if (children->get_item(i, child.put()) != S_OK || !child) {
            LogAlways(m_pLog, LOG_SRP, "No <parameter> child information found at index %ld", i);
            continue;
        }
        DOMNodeType type = NODE_INVALID;
        if (FAILED(child->get_nodeType(&type)) || type != NODE_ELEMENT)
            continue;  // text between the elements is not a parameter
        // Each child element is counted, whatever its tag, and one without name or value is added
        // with empty texts. The parameter counts tested by the callers include these.
        m_Parameters.Add({ChildText(child.get(), L"./name"), ChildText(child.get(), L"./value")});
    }
}

// Parses the reply itself, so do not call ParseResponse before it. Both "00" and "0" mean success.
BOOL CSrpClient::IsStatusOk()
{
    ParseResponse();
    if (m_strOperationStatus.CompareNoCase("00") == 0 || m_strOperationStatus.CompareNoCase("0") == 0) return TRUE;
    LogAlways(m_pLog, LOG_SRP, "%s - %s - %s", "SRP Operation failed with code", m_strOperationStatus.GetString(),
              m_strMessage.GetString());
    return FALSE;
}

void CSrpClient::CheckServerAlarm()
{
    m_Parameters.RemoveAll();
    // Index 1 is the second match in the whole reply, after the one ParseResponse took. With no
    // second match the members end up empty.
    m_strFunGrp = GetNodeTextAt("/descendant::fungrp", 1);
    m_strOpcode = GetNodeTextAt("/descendant::opcode", 1);
    m_strMessage = GetNodeTextAt("/descendant::message", 1);
    m_strOperationStatus = GetNodeTextAt("/descendant::operationstatus", 1);
    // Only group "09" with opcode "50" is an alarm, and it is just logged. The members keep the
    // values read above in either case.
    if (m_strFunGrp != "09" || m_strOpcode != "50") return;
    if (m_strMessage.IsEmpty())
        LogAlways(m_pLog, LOG_SRP, "Server Alarm message is empty.");
    else
        LogAlways(m_pLog, LOG_SRP,
                  "INFO: SRP response with -- OperationStatus<%s> Message<%s> FunctionGroup<%s> Opcode<%s>",
                  m_strOperationStatus.GetString(), m_strMessage.GetString(), m_strFunGrp.GetString(),
                  m_strOpcode.GetString());
}
