/*
 * Each attribute is its own store object, named after its parent, so lookups go by the joined
 * name. Setters create that object on demand, while getters fall back to the given default.
 */
#include "engine/QuilloGlobals/ModelAttributes.h"
#include "platform/common/Model/iStore.h"

int getAttributeId(const std::shared_ptr<Model::iStore>& iStore, int iId, const char* iAttribute,
                   bool iCreate, int iType)
{
    // An id named "Vol" with the attribute "Default" gives "Vol.Default".
    const std::string name = std::string(iStore->idToName(iId)) + "." + iAttribute;
    int result = iStore->lookupId(name.c_str());
    // Only the setters pass iCreate, so reading an attribute never adds objects.
    if (result == -1 && iCreate)
        result = iStore->createObject(name.c_str(), iType);
    return result;
}

void setAttributeFloat(const std::shared_ptr<Model::iStore>& iStore, int iId, const char* iAttribute,
                       float iValue)
{
    iStore->setFloat(getAttributeId(iStore, iId, iAttribute, true, 0), iValue);
}

void setAttributeString(const std::shared_ptr<Model::iStore>& iStore, int iId, const char* iAttribute,
                        const char* iText)
{
    iStore->setString(getAttributeId(iStore, iId, iAttribute, true, 1), iText, -1);
}

float getAttributeFloat(const std::shared_ptr<Model::iStore>& iStore, int iId, const char* iAttribute,
                        float iDefault)
{
    const int attributeId = getAttributeId(iStore, iId, iAttribute, false, 0);
    // Any negative id, not just -1, returns the default.
    return attributeId < 0 ? iDefault : iStore->getFloat(attributeId);
}

void getAttributeString(const std::shared_ptr<Model::iStore>& iStore, int iId, const char* iAttribute,
                        std::string& oText, const char* iDefault)
{
    const int attributeId = getAttributeId(iStore, iId, iAttribute, false, 1);
    // A null default yields an empty string.
    if (attributeId < 0)
        oText = iDefault ? iDefault : "";
    else
        iStore->getString(attributeId, oText);
}
