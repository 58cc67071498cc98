/*
 * Returns the fixed texts for the product name, the maker, the online installer and the version.
 */
#include "engine/QuilloResources/ResourceNames.h"

const char* getProductName()
{
    return "Brevanic Drums";
}

const char* getManufacturerName()
{
    return "QRV Audio";
}

const char* getOnlineInstallerName()
{
    return "QRV Online Installer";
}

const char* getVersionString()
{
    return "\xB1\xC0\xDE";
}
