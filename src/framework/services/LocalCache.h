#pragma once
// The host's local copies of database tables, refreshed after the module writes.

#include "klvframework_export.h"

#include <QString>
#include <QVariantList>

#include <functional>

namespace klv::framework {

using LocalCacheHandler = std::function<void(const QString& table)>;

// Installs the host's refresh (empty function: none). The application object does this for a host.
KLVFRAMEWORK_EXPORT void setLocalCacheHandler(LocalCacheHandler handler);

// Hands each table name of tables (one, as the module calls it) to the host's handler, in order.
// Without a handler nothing happens: a host without a local cache has nothing to refresh.
KLVFRAMEWORK_EXPORT void AtualizaLocalCache(const QVariantList& tables);

}  // namespace klv::framework
