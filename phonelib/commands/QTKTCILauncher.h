// Test-command launcher: hands test commands of a phone to its test-command instance.
#pragma once

#include "phonelib/core/QTKTypes.h"

class CQTKTCILauncher {
public:
    CQTKTCILauncher() = default;
    virtual ~CQTKTCILauncher() = default;

    // Low nibble: where the test-command tables come from; high nibble: the DIAG table.
    void SetTCMDOption(int option) { m_tcmdOption = option; }
    int GetTCMDOption() const { return m_tcmdOption; }

private:
    int m_tcmdOption = 8;
};
