// Drives a simulated unit the way the driver does, through its USB op table:
// vendor requests on the default pipe, files on the bulk pipes in 64-byte
// packets ending with a short one.
#pragma once

#include "sim_unit.h"
#include "unit_protocol.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv70::unitsim::test {

// The reply to one default-pipe request: the handshake and, for an IN request only, the bytes the
// unit returned.
struct ControlResult {
    UsbHandshake handshake;
    std::vector<uint8_t> data;
    // Reads bytes 0 and 1 little-endian, so data {0x34, 0x12} gives 0x1234. Fewer than two bytes,
    // as after a stalled request, give 0xFFFF; the file helpers below pass that on as a failed
    // verdict.
    uint16_t Word() const { return data.size() >= 2 ? uint16_t(data[0] | data[1] << 8) : 0xFFFF; }
};

// Every helper ends in one of the three entries of the unit's op table (Control, DataOut, DataIn),
// called with the context held in m_unit.
class UnitHost {
public:
    explicit UnitHost(SimUnit& unit) : m_unit(unit.AsUsbUnit()) {}

    ControlResult Control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                          const std::vector<uint8_t>& out = {}) {
        // The five arguments fill the setup packet in wire order: bmRequestType, bRequest, wValue,
        // wIndex, wLength.
        USB_DEFAULT_PIPE_SETUP_PACKET setup{type, request, value, index, length};
        std::vector<uint8_t> buf(out);
        // The buffer starts as the OUT payload and is grown to wLength. It keeps at least one
        // byte, so a zero-length request still hands the op a real buffer.
        buf.resize(std::max<size_t>(length, 1));
        uint16_t n = 0;
        const UsbHandshake hs = m_unit.ops->Control(m_unit.context, setup, buf.data(), &n);
        // The direction bit of bmRequestType decides what comes back: an IN request keeps the n
        // bytes the unit reported, and an OUT request keeps none.
        buf.resize(type & USB_DIR_IN ? n : 0);
        return {hs, buf};
    }
    ControlResult VendorIn(uint8_t request, uint16_t value = 0, uint16_t index = 0, uint16_t length = 2) {
        // 0xC0 is device-to-host, vendor, device recipient; the default length of 2 fits one
        // status word.
        return Control(0xC0, request, value, index, length);
    }
    ControlResult VendorOut(uint8_t request, const std::vector<uint8_t>& data, uint16_t value = 0,
                            uint16_t index = 0) {
        // 0x40 is host-to-device, vendor, device recipient; wLength is the payload size.
        return Control(0x40, request, value, index, uint16_t(data.size()), data);
    }
    // The command word travels in wValue, and the unit's reply word is the verdict.
    uint16_t Command(uint16_t command) { return VendorIn(kRqCommand, command).Word(); }
    uint16_t Status() { return VendorIn(kRqGetStatus).Word(); }

    // Configures the unit and resets the three pipes, as every open does.
    void Start() {
        // Standard SET_CONFIGURATION to the device (bmRequestType 0x00), selecting configuration
        // 1.
        Control(0x00, USB_REQUEST_SET_CONFIGURATION, 1, 0, 0);
        ResetPipes();
    }
    void ResetPipes() {
        // bmRequestType 0x02 is a standard request to an endpoint; CLEAR_FEATURE ENDPOINT_STALL
        // with the endpoint in wIndex clears a stall left on each of the three pipes.
        for (uint16_t ep : {kEpBulkIn, kEpBulkOut, kEpTxd})
            Control(0x02, USB_REQUEST_CLEAR_FEATURE, USB_FEATURE_ENDPOINT_STALL, ep, 0);
    }

    UsbHandshake Out(const uint8_t* data, uint32_t length, uint32_t* accepted) {
        return m_unit.ops->DataOut(m_unit.context, kEpBulkOut, data, length, accepted);
    }
    // Reads the bulk IN pipe by default; a caller can pass kEpTxd instead.
    UsbHandshake In(uint8_t* data, uint32_t length, uint32_t* got, uint8_t ep = kEpBulkIn) {
        return m_unit.ops->DataIn(m_unit.context, ep, data, length, got);
    }
    std::vector<uint8_t> ReadIn(uint32_t length) {
        std::vector<uint8_t> buf(length);
        uint32_t got = 0;
        // Any handshake other than Ack, such as a NAK or stall, drops the bytes that were
        // reported. ReadFile takes the empty result as the end of the data.
        if (In(buf.data(), length, &got) != UsbHandshake::Ack)
            got = 0;
        buf.resize(got);
        return buf;
    }

    uint16_t SetName(const std::string& name) {
        // The name goes out as its raw characters with no terminator.
        const auto r = VendorOut(kRqSetName, std::vector<uint8_t>(name.begin(), name.end()));
        // Only the handshake counts; a failure maps to 0xFFFF, the same value Word gives for a
        // missing reply.
        return r.handshake == UsbHandshake::Ack ? 0 : 0xFFFF;
    }
    uint16_t OpenWrite(const std::string& name) {
        if (SetName(name) != 0)
            return 0xFFFF;
        return VendorIn(kRqOpenWrite).Word();
    }
    struct WriteOutcome {
        bool stalled = false; // a data transfer failed; status says why
        uint16_t status = 0;  // GET_STATUS after the end (or after the failure)
        // The defaulted equality lets a test compare a whole expected outcome.
        bool operator==(const WriteOutcome&) const = default;
    };
    // Sends the file as the driver does: whole packets while data flows, the
    // rest (possibly nothing) as the final short packet; then the status.
    WriteOutcome WriteBody(const std::vector<uint8_t>& data, uint32_t chunk = 16384) {
        size_t done = 0;
        // This is the largest multiple of kMaxPacket within the size. With kMaxPacket at 64, 100
        // bytes give 64 whole and a 36-byte tail, while 128 bytes give 128 whole and an empty
        // tail.
        const size_t whole = data.size() - data.size() % kMaxPacket;
        uint32_t accepted = 0;
        while (done < whole) {
            // Each transfer is at most chunk bytes. Only a chunk that is a multiple of kMaxPacket
            // keeps every middle transfer made of whole packets; 16384 is 256 packets of 64.
            const uint32_t n = uint32_t(std::min<size_t>(chunk, whole - done));
            if (Out(data.data() + done, n, &accepted) != UsbHandshake::Ack)
                return {true, Status()};
            done += n;
        }
        // This is sent even when no bytes remain: the zero-length packet then marks the end of the
        // file.
        if (Out(data.data() + done, uint32_t(data.size() - done), &accepted) != UsbHandshake::Ack)
            return {true, Status()};
        return {false, Status()};
    }
    // Open verdict, or the outcome's status when the open succeeded.
    uint16_t WriteFile(const std::string& name, const std::vector<uint8_t>& data) {
        const uint16_t verdict = OpenWrite(name);
        if (verdict != 0)
            return verdict;
        const WriteOutcome o = WriteBody(data);
        // A stall is flagged by OR-ing 0xF000 into the status, so status 0x0003 after a stall
        // returns 0xF003. The same status after a clean end returns 0x0003.
        return o.stalled ? uint16_t(0xF000 | o.status) : o.status;
    }
    // SET_NAME + OPEN_READ; returns the verdict and the size.
    std::pair<uint16_t, uint32_t> OpenRead(const std::string& name) {
        if (SetName(name) != 0)
            return {0xFFFF, 0};
        // The reply is the verdict word, then the size as a 32-bit little-endian value.
        const auto r = VendorIn(kRqOpenRead, 0, 0, 6);
        // A reply of the wrong length gives 0xFFFE, which tells it apart from a failed SET_NAME
        // (0xFFFF).
        if (r.data.size() != 6)
            return {0xFFFE, 0};
        // For example, bytes 00 00 00 40 00 00 give verdict 0 and size 0x4000 (16384). The cast on
        // byte 5 keeps the shift by 24 out of int's sign bit.
        return {r.Word(), uint32_t(r.data[2] | r.data[3] << 8 | r.data[4] << 16 | uint32_t(r.data[5]) << 24)};
    }
    std::vector<uint8_t> ReadFile(const std::string& name) {
        const auto [verdict, size] = OpenRead(name);
        if (verdict != 0)
            return {};
        std::vector<uint8_t> all;
        while (all.size() < size) {
            // Asks for at most 16384 bytes per transfer, and never more than what is left of the
            // announced size.
            const auto part = ReadIn(uint32_t(std::min<size_t>(16384, size - all.size())));
            // An empty read (a stall, a NAK or a zero-length packet) ends the loop, so the result
            // can be shorter than the size the open reported.
            if (part.empty())
                break;
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }
    uint16_t Delete(const std::string& name) {
        if (SetName(name) != 0)
            return 0xFFFF;
        return VendorIn(kRqDeleteFile).Word();
    }
    // Asks for up to 32 bytes for the slot given in wValue; data holds however many the unit sent.
    ControlResult Slot(uint16_t slot) { return VendorIn(kRqGetSlotEntry, slot, 0, 32); }
    uint32_t FreeSpace() {
        const auto r = VendorIn(kRqGetFreeSpace, 0, 0, 4);
        // Any reply other than 4 bytes reads as 0, the same as a full card.
        return r.data.size() == 4
                   ? uint32_t(r.data[0] | r.data[1] << 8 | r.data[2] << 16 | uint32_t(r.data[3]) << 24)
                   : 0;
    }

private:
    UsbUnit m_unit;
};

} // namespace qv70::unitsim::test
