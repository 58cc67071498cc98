#include "engine/Quillo/ExceptionAlert.h"

#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"

#include <exception>
#include <new>
#include <string>

void alertCurrentException(const char* iContext, const char* iUnknown)
{
    try
    {
        throw;
    }
    catch (const std::bad_alloc& e)
    {
        ShowAlert(GetGeneralErrorMessage(true) + iContext + e.what());
    }
    catch (const std::exception& e)
    {
        ShowAlert(GetGeneralErrorMessage(false) + iContext + e.what());
    }
    catch (...)
    {
        ShowAlert(GetGeneralErrorMessage(false) + iUnknown);
    }
}
