// tools/blanpeer.exe started by a test: a network phone's services on loopback ports, ended with the test.
#pragma once

#include "platform/afx/AfxString.h"
#include "platform/win/UniqueHandle.h"

#include <map>
#include <string>

namespace blantest {

class BlanPeer {
public:
    BlanPeer() = default;
    ~BlanPeer();
    BlanPeer(const BlanPeer&) = delete;
    BlanPeer& operator=(const BlanPeer&) = delete;

    // Starts the peer with its options (see tools/blanpeer), its port file in folder; false when it
    // did not publish its ports within a few seconds.
    bool Start(const std::string& options, const CString& folder);
    // The port of a service by its name, or of "service-port"; 0 when unknown.
    int Port(const std::string& name) const;

private:
    UniqueHandle m_process;
    std::map<std::string, int> m_ports;
};

}  // namespace blantest
