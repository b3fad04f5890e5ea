// tinyextract: an archive extractor with the console syntax the update worker uses,
//   sevenza x -aoa <archive> -o<folder>
// over archives of our own: the line "HALVANE-ARCHIVE", then per file its name and its size on one
// line each, then its bytes. The content "HALVANE-ARCHIVE-HANG" makes it hang (ending by itself after
// 30 s). Its command line goes to HALVANE_RECORDER_LOG like the recorder's. Exit 0 when extracted,
// 2 for a bad command line or archive.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Narrow(const wchar_t* w)
{
    int n = WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_ACP, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

void Record()
{
    char log[1024] = {};
    if (!GetEnvironmentVariableA("HALVANE_RECORDER_LOG", log, sizeof(log))) return;
    FILE* f = std::fopen(log, "ab");
    if (!f) return;
    std::fprintf(f, "sevenza.exe|-|%s\n", GetCommandLineA());
    std::fclose(f);
}

bool ReadLine(const std::string& data, size_t& at, std::string& line)
{
    size_t end = data.find('\n', at);
    if (end == std::string::npos) return false;
    line = data.substr(at, end - at);
    at = end + 1;
    return true;
}

int Extract(const std::string& archive, const std::string& folder)
{
    FILE* f = std::fopen(archive.c_str(), "rb");
    if (!f) return 2;
    std::string data;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) data.append(buf, n);
    std::fclose(f);
    if (data.rfind("HALVANE-ARCHIVE-HANG", 0) == 0) {
        Sleep(30000);
        return 0;
    }
    size_t at = 0;
    std::string line;
    if (!ReadLine(data, at, line) || line != "HALVANE-ARCHIVE") return 2;
    std::string name;
    while (ReadLine(data, at, name)) {
        if (!ReadLine(data, at, line)) return 2;
        size_t size = std::strtoul(line.c_str(), nullptr, 10);
        if (at + size > data.size() || name.find_first_of("\\/:") != std::string::npos) return 2;
        FILE* out = std::fopen((folder + "\\" + name).c_str(), "wb");
        if (!out) return 2;
        std::fwrite(data.data() + at, 1, size, out);
        std::fclose(out);
        at += size;
    }
    return 0;
}

}  // namespace

int main()
{
    Record();
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc != 5 || std::wstring(argv[1]) != L"x" || std::wstring(argv[2]) != L"-aoa" ||
        std::wstring(argv[4]).rfind(L"-o", 0) != 0)
        return 2;
    return Extract(Narrow(argv[3]), Narrow(argv[4] + 2));
}
