/*
 * Keeps a single refresh function for the whole process and calls it once per table name;
 * installing another replaces it.
 */
#include "services/LocalCache.h"

namespace klv::framework {

namespace {
LocalCacheHandler currentHandler;
}

void setLocalCacheHandler(LocalCacheHandler handler)
{
    currentHandler = std::move(handler);
}

void AtualizaLocalCache(const QVariantList& tables)
{
    if (!currentHandler)
        return;
    for (const QVariant& table : tables)
        currentHandler(table.toString());
}

}  // namespace klv::framework
