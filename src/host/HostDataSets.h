#pragma once
// The host's own record sets for dialog mode: the address and the interlocutors the screen's
// confirmation writes into, through data-source handles, and a small window that shows them.

#include "dataset/TClientDataSet.h"
#include "dataset/TDataSource.h"

#include "klv/data/packet.h"

#include <QObject>

#include <QWidget>

namespace klv::host {

// The columns the confirmation writes into the host's address record, in its order.
[[nodiscard]] const klv::data::Fields& hostAddressFields();
// The columns it writes into each of the host's interlocutor records.
[[nodiscard]] const klv::data::Fields& hostInterlocutorFields();

class HostDataSets : public QObject {
public:
    explicit HostDataSets(QObject* parent = nullptr);

    [[nodiscard]] klv::framework::TClientDataSet& address() { return *address_; }
    [[nodiscard]] klv::framework::TClientDataSet& interlocutors() { return *interlocutors_; }
    // Handles for IniProc elements 5 and 6.
    [[nodiscard]] qint64 addressHandle() const;
    [[nodiscard]] qint64 interlocutorHandle() const;

private:
    klv::framework::TClientDataSet* address_;
    klv::framework::TClientDataSet* interlocutors_;
    klv::framework::TDataSource* addressSource_;
    klv::framework::TDataSource* interlocutorSource_;
};

// A window with two read-only tables: the address records and the interlocutor records as
// the sets hold them now. Owned by the caller.
[[nodiscard]] QWidget* createDataSetsView(klv::framework::TClientDataSet& address,
                                          klv::framework::TClientDataSet& interlocutors, QWidget* parent = nullptr);

}  // namespace klv::host
