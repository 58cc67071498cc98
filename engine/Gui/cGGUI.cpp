/*
 * Owns the instance's scripted window and the list of editor proxies handed out for it. openWindow
 * opens the window and makes a new proxy on each call. A proxy's destructor marks itself as the
 * closing one and calls guiClosed, which drops it from the list, makes the newest remaining proxy
 * current, and closes the window once the list is empty. Destruction detaches the remaining
 * proxies so they stop reporting.
 */
#include "engine/Gui/cGGUI.h"

#include "engine/Gui/cLuaGGUIWindow.h"

#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

cGGUI::cGGUI()
{
    QRV_TRACE_SCOPE("cGGUI::cGGUI");
}

cGGUI::~cGGUI()
{
    // Detaching first keeps a proxy the host destroys later from calling guiClosed on a freed
    // manager.
    for (cGUIProxy* proxy : fLiveProxies)
        proxy->detach();
    fLiveProxies.clear();
    fWindow.reset();
    fStore.reset();
}

int cGGUI::getPendingWorkCount()
{
    return fWindow ? fWindow->getPendingWorkCount() : 0;
}

void cGGUI::idle()
{
    if (fWindow)
        fWindow->idle();
}

std::string cGGUI::stampBuild(const std::string& iVersion, const char* iDate)
{
    if (iVersion.find("build") != std::string::npos)
        return iVersion;
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char month[8] = {};
    int day = 0;
    int year = 0;
    // Worked: "Sep  2 2013" reads Sep, 2 and 2013 and gives "130902"; a month matching no name, or
    // text that fails to parse, leaves zeros in those places.
    std::sscanf(iDate, "%7s %d %d", month, &day, &year);
    int monthNumber = 0;
    for (int m = 0; m < 12; ++m)
        if (std::strcmp(month, kMonths[m]) == 0)
            monthNumber = m + 1;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02d%02d%02d", year % 100, monthNumber, day % 100);
    return iVersion + " build " + digits;
}

void cGGUI::init(const std::shared_ptr<Model::iStore>& iStore,
                 const std::shared_ptr<Model::iObserverHandle>& iBlockHandleA,
                 const std::shared_ptr<Model::iObserverHandle>& iBlockHandleB, iQuilloInstance* iInstance)
{
    fStore = iStore;
    fWindow = std::make_shared<cLuaGGUIWindow>(iInstance, iStore, iBlockHandleA, iBlockHandleB);
    const int id = Model::findOrCreateStringObject(fStore, "KWVersion", "0.0");
    std::string version;
    fStore->getString(id, version);
    const std::string stamped = stampBuild(version, __DATE__);
    // Written only when stamping changed the text, so a version already holding "build" is left
    // untouched.
    if (stamped != version)
        fStore->setString(id, stamped.c_str(), -1);
}

PlugWrap::iGUI* cGGUI::openWindow(PlugWrap::iHost*, PlugWrap::iHostGUI* iHostGUI)
{
    QRV_TRACE_SCOPE("cGGUI::openWindow");
    // The host pointer is not passed on; a proxy is made even without a window, and then it
    // forwards nothing.
    if (fWindow)
        fWindow->openWindow(nullptr, iHostGUI);
    auto* proxy = new cGUIProxy(this, fWindow);
    fLiveProxies.push_back(proxy);
    fCurrentProxy = proxy;
    return proxy;
}

void cGGUI::guiClosed()
{
    // fClosingProxy is set by the proxy's destructor just before this call; afterwards the most
    // recently opened live proxy becomes current.
    fLiveProxies.erase(std::remove(fLiveProxies.begin(), fLiveProxies.end(), fClosingProxy),
                       fLiveProxies.end());
    fClosingProxy = nullptr;
    fCurrentProxy = fLiveProxies.empty() ? nullptr : fLiveProxies.back();
    if (fLiveProxies.empty() && fWindow)
        fWindow->closeWindow();
}

cGUIProxy::cGUIProxy(iPlugWrapRebootProxy_Callbacks* iCallbacks, std::shared_ptr<PlugWrap::iGUI> iTarget)
    : fCallbacks(iCallbacks), fTarget(std::move(iTarget))
{
}

cGUIProxy::~cGUIProxy()
{
    if (fCallbacks)
    {
        // The manager learns which of its proxies went.
        if (auto* manager = dynamic_cast<cGGUI*>(fCallbacks))
            manager->fClosingProxy = this;
        fCallbacks->guiClosed();
    }
    fTarget.reset();
}

void cGUIProxy::mouseMove(float iX, float iY)
{
    // Every forwarding call checks both the target and canForward, which a subclass may override
    // to hold calls back.
    if (fTarget && canForward())
        fTarget->mouseMove(iX, iY);
}

void cGUIProxy::mouseDown(float iX, float iY, int iButton)
{
    if (fTarget && canForward())
        fTarget->mouseDown(iX, iY, iButton);
}

void cGUIProxy::mouseUp(float iX, float iY, int iButton)
{
    if (fTarget && canForward())
        fTarget->mouseUp(iX, iY, iButton);
}

void cGUIProxy::mouseWheelMove(float iX, float iY, float iDeltaX, float iDeltaY)
{
    if (fTarget && canForward())
        fTarget->mouseWheelMove(iX, iY, iDeltaX, iDeltaY);
}

void cGUIProxy::draw(int iX, int iY, int iWidth, int iHeight, std::vector<cGUIUpdateRegion>& oRegions)
{
    if (fTarget && canForward())
        fTarget->draw(iX, iY, iWidth, iHeight, oRegions);
}

void cGUIProxy::filesDropped(float iX, float iY, const std::vector<std::u16string>& iPaths)
{
    if (fTarget && canForward())
        fTarget->filesDropped(iX, iY, iPaths);
}

void cGUIProxy::setTextEditorState(const std::u16string& iText, bool iFinished)
{
    if (fTarget && canForward())
        fTarget->setTextEditorState(iText, iFinished);
}
