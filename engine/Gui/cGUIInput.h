#pragma once
// The editor's input as the GUI script sees it: the mouse, wheel and key parameters, the text editor's
// state and dropped files. A mouse event only writes parameters, then lets the window react (settle and
// flush), and none is taken while an alert is open; dropped files go straight to the script's handler.
// Message thread only.
#include "platform/common/Model/cFloatWrap.h"
#include "platform/common/Model/cStringWrap.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class cPerformanceCounter;
class iLuaWithModel;
namespace Model
{
class iStore;
}

class cGUIInput
{
public:
    // The script is the window's; iReact runs after each mouse event's writes, timed by ioCounter.
    cGUIInput(std::shared_ptr<Model::iStore> iStore, const std::shared_ptr<iLuaWithModel>& iScript,
              cPerformanceCounter& ioCounter, std::function<void()> iReact);
    cGUIInput(const cGUIInput&) = delete;
    cGUIInput& operator=(const cGUIInput&) = delete;

    // "MouseX" to "ControlCmdKeyDown".
    void bindPointer();
    // "TextEditorText" and "TextEditorIsEditing".
    void bindTextEditor();
    void unbind();

    void mouseMove(float iX, float iY);
    void mouseDown(int iButton);
    void mouseUp(int iButton);
    void mouseWheelMove(float iDeltaX, float iDeltaY);
    void filesDropped(const std::vector<std::u16string>& iPaths);
    void setTextEditorState(const std::u16string& iText, bool iFinished);
    // The modifier keys as they are now.
    void followKeys();

    // One wheel event's largest delta on either axis: 180 notches of a wheel (a notch is 50/90). A
    // script that turns something per notch then does bounded work, whatever a host or tool sends.
    static constexpr float kMaxWheelDelta = 100.0f;

private:
    void mouseEvent(const char* iContext, const char* iUnknown, const std::function<void()>& iWrite);

    std::shared_ptr<Model::iStore> fStore;
    const std::shared_ptr<iLuaWithModel>& fScript;
    cPerformanceCounter& fCounter;
    std::function<void()> fReact;
    Model::cFloatWrap fMouseX;
    Model::cFloatWrap fMouseY;
    Model::cFloatWrap fMouseDown;
    Model::cFloatWrap fRMouseDown;
    Model::cFloatWrap fMMouseDown;
    Model::cFloatWrap fMousePosChange;
    Model::cFloatWrap fMouseWheelX;
    Model::cFloatWrap fMouseWheelY;
    Model::cFloatWrap fShiftKeyDown;
    Model::cFloatWrap fControlKeyDown;
    Model::cFloatWrap fEscapeKeyDown;
    Model::cFloatWrap fControlCmdKeyDown;
    Model::cStringWrap fTextEditorText;
    Model::cFloatWrap fTextEditorIsEditing;
};
