/*
 * Asks the caller's function on each call when one was given, else falls back to theTableName.
 */
#include "collector/web/page_source.h"

#include "collector/core/store/day_store.h"

CByteString CCorePageSource::TableName() {
    return tableName_ ? tableName_() : theTableName;
}
