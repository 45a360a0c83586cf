// The labels the main view shows beside slots 0 to 3, by model.
#pragma once

#include <string>
#include <string_view>

namespace qv70 {

// The label of `slot` (0 to 3) for `model`; "" for a slot the model does not
// use (slot 3 of the MC-70QV) and for a model without labels of its own.
std::string_view SlotLabel(std::string_view model, int slot);

} // namespace qv70
