/*
 * Lays out the version dialog's icon, version text and default OK button, with OK ending it as
 * kFormOk; when the dialog opens, its title and version text are replaced.
 */
#include "about_dlg.h"

namespace qv70 {

CAboutDlg::CAboutDlg() : Form("About QV70man", {235, 55}) {
    ControlTable& c = Controls();
    c.Add({.id = IDC_ICON, .kind = ControlKind::Picture, .rect = {11, 17, 20, 20}, .text = "program-icon"});
    c.Add({.id = IDC_VERSION, .kind = ControlKind::Static, .rect = {40, 20, 119, 8}, .text = "QV70man"});
    c.Add({.id = IDOK_ABOUT,
           .kind = ControlKind::Button,
           .rect = {178, 7, 50, 14},
           .text = "OK",
           .isDefault = true});
    On(IDOK_ABOUT, FormEvent::Clicked, [this] { EndDialog(kFormOk); });
}

void CAboutDlg::OnInitDialog() {
    SetTitle("Version Information QV70man");
    Controls().SetText(IDC_VERSION, "QV70man Version 5.00");
}

} // namespace qv70
