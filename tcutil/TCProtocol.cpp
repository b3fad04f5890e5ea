// The codec base and creation of codecs by class name.
#include "tcutil/TCProtocol.h"

#include "tcutil/ETMProtocol.h"
#include "tcutil/SCIProtocol.h"
#include "tcutil/TAVXProtocol.h"

#include <cstring>

// Creates packet codecs by class name and supplies the behaviour they inherit.
// CreateProtocolByName searches a fixed table and calls the matching factory, handing ownership of
// a new codec to the caller. The base Encode and Decode succeed without writing anything, not even
// the length, so real work needs a derived class. PutPayload is a helper for placing support data
// in a packet.
C_TCIStatus C_Protocol::Encode(int, int, int, const BYTE*, int, BYTE*, int, int*)
{
    return C_TCIStatus();
}

C_TCIStatus C_Protocol::Decode(const CByteArray&, C_TCIStringArray&)
{
    return C_TCIStatus();
}

CString C_Protocol::GetErrorText(int)
{
    return CString();
}

bool tcutil::PutPayload(const BYTE* data, int length, int headerSize, BYTE* out, int capacity, int* outLength)
{
    // Subtracting the header avoids an overflow in length + headerSize: 10 bytes behind a 4-byte
    // header need a capacity of 14.
    if (!out || capacity <= 0 || !outLength || !ValidSupportData(data, length) || capacity - headerSize < length)
        return false;
    // A length of 0 is valid with a null pointer, which memcpy must not be given.
    if (length) std::memcpy(out + headerSize, data, static_cast<size_t>(length));
    *outLength = length + headerSize;
    return true;
}

namespace {
template <typename T>
std::unique_ptr<C_Protocol> Make()
{
    return std::make_unique<T>();
}

struct CodecClass {
    const char* name;
    std::unique_ptr<C_Protocol> (*create)();
};

const CodecClass kCodecClasses[] = {
    {"C_Protocol", &Make<C_Protocol>},
    {"C_R9V_Protocol", &Make<C_R9V_Protocol>},
    {"C_TAVX_Protocol", &Make<C_TAVX_Protocol>},
    {"C_SCIProtocol", &Make<C_SCIProtocol>},
    {"C_CDMA_SCIProtocol", &Make<C_CDMA_SCIProtocol>},
    {"C_R9V_SCIProtocol", &Make<C_R9V_SCIProtocol>},
    {"C_ETM_Protocol", &Make<C_ETM_Protocol>},
};
}  // namespace

std::unique_ptr<C_Protocol> CreateProtocolByName(const char* className)
{
    if (!className) return nullptr;
    for (const CodecClass& c : kCodecClasses)
        if (std::strcmp(c.name, className) == 0) return c.create();
    return nullptr;
}
