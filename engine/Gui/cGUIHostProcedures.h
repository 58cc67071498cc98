#pragma once
// The procedures that reach past the GUI script: the host (automation edits, the text editor, the
// wrapper), the desktop (folder choice, file drags, programs, the message loop) and the resource folders.
// Message thread only.
namespace PlugWrap
{
class iHostGUI;
}
class cGUIProcedures;

class cGUIHostProcedures
{
public:
    // The host GUI is the window's, read when a procedure runs.
    cGUIHostProcedures(cGUIProcedures& iProcedures, PlugWrap::iHostGUI* const& iHostGUI);
    cGUIHostProcedures(const cGUIHostProcedures&) = delete;
    cGUIHostProcedures& operator=(const cGUIHostProcedures&) = delete;

    void registerProcedures();

private:
    cGUIProcedures& fProcedures;
    PlugWrap::iHostGUI* const& fHostGUI;
};
