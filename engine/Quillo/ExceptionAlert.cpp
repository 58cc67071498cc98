#include "engine/Quillo/ExceptionAlert.h"

#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/QueuedLog.h"

#include <exception>
#include <new>
#include <string>

std::string currentExceptionText()
{
    try
    {
        throw;
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    catch (...)
    {
        return "unknown exception";
    }
}

void alertCurrentException(const char* iContext, const char* iUnknown)
{
    // On the audio thread the parts are queued as they are, so nothing is allocated or locked there.
    const bool queued = IsLogQueuedOnThisThread();
    try
    {
        throw;
    }
    catch (const std::bad_alloc& e)
    {
        if (queued)
            QueueAlert(eAlertPrefix_OutOfMemory, iContext, e.what());
        else
            ShowAlert(GetGeneralErrorMessage(true) + iContext + e.what());
    }
    catch (const std::exception& e)
    {
        if (queued)
            QueueAlert(eAlertPrefix_GeneralError, iContext, e.what());
        else
            ShowAlert(GetGeneralErrorMessage(false) + iContext + e.what());
    }
    catch (...)
    {
        if (queued)
            QueueAlert(eAlertPrefix_GeneralError, iUnknown, "");
        else
            ShowAlert(GetGeneralErrorMessage(false) + iUnknown);
    }
}
