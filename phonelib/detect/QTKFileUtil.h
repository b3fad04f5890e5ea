// Paths in the long-path form, the long-path text file, and readers of INI files beside the module.
#pragma once

#include "phonelib/detect/QTKModuleFolder.h"
#include "platform/afx/AfxFile.h"
#include "platform/afx/AfxString.h"

class CQTKFileUtil {
public:
    CQTKFileUtil() = delete;

    // "\\?\" + the absolute path, "\\?\UNC\" for "\\server\..."; empty or prefixed paths unchanged;
    // empty when the absolute path cannot be made.
    static CString MakeLongPath(const CString& path);
    // The absolute path; empty on failure.
    static CString GetFullPath(const CString& path);
    static bool FileExists(const CString& path);
    // System code page; empty for no text or on failure.
    static CString WideToAnsi(const wchar_t* text);
    // The program file's folder, ending in '\'.
    static CString GetModuleDirectory();
    static CString GetCurrentDir();
    // Creates the missing folders and the file; false when it exists already or cannot be made.
    static bool CreateNewFile(const CString& path);
};

// A text file whose Open takes paths of any length.
class CQTKLongPathFile : public CStdioFile {
public:
    CQTKLongPathFile() = default;
    ~CQTKLongPathFile() override = default;

    void SetFilePath(const CString& path) override;
    // Hides the base's Open (which takes ANSI paths up to the classic limit). Stores the path as given
    // for the file name; false on failure with the record filled when one is given.
    bool Open(const wchar_t* path, UINT openFlags, CFileException* error = nullptr);
};

// True when key Modem of section Velmo in <module folder><iniFileName> contains the text (any case).
bool IsVelmoModem(const CString& text, const CString& iniFileName);
// The key's value from <module folder><iniFileName>, lower-cased; false when absent.
bool ReadModuleIniValue(const CString& section, const CString& key, CString& out, const CString& iniFileName);
