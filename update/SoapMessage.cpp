// SOAP envelope writing and reply loading for the SRP service.
#include "update/SoapMessage.h"

#include "platform/win/XmlDom.h"

#include <cstring>

using platform::ComPtr;

namespace {

// Builds the XML request sent to the service and takes in its XML reply. WriteSrpEnvelope joins
// fixed markup with escaped UTF-8 text, where one text XML cannot carry fails the whole envelope.
// CreateReplyDocument supplies the DOM document that LoadReply then fills; LoadReply looks for a
// DTD in the raw bytes before parsing and in the document after it, and gives its reason through
// why.
bool AppendText(std::string& out, const CString& text)
{
    std::wstring wide = AnsiToWide(text);
    for (wchar_t c : wide) {
        // XML 1.0 has no way to write these control characters, not even as character references,
        // so escaping could not rescue them.
        if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') return false;
    }
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
    // Escaping byte by byte works on UTF-8 because the bytes of a multi-byte character are all
    // 0x80 or above and cannot match these ASCII marks.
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
    // The tag name is written unescaped, so pass only names that are valid XML.
    out += std::string("<") + name + ">";
    if (!AppendText(out, text)) return false;
    out += std::string("</") + name + ">";
    return true;
}

// Looked for in every encoding a parser could pick: with the zero bytes of UTF-16 and UTF-32 left out,
// the markup of any of them reads as ASCII.
bool DeclaresDtd(const std::string& body)
{
    std::string ascii;
    ascii.reserve(body.size());
    for (char c : body)
        if (c != '\0') ascii += c;
    for (const char* marker : {"<!DOCTYPE", "<!ENTITY"})
        if (ascii.find(marker) != std::string::npos) return true;
    return false;
}

// The parser itself refuses a DTD where it supports that (MSXML's ProhibitDTD; Wine's takes the
// property and ignores it), and the parsed document is looked at as well.
void ProhibitDtd(IXMLDOMDocument* document)
{
    ComPtr<IXMLDOMDocument2> doc2;
    if (FAILED(document->QueryInterface(platform::kIidXmlDomDocument2, doc2.put_void()))) return;
    platform::UniqueBstr name(L"ProhibitDTD");
    platform::UniqueVariant on;
    on.get().vt = VT_BOOL;
    on.get().boolVal = VARIANT_TRUE;
    // The result is ignored: where the property is not taken, the other two DTD checks in
    // LoadReply still apply.
    doc2->setProperty(name.get(), on.get());
}

bool HasDoctype(IXMLDOMDocument* document)
{
    ComPtr<IXMLDOMDocumentType> doctype;
    return document->get_doctype(doctype.put()) == S_OK && doctype;
}

}  // namespace

bool WriteSrpEnvelope(const CString& funGrp, const CString& opcode,
                      const std::vector<std::pair<CString, CString>>& parameters, std::string& envelope)
{
    // The empty xmlns takes srpmessage and everything inside it out of the SOAP namespace declared
    // on Envelope.
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body>"
        "<srpmessage xmlns=\"\"><srpoperation>";
    if (!Element(out, "fungrp", funGrp) || !Element(out, "opcode", opcode)) return false;
    out += "<parameterlist>";
    for (const auto& parameter : parameters) {
        out += "<parameter>";
        if (!Element(out, "name", parameter.first) || !Element(out, "value", parameter.second)) return false;
        out += "</parameter>";
    }
    out += "</parameterlist></srpoperation></srpmessage></Body></Envelope>";
    // The caller's string changes only here, so a failed call leaves it as it was.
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
    // Must come before the load, since the property governs parsing.
    ProhibitDtd(document);
    if (!platform::LoadXmlBytes(document, body)) {
        why = "reply is not well-formed XML";
        return false;
    }
    if (HasDoctype(document)) {
        why = "reply declares a DTD";
        return false;
    }
    return true;
}
