#pragma once
// What the GUI procedures ask of the desktop: the folder chooser, a drag of files out of the window and
// the stop of the message loop. The editor installs a presenter that shows them; without one
// (headless: tools, tests, no display) the chooser answers "" as a cancel, no drag starts, and a stop
// is only logged, which is also what a plug-in library does (its message thread serves every instance
// and the host). Message thread only.
#include <string>
#include <vector>

class iGUIPresenter
{
public:
    virtual ~iGUIPresenter() = default;
    // The chosen folder's full path, "" when the user cancels.
    virtual std::string chooseFolder(const std::string& iTitle, const std::string& iStartFolder) = 0;
    // Starts an operating-system drag of the files; true when it started.
    virtual bool startExternalFileDrag(const std::vector<std::u16string>& iPaths, bool iCanMove) = 0;
    // Asks the application's message loop to stop.
    virtual void quitMessageLoop() = 0;
};

// Not owned; null restores the headless default.
void SetGUIPresenter(iGUIPresenter* iPresenter);
iGUIPresenter& GetGUIPresenter();
