// SOAP envelope writing and reply loading for the SRP service.
#include "update/SoapMessage.h"

#include "platform/win/XmlDom.h"

#include <cstring>

using platform::ComPtr;

namespace {

bool AppendText(std::string& out, const CString& text)
{
    std::wstring wide = AnsiToWide(text);
    for (wchar_t c : wide) {
        if (c < 0x20 && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
    for (char c : utf8) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return true;
}

bool Element(std::string& out, const char* name, const CString& text)
{
    out += std::string("<") + name + ">";
    if (!AppendText(out, text))
        return false;
    out += std::string("</") + name + ">";
    return true;
}

bool DeclaresDtd(const std::string& body)
{
    for (const char* marker : {"<!DOCTYPE", "<!ENTITY"}) {
        size_t n = std::strlen(marker);
        for (size_t i = 0; i + n <= body.size(); ++i)
            if (_strnicmp(body.c_str() + i, marker, n) == 0)
                return true;
    }
    return false;
}

}  // namespace

bool WriteSrpEnvelope(const CString& funGrp, const CString& opcode,
                      const std::vector<std::pair<CString, CString>>& parameters, std::string& envelope)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                      "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body>"
                      "<srpmessage xmlns=\"\"><srpoperation>";
    if (!Element(out, "fungrp", funGrp) || !Element(out, "opcode", opcode))
        return false;
    out += "<parameterlist>";
    for (const auto& parameter : parameters) {
        out += "<parameter>";
        if (!Element(out, "name", parameter.first) || !Element(out, "value", parameter.second))
            return false;
        out += "</parameter>";
    }
    out += "</parameterlist></srpoperation></srpmessage></Body></Envelope>";
    envelope = std::move(out);
    return true;
}

ComPtr<IXMLDOMDocument> CreateReplyDocument()
{
    return platform::CreateXmlDomDocument();
}

bool LoadReply(IXMLDOMDocument* document, const std::string& body, CString& why)
{
    if (DeclaresDtd(body)) {
        why = "reply declares a DTD";
        return false;
    }
    if (!platform::LoadXmlBytes(document, body)) {
        why = "reply is not well-formed XML";
        return false;
    }
    return true;
}
