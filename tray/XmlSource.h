// What the XML documents of the tray program are read from: the file's bytes by its path (never a URL,
// so no escape in a folder name is undone), and the check that refuses a document type declaration,
// whose entities could make reading a setting take hours.
#pragma once

#include <windows.h>

#include <string>

namespace tray {

// The whole file, opened for reading while others may read, write, replace or delete it; false when it
// cannot be read or is larger than maxBytes.
bool ReadDocumentBytes(const char* path, std::string& bytes, size_t maxBytes = 16u << 20);

// True when the prolog (what comes before the root element) holds a document type declaration.
// Documents in UTF-16 with a byte-order mark are checked too; others are checked once parsed.
bool HasDocumentTypeDeclaration(const std::string& bytes);

}  // namespace tray
