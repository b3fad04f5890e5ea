// The MSXML DOM document as the programs use it. mingw-w64 links no MSXML class ids, so the document's
// published ids are defined here, once.
#pragma once

#include "platform/win/ComPtr.h"

#include <windows.h>
#include <msxml2.h>

#include <string>

namespace platform {

extern const CLSID kClsidDomDocument;
extern const IID kIidXmlDomDocument;
extern const IID kIidXmlDomDocument2;

// A new document that loads synchronously, resolves no outside entities, does not validate and selects
// by XPath (MSXML3 would take XSL patterns); empty when COM cannot create one. The caller's thread has
// entered COM.
ComPtr<IXMLDOMDocument> CreateXmlDomDocument();

// Parses the bytes as they came, so that the document's own encoding declaration is honoured (the
// DOM's load of a path takes it as a URL and would undo escapes such as "%20"). False when they are
// not a well-formed document.
bool LoadXmlBytes(IXMLDOMDocument* document, const std::string& bytes);

}  // namespace platform
