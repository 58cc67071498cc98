#include "platform/common/Alert.h"

#include "platform/common/LogUtils.h"
#include "platform/common/QueuedLog.h"
#include "platform/common/StringUtils.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <utility>

namespace
{

// Without a display: the text goes to stderr (the log has it already) and the answer is OK.
class cHeadlessAlertPresenter : public iAlertPresenter
{
public:
    bool showAlertBox(const std::string& iCaption, const std::string& iText) override
    {
        std::fprintf(stderr, "%s: %s\n", iCaption.c_str(), iText.c_str());
        return true;
    }
    void showErrorBox(const std::string& iCaption, const std::string& iText) override
    {
        LogMessage("%s", iText.c_str());
        std::fprintf(stderr, "%s: %s\n", iCaption.c_str(), iText.c_str());
    }
};

// Without a display there is no window to edit in.
class cHeadlessTextEditPresenter : public iTextEditPresenter
{
public:
    std::unique_ptr<iTextEditWindow> openTextEditWindow(const std::string&) override { return nullptr; }
};

// Without a display no key is down.
class cHeadlessKeyStatePresenter : public iKeyStatePresenter
{
public:
    bool isKeyDown(eKey) override { return false; }
};

cHeadlessAlertPresenter gHeadlessAlerts;
cHeadlessTextEditPresenter gHeadlessTextEdit;
cHeadlessKeyStatePresenter gHeadlessKeys;

std::atomic<iAlertPresenter*> gAlertPresenter{nullptr};
std::atomic<iTextEditPresenter*> gTextEditPresenter{nullptr};
std::atomic<iKeyStatePresenter*> gKeyStatePresenter{nullptr};

// Atomic so that two threads raising alerts at once still show one box.
std::atomic<bool> gAlertOpen{false};
std::atomic<bool> gAlertsSuppressed{false};

std::mutex gCaptionMutex;
std::string gCaption = "Quillo";

template <class tPresenter> tPresenter& current(std::atomic<tPresenter*>& iInstalled, tPresenter& iHeadless)
{
    tPresenter* presenter = iInstalled.load();
    return presenter ? *presenter : iHeadless;
}

iAlertPresenter& alertPresenter()
{
    return current<iAlertPresenter>(gAlertPresenter, gHeadlessAlerts);
}

std::string caption()
{
    const std::lock_guard<std::mutex> lock(gCaptionMutex);
    return gCaption;
}

// Clears the alert-open flag on every way out.
struct cAlertOpenGuard
{
    ~cAlertOpenGuard() { gAlertOpen.store(false); }
};

// How a box shown without waiting ends: Cancel drops the alerts after it, and the next one may show.
void alertBoxClosed(bool iOk)
{
    if (!iOk)
        gAlertsSuppressed.store(true);
    gAlertOpen.store(false);
}

bool presentAlert(iAlertPresenter& iPresenter, const std::string& iText)
{
    if (iPresenter.showAlertBoxAsync(caption(), iText, alertBoxClosed))
        return true;
    bool ok = false;
    {
        const cAlertOpenGuard guard;
        ok = iPresenter.showAlertBox(caption(), iText);
    }
    if (!ok)
        gAlertsSuppressed.store(true);
    return ok;
}

// An alert on its way to the message thread. A message manager that goes before showing it (the last
// plug-in instance closing) drops the message; the flag must not stay set for the instances to come.
struct cPostedAlert
{
    explicit cPostedAlert(std::string iText) : fText(std::move(iText)) {}
    ~cPostedAlert()
    {
        if (!fPresented)
            gAlertOpen.store(false);
    }
    bool present(iAlertPresenter& iPresenter)
    {
        fPresented = true;
        return presentAlert(iPresenter, fText);
    }

    std::string fText;
    bool fPresented = false;
};

} // namespace

void SetAlertPresenter(iAlertPresenter* iPresenter)
{
    gAlertPresenter.store(iPresenter);
}

void SetTextEditPresenter(iTextEditPresenter* iPresenter)
{
    gTextEditPresenter.store(iPresenter);
}

void SetKeyStatePresenter(iKeyStatePresenter* iPresenter)
{
    gKeyStatePresenter.store(iPresenter);
}

void SetAlertCaption(const std::string& iCaption)
{
    const std::lock_guard<std::mutex> lock(gCaptionMutex);
    gCaption = iCaption;
}

