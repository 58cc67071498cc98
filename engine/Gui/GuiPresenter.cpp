/*
 * Keeps the current presenter as an unowned pointer that starts at, and falls back to, a static
 * headless one, so GetGUIPresenter always has an object to return.
 */
#include "engine/Gui/GuiPresenter.h"

#include "platform/common/LogUtils.h"

namespace
{
class cHeadlessGUIPresenter final : public iGUIPresenter
{
public:
    std::string chooseFolder(const std::string&, const std::string&) override { return ""; }
    bool startExternalFileDrag(const std::vector<std::u16string>&, bool) override { return false; }
    void quitMessageLoop() override { LogMessage("lua quit: the message loop is not ours to stop"); }
};

cHeadlessGUIPresenter gHeadless;
iGUIPresenter* gPresenter = &gHeadless;
} // namespace

void SetGUIPresenter(iGUIPresenter* iPresenter)
{
    // Null maps back to the headless default.
    gPresenter = iPresenter ? iPresenter : &gHeadless;
}

iGUIPresenter& GetGUIPresenter()
{
    return *gPresenter;
}
