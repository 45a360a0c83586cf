#include "form.h"

namespace qv70 {

void Form::SetTitle(const std::string& title) {
    if (title == m_title)
        return;
    m_title = title;
    m_controls.Notify(kFormSelf, ControlField::Title);
}

void Form::Open() {
    if (m_opened)
        return;
    m_opened = true;
    OnInitDialog();
}

void Form::On(int id, FormEvent event, Handler handler) {
    m_handlers[{id, event}] = std::move(handler);
}

bool Form::CanUse(int id) const {
    if (m_ended || !m_controls.Contains(id))
        return false;
    const Control& control = m_controls[id];
    return control.visible && control.enabled;
}

void Form::Fire(int id, FormEvent event) {
    const auto it = m_handlers.find({id, event});
    if (it == m_handlers.end())
        return;
    const Handler handler = it->second; // the handler may replace itself
    handler();
}

bool Form::Click(int id) {
    if (!CanUse(id))
        return false;
    const Control& control = m_controls[id];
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
    const bool tooLong = control.maxLength > 0 && text.size() > static_cast<std::size_t>(control.maxLength);
    m_controls.SetText(id, tooLong ? text.substr(0, control.maxLength) : text);
    Fire(id, FormEvent::Changed);
    return true;
}

bool Form::Select(int id, int index) {
    if (!CanUse(id))
        return false;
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

void Form::EndDialog(int result) {
    if (m_ended)
        return;
    m_ended = true;
    m_result = result;
    m_controls.Notify(kFormSelf, ControlField::Ended);
}

} // namespace qv70
