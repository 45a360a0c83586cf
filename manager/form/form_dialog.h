// Shows a form as a dialog: modal, or modeless with its owner disabled and
// the caller waiting on the one thread until the form ends. Either wait ends
// when the form ends, when the window is closed, and when the program exits;
// it never spins.
#pragma once

#include "form.h"

class QWidget;

namespace qv70 {

enum class FormDialogMode { Modal, ModelessUntilClosed };

// The form's result, or 0 when the program ended first.
int RunFormDialog(Form& form, FormDialogMode mode, QWidget* owner);

} // namespace qv70
