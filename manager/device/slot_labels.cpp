/*
 * Maps a model text and a slot number to a label through a fixed table; three models share the
 * numbered labels.
 */
#include "slot_labels.h"

#include <array>

namespace qv70 {

namespace {

struct ModelLabels {
    std::string_view model;
    std::array<std::string_view, 4> labels;
};

constexpr std::array<std::string_view, 4> kNumbered{"No.1:", "No.2:", "No.3:", "No.4:"};

constexpr ModelLabels kLabels[] = {
    {"QV-70A", {"MESSAGE A:", "MESSAGE B:", "BGM A:", "BGM B:"}},
    {"MC-70QV", {"Announce:", "CHIME A:", "CHIME B:", ""}},
    {"QV-70R", kNumbered},
    {"QV-70S", kNumbered},
    {"M-70S", kNumbered},
};

} // namespace

std::string_view SlotLabel(std::string_view model, int slot) {
    // The range check comes first, so the index into the four labels stays in bounds; models match
    // exactly, case included.
    if (slot < 0 || slot > 3)
        return {};
    for (const ModelLabels& entry : kLabels)
        if (entry.model == model)
            return entry.labels[size_t(slot)];
    return {};
}

} // namespace qv70
