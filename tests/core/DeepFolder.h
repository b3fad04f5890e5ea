// A scratch folder whose path is longer than the classic path limit, removed with its tree afterwards.
#pragma once

#include "phonelib/detect/QTKFileUtil.h"
#include "tests/support/TestSupport.h"

namespace coretest {

class DeepFolder {
public:
    // Five levels of 60 characters below the scratch folder; nothing is created yet.
    explicit DeepFolder(const testsupport::ScratchDir& base) : m_top(base.Path() + "\\" + CString('d', 60))
    {
        m_path = m_top;
        for (int i = 1; i < 5; ++i) m_path += "\\" + CString('d', 60);
    }
    ~DeepFolder() { RemoveTree(CQTKFileUtil::MakeLongPath(m_top)); }
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;
    const CString& Path() const { return m_path; }

private:
    static void RemoveTree(const CString& longPath)
    {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(AnsiToWide(longPath + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                CString name = CQTKFileUtil::WideToAnsi(found.cFileName);
                if (name == "." || name == "..") continue;
                CString child = longPath + "\\" + name;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveTree(child);
                else
                    DeleteFileW(AnsiToWide(child).c_str());
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(AnsiToWide(longPath).c_str());
    }

    CString m_top;
    CString m_path;
};

}  // namespace coretest
