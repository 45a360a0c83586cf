// Shows a form as a dialog: modal, or modeless with its owner disabled and
// the caller waiting on the one thread until the form ends. Either wait ends
// when the form ends, when the window is closed, and when the program exits;
// it never spins.
#pragma once

#include "form.h"

#include <memory>

class QWidget;

namespace qv70 {

enum class FormDialogMode { Modal, ModelessUntilClosed };

// The form's result, or 0 when the program ended first.
int RunFormDialog(Form& form, FormDialogMode mode, QWidget* owner);

// A form's window shown modeless (a window of its own, kept above `owner`),
// with the owner disabled, for the life of the object; the opener lets events
// through itself (its wait step).
class ModelessFormWindow {
public:
    ModelessFormWindow(Form& form, QWidget* owner);
    ~ModelessFormWindow();
    ModelessFormWindow(const ModelessFormWindow&) = delete;
    ModelessFormWindow& operator=(const ModelessFormWindow&) = delete;

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace qv70
