// Names of the NTSTATUS values, for diagnostics.
#include "nt_status.h"

#include <cstdio>

namespace {

struct StatusName {
    NTSTATUS status;
    const char* name;
};

#define QV70_NT_STATUS_ROW(name, value) {NtStatus(value), #name},
// One row is generated for each entry of the status table, so every constant declared in
// nt_status.h has a name here.
constexpr StatusName kStatusNames[] = {QV70_NT_STATUS_TABLE(QV70_NT_STATUS_ROW)};
#undef QV70_NT_STATUS_ROW

} // namespace

const char* NtStatusName(NTSTATUS status) {
    for (const StatusName& row : kStatusNames)
        if (row.status == status)
            return row.name;
    // Unknown values are written to a per-thread buffer, so the returned text stays valid only
    // until that thread formats another unknown value.
    thread_local char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}
