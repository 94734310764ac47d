#pragma once
// The host's own record sets for dialog mode: the address and the interlocutors the screen's
// confirmation writes into, through data-source handles, and a small window that shows them.

#include "dataset/TClientDataSet.h"
#include "dataset/TDataSource.h"

#include "klv/data/packet.h"

#include <QObject>

#include <QWidget>

namespace klv::host {

// The host's sets for one dialog, as a host of the budget screens holds them: the budget's
// address record and its interlocutors read from the host's database (dtmDBGeral) in the
// screen's own layouts, the interlocutors' key CDINTECLIEOREV included, so that the screen finds
// the stored ones again. Each dialog gets fresh sets and data sources: nothing of a previous
// dialog is carried into the next.
class HostDataSets : public QObject {
public:
    explicit HostDataSets(QObject* parent = nullptr);

    // Replaces both sets by fresh ones holding the budget's records, with an empty change log.
    // Throws EDatabaseError when the database cannot be read; the previous sets stay then.
    void loadBudget(const QString& cdFilial, const QString& nrOrcaEvento, const QString& nrSeqOrcaEve);

    [[nodiscard]] klv::framework::TClientDataSet& address() { return *address_; }
    [[nodiscard]] klv::framework::TClientDataSet& interlocutors() { return *interlocutors_; }
    // Handles for IniProc elements 5 and 6.
    [[nodiscard]] qint64 addressHandle() const;
    [[nodiscard]] qint64 interlocutorHandle() const;

private:
    void replaceSets(klv::framework::TClientDataSet* address, klv::framework::TClientDataSet* interlocutors);

    klv::framework::TClientDataSet* address_ = nullptr;
    klv::framework::TClientDataSet* interlocutors_ = nullptr;
    klv::framework::TDataSource* addressSource_ = nullptr;
    klv::framework::TDataSource* interlocutorSource_ = nullptr;
};

// A window with two read-only tables: the address records and the interlocutor records as
// the sets hold them now, each row marked with what the screen did to it since the sets were
// read ("incluído", "alterado"). Owned by the caller.
[[nodiscard]] QWidget* createDataSetsView(klv::framework::TClientDataSet& address,
                                          klv::framework::TClientDataSet& interlocutors, QWidget* parent = nullptr);

}  // namespace klv::host
