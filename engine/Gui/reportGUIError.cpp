/*
 * Shows GUI errors as alerts and, for product names with one prefix, calls a replaceable quit
 * function afterwards. reportCurrentGUIException rethrows the exception being handled to sort it
 * into that path.
 */
#include "engine/Gui/reportGUIError.h"

#include "engine/QuilloResources/ResourceNames.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"

#include <juce_events/juce_events.h>

#include <exception>
#include <new>

namespace
{
void stopMessageLoop()
{
    // When no message manager exists yet, nothing happens; none is created here.
    if (auto* messages = juce::MessageManager::getInstanceWithoutCreating())
        messages->stopDispatchLoop();
}

// Starts as the default, so a report made before any setGUIQuitFunction still stops the loop.
tGUIQuitFunction gQuit = &stopMessageLoop;
} // namespace

void setGUIQuitFunction(tGUIQuitFunction iQuit)
{
    gQuit = iQuit ? iQuit : &stopMessageLoop;
}

void reportGUIError(const std::string& iText)
{
    reportGUIError(iText, getProductName());
}

void reportGUIError(const std::string& iText, const std::string& iProductName)
{
    ShowAlert(iText);
    // rfind from position 0 only matches a prefix. A name that holds the text later on does not
    // quit.
    if (iProductName.rfind("QRV Nimbrel", 0) == 0)
    {
        QRV_TRACE("QRV Nimbrel exception quit!!!");
        gQuit();
    }
}

void reportCurrentGUIException(const char* iContext, const char* iUnknown)
{
    try
    {
        // Rethrows the exception now being handled; with none active, this calls std::terminate.
        throw;
    }
    catch (const std::bad_alloc& e)
    {
        reportGUIError(GetGeneralErrorMessage(true) + iContext + e.what());
    }
    catch (const std::exception& e)
    {
        reportGUIError(GetGeneralErrorMessage(false) + iContext + e.what());
    }
    catch (...)
    {
        // Unknown exceptions only alert and never reach the quit path.
        ShowAlert(GetGeneralErrorMessage(false) + iUnknown);
    }
}
