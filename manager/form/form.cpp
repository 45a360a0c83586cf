/*
 * Carries out a user's actions on a form: each action first checks that a real user could reach
 * the control, then updates the control table, then runs the handler registered for that id and
 * event. Drops pass their paths through a member that is filled only for the length of the handler
 * call. The form's own title and ending reach the Qt layer as notices with the id kFormSelf.
 */
#include "form.h"

namespace qv70 {

namespace {

// The bytes of the first `maxChars` characters of a UTF-8 text: a limit
// counts characters, as the edit control does, and a cut never leaves half
// of one.
std::size_t Utf8PrefixBytes(const std::string& text, std::size_t maxChars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
        // Only lead bytes count; the cut falls on the lead byte of the character after the limit.
        // For "héllo" (é is two bytes) and a limit of 2: h is character 0, é character 1, its
        // continuation is skipped, and the l at byte 3 returns 3, giving "hé".
        if (!continuation && chars++ == maxChars)
            return i;
    }
    // A text with at most `maxChars` characters is kept whole.
    return text.size();
}

} // namespace

void Form::SetTitle(const std::string& title) {
    if (title == m_title)
        return;
    m_title = title;
    m_controls.Notify(kFormSelf, ControlField::Title);
}

void Form::Open() {
    if (m_opened)
        return;
    // Set before OnInitDialog, so an Open made from inside the initialisation does nothing.
    m_opened = true;
    OnInitDialog();
}

void Form::On(int id, FormEvent event, Handler handler) {
    // A second registration for the same id and event replaces the first.
    m_handlers[{id, event}] = std::move(handler);
}

bool Form::CanUse(int id) const {
    // Unknown ids give false here instead of throwing from the table lookup.
    if (m_ended || !m_controls.Contains(id))
        return false;
    const Control& control = m_controls[id];
    return control.visible && control.enabled;
}

void Form::Fire(int id, FormEvent event) {
    const auto it = m_handlers.find({id, event});
    if (it == m_handlers.end())
        return;
    // Copied so that a handler calling On for its own id and event does not destroy the function
    // that is running.
    const Handler handler = it->second; // the handler may replace itself
    handler();
}

bool Form::Click(int id) {
    if (!CanUse(id))
        return false;
    const Control& control = m_controls[id];
    const bool indicator = control.kind == ControlKind::CheckBox || control.kind == ControlKind::Radio;
    if (indicator && control.readOnly)
        return false; // set by the program only
    if (control.kind == ControlKind::CheckBox)
        m_controls.SetCheck(id, !control.checked);
    else if (control.kind == ControlKind::Radio)
        m_controls.SetCheck(id, true);
    Fire(id, FormEvent::Clicked);
    return true;
}

bool Form::Type(int id, const std::string& text) {
    if (!CanUse(id) || m_controls[id].readOnly)
        return false;
    const Control& control = m_controls[id];
    const bool limited = control.maxLength > 0;
    // The limit counts characters: with maxLength 2, "héllo" is stored as "hé"; Changed fires even
    // when the stored text is unchanged.
    m_controls.SetText(id, limited ? text.substr(0, Utf8PrefixBytes(text, std::size_t(control.maxLength)))
                                   : text);
    Fire(id, FormEvent::Changed);
    return true;
}

bool Form::Select(int id, int index) {
    if (!CanUse(id))
        return false;
    // The index is clamped by the table, and Changed fires whether or not the value moved.
    m_controls.SetValue(id, index);
    Fire(id, FormEvent::Changed);
    return true;
}

bool Form::Focus(int id) {
    if (!CanUse(id))
        return false;
    Fire(id, FormEvent::FocusIn);
    return true;
}

void Form::OnDrop(int id, DropHandler handler) {
    On(id, FormEvent::Dropped, [this, handler = std::move(handler)] {
        // Moved out so that the member is empty while the handler runs; the handler works on its
        // own copy.
        const std::vector<std::string> paths = std::move(m_droppedPaths);
        handler(paths);
    });
}

bool Form::CanDrop(int id) const {
    return CanUse(id) && m_controls[id].acceptsFiles && DropsAllowed();
}

bool Form::Drop(int id, const std::vector<std::string>& paths) {
    if (paths.empty() || !CanDrop(id))
        return false;
    m_droppedPaths = paths;
    Fire(id, FormEvent::Dropped);
    // Cleared after Fire too, so that no paths are left over when no Dropped handler was
    // registered.
    m_droppedPaths.clear();
    return true;
}

bool Form::Commit(int id) {
    if (!CanUse(id))
        return false;
    Fire(id, FormEvent::Committed);
    return true;
}

bool Form::Step(int id, int delta) {
    if (!CanUse(id))
        return false;
    // The delta itself becomes the value, not a running total: two up steps leave 1, and the
    // second Changed still fires.
    m_controls.SetValue(id, delta);
    Fire(id, FormEvent::Changed);
    return true;
}

void Form::EndDialog(int result) {
    if (m_ended)
        return;
    m_ended = true;
    // The result is stored before the notice, so a dialog that is told the form ended reads it
    // through Result().
    m_result = result;
    m_controls.Notify(kFormSelf, ControlField::Ended);
}

} // namespace qv70
