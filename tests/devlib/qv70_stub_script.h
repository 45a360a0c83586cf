// The script of the stub unit driver: what it answers to each control code,
// to create, read and write, and what it last received.  Plain types only,
// so that tests on the user-mode side can fill it.  The driver module exports
// Qv70StubScriptOf(), which returns its one script.
#pragma once

#include <cstdint>

struct Qv70StubReply {
    bool set = false;        // not set: STATUS_INVALID_DEVICE_REQUEST
    std::int32_t status = 0; // the NTSTATUS to complete with
    std::uint32_t info = 0;  // bytes returned (at most the caller's output length)
    std::uint8_t bytes[600] = {};
};

struct Qv70StubScript {
    // By function: 0x400-0x408 at 0-8, 0x800-0x806 at 9-15.
    Qv70StubReply replies[16];
    // IOCTL_QV70_COMMAND by command word (below 64), before replies[0]:
    // a set word answers with success and 2 bytes.
    bool commandSet[64] = {};
    std::uint16_t commandReply[64] = {};
    int commandsSent = 0;
    std::int32_t createStatus = 0; // for a create with a file name
    std::uint32_t readShortBy = 0; // reads complete with this many bytes less
    std::uint32_t writeShortBy = 0;
    std::uint8_t readFill = 'R';

    // What the driver saw.
    int openHandles = 0;
    int creates = 0;
    int controls = 0;
    std::uint32_t lastCode = 0;
    std::uint32_t lastInputLength = 0;
    std::uint8_t lastInput[600] = {};
    std::uint32_t lastAccess = 0;
    char lastFileName[128] = {};
    std::uint64_t bytesWritten = 0;
};

constexpr int Qv70StubSlot(std::uint32_t code) {
    const std::uint32_t function = (code >> 2) & 0xFFF;
    return function >= 0x800 ? int(function - 0x800 + 9) : int(function - 0x400);
}

using Qv70StubScriptFn = Qv70StubScript* (*)();
