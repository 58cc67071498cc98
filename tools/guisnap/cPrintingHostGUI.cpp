/*
 * Prints each host GUI call as one line on the given stream. repaint also sets the flag that
 * takePaintRequest clears, and each browser it creates prints a "goto" line only for pages the
 * window's events accept.
 */
#include "tools/guisnap/cPrintingHostGUI.h"

#include "platform/common/StringUtils.h"

namespace
{
class cPrintingBrowser : public PlugWrap::iWebBrowser
{
public:
    cPrintingBrowser(std::FILE* iOut, PlugWrap::iWebBrowserEvents* iEvents) : fOut(iOut), fEvents(iEvents) {}
    void goToURL(const std::string& iUrl) override
    {
        // A page that locationChangeRequest refuses leaves no line.
        if (fEvents->locationChangeRequest(iUrl))
            std::fprintf(fOut, "goto %s\n", iUrl.c_str());
    }

private:
    std::FILE* fOut;
    PlugWrap::iWebBrowserEvents* fEvents;
};
} // namespace

void cPrintingHostGUI::repaint(int iX, int iY, int iWidth, int iHeight)
{
    std::fprintf(fOut, "repaint %d %d %d %d\n", iX, iY, iWidth, iHeight);
    fPaintRequested = true;
}

PlugWrap::iWebBrowser* cPrintingHostGUI::createWebBrowser(int iX, int iY, int iWidth, int iHeight,
                                                          PlugWrap::iWebBrowserEvents* iEvents)
{
    std::fprintf(fOut, "browser %d %d %d %d\n", iX, iY, iWidth, iHeight);
    // Each call allocates a new browser that writes to this same stream.
    return new cPrintingBrowser(fOut, iEvents);
}

void cPrintingHostGUI::showTextEditor(int iX, int iY, int iWidth, int iHeight, const std::u16string& iText,
                                      bool, int iMaxLength)
{
    std::fprintf(fOut, "texteditor %d %d %d %d %d %s\n", iX, iY, iWidth, iHeight, iMaxLength,
                 UTF8FromWideString(iText).c_str());
}
