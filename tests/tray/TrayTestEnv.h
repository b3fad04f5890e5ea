// A tray environment of the test's own: scratch program folder and registry keys unique to this run.
#pragma once

#include "tests/support/TestSupport.h"
#include "tray/TrayEnvironment.h"

#include <string>

namespace traytest {

class TrayTestEnv {
public:
    // machineKeyExists: whether the stand-in for the product key (made by the installer) exists.
    explicit TrayTestEnv(bool machineKeyExists = true);
    ~TrayTestEnv();
    TrayTestEnv(const TrayTestEnv&) = delete;
    TrayTestEnv& operator=(const TrayTestEnv&) = delete;

    const TrayEnvironment& Env() const { return m_env; }
    CString File(const char* name) const { return m_dir.File(name); }
    std::string Read(const char* name) const { return testsupport::ReadFileText(File(name)); }
    bool Write(const char* name, const std::string& text) const { return testsupport::WriteFileText(File(name), text); }
    bool Exists(const char* name) const { return GetFileAttributesA(File(name)) != INVALID_FILE_ATTRIBUTES; }
    // A string value under this run's own keys; subkey relative to them.
    void SetString(const char* subkey, const char* name, const char* value) const;

private:
    testsupport::ScratchDir m_dir;
    CString m_regBase;
    TrayEnvironment m_env;
};

// Folder of the test program, where the fixtures are copied.
CString FixturePath(const char* name);

}  // namespace traytest
