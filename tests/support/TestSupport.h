// Helpers shared by the test programs: scratch folders, hidden windows, bounded message pumps.
#pragma once

#include "platform/afx/AfxString.h"

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Removes a folder with everything inside it.
void RemoveTree(const CString& folder);

// "<tag>_<unique>": a name for one test's keys and files that no other run, earlier or at the same
// time, shares (Wine gives the same process ids again from one session to the next).
CString UniqueName(const char* tag);

// A folder "<temp>\halvane_<tag>_<unique>" that this call made: never one that was there already (an
// interrupted run leaves its folders); empty when none could be made.
CString NewScratchFolder(const char* tag);

// A fresh folder under the temporary folder (NewScratchFolder), removed with its contents on
// destruction.
class ScratchDir {
public:
    explicit ScratchDir(const char* tag = "t");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const CString& Path() const { return m_path; }  // ends without '\'
    CString File(const char* name) const { return m_path + "\\" + name; }

private:
    CString m_path;
};

// A hidden window that records every registered message and WM_DEVICECHANGE it gets.
// Message-only by default, so broadcasts of other test programs on the shared desktop never reach
// it; TopLevel for tests of broadcast delivery itself.
class RecordingWindow {
public:
    enum class Kind { MessageOnly, TopLevel };
    struct Message {
        UINT id;
        WPARAM wParam;
        LPARAM lParam;
    };
    explicit RecordingWindow(Kind kind = Kind::MessageOnly);
    ~RecordingWindow();
    RecordingWindow(const RecordingWindow&) = delete;
    RecordingWindow& operator=(const RecordingWindow&) = delete;
    HWND Handle() const { return m_hwnd; }
    std::vector<Message> Received(UINT id) const;
    void Clear() { m_messages.clear(); }
    // Optional hook run inside the window procedure.
    std::function<void(UINT, WPARAM, LPARAM)> onMessage;

private:
    static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM);
    HWND m_hwnd = nullptr;
    std::vector<Message> m_messages;
};

// The bound of a wait for something that comes unless the code under test is broken: a safety net
// only, long enough for a loaded shared machine (load 40 on 8 cores runs programs ten times slower).
constexpr DWORD kEventBoundMs = 60000;

// Pumps this thread's messages until the predicate holds or the time is up; returns the predicate.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs);
void PumpFor(DWORD ms);

std::string ReadFileText(const char* path);
bool WriteFileText(const char* path, const std::string& text);
// Occurrences of a text, one after the other.
int Count(const std::string& haystack, const std::string& needle);

}  // namespace testsupport
