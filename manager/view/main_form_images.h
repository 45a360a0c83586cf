// The pictures of the main form, drawn by the program itself: the Play,
// Record and Stop faces of the bitmap buttons (up, down and focused) and the
// logo. Registered under the names the form's controls use.
#pragma once

namespace qv70 {

void RegisterMainFormImages();

} // namespace qv70
