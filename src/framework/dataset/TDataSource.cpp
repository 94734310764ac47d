/*
 * Every constructed source draws a number from one mutex-guarded, process-wide table and stays
 * listed there until its destructor runs, so resolving a handle is a plain lookup.
 */
#include "dataset/TDataSource.h"

#include "dataset/TClientDataSet.h"

#include <QHash>

#include <mutex>

namespace klv::framework {
namespace {

struct Registry {
    std::mutex mutex;
    qint64 next = 1;
    QHash<qint64, TDataSource*> live;
};

Registry& registry()
{
    static Registry r;
    return r;
}

}  // namespace

TDataSource::TDataSource(QObject* parent) : TDataSource(nullptr, parent)
{
}

TDataSource::TDataSource(TClientDataSet* dataSet, QObject* parent) : QObject(parent), dataSet_(dataSet)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Numbers are not reused: after sources 1 and 2, the next gets 3 even if 1 is gone, so an old
    // handle finds nothing.
    handle_ = r.next++;
    r.live.insert(handle_, this);
}

TDataSource::~TDataSource()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.live.remove(handle_);
}

TClientDataSet* TDataSource::DataSet() const
{
    // Null once the set is destroyed, since the QPointer clears itself; dataSetChanged is not
    // emitted then.
    return dataSet_;
}

void TDataSource::setDataSet(TClientDataSet* dataSet)
{
    if (dataSet_ == dataSet)
        return;
    dataSet_ = dataSet;
    emit dataSetChanged(dataSet);
}

TDataSource* TDataSource::fromHandle(qint64 handle)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.live.value(handle, nullptr);
}

}  // namespace klv::framework
