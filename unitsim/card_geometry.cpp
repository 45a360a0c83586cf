/*
 * Looks up kCardGeometries either by nominal megabytes or by image byte count (pages times 528
 * bytes). A value that matches no entry gives nullopt.
 */
#include "card_geometry.h"

namespace qv70::unitsim {

std::optional<CardGeometry> GeometryForSize(uint32_t sizeMb) {
    for (const CardGeometry& g : kCardGeometries)
        if (g.sizeMb == sizeMb)
            return g;
    return std::nullopt;
}

std::optional<CardGeometry> GeometryForImageBytes(uint64_t bytes) {
    for (const CardGeometry& g : kCardGeometries)
        if (g.ImageBytes() == bytes)
            return g;
    return std::nullopt;
}

} // namespace qv70::unitsim
