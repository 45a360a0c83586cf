/*
 * Looks up an entry of kUnitModels by model text or by code with a linear scan, returning the
 * first match or nothing.
 */
#include "unit_models.h"

namespace qv70::unitsim {

std::optional<UnitModel> ModelByName(std::string_view name) {
    for (const UnitModel& m : kUnitModels)
        if (m.name == name)
            return m;
    return std::nullopt;
}

std::optional<UnitModel> ModelByCode(uint8_t code) {
    for (const UnitModel& m : kUnitModels)
        if (m.code == code)
            return m;
    return std::nullopt;
}

} // namespace qv70::unitsim
