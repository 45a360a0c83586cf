// The card's FAT volume as a plain image of 512-byte sectors, for outside
// checkers (fsck.fat, mtools) and for `qv70 sim fat-image`.
#pragma once

#include <string>

namespace qv70::unitsim {

// Writes the volume of the card image `cardPath` to `outPath` (created or
// replaced whole). Takes the card's lock for the copy; false with *error when
// the card cannot be read, is in use, or holds no volume.
bool ExtractFatVolume(const std::string& cardPath, const std::string& outPath, std::string* error);

} // namespace qv70::unitsim
