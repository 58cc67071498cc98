/*
 * Backs the shared test pieces: QuilloRoot releases the process-wide globals when it is made and
 * when it goes, and maps a domain and relative name to a file below its temporary root through the
 * IO instance's resource path. AlertLog clears the alert state and installs itself as presenter
 * for its lifetime, keeping each alert's text.
 */
#include "tests/gui/GuiTestSupport.h"

#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "platform/common/StringUtils.h"

namespace qrvtest
{
QuilloRoot::QuilloRoot()
{
    releaseQuilloGlobals();
    // Every installation has its GUI script; a boot without one alerts.
    write("app", "GUIBoot.lua", "GUIPrimitives = {}\nGUIPrimitivesN = 0\n");
}

QuilloRoot::~QuilloRoot()
{
    releaseQuilloGlobals();
}

void QuilloRoot::write(const std::string& iDomain, const std::string& iRelative, const std::string& iBytes)
{
    const std::string path = UTF8FromWideString(fIO->getResourcePath(iDomain.c_str(), nullptr)) + iRelative;
    // The domain's path starts with the root's path and a separator; cutting both off gives the
    // relative name writeFile takes.
    fRoot.writeFile(path.substr(fRoot.path().size() + 1), iBytes);
}

std::string QuilloRoot::read(const std::string& iDomain, const std::string& iRelative)
{
    return TempRoot::readFile(UTF8FromWideString(fIO->getResourcePath(iDomain.c_str(), nullptr)) + iRelative);
}

AlertLog::AlertLog()
{
    ResetAlertStateForTests();
    SetAlertPresenter(this);
}

AlertLog::~AlertLog()
{
    SetAlertPresenter(nullptr);
    ResetAlertStateForTests();
}

bool AlertLog::showAlertBox(const std::string&, const std::string& iText)
{
    fTexts.push_back(iText);
    return true;
}

void AlertLog::showErrorBox(const std::string&, const std::string& iText)
{
    fTexts.push_back(iText);
}

} // namespace qrvtest
