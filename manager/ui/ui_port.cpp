/*
 * Gives UiPort default modeless sessions and message pumping, message-box helpers in the shapes
 * the program uses, and tables from button sets and answers to lists and names. The defaults have
 * no window system: they only read the form's ended flag and the program exit flag.
 */
#include "ui_port.h"

#include "form.h"
#include "program_exit.h"

#include <array>
#include <utility>

namespace qv70 {

namespace {

// Nothing is processed while waiting, so the form ends only if other code ends it between WaitStep
// calls.
class FlagSession final : public ModelessSession {
public:
    explicit FlagSession(Form& form) : m_form(form) { m_form.Open(); }
    bool WaitStep() override { return m_form.Ended() || ProgramExit::Requested(); }

private:
    Form& m_form;
};

} // namespace

std::unique_ptr<ModelessSession> UiPort::OpenModeless(Form& form, const Form*) {
    return std::make_unique<FlagSession>(form);
}

bool UiPort::PumpMessages() {
    return !ProgramExit::Requested();
}

// Buttons default to OK and the caption to empty.
Answer ShowMessage(UiPort& ui, const std::string& text, MessageIcon icon) {
    return ui.MessageBox({.text = text, .icon = icon});
}

// Only Yes gives true; No, or a box closed without a button (which QtUiPort maps to No here),
// gives false.
bool AskYesNo(UiPort& ui, const std::string& text, MessageIcon icon) {
    return ui.MessageBox(
               {.text = text, .buttons = MessageButtons::YesNo, .icon = icon, .defaultAnswer = Answer::No}) ==
           Answer::Yes;
}

Answer AskYesNoCancel(UiPort& ui, const std::string& text) {
    return ui.MessageBox({.text = text,
                          .buttons = MessageButtons::YesNoCancel,
                          .icon = MessageIcon::Question,
                          .defaultAnswer = Answer::No});
}

// The spans view static arrays, so they stay valid after return. The order is the order the
// buttons are added in, and AnswerOf's last fallback takes the first one. An unknown value falls
// back to kOk, so the span is never empty.
std::span<const Answer> AnswersOf(MessageButtons buttons) {
    static constexpr std::array<Answer, 1> kOk{Answer::Ok};
    static constexpr std::array<Answer, 2> kOkCancel{Answer::Ok, Answer::Cancel};
    static constexpr std::array<Answer, 2> kYesNo{Answer::Yes, Answer::No};
    static constexpr std::array<Answer, 3> kYesNoCancel{Answer::Yes, Answer::No, Answer::Cancel};
    static constexpr std::array<Answer, 2> kRetryCancel{Answer::Retry, Answer::Cancel};
    static constexpr std::array<Answer, 3> kAbortRetryIgnore{Answer::Abort, Answer::Retry, Answer::Ignore};
    switch (buttons) {
    case MessageButtons::Ok:
        return kOk;
    case MessageButtons::OkCancel:
        return kOkCancel;
    case MessageButtons::YesNo:
        return kYesNo;
    case MessageButtons::YesNoCancel:
        return kYesNoCancel;
    case MessageButtons::RetryCancel:
        return kRetryCancel;
    case MessageButtons::AbortRetryIgnore:
        return kAbortRetryIgnore;
    }
    return kOk;
}

// "?" for a value outside the seven listed.
const char* AnswerName(Answer answer) {
    static constexpr std::array<std::pair<Answer, const char*>, 7> kNames{{
        {Answer::Ok, "OK"},
        {Answer::Cancel, "Cancel"},
        {Answer::Yes, "Yes"},
        {Answer::No, "No"},
        {Answer::Abort, "Abort"},
        {Answer::Retry, "Retry"},
        {Answer::Ignore, "Ignore"},
    }};
    for (const auto& [value, name] : kNames)
        if (value == answer)
            return name;
    return "?";
}

} // namespace qv70
