#pragma once
// The GUI manager of one instance: builds the scripted window at the instance's boot and stamps the
// build into "KWVersion", delivers the window's pending work and idle, and hands each editor a proxy
// through which its calls reach the window. The window lives on between editors and closes when the
// last live proxy goes. Message thread only, but for the pending work a host's state call delivers.
#include "platform/PlugWrap/iGUI.h"
#include "platform/PlugWrap/iPlug.h"
#include "platform/common/Model/iObserver.h"
#include "platform/common/Model/iStore.h"

#include <memory>
#include <string>
#include <vector>

class iQuilloInstance;
class cLuaGGUIWindow;

class iGGUI
{
public:
    virtual ~iGGUI() = default;
    // Delivers the window's pending work and returns its amount.
    virtual int getPendingWorkCount() = 0;
    virtual void init(const std::shared_ptr<Model::iStore>& iStore,
                      const std::shared_ptr<Model::iObserverHandle>& iBlockHandleA,
                      const std::shared_ptr<Model::iObserverHandle>& iBlockHandleB,
                      iQuilloInstance* iInstance) = 0;
    virtual void idle() = 0;
    // A new handle for an editor; the caller owns it.
    virtual PlugWrap::iGUI* openWindow(PlugWrap::iHost* iHost, PlugWrap::iHostGUI* iHostGUI) = 0;
};

class cGUIProxy;

class cGGUI : public iGGUI, public Model::iObserver, public iPlugWrapRebootProxy_Callbacks
{
public:
    cGGUI();
    // Detaches every live proxy: a proxy that outlives the manager no longer calls it.
    ~cGGUI() override;
    int getPendingWorkCount() override;
    void init(const std::shared_ptr<Model::iStore>& iStore,
              const std::shared_ptr<Model::iObserverHandle>& iBlockHandleA,
              const std::shared_ptr<Model::iObserverHandle>& iBlockHandleB,
              iQuilloInstance* iInstance) override;
    void idle() override;
    PlugWrap::iGUI* openWindow(PlugWrap::iHost* iHost, PlugWrap::iHostGUI* iHostGUI) override;
    void objectChanged(int, int) override {}
    // A proxy went. The window closes only when no other proxy is live: a replaced editor handle
    // (the reboot proxy's GUI-only reboot) must not blank the editor that is still open.
    void guiClosed() override;
    bool hasOpenProxy() const { return fCurrentProxy != nullptr; }
    int getLiveProxyCount() const { return static_cast<int>(fLiveProxies.size()); }
    const std::shared_ptr<cLuaGGUIWindow>& getWindow() const { return fWindow; }

    // "0.0 build YYMMDD" from a text and the compiler's date text ("Sep  2 2013"); texts holding "build"
    // stay as they are.
    static std::string stampBuild(const std::string& iVersion, const char* iDate);

private:
    std::shared_ptr<Model::iStore> fStore;
    std::shared_ptr<cLuaGGUIWindow> fWindow;
    cGUIProxy* fCurrentProxy = nullptr;
    std::vector<cGUIProxy*> fLiveProxies;
    // The proxy whose destruction is being reported.
    cGUIProxy* fClosingProxy = nullptr;
    friend class cGUIProxy;
};

// The window handle an editor owns: forwards each call to its target while there is one, and tells its
// maker when the editor destroys it.
class cGUIProxy : public PlugWrap::iGUI
{
public:
    cGUIProxy(iPlugWrapRebootProxy_Callbacks* iCallbacks, std::shared_ptr<PlugWrap::iGUI> iTarget);
    ~cGUIProxy() override;
    void mouseMove(float iX, float iY) override;
    void mouseDown(float iX, float iY, int iButton) override;
    void mouseUp(float iX, float iY, int iButton) override;
    void mouseWheelMove(float iX, float iY, float iDeltaX, float iDeltaY) override;
    void draw(int iX, int iY, int iWidth, int iHeight, std::vector<cGUIUpdateRegion>& oRegions) override;
    void filesDropped(float iX, float iY, const std::vector<std::u16string>& iPaths) override;
    void setTextEditorState(const std::u16string& iText, bool iFinished) override;
    virtual bool canForward() { return true; }
    void setTarget(std::shared_ptr<PlugWrap::iGUI> iTarget) { fTarget = std::move(iTarget); }
    // Its maker has gone: the destructor reports to nobody.
    void detach() { fCallbacks = nullptr; }

private:
    iPlugWrapRebootProxy_Callbacks* fCallbacks;
    std::shared_ptr<PlugWrap::iGUI> fTarget;
};
