// CAboutDlg: the version dialog (Help > Version Information), modal, OK only.
#pragma once

#include "form.h"

namespace qv70 {

class CAboutDlg : public Form {
public:
    enum ControlId { IDC_ICON = 1, IDC_VERSION, IDOK_ABOUT };

    CAboutDlg();

protected:
    void OnInitDialog() override;
};

} // namespace qv70
