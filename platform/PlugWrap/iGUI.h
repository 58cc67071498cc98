#pragma once
// The plug-in window as the editor sees it, and the editor services given to the window. Message
// thread only. Coordinates are editor pixels from the top left.
#include "platform/PlugWrap/cGUIUpdateRegion.h"
#include "platform/PlugWrap/iWebBrowser.h"

#include <string>
#include <vector>

namespace PlugWrap
{
class iGUI
{
public:
    virtual ~iGUI() = default;
    // Sent only when the position changed.
    virtual void mouseMove(float iX, float iY) = 0;
    // Buttons: 0 left, 1 right, 2 middle.
    virtual void mouseDown(float iX, float iY, int iButton) = 0;
    virtual void mouseUp(float iX, float iY, int iButton) = 0;
    // Deltas already scaled by the editor.
    virtual void mouseWheelMove(float iX, float iY, float iDeltaX, float iDeltaY) = 0;
    // Appends one region per rectangle repainted; the caller empties the list first and copies the
    // pixels of each region.
    virtual void draw(int iX, int iY, int iWidth, int iHeight, std::vector<cGUIUpdateRegion>& oRegions) = 0;
    virtual void filesDropped(float iX, float iY, const std::vector<std::u16string>& iPaths) = 0;
    // iFinished false while typing; true when the edit ended (accepted, or rejected with the text it was
    // opened with).
    virtual void setTextEditorState(const std::u16string& iText, bool iFinished) = 0;
};

class iHostGUI
{
public:
    virtual ~iHostGUI() = default;
    // The next paint calls draw.
    virtual void repaint(int iX, int iY, int iWidth, int iHeight) = 0;
    // A browser child over the rectangle; the caller owns it, the events object outlives it.
    virtual iWebBrowser* createWebBrowser(int iX, int iY, int iWidth, int iHeight,
                                          iWebBrowserEvents* iEvents) = 0;
    // iMaxLength 0 or less: unlimited.
    virtual void showTextEditor(int iX, int iY, int iWidth, int iHeight, const std::u16string& iText,
                                bool iMultiLine, int iMaxLength) = 0;
};
} // namespace PlugWrap

// How a window handle tells its maker that the editor has destroyed it.
class iPlugWrapRebootProxy_Callbacks
{
public:
    virtual void guiClosed() = 0;
    virtual ~iPlugWrapRebootProxy_Callbacks() = default;
};
