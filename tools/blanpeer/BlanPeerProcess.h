// blanpeer.exe started by a test or a benchmark: a network phone's services on loopback ports, ended
// with its owner (or, at the latest, after its lifetime).
#pragma once

#include "platform/afx/AfxString.h"
#include "platform/win/UniqueHandle.h"

#include <map>
#include <string>

namespace blanpeer {

class BlanPeerProcess {
public:
    BlanPeerProcess() = default;
    ~BlanPeerProcess();
    BlanPeerProcess(const BlanPeerProcess&) = delete;
    BlanPeerProcess& operator=(const BlanPeerProcess&) = delete;

    // Starts exe (empty: HALVANE_BLANPEER_EXE, else blanpeer.exe beside this program) with its
    // options (BlanPeer.cpp), its port file in folder; false when it did not publish its ports
    // within a few seconds.
    bool Start(const std::string& options, const CString& folder, std::string exe = std::string());
    // The port of a service by its name, or of "service-port"; 0 when unknown.
    int Port(const std::string& name) const;
    // Why the last Start failed.
    const std::string& Failure() const { return m_failure; }

private:
    // True once the port file could be read and names the service port.
    bool ReadPorts(const std::string& portFile);
    bool Fail(const std::string& why);

    UniqueHandle m_process;
    std::map<std::string, int> m_ports;
    std::string m_failure;
};

}  // namespace blanpeer
