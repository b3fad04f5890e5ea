// A phone interface that takes configuration-switch requests.
#include "platform/simphone/SimSwitchEndpoint.h"

#include <winioctl.h>
#include <ntddscsi.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace platform::device::sim {

namespace {

// Reduces switch requests in several driver formats to one target number and puts it to the switch
// plan. Submit logs the request, consults the fault plan, parses the input, asks the plan for the
// target and hands the result to the completer. Logging comes first, so Requests also shows ioctls
// that were malformed, refused or stopped by a fault.
const char* const kOps[] = {"switch", nullptr};

constexpr DWORD kSetupPacketSize = 9;
constexpr BYTE kVendorOut = 0x40;
constexpr BYTE kSwitchRequest = 0x01;
constexpr DWORD kSetupReplySize = 5;
constexpr DWORD kImagingSize = 20;
constexpr DWORD kHostControllerBlock = 12;
constexpr UCHAR kSwitchCdbLength = 13;
constexpr UCHAR kSwitchOpcode = 0xD6;

DWORD SetupPacket(const Bytes& in, unsigned& target)
{
    if (in.size() != kSetupPacketSize || in[0] != kVendorOut || in[1] != kSwitchRequest) return ERROR_INVALID_PARAMETER;
    target = ReadLe16(&in[4]);
    return ERROR_SUCCESS;
}

DWORD ScsiPassThrough(const Bytes& in, unsigned& target)
{
    SCSI_PASS_THROUGH spt{};
    // The size must match this build's structure, whose layout differs between 32-bit and 64-bit.
    // The bytes are copied into a local structure before its fields are read.
    if (in.size() != sizeof(spt)) return ERROR_INVALID_PARAMETER;
    std::memcpy(&spt, in.data(), sizeof(spt));
    if (spt.Length != sizeof(spt) || spt.CdbLength != kSwitchCdbLength || spt.Cdb[0] != kSwitchOpcode)
        return ERROR_INVALID_PARAMETER;
    target = spt.Cdb[10];
    return ERROR_SUCCESS;
}

}  // namespace

SimSwitchEndpoint::SimSwitchEndpoint(const SimEndpointConfig& config) : m_plan(config)
{
    m_behaviour.Configure(config, kOps);
}

SimSwitchEndpoint::~SimSwitchEndpoint()
{
    Cancel();
}

// Output may already be filled when an error is returned; Submit discards it then.
DWORD SimSwitchEndpoint::Parse(const SimRequest& request, unsigned& target, bool& switches, Bytes& output)
{
    const Bytes& in = request.input;
    switches = true;
    switch (request.code) {
        case kIoctlVendorRequest:
        case kIoctlModemFilter:
            output.assign(std::min(kSetupReplySize, request.outputCapacity), 0);
            return SetupPacket(in, target);
        case kIoctlImaging:
            // Byte 16 must be 1, and the target is the little-endian word at bytes 12 to 15.
            if (in.size() != kImagingSize || in[16] != 1) return ERROR_INVALID_PARAMETER;
            target = ReadLe32(&in[12]);
            return ERROR_SUCCESS;
        case kIoctlSwitchParent:
            if (in.size() != 1 || request.outputCapacity < 1) return ERROR_INVALID_PARAMETER;
            target = in[0];
            output.assign(1, in[0]);
            return ERROR_SUCCESS;
        case kIoctlScsiPassThrough:
            return ScsiPassThrough(in, target);
        case kIoctlHostController:
            if (in.size() != kHostControllerBlock || request.outputCapacity < kHostControllerBlock)
                return ERROR_INVALID_PARAMETER;
            target = ReadLe32(&in[0]);
            // The first word is both command and target: 80 00 00 00 reads as 128, so the plan
            // needs a "switch.128" entry. Other values are echoed back successfully without asking
            // the plan.
            switches = target == kHostControllerSwitch;
            output = in;
            return ERROR_SUCCESS;
        default:
            return ERROR_INVALID_FUNCTION;
    }
}

void SimSwitchEndpoint::Submit(const SimRequest& request, SimCompletion done)
{
    if (request.kind != SimRequest::Kind::Ioctl) {
        done(ERROR_INVALID_FUNCTION, {});
        return;
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_requests.push_back({request.code, request.input});
    }
    SimAction action = m_behaviour.Next("switch");
    if (!action.ReachesPhone()) {
        m_completer.Finish(action, std::move(done), ERROR_SUCCESS, {});
        return;
    }
    unsigned target = 0;
    bool switches = false;
    Bytes output;
    DWORD error = Parse(request, target, switches, output);
    // The checks run in this order so that a malformed request never counts in the plan. A
    // well-formed one for an unknown target fails with ERROR_GEN_FAILURE.
    if (error == ERROR_SUCCESS && switches && !m_plan.Request(target)) error = ERROR_GEN_FAILURE;
    // The plan's delay replaces only a plain answer, and it also holds back failures.
    if (action.kind == SimAction::Kind::Answer && m_plan.AnswerDelayMs() > 0)
        action = SimAction::Late(m_plan.AnswerDelayMs());
    m_completer.Finish(action, std::move(done), error, error == ERROR_SUCCESS ? std::move(output) : Bytes());
}

void SimSwitchEndpoint::Cancel()
{
    m_completer.CancelAll();
}

std::vector<SimSwitchEndpoint::Received> SimSwitchEndpoint::Requests() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_requests;
}

}  // namespace platform::device::sim
