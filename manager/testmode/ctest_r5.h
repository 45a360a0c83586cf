// CTestR5: the tone window (TEST5). A tone button plays that test file from
// the unit in repeating 20-second passes until another tone is chosen or the
// window closes. One loop plays every tone: a button or a channel radio
// pressed while a tone runs only records the wish, and the loop switches at
// its next check, so tones never nest.
#pragma once

#include "form.h"

#include <cstdint>
#include <string>

namespace qv70 {

class UiPort;

class CTestR5 final : public Form {
public:
    enum Id { kOk = 1, kChannelGroup, kMessage, kBgm, kFirstTone = 10 };
    static constexpr int kToneCount = 4;
    // The button and the bar of tone k (1 to 4).
    static constexpr int ButtonOfTone(int tone) { return kFirstTone + 2 * (tone - 1); }
    static constexpr int BarOfTone(int tone) { return ButtonOfTone(tone) + 1; }
    static constexpr std::uint32_t kPassMs = 20000;

    // `model`: the unit's model text, which decides the button texts, the
    // channel choice and how a tone is played.
    CTestR5(UiPort& ui, std::string model);
    // The tone playing: 0 none, 1 to 4.
    int CurrentTone() const { return m_tone; }
    // 1 MESSAGE, 0 BGM.
    int OutputOption() const { return m_option; }

protected:
    void OnCancel() override { EndDialog(kFormOk); }

private:
    void Choose(int tone);
    void ChooseChannel(int option);
    void PlayTones();
    // One 20-second pass; false once the window has closed or the program
    // is ending.
    bool RunPass(int tone, unsigned request);
    void StartTone(int tone);

    UiPort& m_ui;
    std::string m_model;
    int m_tone = 0;
    int m_wanted = 0;
    int m_option = 1;
    unsigned m_request = 0; // grows with every tone or channel choice
    bool m_playing = false;
};

} // namespace qv70