namespace
{
thread_local cUnseenAlerts* tUnseenAlerts = nullptr;
// A collector keeps at most this many texts: a boot that fails over and over is not kept whole.
constexpr size_t kMaxUnseenAlerts = 8;
} // namespace

cUnseenAlerts::cUnseenAlerts() : fOuter(tUnseenAlerts)
{
    tUnseenAlerts = this;
}

cUnseenAlerts::~cUnseenAlerts()
{
    tUnseenAlerts = fOuter;
}

std::vector<std::string> cUnseenAlerts::take()
{
    return std::exchange(fTexts, {});
}

bool AlertsReachADisplay()
{
    return gAlertPresenter.load() != nullptr;
}

bool ShowAlert(const std::string& iText)
{
    if (IsLogQueuedOnThisThread())
    {
        // The audio thread: the text travels with its log lines; the message thread shows it.
        QueueAlert(eAlertPrefix_None, iText.c_str(), "");
        return false;
    }
    if (tUnseenAlerts && !AlertsReachADisplay() && tUnseenAlerts->fTexts.size() < kMaxUnseenAlerts)
        tUnseenAlerts->fTexts.push_back(iText);
    if (gAlertsSuppressed.load())
        return false;
    if (gAlertOpen.exchange(true))
    {
        LogMessage("MORE THAN ONE ALERT!!!  skipped: %s", iText.c_str());
        return false;
    }
    LogMessage("%s", iText.c_str());

    const juce::MessageManager* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager && !messageManager->isThisTheMessageThread())
    {
        // The raising thread (the audio thread, maybe) never waits: the box opens on the message thread
        // and keeps the alert-open flag set until it closes.
        const auto posted = std::make_shared<cPostedAlert>(iText);
        if (juce::MessageManager::callAsync([posted] { posted->present(alertPresenter()); }))
            return false;
        return posted->present(gHeadlessAlerts);
    }
    return presentAlert(alertPresenter(), iText);
}

bool IsAlertOpen()
{
    return gAlertOpen.load();
}

std::string TextEditDialog(const std::string& iText, const std::string&)
{
    gAlertOpen.store(true);
    // Declared before the window, so the window is destroyed first and then the flag cleared.
    const cAlertOpenGuard guard;
    const std::string unchanged = iText;
    std::unique_ptr<iTextEditWindow> window =
        current<iTextEditPresenter>(gTextEditPresenter, gHeadlessTextEdit)
            .openTextEditWindow(ReplaceAll(iText, "\n", "\r\n"));
    if (!window)
    {
        alertPresenter().showErrorBox("Error", "Could not create edit box.");
        return unchanged;
    }
    // The edit ends when the text ends in "xx" (accept) or "zz" (discard); a quit gives the text back
    // untouched, never an empty text that would overwrite the caller's data.
    while (window->pumpMessages())
    {
        std::string text = window->getText();
        if (text.size() < 2)
            continue;
        const std::string tail = text.substr(text.size() - 2);
        if (tail == "xx")
        {
            text.resize(text.size() - 2);
            return ReplaceAll(text, "\r\n", "\n");
        }
        if (tail == "zz")
            return unchanged;
    }
    return unchanged;
}

bool IsKeyDown(int iKeyCode)
{
    iKeyStatePresenter& keys = current<iKeyStatePresenter>(gKeyStatePresenter, gHeadlessKeys);
    switch (iKeyCode)
    {
    case 1:
        return keys.isKeyDown(eKey_Shift);
    case 2:
    case 4:
        return keys.isKeyDown(eKey_Control);
    case 3:
        return keys.isKeyDown(eKey_Escape);
    default:
        return false;
    }
}

void ResetAlertStateForTests()
{
    gAlertOpen.store(false);
    gAlertsSuppressed.store(false);
}

double AsciiToDouble(const char* iText)
{
    return iText ? strtod_l(iText, nullptr, GetCLocale()) : 0.0;
}

int32_t AsciiToInt(const char* iText)
{
    if (!iText)
        return 0;
    const long long value = strtoll_l(iText, nullptr, 10, GetCLocale());
    return int32_t(std::clamp<long long>(value, std::numeric_limits<int32_t>::min(),
                                         std::numeric_limits<int32_t>::max()));
}
