// The unit's own requests on the default pipe: which handler answers which
// vendor request, in which direction.
#include "sim_unit.h"

namespace qv70::unitsim {

struct SimUnit::VendorHandler {
    uint8_t request;
    bool in; // direction of the data stage
    UsbHandshake (SimUnit::*handle)(const USB_DEFAULT_PIPE_SETUP_PACKET&, uint8_t*, uint16_t*);
};

const SimUnit::VendorHandler SimUnit::kVendorHandlers[] = {
    {kRqReadRange, false, &SimUnit::OnReadRange},   {kRqReadPage, true, &SimUnit::OnReadPage},
    {kRqWritePageAlt, true, &SimUnit::OnWritePage}, {kRqEraseBlock, true, &SimUnit::OnEraseBlock},
    {kRqWritePage, true, &SimUnit::OnWritePage},    {kRqGetMediaId, true, &SimUnit::OnGetMediaId},
    {kRqFormat, true, &SimUnit::OnFormat},          {kRqSetMode, true, &SimUnit::OnSetMode},
    {kRqCommand, true, &SimUnit::OnCommand},        {kRqGetSlotEntry, true, &SimUnit::OnGetSlotEntry},
    {kRqOpenRead, true, &SimUnit::OnOpenRead},      {kRqOpenWrite, true, &SimUnit::OnOpenWrite},
    {kRqDeleteFile, true, &SimUnit::OnDeleteFile},  {kRqGetFreeSpace, true, &SimUnit::OnGetFreeSpace},
    {kRqSetName, false, &SimUnit::OnSetName},       {kRqGetStatus, true, &SimUnit::OnGetStatus},
};

// A staged failure: the request stalls as an unknown one would.
bool SimUnit::FailsNow(const USB_DEFAULT_PIPE_SETUP_PACKET& setup) {
    const BenchControls& b = m_bench;
    if (b.failRequest != setup.bRequest || (b.failValue && b.failValue != setup.wValue) || b.failTimes == 0)
        return false;
    if (m_bench.failTimes > 0)
        --m_bench.failTimes;
    return true;
}

// Requests of another type or recipient, unknown codes and the wrong
// direction all stall, as the firmware knows nothing else to do with them.
UsbHandshake SimUnit::VendorRequest(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, uint8_t* data,
                                    uint16_t* transferred) {
    if ((setup.bmRequestType & (USB_TYPE_MASK | USB_RECIPIENT_MASK)) !=
        (USB_TYPE_VENDOR | USB_RECIPIENT_DEVICE))
        return UsbHandshake::Stall;
    if (FailsNow(setup))
        return UsbHandshake::Stall;
    const bool in = setup.bmRequestType & USB_DIR_IN;
    for (const VendorHandler& h : kVendorHandlers)
        if (h.request == setup.bRequest)
            return h.in == in ? (this->*h.handle)(setup, data, transferred) : UsbHandshake::Stall;
    return UsbHandshake::Stall;
}

} // namespace qv70::unitsim
