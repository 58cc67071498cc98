#pragma once
// The host GUI of guisnap: prints each call on standard output. Its stand-in browser asks the window's
// browser record before each page, as an editor's browser does, and prints the pages it may show.
#include "platform/PlugWrap/iGUI.h"

#include <cstdio>

class cPrintingHostGUI : public PlugWrap::iHostGUI
{
public:
    explicit cPrintingHostGUI(std::FILE* iOut) : fOut(iOut) {}
    void repaint(int iX, int iY, int iWidth, int iHeight) override;
    PlugWrap::iWebBrowser* createWebBrowser(int iX, int iY, int iWidth, int iHeight,
                                            PlugWrap::iWebBrowserEvents* iEvents) override;
    void showTextEditor(int iX, int iY, int iWidth, int iHeight, const std::u16string& iText, bool iMultiLine,
                        int iMaxLength) override;

    // A repaint was asked for since the last paint.
    bool takePaintRequest()
    {
        const bool requested = fPaintRequested;
        fPaintRequested = false;
        return requested;
    }

private:
    std::FILE* fOut;
    bool fPaintRequested = false;
};
