// The unit's commands (vendor request 0xF0): one handler per command word,
// each returning its reply word.
#include "sim_unit.h"

namespace qv70::unitsim {

// One row of the command table: the command word, the member that answers it, and whether it
// drives a physical output.
struct SimUnit::CommandHandler {
    uint16_t command;
    uint16_t (SimUnit::*handle)(uint16_t);
    bool drivesOutput = false; // acknowledged and ignored while the outputs are dead
};

// Several command words share a handler, and each such handler tells them apart by the word passed
// to it. A word with no row here is answered kUnknownCommand.
const SimUnit::CommandHandler SimUnit::kCommandHandlers[] = {
    {kCmdPlayRouting, &SimUnit::CmdPlayRouting},
    {kCmdPlayRoutingA, &SimUnit::CmdPlayRouting},
    {kCmdRestart, &SimUnit::CmdRestart},
    {kCmdLeaveTest, &SimUnit::CmdLeaveTest, true},
    {kCmdSelectOperating, &SimUnit::CmdSelectOperating},
    {kCmdSelectInputs, &SimUnit::CmdSelectInputs},
    {kCmdUnitNumber, &SimUnit::CmdUnitNumber},
    {kCmdFirmwareVersion, &SimUnit::CmdFirmwareVersion},
    {kCmdRouteBgm, &SimUnit::CmdRoute},
    {kCmdRouteMessage, &SimUnit::CmdRoute},
    {kCmdReloadCard, &SimUnit::CmdReloadCard},
    {kCmdBusyOff, &SimUnit::CmdBusy, true},
    {kCmdBusyOn, &SimUnit::CmdBusy, true},
    {kCmdLedsOff, &SimUnit::CmdLeds, true},
    {kCmdLed1, &SimUnit::CmdLeds, true},
    {kCmdLed2, &SimUnit::CmdLeds, true},
    {kCmdLed3, &SimUnit::CmdLeds, true},
    {kCmdLed4, &SimUnit::CmdLeds, true},
    {kCmdFrontLedOn, &SimUnit::CmdFrontLed, true},
    {kCmdFrontLedOff, &SimUnit::CmdFrontLed, true},
};

// Scans every row; if a word were listed twice, the last match would set the reply.
UsbHandshake SimUnit::OnCommand(const USB_DEFAULT_PIPE_SETUP_PACKET& s, uint8_t* data, uint16_t* n) {
    uint16_t reply = status::kUnknownCommand;
    for (const CommandHandler& h : kCommandHandlers)
        if (h.command == s.wValue)
            reply = h.drivesOutput && m_bench.deadOutputs ? status::kOk : (this->*h.handle)(s.wValue);
    // The handshake is always Ack, even for an unknown command; success or failure travels only in
    // the reply word.
    ReplyWord(data, s.wLength, reply, n);
    return UsbHandshake::Ack;
}

uint16_t SimUnit::CmdPlayRouting(uint16_t) {
    return status::kAccepted;
}

uint16_t SimUnit::CmdRestart(uint16_t) {
    m_panel.standalone = true;
    return status::kOk;
}

uint16_t SimUnit::CmdLeaveTest(uint16_t) {
    m_panel.leds = 0;
    m_panel.frontLed = false;
    m_panel.busyOutput = false;
    return status::kOk;
}

uint16_t SimUnit::CmdSelectOperating(uint16_t) {
    m_statusSource = StatusSource::Operating;
    return status::kOk;
}

uint16_t SimUnit::CmdSelectInputs(uint16_t) {
    m_statusSource = StatusSource::Inputs;
    return status::kOk;
}

uint16_t SimUnit::CmdUnitNumber(uint16_t) {
    // The unit number plus one goes in the high byte. For example, unit 2 answers 0x0300, and unit
    // 255 wraps to 0x0000.
    return uint16_t(((m_config.unitNumber + 1) & 0xFF) << 8);
}

uint16_t SimUnit::CmdFirmwareVersion(uint16_t) {
    return m_config.firmwareVersion;
}

uint16_t SimUnit::CmdRoute(uint16_t command) {
    m_panel.routeMessage = command == kCmdRouteMessage;
    return status::kOk;
}

uint16_t SimUnit::CmdReloadCard(uint16_t) {
    // Ends any transfer first, so an unfinished file is dropped; marking the card stale then makes
    // AcquireCard re-read it and mount the volume.
    EndTransfer();
    m_cardStale = true;
    return AcquireCard(true) == CardAccess::Ready ? status::kOk : status::kSlotNoMedia;
}

uint16_t SimUnit::CmdBusy(uint16_t command) {
    m_panel.busyOutput = command == kCmdBusyOn;
    return status::kOk;
}

uint16_t SimUnit::CmdLeds(uint16_t command) {
    if (command == kCmdLedsOff)
        m_panel.leds = 0;
    else
        m_panel.leds |= uint8_t(1u << ((command - kCmdLed1) / 2));
    return status::kOk;
}

uint16_t SimUnit::CmdFrontLed(uint16_t command) {
    m_panel.frontLed = command == kCmdFrontLedOn;
    return status::kOk;
}

} // namespace qv70::unitsim
