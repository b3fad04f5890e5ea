// Shared test helpers.
#include "tests/support/TestSupport.h"

#include "platform/win/UniqueName.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace testsupport {

CString UniqueName(const char* tag)
{
    return CString(tag) + "_" + platform::NewUniqueText().c_str();
}

CString NewScratchFolder(const char* tag)
{
    char base[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, base);
    std::string folder = platform::MakeUniqueFolder(base, std::string("halvane_") + tag + "_");
    if (folder.empty())
        std::fprintf(stderr, "test support: no scratch folder could be made in %s (error %lu)\n", base, GetLastError());
    return folder.c_str();
}

ScratchDir::ScratchDir(const char* tag) : m_path(NewScratchFolder(tag)) {}

ScratchDir::~ScratchDir()
{
    RemoveTree(m_path);
}

void RemoveTree(const CString& folder)
{
    if (folder.IsEmpty()) return;  // "\\*" would be the drive's root
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(folder + "\\*", &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            CString name = fd.cFileName;
            if (name == "." || name == "..") continue;
            CString path = folder + "\\" + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileA(path);
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryA(folder);
}

RecordingWindow::RecordingWindow(Kind kind)
{
    static ATOM atom = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = &RecordingWindow::Proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "HalvaneTestRecorder";
        return RegisterClassA(&wc);
    }();
    (void)atom;
    HWND parent = kind == Kind::MessageOnly ? HWND_MESSAGE : nullptr;
    m_hwnd = CreateWindowExA(0, "HalvaneTestRecorder", "recorder", WS_OVERLAPPED, 0, 0, 10, 10, parent, nullptr,
                             GetModuleHandleA(nullptr), this);
}

RecordingWindow::~RecordingWindow()
{
    if (m_hwnd) DestroyWindow(m_hwnd);
}

LRESULT CALLBACK RecordingWindow::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<RecordingWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (self && msg >= 0xC000) {  // registered messages
        self->m_messages.push_back({msg, wp, lp});
        if (self->onMessage) self->onMessage(msg, wp, lp);
        return 0;
    }
    if (self && msg == WM_DEVICECHANGE) {
        self->m_messages.push_back({msg, wp, lp});
        if (self->onMessage) self->onMessage(msg, wp, lp);
        return TRUE;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

std::vector<RecordingWindow::Message> RecordingWindow::Received(UINT id) const
{
    std::vector<Message> out;
    for (const Message& m : m_messages)
        if (m.id == id) out.push_back(m);
    return out;
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (done()) return true;
        if (GetTickCount() - start >= timeoutMs) return done();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

void PumpFor(DWORD ms)
{
    PumpUntil([] { return false; }, ms);
}

std::string ReadFileText(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int Count(const std::string& haystack, const std::string& needle)
{
    int n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size()))
        ++n;
    return n;
}

bool WriteFileText(const char* path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

}  // namespace testsupport
